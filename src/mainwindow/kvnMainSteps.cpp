// The three steps, the big button's captions, the scan-mode menu and the applying of a new mode.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "engine/kvnScanEngineSetup.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/kvnMainFrame.h"
#include "views/kvnFilePreview.h"
#include "views/kvnSettingsForm.h"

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

TfmMain::TSettingsWindow& settingsWindow()
{
    static TfmMain::TSettingsWindow instance;
    return instance;
}

bool isFileMode(quint8 mode)
{
    return mode <= 3;
}

bool isMailMode(quint8 mode)
{
    return mode == 4 || mode == 5 || mode == 12 || mode == 13;
}

constexpr const char* kActiveStepStyle = "QPushButton { color: #575757; font-weight: bold; }";
constexpr const char* kInactiveStepStyle = "QPushButton { color: #93D4FD; }";
constexpr const char* kStartGreenStyle =
    "QPushButton { background: #3DBB5C; color: white; font-weight: bold; }";
constexpr const char* kStartBlueStyle =
    "QPushButton { background: #009BFD; color: white; font-weight: bold; }";

} // namespace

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

void TfmMain::StepButtonLook(QPushButton* button, bool active, const QString& title, const QString& subtitle)
{
    button->setText(active ? Translate(title) + QLatin1Char(' ') + Translate(subtitle) : Translate(title));
    button->setStyleSheet(QLatin1String(active ? kActiveStepStyle : kInactiveStepStyle));
}

void TfmMain::SetActiveStep(int step, bool refresh)
{
    // The big button's tip speaks of the step it was shown in.
    if (step != fActiveStep) {
        TfmBalloonHint* balloon = BalloonHintWindow();
        if (balloon && balloon->isVisible() && !balloon->isChangeControl(crbStart))
            HideBalloonHint();
    }
    fActiveStep = step;
    const bool running = crbStartTag != 0;
    crbStart->setVisible(step == 1 || step == 2);
    crbStart->setEnabled(true);
    crbStart->setStyleSheet(QLatin1String(running ? kStartBlueStyle : kStartGreenStyle));
    switch (step) {
    case 1:
        tcMain->setCurrentIndex(0);
        StepButtonLook(cbStep1, true, QStringLiteral("Step 1:"), QStringLiteral("Select Folders"));
        StepButtonLook(cbStep2, false, QStringLiteral("Step 2"), {});
        StepButtonLook(cbStep3, false, QStringLiteral("Step 3"), {});
        crbStart->setText(Translate(QStringLiteral("START  SCAN")));
        break;
    case 2: {
        tcMain->setCurrentIndex(1);
        StepButtonLook(cbStep1, false, QStringLiteral("Step 1"), {});
        StepButtonLook(cbStep2, true, QStringLiteral("Step 2:"),
                       fFirstScan && !running ? ScanEndText(false) : QStringLiteral("Start Scan"));
        StepButtonLook(cbStep3, false, QStringLiteral("Step 3"), {});
        QString caption = QStringLiteral("START  SCAN");
        if (running)
            caption = QStringLiteral("STOP  SCAN");
        else if (fLastSummaryInfo.DuplicateItemsCount > 0)
            caption = QStringLiteral("STEP 3: GO FIX THEM! ");
        else if (fFirstScan)
            caption = QStringLiteral("RETURN TO STEP 1");
        crbStart->setText(Translate(caption));
        // Before any scan step 2 only points back to step 1.
        txtStep2Zero->setVisible(!refresh || !fFirstScan);
        // A file action borrowed the ring: the scan's summary comes back.
        if (refresh && fFirstScan && !running && fActionRingShown) {
            fActionRingShown = false;
            ShowScanComplete(true);
        }
        break;
    }
    case 3:
        tcMain->setCurrentIndex(2);
        StepButtonLook(cbStep1, false, QStringLiteral("Step 1"), {});
        StepButtonLook(cbStep2, false, QStringLiteral("Step 2"), {});
        StepButtonLook(cbStep3, true, QStringLiteral("Step 3:"),
                       Settings.ComparisonMode() == 14 ? QStringLiteral("Remove Folders")
                                                       : QStringLiteral("Resolve Duplicates"));
        ShowRightClickTip();
        break;
    default: // a file action runs
        tcMain->setCurrentIndex(1);
        StepButtonLook(cbStep1, false, QStringLiteral("Step 1"), {});
        StepButtonLook(cbStep2, false, QStringLiteral("Step 2"), {});
        StepButtonLook(cbStep3, true, QStringLiteral("Step 3:"), ActionSubtitle());
        crbStart->setVisible(true);
        crbStart->setEnabled(false);
        crbStart->setText(Translate(QStringLiteral(" GO FIX THEM! ")));
        // The step-2 ring shows the action's progress.
        ShowScanComplete(false);
        RemainingTimer.stop();
        fActionRingShown = true;
        break;
    }
    // The step-3 button is as wide as its caption of this step.
    RefreshStep3Button();
    crbStartApplyStyleLookup();
}

QString TfmMain::ActionSubtitle() const
{
    switch (RunTimer.Tag) {
    case 1:
        return QStringLiteral("Moving files    ");
    case 3:
        return QStringLiteral("Replacing files    ");
    case 5:
        return QStringLiteral("Merging files    ");
    case 7:
        return QStringLiteral("Renaming files    ");
    case 9:
        return Settings.ComparisonMode() == 14 ? QStringLiteral("Remove Folders    ")
                                               : QStringLiteral("Deleting files    ");
    default:
        return fFirstScan && crbStartTag == 0 ? QStringLiteral("Scan complete ")
                                              : QStringLiteral("Start Scan");
    }
}

void TfmMain::cbStepClick(int step)
{
    if (step == fActiveStep)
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
    if (mode == Settings.ComparisonMode() || !OfferedModes().contains(mode))
        return;
    fSettingsForceMode = qint8(mode);
    const auto reset = qScopeGuard([this] { fSettingsForceMode = -1; });
    btnSettingsClick(false);
}

void TfmMain::SetScanModeCaption()
{
    fFrame->ShowModeCaption();
}

void TfmMain::DeferCloudSettings()
{
    RunTimer.Defer([this] {
        fSettingsPage = QStringLiteral("tabCloud");
        const auto reset = qScopeGuard([this] { fSettingsPage.clear(); });
        btnSettingsClick(false);
    });
}

void TfmMain::btnSettingsClick(bool fromUser)
{
    if (fromUser)
        Logger().WriteLog(QStringLiteral("Click on Settings"));
    const quint8 oldMode = Settings.ComparisonMode();
    Logger().WriteLog(QStringLiteral("Old scan mode: ") + TKvnSettings::ComparisonModeName(oldMode));
    const TKvnCompareOptions oldCompare = Settings.CompareOptions;
    const bool oldMaster = Settings.IsMasterMode();
    if (!isMailMode(oldMode))
        SaveFolderLists(nullptr);
    Settings.LoadSettings(true);

    QString engineMessage;
    // A mode chosen in the menu or a loaded scan file applies without showing the window.
    const bool apply = fSettingsForceMode >= 0 ||
                       (settingsWindow() ? settingsWindow()() : TfmSettings::Execute(this, fSettingsPage));
    if (apply) {
        if (fSettingsForceMode >= 0) {
            Settings.SetComparisonMode(quint8(fSettingsForceMode));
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
        edIncFileTypes->clear();
        edExcFileTypes->clear();
        HideTxtDropFodersTimerTimer();
        if (mode != oldMode || Settings.CompareOptions != oldCompare)
            EngineSetCompareMode(mode, Settings.CompareOptions, engineMessage);
        if (mode != oldMode && (mode == 3 || oldMode == 3))
            crbClearResultsClick();
        auto reloadLists = [this] {
            lbInclude->clear();
            lbExclude->clear();
            LoadFolderLists(false, nullptr);
        };
        if (isFileMode(mode) != isFileMode(oldMode)) {
            crbClearResultsClick();
            EngineCleanupScannerPlugin();
            reloadLists();
        } else if (mode != oldMode && !isFileMode(mode)) {
            crbClearResultsClick();
            reloadLists();
        }
        SetMasterSelectWarning(Settings.IsMasterMode());
        ReinitDirectoryControlsView(false);
        if (Settings.IsMasterMode() != oldMaster && isFileMode(mode))
            reloadLists();
        CheckMode(true);
    }

    if (!engineMessage.isEmpty())
        TDialog::Message(engineMessage, mtInformation, {mbOK});
    const quint8 mode = Settings.ComparisonMode();
    if (!ScanRunning())
        EnableImportCommands(mode <= 3 || mode == 10);
    UpdateItems(lbInclude);
    UpdateItems(lbExclude);
    if (Settings.ComparisonMode() != oldMode && !fFirstScan)
        SetActiveStep(1, true);
    SetActiveStep(fActiveStep, true);
    if (Settings.ComparisonMode() != oldMode)
        emit fEvents->modeChanged(Settings.ComparisonMode());
}

void TfmMain::CheckMode(bool loadSettings)
{
    if (loadSettings)
        LoadFolderLists(true, nullptr);
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
    if (loadSettings)
        UpdateUndoButton();
    ApplyModeControls(loadSettings);
    if (fCurrentViewMode != vmNone)
        ReinitViewMode(false);
    CheckColumns();
}

void TfmMain::DisableUI()
{
    fFrame->Lock();
}

std::vector<QWidget*> TfmMain::ResultControls() const
{
    std::vector<QWidget*> controls;
    QCheckBox* checkAll = TableViewShown() ? cbCheckAll : cbCheckAllCombo;
    for (QWidget* w :
         std::initializer_list<QWidget*>{btnHelp, bDuplicates, bProcessSelection, layCategoryVisible,
                                         checkAll, btnPreview, layStep3Buttons})
        if (w)
            controls.push_back(w);
    return controls;
}

void TfmMain::EnableUI()
{
    fFrame->Unlock();
}

void TfmMain::ResetStartButtons()
{
    crbStart->setEnabled(true);
    crbStart->setStyleSheet(QLatin1String(kStartGreenStyle));
    // Marked running by a command that has ended: the button answers the pointer again, unless a
    // scan still runs under it.
    if (crbStartTag == 0)
        crbStart->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const quint8 mode = Settings.ComparisonMode();
    EnableImportCommands(mode <= 3 || mode == 10);
}
