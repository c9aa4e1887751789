// The scan-mode menu's entries, the settings command and the applying of a new mode.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/results/kvnFilePreview.h"
#include "views/settings/kvnSettingsForm.h"
#include "views/results/kvnFilePreview.h"
#include "views/settings/kvnSettingsForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Applies a change of scan mode or settings and brings the window in line with it. A menu choice
// goes through miScanModeCommonClick and a request for the cloud page through DeferCloudSettings;
// both leave a one-shot value in a field and call btnSettingsClick, where old and new settings are
// compared to decide which results and folder lists must go. CheckMode then refreshes the controls
// for the mode, and the step is shown again. The function held here is shared by all callers;
// while it is empty, TfmSettings::Execute is used instead.
TfmMain::TSettingsWindow& settingsWindow()
{
    static TfmMain::TSettingsWindow instance;
    return instance;
}

// Modes 0 to 3 form one group: btnSettingsClick keeps the folder lists on a change inside it, but
// reloads them when the group is left or entered.
bool isFileMode(quint8 mode)
{
    return mode <= 3;
}

// For these four modes btnSettingsClick does not save the folder lists before it goes on.
bool isMailMode(quint8 mode)
{
    return mode == 4 || mode == 5 || mode == 12 || mode == 13;
}

} // namespace

// The modes come in ascending order. The upper bound 14 is the last index of the table in
// ScanModeMenuText, so a new mode needs both changed.
QList<quint8> TfmMain::OfferedModes()
{
    QList<quint8> modes;
    for (quint8 mode = 0; mode <= 14; ++mode) {
        if (TKvnSettings::IsModeOffered(mode))
            modes.append(mode);
    }
    return modes;
}

QString TfmMain::ScanModeMenuText(quint8 mode)
{
    // The position in the table is the mode number, so entries must not be reordered. Only the
    // English text is static; it is translated on each call and so follows a change of language.
    // Mode 15 or above gives an empty string.
    static const char* const kTexts[] = {"SHA256 Checksum + FileSize",
                                         "Byte-by-Byte Comparison",
                                         "Filename Only (fast scan)",
                                         "Music Scan",
                                         "Email Mode",
                                         "Contacts Scan",
                                         "iPhoto Scan",
                                         "iTunes Scan",
                                         "Photos Scan",
                                         "Google Drive",
                                         "Folder Comparison",
                                         "Dropbox Scan",
                                         "Outlook Mail",
                                         "Outlook Contacts",
                                         "Empty Folders"};
    return mode < std::size(kTexts) ? Translate(QString::fromLatin1(kTexts[mode])) : QString();
}

void TfmMain::SetSettingsWindow(TSettingsWindow window)
{
    settingsWindow() = std::move(window);
}

void TfmMain::SetActiveStep(int step, bool refresh)
{
    fFrame->SetActiveStep(step, refresh);
}

int TfmMain::ActiveStep() const
{
    return fFrame->ActiveStep();
}

void TfmMain::cbStepClick(int step)
{
    if (step == ActiveStep())
        return;
    Logger().WriteLog(QStringLiteral("Show Step %1").arg(step));
    SetActiveStep(step, true);
    RefreshStep3Button();
}

void TfmMain::btnScanModeClick()
{
    fFrame->OpenModeMenu();
}

void TfmMain::miScanModeCommonClick(quint8 mode)
{
    Logger().WriteLog(QStringLiteral("Click on comparison mode combo"));
    // The current mode, or one not offered, ends here with nothing but the log line written.
    if (mode == Settings.ComparisonMode() || !OfferedModes().contains(mode))
        return;
    fSettingsForceMode = qint8(mode);
    // -1 means that no mode is forced. Without this reset the next click on Settings would apply
    // the old choice again and never show the window.
    const auto reset = qScopeGuard([this] { fSettingsForceMode = -1; });
    btnSettingsClick(false);
}

void TfmMain::SetScanModeCaption()
{
    fFrame->ShowModeCaption();
}

void TfmMain::DeferCloudSettings()
{
    fScan->RunTimer().Defer([this] {
        // The page is set inside the deferred call, not before it, so that a Settings click in
        // between does not open on this page.
        fSettingsPage = QStringLiteral("tabCloud");
        const auto reset = qScopeGuard([this] { fSettingsPage.clear(); });
        btnSettingsClick(false);
    });
}

void TfmMain::btnSettingsClick(bool fromUser)
{
    if (fromUser)
        Logger().WriteLog(QStringLiteral("Click on Settings"));
    // The old mode, compare options and master state are taken before anything is loaded or
    // edited, because every later decision compares against them.
    const quint8 oldMode = Settings.ComparisonMode();
    Logger().WriteLog(QStringLiteral("Old scan mode: ") + TKvnSettings::ComparisonModeName(oldMode));
    const TKvnCompareOptions oldCompare = Settings.CompareOptions;
    const bool oldMaster = Settings.IsMasterMode();
    // Saved while the old mode is still set, since reloadLists may empty the lists further down.
    if (!isMailMode(oldMode))
        fSetup->SaveFolderLists(nullptr);
    Settings.LoadSettings(true);

    QString engineMessage;
    // A mode chosen in the menu or a loaded scan file applies without showing the window.
    const bool apply = fSettingsForceMode >= 0 ||
                       (settingsWindow() ? settingsWindow()() : TfmSettings::Execute(this, fSettingsPage));
    if (apply) {
        if (fSettingsForceMode >= 0) {
            Settings.SetComparisonMode(quint8(fSettingsForceMode));
            // Mode 10 switches master selection on, and any other forced mode switches it off.
            Settings.fMasterSelectMode = fSettingsForceMode == 10;
            // The library synchronisation follows the mode as it does the Settings window's OK: the
            // iTunes mode mirrors its file actions into the library file it scanned.
            Settings.fSync_iTunes = Settings.ShowDuplicatesInMediaLib();
            Settings.fSync_WMP = Settings.ShowDuplicatesInMediaLib();
            Settings.SaveSettings(false);
        } else if (Settings.AutoDeleteLogPeriod > 0) {
            Logger().DeleteOldLogFiles(Settings.LogDirectory, Settings.AutoDeleteLogPeriod);
        }
        const quint8 mode = Settings.ComparisonMode();
        fSetup->ClearMasks();
        fSetup->HideTxtDropFodersTimerTimer();
        // A message from the engine is kept and shown only after the new mode has been applied.
        if (mode != oldMode || Settings.CompareOptions != oldCompare)
            EngineSetCompareMode(mode, Settings.CompareOptions, engineMessage);
        // Going from 1 to 3 stays among the file modes, so the group test below would not clear
        // the results; this line does.
        if (mode != oldMode && (mode == 3 || oldMode == 3))
            crbClearResultsClick();
        auto reloadLists = [this] {
            fSetup->ClearLists();
            fSetup->LoadFolderLists(false, nullptr);
        };
        // For example, 1 to 10 crosses the groups: results cleared, scanner plugin cleaned up,
        // lists reloaded. 4 to 7 takes the second branch, without the plugin cleanup. 0 to 2 takes
        // neither and keeps lists and results.
        if (isFileMode(mode) != isFileMode(oldMode)) {
            crbClearResultsClick();
            EngineCleanupScannerPlugin();
            reloadLists();
        } else if (mode != oldMode && !isFileMode(mode)) {
            crbClearResultsClick();
            reloadLists();
        }
        SetMasterSelectWarning(Settings.IsMasterMode());
        fSetup->ReinitDirectoryControlsView(false);
        // Master mode can change while the scan mode stays the same, which neither branch above
        // notices.
        if (Settings.IsMasterMode() != oldMaster && isFileMode(mode))
            reloadLists();
        CheckMode(true);
    }

    if (!engineMessage.isEmpty())
        TDialog::Message(engineMessage, mtInformation, {mbOK});
    // From here on the code runs even when the settings window was cancelled.
    const quint8 mode = Settings.ComparisonMode();
    if (!fScan->ScanRunning())
        fListCommands->EnableImportCommands(mode <= 3 || mode == 10);
    fSetup->UpdateLists();
    // Only a changed mode leads back to step 1; the call after it refreshes whichever step is then
    // active.
    if (Settings.ComparisonMode() != oldMode && !fScan->FirstScan())
        SetActiveStep(1, true);
    SetActiveStep(ActiveStep(), true);
    // Emitted last, so that receivers find the lists and the step already updated.
    if (Settings.ComparisonMode() != oldMode)
        emit fEvents->modeChanged(Settings.ComparisonMode());
}

// With loadSettings false the folder lists are not loaded again and the undo button is left alone;
// the controls, view and columns are still brought up to date.
void TfmMain::CheckMode(bool loadSettings)
{
    if (loadSettings)
        fSetup->LoadFolderLists(true, nullptr);
    fSetup->ListsChanged();
    if (loadSettings)
        UpdateUndoButton();
    ApplyModeControls(loadSettings);
    if (fCurrentViewMode != vmNone)
        ReinitViewMode(false);
    CheckColumns();
}

std::vector<QWidget*> TfmMain::ResultControls() const
{
    std::vector<QWidget*> controls;
    // The box belongs to the view now shown, so the list must be fetched again after a switch of
    // view. Null entries are dropped below.
    QCheckBox* checkAll = fSelection->CheckAllBox(TableViewShown());
    for (QWidget* w :
         std::initializer_list<QWidget*>{fHelp->Button(), fSelection->Button(), bProcessSelection, layCategoryVisible,
                                         checkAll, btnPreview, layStep3Buttons})
        if (w)
            controls.push_back(w);
    return controls;
}

void TfmMain::ResetStartButtons()
{
    fFrame->ResetStartButton();
}
