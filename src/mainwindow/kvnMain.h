#pragma once

#include "core/kvnMainWindowServices.h"
#include "mainwindow/kvnMainContext.h"

#include <memory>
#include <QMainWindow>
#include <QTimer>

// The main window: three steps (folders and filters, the scan, the results) behind one big
// button, put together from parts, one a folder:
// - TMainFrame (frame/): the step pages and buttons, the status line, the scan-mode button and
//   menu, the settings command, the mode's controls (from the mode profile in
//   frame/kvnModeControls.h) and the busy lock.
// - TMainHelp (help/): the help menu, the languages, the side tools, the tips of tip mode and the
//   hand-over to the scan wizard and the resolve assistant.
// - TMainSetup (setup/): step 1: the folder lists and their hints, store and cloud folders, masks,
//   size limits and scan profiles, handed to the scan as a TScanRequest.
// - TMainScan (scan/): the big button, the scan run with its progress page, the summary, the
//   zero-result hint, the statistics and the deferred-call timer.
// - TMainResults (results/): step 3: the result views, columns and sorting, the category and
//   search bars, the preview panel and the status row.
// - commands/: TMainListCommands (saved lists, the last scan, the Excel import, the exports),
//   TMainSelection (the ticks and the button bar under the results), TMainFileCommands (the
//   commands on the ticked items and the store items), TMainItemCommands (the item at the cursor,
//   its menu and the resolve assistant), TMainContactMerge and TMainUndo.
// - widgets/: the controls the parts share (the wrapping row, the hover hint).
// They reach each other and the window's services through TMainContext and follow TMainEvents.
// The window only puts them together: kvnMainForm.cpp and kvnMainStep3.cpp place the parts'
// controls, kvnMain.cpp wires the events and serves the engine.
class TfmMain : public QMainWindow, public IMainWindowServices
{
    Q_OBJECT

public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The parts' shared frame, events and the context that hands both (and the result views) to a
    // part.
    TMainFrame& Frame() const { return *fFrame; }
    TMainEvents& Events() const { return *fEvents; }
    // The undo part: the file commands' history and the Undo command (commands/kvnMainUndo.h).
    TMainUndo& Undo() const { return *fUndo; }
    // The selection part: the selection menus, the check-all boxes and the rules that tick items
    // (commands/kvnMainSelection.h).
    TMainSelection& Selection() const { return *fSelection; }
    // The item at the cursor, its commands and the item menu, the action menu's layout, "Next" and
    // the resolve assistant (commands/kvnMainItemCommands.h).
    TMainItemCommands& ItemCommands() const { return *fItemCommands; }
    // The contact modes' merge commands (commands/kvnMainContactMerge.h).
    TMainContactMerge& ContactMerge() const { return *fContactMerge; }
    // The commands on the ticked items and the delete at the cursor
    // (commands/kvnMainFileCommands.h).
    TMainFileCommands& FileCommands() const { return *fFileCommands; }
    const TMainContext& Context() const { return *fContext; }
    // Step 1: the folder lists, masks, size limits and scan profiles.
    TMainSetup& Setup() const { return *fSetup; }
    // The scan: the big button, the run and its progress page, the summary and the statistics.
    TMainScan& Scan() const { return *fScan; }
    // Step 3: the result views, their columns and sorting, the category and search bars, the
    // preview panel and the status row (results/kvnMainResults.h).
    TMainResults& Results() const { return *fResults; }

    // Services of the window (kvnMain.cpp).
    void CheckShellQueue() override;
    void BringToFront() override;
    // The end of the session (SIGTERM): closes without a question, and a running scan is waited
    // for a shorter while than at the user's own close.
    void CloseForTermination();
    bool IsExiting() const override { return fExiting; }
    Qt::HANDLE MainThreadId() const override { return fMainThreadID; }
    // Asks before the user closes the window while confirmations are on; true: it may close.
    bool FormCloseQuery();
    // Closing while an action runs: says what runs, how far it is and what a stop leaves; Yes
    // stops it between two files and closes the window once it has ended. Always false: the
    // window does not close under the action.
    bool AskToStopAction();
    // The progress and status the engine shows through the window during long runs (undo):
    // the scan part's ring and the frame's status line.
    int MainProgress() const override;
    void SetMainProgress(int value) override;
    void SetMainStatus(const QString& text) override;
    void ClearMainStatus() override;
    void ShowWaitWindow(const QString& text) override;
    void CloseWaitWindow() override;

    // The settings command on the Cloud tab, run on the deferred-call timer (the frame's).
    void DeferCloudSettings() override;

    // Saved result lists, the last scan, the Excel import and the exports: the commands part
    // (commands/kvnMainListCommands.h).
    TMainListCommands& ListCommands() const { return *fListCommands; }

    // The help part (help/kvnMainHelp.h): the help menu, the tools, the tips and the hand-over to
    // the scan wizard and the resolve assistant; its static installers set the windows it opens.
    TMainHelp& Help() const { return *fHelp; }
    // The driver-store cleanup tool and the iTunes dead-track cleaner (the help part's), opened on
    // the deferred-call timer once the settings window that asked for them has gone.
    void DeferWdsTool() override;
    void DeferCleanUpTool() override;

    // Installs the windows that the main window opens by name: the scan wizard, the resolve
    // assistant and the undo error window. Called once at start-up, before the main window shows;
    // they reach the window that exists when they open.
    static void InstallWizardWindows();


protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window laid out again after a change of its size (kvnMainLayout.cpp).
    void FormResize();
    // Brings a loaded list on screen: step 3 over the engine's list (on TMainEvents::listLoaded).
    void ShowLoadedList();
    // The status bar's texts that are made from figures, made again in the current language.
    void RetranslateStatusTexts();
    // The product, its version and, run by the administrator, a word saying so.
    static QString WindowCaption();
    void BuildForm();
    // Steps 2 and 3 in their places (kvnMainStep3.cpp).
    void BuildScanRunForm();
    void BuildActionCommands();
    QWidget* BuildStep3();
    void CheckTimerTimer();
    void StartupWindows();
    void CreateEngine();
    void FreeEngine();

    QTimer CheckTimer;
    bool fExiting = false;
    bool fTerminating = false;
    bool fShownOnce = false;
    bool fShellQueueWaits = false; // a hand-over waits for the window to be free
    bool fInFormResize = false;
    bool fOwnsEngine = false;
    Qt::HANDLE fMainThreadID = nullptr;
    std::unique_ptr<TMainEvents> fEvents;
    std::unique_ptr<TMainFrame> fFrame;
    std::unique_ptr<TMainContext> fContext;
    std::unique_ptr<TMainHelp> fHelp;
    std::unique_ptr<TMainSetup> fSetup;
    std::unique_ptr<TMainListCommands> fListCommands;
    std::unique_ptr<TMainUndo> fUndo;
    std::unique_ptr<TMainSelection> fSelection;
    std::unique_ptr<TMainContactMerge> fContactMerge;
    std::unique_ptr<TMainFileCommands> fFileCommands;
    std::unique_ptr<TMainItemCommands> fItemCommands;
    std::unique_ptr<TMainScan> fScan;
    std::unique_ptr<TMainResults> fResults;
};

// The single main window while it exists, else null.
extern TfmMain* fmMain;
