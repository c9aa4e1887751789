/*
 * Builds the tabbed settings window and runs one editing session on the shared Settings record.
 * Execute creates the window, lets PrepareToShow reload and display the record, and waits for the
 * dialog to end. Filling goes from the record to the controls, then settles what is visible and
 * after that what is enabled. OK works in stages: check the folders, copy the remaining fields,
 * change the folder command, save the file, close. Leaving in another way passes through done,
 * which restores the record from the file.
 */
#include "views/settings/kvnSettingsForm.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/kvnControlUtils.h"
#include "views/settings/kvnSettingsFolders.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// How many members each option set keeps in the settings file.
constexpr int kSetWidth = 16;
constexpr int kCompareSetWidth = 8;

// The accepted range is 0 to width - 1: with a width of 8, option 7 is set and option 8 is dropped
// without a message. The test comes before the cast, so callers can pass a plain number.
template <typename Enum> void setOption(TOptionSet<Enum>& set, int value, bool on, int width)
{
    if (value < 0 || value >= width)
        return;
    set.set(Enum(value), on);
}

} // namespace

TfmSettings::TfmSettings(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The client area the pages were laid out for.
    resize(753, 524);

    tcSettings = new QTabWidget(this);
    // Every tab title stays in sight: the window is as wide as the titles of the language need.
    tcSettings->setUsesScrollButtons(false);
    tcSettings->setObjectName(QStringLiteral("tcSettings"));
    // The pages are all created before the first fill, because UpdateFromSettings works on
    // controls that these calls store in the members.
    tcSettings->addTab(CreateGeneralPage(), QStringLiteral("General"));
    tcSettings->addTab(CreateFileSearchPage(), QStringLiteral("File Search"));
    tcSettings->addTab(CreateLoggingPage(), QStringLiteral("Logging"));
    tabMusicTags = CreateMusicTagsPage();
    tcSettings->addTab(tabMusicTags, QStringLiteral("Music Tags"));
    tabOutlook = CreateOutlookPage();
    tcSettings->addTab(tabOutlook, QStringLiteral("Contacts and Emails"));
    tcSettings->addTab(CreateToolsPage(), QStringLiteral("Tools"));
    tcSettings->addTab(CreateIgnorePage(), QStringLiteral("Ignore List"));
    tcSettings->addTab(CreateCloudPage(), QStringLiteral("Cloud"));
    tcSettings->setCurrentIndex(0);
    // Connected after the tabs are added and the first one is chosen, so building the window does
    // not run the handler.
    connect(tcSettings, &QTabWidget::currentChanged, this, &TfmSettings::tcSettingsChange);

    bRestoreDefaults = new QPushButton(QStringLiteral("Restore Defaults"), this);
    bRestoreDefaults->setObjectName(QStringLiteral("bRestoreDefaults"));
    bSaveSettings = new QPushButton(QStringLiteral("OK"), this);
    bSaveSettings->setObjectName(QStringLiteral("bSaveSettings"));
    bSaveSettings->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    txtChangeNote = new QLabel(QStringLiteral("NOTE: Changes will be applied to future scans"), this);
    txtChangeNote->setObjectName(QStringLiteral("txtChangeNote"));
    txtChangeNote->setStyleSheet(QStringLiteral("color: red;"));
    // The note shows after some changes; its room is kept while it is hidden, so that OK and
    // Cancel stay where they were, under the pointer that made the change.
    QSizePolicy keepRoom = txtChangeNote->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    txtChangeNote->setSizePolicy(keepRoom);
    txtChangeNote->hide();
    connect(bRestoreDefaults, &QPushButton::clicked, this, &TfmSettings::bRestoreDefaultsClick);
    connect(bSaveSettings, &QPushButton::clicked, this, &TfmSettings::bSaveSettingsClick);
    connect(bCancel, &QPushButton::clicked, this, &TfmSettings::bCancelClick);

    auto* strip = new QHBoxLayout;
    strip->addWidget(bRestoreDefaults);
    strip->addWidget(txtChangeNote, 1);
    strip->addWidget(bSaveSettings);
    strip->addWidget(bCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tcSettings, 1);
    layout->addLayout(strip);

    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    // A first fill, so that a window created without Execute also starts with the record's values.
    UpdateFromSettings();
    // The "Attachments" option belongs to a mail mode that this platform does not offer.
    chkAttachments->hide();
}

TfmSettings::~TfmSettings()
{
    // This body runs while the combo box still exists; the base classes delete the child widgets
    // afterwards.
    ClearLanguageComboBox(cbLanguages);
}

bool TfmSettings::Execute(QWidget* parent, const QString& page)
{
    TfmSettings window(parent);
    window.PrepareToShow();
    // A name that matches no tab is ignored here, and the window opens on its first tab.
    if (!page.isEmpty())
        window.ShowPage(page);
    // Modal over the window that opened it: the tool windows it opens stay usable.
    window.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return window.exec() == QDialog::Accepted;
}

// Compares object names rather than titles, so the lookup does not depend on the language of the
// tabs.
bool TfmSettings::ShowPage(const QString& page)
{
    for (int tab = 0; tab < tcSettings->count(); ++tab) {
        if (tcSettings->widget(tab)->objectName() == page) {
            tcSettings->setCurrentIndex(tab);
            return true;
        }
    }
    return false;
}

// The old values are read before the reload, so they describe the record as the program was using
// it, not what the file says. Swapping the steps would change what bSaveSettingsClick compares
// against.
void TfmSettings::PrepareToShow()
{
    OldShCtxMnuValue = Settings.ShellContextMenu;
    OldShowMediaValue = Settings.ScanOptions.contains(soShowDupInMediaLib);
    OldAutoResolveValue = Settings.AutoRemoveResolved;
    Settings.LoadSettings(true);
    UpdateFromSettings();
}

// This setter and its siblings are static so that AddSetBox can take them as plain function
// pointers.
void TfmSettings::SetScanOption(int option, bool on)
{
    setOption(Settings.ScanOptions, option, on, kSetWidth);
}

void TfmSettings::SetCompareOption(int option, bool on)
{
    setOption(Settings.CompareOptions, option, on, kCompareSetWidth);
}

void TfmSettings::SetMusicTagsOption(int option, bool on)
{
    setOption(Settings.MusicTagsOptions, option, on, kSetWidth);
}

void TfmSettings::SetLogEvent(int event, bool on)
{
    setOption(Settings.LogEvents, event, on, kSetWidth);
}

void TfmSettings::SetOutlookOption(int option, bool on)
{
    setOption(Settings.OutlookOptions, option, on, kSetWidth);
}

// An empty get leaves the box out of FillBoundBoxes, so something else has to set its state; an
// empty set means that a click stores nothing. FBoundBoxes keeps plain pointers, so a box must
// live as long as the window is being filled.
QCheckBox* TfmSettings::AddBox(QBoxLayout* layout, const char* name, const QString& text,
                               const QString& hint, std::function<bool()> get, std::function<void(bool)> set)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty())
        box->setToolTip(hint);
    layout->addWidget(box);
    if (get)
        FBoundBoxes.push_back({box, std::move(get)});
    if (set)
        connect(box, &QCheckBox::toggled, this, std::move(set));
    return box;
}

// The set is captured by reference and read at every fill, so it must outlive the window: pass a
// member of the settings record, not a local copy. Reading goes through the set and writing
// through the setter, so both must mean the same option set.
template <typename Enum>
QCheckBox* TfmSettings::AddSetBox(QBoxLayout* layout, const char* name, const QString& text,
                                  const QString& hint, TOptionSet<Enum>& set, Enum value,
                                  void (*setter)(int, bool))
{
    return AddBox(
        layout, name, text, hint, [&set, value] { return set.contains(value); },
        [setter, value](bool on) { setter(int(value), on); });
}

// Each page's file uses the helper with its own enumerations.
template QCheckBox* TfmSettings::AddSetBox(QBoxLayout*, const char*, const QString&, const QString&,
                                           TOptionSet<TKvnScanOption>&, TKvnScanOption, void (*)(int, bool));
// The template's body is visible in this file alone. A page that uses a further enumeration
// compiles, but does not link until a line for it is added here.
template QCheckBox* TfmSettings::AddSetBox(QBoxLayout*, const char*, const QString&, const QString&,
                                           TOptionSet<TKvnCompareOption>&, TKvnCompareOption,
                                           void (*)(int, bool));
template QCheckBox* TfmSettings::AddSetBox(QBoxLayout*, const char*, const QString&, const QString&,
                                           TOptionSet<TKvnLogEvent>&, TKvnLogEvent, void (*)(int, bool));
template QCheckBox* TfmSettings::AddSetBox(QBoxLayout*, const char*, const QString&, const QString&,
                                           TOptionSet<TMusicTagsOption>&, TMusicTagsOption,
                                           void (*)(int, bool));
template QCheckBox* TfmSettings::AddSetBox(QBoxLayout*, const char*, const QString&, const QString&,
                                           TOptionSet<TOutlookOption>&, TOutlookOption, void (*)(int, bool));

// With signals blocked, toggled does not reach the handler that writes the setting. The previous
// blocking state is restored instead of plain false, so a caller that had already blocked the box
// keeps it blocked.
void TfmSettings::SetBoxState(QCheckBox* box, bool checked)
{
    const bool blocked = box->blockSignals(true);
    box->setChecked(checked);
    box->blockSignals(blocked);
}

void TfmSettings::FillBoundBoxes()
{
    // Filling shows the record as it is; no handler writes anything back meanwhile.
    for (const TBoundBox& bound : FBoundBoxes)
        SetBoxState(bound.box, bound.get());
}

bool TfmSettings::IsMode(std::initializer_list<int> modes) const
{
    const int mode = Settings.ComparisonMode();
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

void TfmSettings::UpdateFromSettings()
{
    // The flag lets a handler that runs during the fill tell it from a change by the user. It is
    // cleared before the visibility pass, which needs the controls and the record in their final
    // state.
    FFilling = true;
    FillBoundBoxes();
    FillGeneralPage();
    FillLoggingPage();
    FillMusicTagsPage();
    FillIgnorePage();
    FillCloudPage();
    FFilling = false;
    UpdateOptionsVisibility();
}

void TfmSettings::UpdateOptionsVisibility()
{
    // Showing or changing controls can call back into this method; such a nested call returns at
    // once instead of recursing.
    if (IsUpdating)
        return;
    IsUpdating = true;
    ApplyFileSearchVisibility();
    txtChangeNote->hide();
    chkAttachments->setVisible(IsMode({12}));
    ApplyToolsVisibility();
    // The flag has to be cleared before the next call: UpdateOptionsEnabled tests the same flag
    // and would otherwise return without doing anything.
    IsUpdating = false;
    UpdateOptionsEnabled();
}

void TfmSettings::UpdateOptionsEnabled()
{
    if (IsUpdating)
        return;
    IsUpdating = true;
    ApplyFileSearchEnabled();
    ApplyMediaPagesEnabled();
    IsUpdating = false;
}

// The check itself makes a missing folder, so one can remain on disk even if OK is refused later.
// The log receives the detailed reason, the message box the warning alone.
bool TfmSettings::CheckFolderField(QLineEdit* edit, const QString& warning)
{
    const kvn::Status usable = KvnCheckFolderUsable(edit->text());
    if (usable.ok())
        return true;
    Logger().WriteLog(warning + QStringLiteral(": ") + usable.error().message, lsvWarning);
    TDialog::MessageOpenLog(warning + QStringLiteral("    "), mtWarning, {mbOK});
    for (int tab = 0; tab < tcSettings->count(); ++tab) {
        // The field may sit several layouts deep, so its page is found by ancestry. The page comes
        // to the front before setFocus, because a field on a hidden tab could not show the focus.
        if (tcSettings->widget(tab)->isAncestorOf(edit))
            tcSettings->setCurrentIndex(tab);
    }
    edit->setFocus();
    return false;
}

void TfmSettings::bSaveSettingsClick()
{
    // Every folder is checked before any is taken, so that a refused page changes nothing.
    if (chkEnableLogging->isChecked() &&
        !CheckFolderField(edLogDirectory, QStringLiteral("Please specify log directory or disable logging")))
        return;
    if (chkAutoSaveDupList->isChecked() &&
        !CheckFolderField(edAutoSaveDir,
                          QStringLiteral("Please specify a directory or disable duplicate list AutoSave")))
        return;
    // Unlike the other two folders, this one has no check box that switches it off, so it is
    // required on every OK.
    if (!CheckFolderField(edFolderToMove, QStringLiteral("Please specify a directory to move duplicates")))
        return;

    // With logging or AutoSave switched off, its folder text is stored as it stands, without a
    // check.
    Settings.LogDirectory = edLogDirectory->text();
    Settings.AutoSaveDupsDirectory = edAutoSaveDir->text();
    Settings.DupMovePathToMove = edFolderToMove->text();
    // Zero stands for no automatic deletion: a spin value of 30 is stored as 30 while the box is
    // checked and as 0 when it is not.
    Settings.AutoDeleteLogPeriod = chkAutoDelete->isChecked() ? DaysSpin->value() : 0;
    // The stored list is replaced as a whole, in the order shown, so a row removed from the list
    // box disappears from the settings too.
    QStringList exclusions;
    for (int row = 0; row < lbPermanentExclusions->count(); ++row)
        exclusions << lbPermanentExclusions->item(row)->text();
    Settings.PermanentExclusions = exclusions;
    Settings.fSync_iTunes = Settings.ShowDuplicatesInMediaLib();
    Settings.fSync_WMP = Settings.ShowDuplicatesInMediaLib();
    Settings.fSync_iPhoto = false;
    Settings.FingerprintSensitivity = trkSensitivity->value();
    TakeCloudPage();

    // The folder command is the user's own desktop entry: no rights needed, so it is written here.
    if (Settings.ShellContextMenu != OldShCtxMnuValue) {
        // This is the state after the attempt, not its success. Switching off with a successful
        // removal gives !true, that is false, which equals the wish; a failed removal gives true,
        // which differs and leads to the warning.
        const bool registered =
            Settings.ShellContextMenu ? RegisterShellContextMenu() : !UnregisterShellContextMenu();
        if (registered != Settings.ShellContextMenu) {
            TDialog::MessageOpenLog(QStringLiteral("Unable to change the file manager's folder command.") +
                                        QStringLiteral("    "),
                                    mtWarning, {mbOK});
            // The record and the box go back to what is really in place, so the file saved below
            // does not claim a change that failed. SetBoxState keeps the box's handler from
            // running again.
            Settings.ShellContextMenu = registered;
            SetBoxState(chkShellContext, registered);
        }
        // If the save below fails, the window stays open; remembering the new state keeps a second
        // OK from repeating the change.
        OldShCtxMnuValue = Settings.ShellContextMenu;
    }
    // A settings file that could not be written has already been reported; the window stays
    // open so that nothing looks saved that is not.
    if (!Settings.SaveSettings(false).ok())
        return;
    accept();
}

void TfmSettings::bCancelClick()
{
    reject();
}

void TfmSettings::bRestoreDefaultsClick()
{
    Settings.ResetToDefaults();
    UpdateFromSettings();
    Settings.LoadSettings(false);
}

// Cancel, Escape and the window's close button all arrive here through reject, so the undoing is
// kept in this one place. The record is reloaded before the base class ends the dialog, so
// Execute's caller finds the restored values. The refill matters when the same window is shown
// again.
void TfmSettings::done(int result)
{
    if (result != QDialog::Accepted) {
        QToolTip::hideText();
        Settings.LoadSettings(true);
        UpdateFromSettings();
    }
    QDialog::done(result);
}
