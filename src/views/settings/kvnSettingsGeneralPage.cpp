// The settings window's General tab.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnControlUtils.h"
#include "core/ui/kvnWidgetUtils.h"
#include "views/settings/kvnSettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Takes the place of %s in the hint of chkShowConfMessag. It is put in after Translate has run, so
// the text handed to Translate keeps its %s whatever the product is called.
constexpr const char* kProductName = "Korvane";

} // namespace

// Builds the tab from top to bottom and returns it without a parent, so the caller has to place it
// under one. Each AddBox call receives a pair of lambdas, one reading a field of Settings and one
// writing it. The language list and the folder edits are only created here. FillGeneralPage gives
// them their values and uses the pointers assigned here, so it must run after this method.
QWidget* TfmSettings::CreateGeneralPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabPreferences"));
    auto* column = new QVBoxLayout(page);

    AddBox(
        column, "chkCheckUpdates", QStringLiteral("Check for Updates on Startup"),
        QStringLiteral("Application performs a check for updates on Startup"),
        [] { return Settings.CheckForUpdates; }, [](bool on) { Settings.CheckForUpdates = on; });
    AddBox(
        column, "chkMaximizeOnStartup", QStringLiteral("Maximize Window on Startup"),
        QStringLiteral("Application maximizes its window on Startup"),
        [] { return Settings.MaximizeOnStartup; }, [](bool on) { Settings.MaximizeOnStartup = on; });
    AddBox(
        column, "chkUseWizard", QStringLiteral("Launch Wizard on Startup"),
        QStringLiteral("Duplicate Wizard is launched on Startup"), [] { return Settings.LaunchWizard; },
        [](bool on) { Settings.LaunchWizard = on; });
    AddBox(
        column, "chkKeepUserSettings", QStringLiteral("Keep User Settings (Folders, Masks, Sizes, ...)"),
        QStringLiteral("Application keeps custom user settings"), [] { return Settings.KeepUserSettings; },
        [](bool on) { Settings.KeepUserSettings = on; });
    AddBox(
        column, "chkShowWLCM", QStringLiteral("Show Welcome Screen on Startup"),
        QStringLiteral("Show Welcome Screen on Startup"), [] { return Settings.ShowWLCM; },
        [](bool on) { Settings.ShowWLCM = on; });

    auto* languageRow = new QHBoxLayout;
    auto* tLanguage = new QLabel(QStringLiteral("Language"));
    tLanguage->setObjectName(QStringLiteral("tLanguage"));
    cbLanguages = new QComboBox;
    cbLanguages->setObjectName(QStringLiteral("cbLanguages"));
    languageRow->addWidget(tLanguage);
    languageRow->addWidget(cbLanguages, 1);
    // The label and the list have no parent until this call: adding the row to the page's layout
    // hands them to the page.
    column->addLayout(languageRow);
    // Qt sends currentIndexChanged for changes made by code as well as by the user. Without the
    // FFilling test, filling the list could overwrite the stored language code with that of
    // whichever item happened to become current first.
    connect(cbLanguages, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            Settings.TranslationLanguageCode = GetLanguageCode(cbLanguages);
    });

    AddBox(
        column, "chkDisableSafetyLock",
        QStringLiteral("Disable Original Files Protection (Accidental Deletion, Movement or Renaming)"),
        QStringLiteral(
            "Safety Lock protects your original files from accidental deletion, movement or renaming"),
        [] { return Settings.DisableSafetyLock; }, [](bool on) { Settings.DisableSafetyLock = on; });
    // The folder command is a desktop entry of the user's own: the file manager offers
    // "Find Duplicate Files" for folders. It needs no administrator rights, so no note about them.
    chkShellContext = AddBox(
        column, "chkShellContext", QStringLiteral("Add a folder command to the file manager"),
        Translate(
            QStringLiteral("Add or remove the file manager's command that opens a folder in $APP_NAME$")),
        [] { return Settings.ShellContextMenu; }, [this](bool on) { chkShellContextChange(on); });

    auto* folders = new QGridLayout;
    auto* txMoveDuplicatesToFolder = new QLabel(QStringLiteral("Folder to move duplicates:"));
    txMoveDuplicatesToFolder->setObjectName(QStringLiteral("txMoveDuplicatesToFolder"));
    edFolderToMove = new QLineEdit;
    edFolderToMove->setObjectName(QStringLiteral("edFolderToMove"));
    sbSelectMoveFolder = new QPushButton(QStringLiteral("Browse"));
    sbSelectMoveFolder->setObjectName(QStringLiteral("sbSelectMoveFolder"));
    folders->addWidget(txMoveDuplicatesToFolder, 0, 0);
    folders->addWidget(edFolderToMove, 0, 1);
    folders->addWidget(sbSelectMoveFolder, 0, 2);
    column->addLayout(folders);
    connect(sbSelectMoveFolder, &QPushButton::clicked, this, [this] { BrowseFolderInto(edFolderToMove); });

    AddBox(
        column, "chkKeepFS", QStringLiteral("Keep folder structure"),
        QStringLiteral("Keep folder structure when moving files"),
        [] { return Settings.DupMoveKeepFolderStructure; },
        [](bool on) { Settings.DupMoveKeepFolderStructure = on; });
    // The setter goes through a method instead of writing the field directly, because ticking this
    // box may also have to show a warning.
    chkAutoRemove = AddBox(
        column, "chkAutoRemove", QStringLiteral("Auto-remove resolved duplicates"),
        QStringLiteral("Automatically remove resolved duplicates from the scan results."),
        [] { return Settings.AutoRemoveResolved; }, [this](bool on) { chkAutoRemoveChange(on); });
    chkShowConfMessag = AddBox(
        column, "chkShowConfMessag", QStringLiteral("Show confirmation messages"),
        Translate(QStringLiteral("Select this option if you want %s to ask you to confirm your actions"))
            .replace(QStringLiteral("%s"), QLatin1String(kProductName)),
        [] { return Settings.ShowConfMessages; },
        [](bool on) {
            // Ticking also turns ShowMsgGoToStep back on, while unticking leaves it alone. With
            // both fields false, a tick makes both true, and a later untick clears
            // ShowConfMessages only.
            Settings.ShowConfMessages = on;
            if (on)
                Settings.ShowMsgGoToStep = true;
        });
    AddBox(
        column, "chkTurnTipMode", QStringLiteral("Turn on Tips"), QStringLiteral("Turn on Tips"),
        [] { return Settings.TurnOnTipMode; }, [](bool on) { Settings.TurnOnTipMode = on; });

    auto* autoSaveRow = new QHBoxLayout;
    // The setter uses edAutoSaveDir and sbAutoSaveDir, which are created only after this call. It
    // reads them through this when it runs, so it must not run before both are assigned.
    chkAutoSaveDupList = AddBox(
        autoSaveRow, "chkAutoSaveDupList", QStringLiteral("Automatically Save Duplicate List to"),
        QStringLiteral("Automatically save duplicate list when the scan is complete"),
        [] { return Settings.AutoSaveDuplicateList; },
        [this](bool on) {
            edAutoSaveDir->setEnabled(on);
            sbAutoSaveDir->setEnabled(on);
            Settings.AutoSaveDuplicateList = on;
        });
    edAutoSaveDir = new QLineEdit;
    edAutoSaveDir->setObjectName(QStringLiteral("edAutoSaveDir"));
    // Matches an unticked box until FillGeneralPage applies the stored setting.
    edAutoSaveDir->setEnabled(false);
    sbAutoSaveDir = new QPushButton(QStringLiteral("Browse"));
    sbAutoSaveDir->setObjectName(QStringLiteral("sbAutoSaveDir"));
    autoSaveRow->addWidget(edAutoSaveDir, 1);
    autoSaveRow->addWidget(sbAutoSaveDir);
    column->addLayout(autoSaveRow);
    connect(sbAutoSaveDir, &QPushButton::clicked, this, [this] { BrowseFolderInto(edAutoSaveDir); });
    // Takes up the spare height, so the rows stay together at the top when the window grows.
    column->addStretch(1);
    return page;
}

// Loads the values that have no getter lambda of their own. The enabled state of the auto-save
// edit and its button is set here directly, so it follows the setting even if the handler of
// chkAutoSaveDupList does not run.
void TfmSettings::FillGeneralPage()
{
    edFolderToMove->setText(Settings.DupMovePathToMove);
    edAutoSaveDir->setText(Settings.AutoSaveDupsDirectory);
    edAutoSaveDir->setEnabled(Settings.AutoSaveDuplicateList);
    sbAutoSaveDir->setEnabled(Settings.AutoSaveDuplicateList);
    // Changing the current item runs the handler connected in CreateGeneralPage. FFilling is not
    // set in this method, so the caller has to hold it during the fill.
    FillLanguageComboBox(cbLanguages, Settings.TranslationLanguageCode);
}

// Only records the choice in Settings; the file manager's command itself is not touched here.
void TfmSettings::chkShellContextChange(bool on)
{
    Settings.ShellContextMenu = on;
}

// Stores the choice first and then warns. The message has an OK button only, so it informs the
// user and cannot take the choice back.
void TfmSettings::chkAutoRemoveChange(bool on)
{
    Settings.AutoRemoveResolved = on;
    // As on is already true here, the second test passes only when OldAutoResolveValue is false.
    // If it was true, unticking and ticking again stays silent; if it was false, each tick shows
    // the warning, since the old value is not updated here.
    if (on && on != OldAutoResolveValue) {
        TDialog::MessageOpenLog(QStringLiteral("You will not be able to use the UNDO feature after removing "
                                               "resolved duplicates from the scan results.") +
                                    QStringLiteral("    "),
                                mtWarning, {mbOK});
    }
}

// Shared by the Browse buttons of this tab and of the Logging tab. It changes only the text of the
// edit and leaves Settings alone. When no folder is chosen, the edit keeps what it had.
void TfmSettings::BrowseFolderInto(QLineEdit* edit)
{
    QString folder;
    // The last argument is false, where bAddClick passes true to skip the exclusion test, so a
    // folder picked here is still tested against the exclusions.
    if (SelectFolderChecked(Translate(QStringLiteral("Select Directory")), folder, false))
        edit->setText(folder);
}
