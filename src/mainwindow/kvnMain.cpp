#include "mainwindow/kvnMain.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "core/kvnStartup.h"
#include "core/kvnUtils.h"
#include "core/ui/GUIDialogs.h"
#include "core/WinUtils.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnUndoForm.h"
#include "views/dialogs/kvnUpdate.h"
#include "views/dialogs/kvnWaitProgress.h"
#include "views/dialogs/kvnWizard.h"
#include "views/dialogs/kvnWLCM.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnFilePreview.h"
#include "views/results/kvnResultTableView.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QSysInfo>
#include <QThread>

TfmMain* fmMain = nullptr;

namespace {

// The first look at the queue waits until the window has settled on screen.
constexpr int kCheckTimerMs = 300;

// Below this the folder lists and the step buttons no longer fit side by side.
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 600;

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent)
{
    fMainThreadID = QThread::currentThreadId();
    SetDialogFont(QStringLiteral("Arial"), Qt::black, QFont::StyleNormal, 12);
    setObjectName(QStringLiteral("FMTfmMain"));

    Logger().StartLogging(Settings.LogDirectory, {leInfo});
    // Start-up ran before the log could open; what went wrong then is written now.
    for (const QString& text : TStartup::TakePendingLogMessages())
        Logger().WriteLog(text, lsvError);
    Logger().WriteLog(QStringLiteral("Starting Application - \"Korvane\" (v.%1 %2)")
                          .arg(QStringLiteral(KORVANE_VERSION), QSysInfo::buildCpuArchitecture()));
    Logger().WriteLog(QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion());
    Logger().WriteLog(QStringLiteral("Processor %1 core(s)").arg(QThread::idealThreadCount()));

    if (IsUserAdmin())
        Logger().WriteLog(QStringLiteral("Running in admin mode"));
    setWindowTitle(WindowCaption());

    fEvents = std::make_unique<TMainEvents>();
    fFrame = std::make_unique<TMainFrame>(*this, *fEvents);
    fUndo = std::make_unique<TMainUndo>(*this);
    fSelection = std::make_unique<TMainSelection>(*this);
    fContactMerge = std::make_unique<TMainContactMerge>(*this);
    fFileCommands = std::make_unique<TMainFileCommands>(*this);
    fItemCommands = std::make_unique<TMainItemCommands>(*this);
    fScan = std::make_unique<TMainScan>(*this);
    fResults = std::make_unique<TMainResults>(*this);
    BuildForm();
    fContext.reset(new TMainContext{.window = *this,
                                    .services = *this,
                                    .frame = *fFrame,
                                    .views = {*fResults->Stack(), *fResults->Table(), *fResults->Groups()},
                                    .events = *fEvents,
                                    .help = *fHelp,
                                    .setup = *fSetup,
                                    .scan = *fScan,
                                    .listCommands = *fListCommands,
                                    .undo = *fUndo,
                                    .selection = *fSelection,
                                    .fileCommands = *fFileCommands,
                                    .contactMerge = *fContactMerge,
                                    .results = *fResults,
                                    .itemCommands = *fItemCommands});
    fFrame->Attach(*fContext);
    // A deferred call waits while the window is busy; the big button still stops a scan.
    fScan->RunTimer().SetGate([this] { return !fFrame->Locked(); });
    fFrame->Busy().AllowDuringScan(fScan->StartButton());
    fResults->Attach(*fContext);
    fHelp->Attach(*fContext);
    fScan->Attach(*fContext);
    fSetup->Attach(*fContext);
    fListCommands->Attach(*fContext);
    connect(fEvents.get(), &TMainEvents::listLoaded, this, &TfmMain::ShowLoadedList);
    fUndo->Attach(*fContext);
    fSelection->Attach(*fContext);
    fContactMerge->Attach(*fContext);
    fFileCommands->Attach(*fContext);
    fItemCommands->Attach(*fContext);
    connect(fUndo.get(), &TMainUndo::undoStarting, this, [this] { fScan->Chart()->Clear(); });
    Settings.OnChangeComparisonMode = [this] { fFrame->ShowModeCaption(); };
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);

    fSetup->SetActiveFolderList(-1);
    CreateEngine();
    if (Settings.KeepUserSettings)
        fSetup->LoadFolderLists(false, nullptr);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (width() < kMinimumWidth || height() < kMinimumHeight)
        resize(kMinimumWidth, kMinimumHeight);

    fFrame->CheckMode(true);
    fSetup->ReinitDirectoryControlsView(false);
    fSetup->ListsChanged();
    fUndo->crbClearResultsClick();
    fFrame->ShowModeCaption();
    fSetup->StartHintRefresh();
    fScan->SetFirstScan(false);
    fFrame->SetActiveStep(1, true);
    fFrame->ResetStartButton();

    CheckTimer.setSingleShot(true);
    CheckTimer.setInterval(kCheckTimerMs);
    connect(&CheckTimer, &QTimer::timeout, this, &TfmMain::CheckTimerTimer);
    CheckTimer.start();

    fmMain = this;
    InstallMainWindowServices(this);
    fSetup->WriteFolderListFile();
}

TfmMain::~TfmMain()
{
    fExiting = true;
    Settings.OnChangeComparisonMode = nullptr;
    // A scan finishing after the window has gone must not reach it.
    EngineSetOnFinishedScan({});
    InstallMainWindowServices(nullptr);
    if (fmMain == this)
        fmMain = nullptr;
    Logger().WriteLog(QStringLiteral("Closing Application"));
    FreeEngine();
}

void TfmMain::InstallWizardWindows()
{
    TfmUndo::Install();
    TfmWizard::SetMainWindow({[] {
                                  if (fmMain)
                                      fmMain->Results().CheckColumns();
                              },
                              [] {
                                  if (fmMain)
                                      fmMain->Setup().ShowDropWarningSysApp();
                              }});
    TMainHelp::SetScanWizard([]() -> std::optional<TMainHelp::TScanWizardAnswer> {
        QString masks;
        QString folders;
        if (!TfmWizard::ShowScanWizard(masks, folders))
            return std::nullopt;
        return TMainHelp::TScanWizardAnswer{masks, folders};
    });
    TMainHelp::SetResolveAssistant([] {
        if (fmMain)
            fmMain->ItemCommands().bResolveWizardClick();
    });
}

void TfmMain::CreateEngine()
{
    // The window owns the process's engine unless one was set up before it (tests, tools).
    if (ScanEngine())
        return;
    SetScanEngine(new TScanEngine(Settings.ComparisonMode(), Settings.CompareOptions));
    fOwnsEngine = true;
}

void TfmMain::FreeEngine()
{
    if (!fOwnsEngine)
        return;
    TScanEngine* engine = ScanEngine();
    SetScanEngine(nullptr);
    delete engine;
    fOwnsEngine = false;
}

void TfmMain::ShowLoadedList()
{
    fResults->ShowResultView();
    fFrame->SetActiveStep(3, true);
    fResults->CategoryButtonClick(1);
}

void TfmMain::StartupWindows()
{
    InstallFilePreviewHooks();
    ShowWelcomeAtStartup(this);
    if (Settings.CheckForUpdates)
        ShowUpdateDialog(true);
    if (Settings.LaunchWizard)
        fHelp->RunScanWizard();
}

void TfmMain::CheckTimerTimer()
{
    CheckTimer.stop();
    if (Settings.MaximizeOnStartup)
        showMaximized();
    BringToFront();
    CheckShellQueue();
    StartupWindows();
}

void TfmMain::CheckShellQueue()
{
    // Folders handed over while a scan or an action runs are added once it has ended.
    if (fFrame->Locked()) {
        if (!fShellQueueWaits) {
            fShellQueueWaits = true;
            fFrame->Busy().WhenIdle([this] {
                fShellQueueWaits = false;
                CheckShellQueue();
            });
        }
        return;
    }
    // A start hands over all its arguments, switches included; only the folders among them count.
    // A start that named no folder (another window, a bare start) asks nothing of this window.
    QStringList folders;
    for (const QString& entry : TShellQueue::TakeAll()) {
        const auto st = kvn::fs::statPath(entry, kvn::fs::Follow::Yes);
        if (st && st->isDirectory())
            folders.append(entry);
    }
    if (folders.isEmpty())
        return;
    const quint8 mode = Settings.ComparisonMode();
    if (ModeProfileFor(mode).folders == TModeProfile::fdLocal) {
        Logger().WriteLog(QStringLiteral("Folders from another start: ") +
                          folders.join(QStringLiteral(", ")));
        fSetup->AddIncludeFolders(folders);
        return;
    }
    Logger().WriteLog(QStringLiteral("Folders from another start refused in mode ") +
                      TKvnSettings::ComparisonModeName(mode));
    TDialog::Message(
        Translate(QStringLiteral("Cannot add folders from the file manager or from another start of "
                                 "Korvane when the scan mode is \"%1\". Please choose "
                                 "another mode and try again."))
            .arg(TMainFrame::ScanModeMenuText(mode)),
        mtInformation, {mbOK});
}

void TfmMain::SetMainStatus(const QString& text)
{
    fFrame->SetStatusInfo(text);
}

void TfmMain::ClearMainStatus()
{
    fFrame->SetStatusInfo(QString());
}

void TfmMain::ShowWaitWindow(const QString& text)
{
    TfmWaitProgress::ExecuteWaitProgress(text);
}

void TfmMain::CloseWaitWindow()
{
    TfmWaitProgress::CloseWaitProgress();
}

void TfmMain::DeferCloudSettings()
{
    fFrame->DeferCloudSettings();
}

void TfmMain::DeferWdsTool()
{
    fScan->RunTimer().Defer([this] {
        fScan->RunTimer().SetEnabled(false);
        fHelp->OpenWdsTool();
    });
}

void TfmMain::DeferCleanUpTool()
{
    fScan->RunTimer().Defer([this] {
        fScan->RunTimer().SetEnabled(false);
        fHelp->OpenCleanUpTool();
    });
}

void TfmMain::BringToFront()
{
    if (!isVisible() || isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TfmMain::CloseForTermination()
{
    fTerminating = true;
    close();
}

void TfmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A start that waited for its predecessor to close was likely launched in the background.
    if (!fShownOnce && StartedAfterWait())
        BringToFront();
    fShownOnce = true;
}

void TfmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfmMain::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && fFrame->ActiveStep() == 1) {
        QListWidget* list = fSetup->ActiveList();
        if (list && list->hasFocus() && list->currentRow() >= 0) {
            fSetup->bRemoveClick();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

bool TfmMain::AskToStopAction()
{
    TBusyState& busy = fFrame->Busy();
    // The caption as the status line shows it, without its trailing dots.
    const QString running = busy.ActivityName();
    QString text =
        Translate(QStringLiteral("Korvane is still busy: %1 (%2 of %3 done).")).arg(running);
    text = text.arg(FormatNumberGrouped(busy.Done()), FormatNumberGrouped(busy.Total()));
    text += QStringLiteral("\r\n\r\n") +
            Translate(QStringLiteral("Yes stops it after the file it is working on and closes Korvane."));
    if (!busy.AfterStop().isEmpty())
        text += QLatin1Char(' ') + busy.AfterStop();
    text += QStringLiteral("\r\n\r\n") + Translate(QStringLiteral("Do you want to stop it and close?"));
    if (TDialog::Message(text, mtConfirmation, {mbYes, mbNo}) != mrYes)
        return false;
    // The action ends between two files, says in the log what it did, and the window then closes
    // without asking again.
    Logger().WriteLog(QStringLiteral("Close asked while running: %1 (%2 of %3)")
                          .arg(running)
                          .arg(busy.Done())
                          .arg(busy.Total()),
                      lsvInfo);
    fFrame->SetUserConfirmed(true);
    busy.RequestStop();
    busy.WhenIdle([this] { close(); });
    return false;
}

bool TfmMain::FormCloseQuery()
{
    if (fFrame->Locked() && fFrame->Busy().Kind() == TBusyState::TKind::Action)
        return !fFrame->Busy().StopRequested() && AskToStopAction();
    if (!Settings.ShowConfMessages || fFrame->UserConfirmed()) {
        fFrame->SetUserConfirmed(true);
        return true;
    }
    const QString question = Translate(QStringLiteral("Are you sure you want to close the application?")) +
                             QStringLiteral("    ");
    // Undo lives only as long as the program: remind the user while a batch can still be undone.
    // (A running undo, as every running action, is asked about by AskToStopAction.)
    const bool undoable = ModeProfileFor(Settings.FComparisonMode).fileActions && fUndo->CanUndo();
    constexpr unsigned kReminderColour = 0xFF0000FF; // the reminder's blue
    const QString reminder =
        Translate(QStringLiteral("You can still UNDO your last changes before exiting."));
    const int answer = undoable ? TDialog::MessageInfo(question, mtConfirmation, {mbYes, mbNo},
                                                       reminder + QStringLiteral("    "), kReminderColour)
                                : TDialog::Message(question, mtConfirmation, {mbYes, mbNo});
    fFrame->SetUserConfirmed(answer == mrYes);
    return fFrame->UserConfirmed();
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // Only the user's own close asks: the end of the session (SIGTERM) and the program's own
    // close must not wait for an answer.
    if (event->spontaneous() && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    // Ended by the session: a running action stops before its next file.
    fFrame->Busy().RequestStop();
    fExiting = true;
    if (Settings.KeepUserSettings)
        fSetup->SaveFolderLists(nullptr);
    fSetup->StopHintRefresh();
    CheckTimer.stop();
    fScan->RunTimer().SetEnabled(false);
    // The scan thread works on the engine's lists, which go with the window: it ends first.
    fScan->StopScanForClose(fTerminating ? TMainScan::kTerminationWaitMs : TMainScan::kCloseWaitMs);
    QMainWindow::closeEvent(event);
    // The program ends with its main window, whatever other top-level windows are still open.
    if (event->isAccepted())
        QCoreApplication::quit();
}
