#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainHelp.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "core/kvnStartup.h"
#include "core/ui/GUIDialogs.h"
#include "core/WinUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/kvnMainFrame.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/dialogs/kvnWaitProgress.h"
#include "platform/FileName.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

TfmMain* fmMain = nullptr;

namespace {

// The first look at the queue waits until the window has settled on screen.
constexpr int kCheckTimerMs = 300;

// Set by tests: the window writes the folders it lists to this file, one per line, whenever the
// list changes, so that a test driving real processes can see what the window shows.
constexpr const char* kFolderListFileVariable = "KORVANE_FOLDER_LIST_FILE";

// Below this the folder lists and the step buttons no longer fit side by side.
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 600;

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent)
{
    fMainThreadID = QThread::currentThreadId();
    SetDialogFont(QStringLiteral("Arial"), Qt::black, QFont::StyleNormal, 12);
    setObjectName(QStringLiteral("FMTfmMain"));
    fSettingsForceMode = -1;

    Logger().StartLogging(Settings.LogDirectory, {leInfo});
    // Start-up ran before the log could open; what went wrong then is written now.
    for (const QString& text : TStartup::TakePendingLogMessages())
        Logger().WriteLog(text, lsvError);
    Logger().WriteLog(QStringLiteral("Starting Application - \"Korvane\" (v.%1 %2)")
                          .arg(QStringLiteral(KORVANE_VERSION), QSysInfo::buildCpuArchitecture()));
    Logger().WriteLog(QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion());
    Logger().WriteLog(QStringLiteral("Processor %1 core(s)").arg(QThread::idealThreadCount()));

    QString caption = QStringLiteral("Korvane " KORVANE_VERSION);
    if (IsUserAdmin()) {
        caption += QStringLiteral(" (") + Translate(QStringLiteral("Administrator")) + QLatin1Char(')');
        Logger().WriteLog(QStringLiteral("Running in admin mode"));
    }
    setWindowTitle(caption);

    fEvents = std::make_unique<TMainEvents>();
    fFrame = std::make_unique<TMainFrame>(*this, *fEvents);
    BuildForm();
    fContext.reset(new TMainContext{*this, *fFrame, {*layResultViews, *sgFileList, *fCombinedView}, *fEvents});
    fHelp->Attach(*fContext);
    Settings.OnChangeComparisonMode = [this] { SetScanModeCaption(); };
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);

    SetActiveFolderList(-1);
    CreateEngine();
    if (Settings.KeepUserSettings)
        LoadFolderLists(false, nullptr);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (width() < kMinimumWidth || height() < kMinimumHeight)
        resize(kMinimumWidth, kMinimumHeight);

    CheckMode(true);
    ReinitDirectoryControlsView(false);
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
    crbClearResultsClick();
    SetScanModeCaption();
    HideTxtDropFodersTimer.start();
    fFirstScan = false;
    SetActiveStep(1, true);
    ResetStartButtons();

    CheckTimer.setSingleShot(true);
    CheckTimer.setInterval(kCheckTimerMs);
    connect(&CheckTimer, &QTimer::timeout, this, &TfmMain::CheckTimerTimer);
    CheckTimer.start();

    fmMain = this;
    InstallMainWindowServices(this);
    WriteFolderListFile();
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
    const QStringList entries = TShellQueue::TakeAll();
    if (entries.isEmpty())
        return;
    if (Settings.ComparisonMode() <= 3) {
        AddIncludeFolders(entries);
        return;
    }
    TDialog::Message(
        Translate(QStringLiteral("Cannot add folders from shell when current mode is E-mails or "
                                 "Contacts. Please choose another mode and try again.")),
        mtInformation, {mbOK});
}

QString TfmMain::StatusInfo() const
{
    return fFrame->StatusInfo();
}

void TfmMain::SetStatusInfo(const QString& text)
{
    fFrame->SetStatusInfo(text);
}

void TfmMain::ShowWaitWindow(const QString& text)
{
    TfmWaitProgress::ExecuteWaitProgress(text);
}

void TfmMain::CloseWaitWindow()
{
    TfmWaitProgress::CloseWaitProgress();
}

void TfmMain::BringToFront()
{
    if (!isVisible() || isMinimized())
        showNormal();
    raise();
    activateWindow();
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
    if (event->key() == Qt::Key_Delete && ActiveStep() == 1) {
        QListWidget* list = ActiveList();
        if (list && list->hasFocus() && list->currentRow() >= 0) {
            bRemoveClick();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

bool TfmMain::FormCloseQuery()
{
    if (!Settings.ShowConfMessages || UserConfirm) {
        UserConfirm = true;
        return true;
    }
    const QString question = Translate(QStringLiteral("Are you sure you want to close the application?")) +
                             QStringLiteral("    ");
    // Undo lives only as long as the program: remind the user while a batch can still be undone.
    const quint8 mode = Settings.FComparisonMode;
    const bool undoable = (mode <= 3 || mode == 7 || mode == 10) && actUndo && actUndo->isEnabled();
    constexpr unsigned kReminderColour = 0xFF0000FF; // the reminder's blue
    const int answer =
        undoable ? TDialog::MessageInfo(question, mtConfirmation, {mbYes, mbNo},
                                        Translate(QStringLiteral("You can still UNDO your last changes "
                                                                 "before exiting.")) +
                                            QStringLiteral("    "),
                                        kReminderColour)
                 : TDialog::Message(question, mtConfirmation, {mbYes, mbNo});
    UserConfirm = answer == mrYes;
    return UserConfirm;
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // Only the user's own close asks: the end of the session (SIGTERM) and the program's own
    // close must not wait for an answer.
    if (event->spontaneous() && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    fExiting = true;
    if (Settings.KeepUserSettings)
        SaveFolderLists(nullptr);
    HideTxtDropFodersTimer.stop();
    CheckTimer.stop();
    RunTimer.SetEnabled(false);
    // The scan thread works on the engine's lists, which go with the window: it ends first.
    StopScanForClose(kCloseWaitMs);
    QMainWindow::closeEvent(event);
    // The program ends with its main window, whatever other top-level windows are still open.
    if (event->isAccepted())
        QCoreApplication::quit();
}

void TfmMain::WriteFolderListFile() const
{
    const QString target = qEnvironmentVariable(kFolderListFileVariable);
    if (target.isEmpty())
        return;
    QByteArray bytes;
    for (const QString& folder : IncludeFolders())
        bytes += kvn::platform::encodeFileName(folder) + '\n';
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qWarning("Korvane: cannot write %s: %s", qPrintable(target), qPrintable(file.errorString()));
}
