#pragma once

#include "core/kvnMainWindowServices.h"
#include "core/kvnSearchFilter.h"
#include "core/ui/FMXBalloonHint.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QWidget;
class TFolderListBox;
class TMemIniFile;
class TResultTableView;
class TkvnCombinedView;

class QAbstractItemView;
class QAction;
class TMainEvents;
class TMainFrame;
class TMainHelp;
class TMainListCommands;
class TMainSetup;
class TMainContactMerge;
class TMainFileCommands;
class TMainItemCommands;
class TMainSelection;
class TMainUndo;
class TMainResults;
class TMainScan;
struct TSearchFilterFiles;

// The main window: three steps (folders and filters, the scan, the results) behind one big
// button. Parts of their own: TMainFrame (frame/kvnMainFrame.h) the step pages and buttons, the
// status line, the scan-mode button and menu, the settings command, the mode's controls (from the
// mode profile, frame/kvnModeControls.h) and the busy lock; TMainHelp (help/kvnMainHelp.h) the help
// menu, the languages, the side tools, the tips of tip mode and the hand-over to the scan wizard
// and the resolve assistant; TMainSetup (setup/kvnMainSetup.h) step 1: the folder lists and their
// hints, store and cloud folders, masks, size limits and scan profiles, which it hands to the scan
// as a TScanRequest; TMainScan (scan/kvnMainScan.h) the big button, the scan run with its progress
// page, the summary, the zero-result hint, the statistics and the deferred-call timer;
// TMainListCommands (commands/kvnMainListCommands.h) saved lists, the last scan, the Excel import
// and the exports; TMainSelection, TMainFileCommands, TMainContactMerge and TMainUndo (commands/)
// the ticks, the commands on the ticked items and the store items, the merge of contacts, and
// undo; TMainResults (results/kvnMainResults.h) step 3: the result views, columns and sorting,
// the category and search bars and the preview panel; TMainItemCommands
// (commands/kvnMainItemCommands.h) the item at the cursor, its menu and the resolve assistant.
// They reach the window and each other through TMainContext and follow TMainEvents. The rest
// lives in files of its own: kvnMainForm.cpp builds the controls, kvnMainStep3.cpp puts the
// step-3 page together.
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
    bool IsExiting() const override { return fExiting; }
    Qt::HANDLE MainThreadId() const override { return fMainThreadID; }
    // Asks before the user closes the window while confirmations are on; true: it may close.
    bool FormCloseQuery();
    QString StatusInfo() const;
    void SetStatusInfo(const QString& text);
    // The progress and status the engine shows through the window during long runs (undo):
    // the ring and the status line (the scan part's).
    int MainProgress() const override;
    void SetMainProgress(int value) override;
    void SetMainStatus(const QString& text) override { SetStatusInfo(text); }
    void ClearMainStatus() override { SetStatusInfo(QString()); }
    void ShowWaitWindow(const QString& text) override;
    void CloseWaitWindow() override;

    // The steps, the scan-mode button and the settings command are the frame's
    // (frame/kvnMainFrame.h); these hand over to it (frame/kvnMainSteps.cpp).
    void SetActiveStep(int step, bool refresh);
    int ActiveStep() const;
    // The settings command on the Cloud tab, run on the deferred-call timer.
    void DeferCloudSettings() override;
    void ResetStartButtons();

    // Saved result lists, the last scan, the Excel import and the exports: the commands part
    // (commands/kvnMainListCommands.h).
    TMainListCommands& ListCommands() const { return *fListCommands; }
    // Brings a loaded list on screen: step 3 over the engine's list (on TMainEvents::listLoaded).
    void ShowLoadedList();

    // The status bar's texts that are made from figures, made again in the current language.
    void RetranslateStatusTexts();
    // The status bar of an empty result: nothing found, nothing selected.
    void ShowClearedStatusTexts();

    // The help part (help/kvnMainHelp.h): the help menu, the tools, the tips and the hand-over to
    // the scan wizard and the resolve assistant; its static installers set the windows it opens.
    TMainHelp& Help() const { return *fHelp; }
    // The driver-store cleanup tool and the iTunes dead-track cleaner (the help part's), opened on
    // the deferred-call timer once the settings window that asked for them has gone.
    void DeferWdsTool() override;
    void DeferCleanUpTool() override;

    // The controls that act on the result list, which a scan or an action disables.
    std::vector<QWidget*> ResultControls() const;
    // The selection entries of the result list's context menu, appended to pmForFileList.
    void AddSelectionEntriesToFileListMenu();
    // The step-3 button bar (commands/kvnMainResultButtons.cpp): selection menu, action menu,
    // delete, undo.
    QWidget* BuildResultButtons(QWidget* step3Page);
    void SetupProcessingMenu();
    QWidget* layStep3Buttons = nullptr;
    QPushButton* bProcessSelection = nullptr;
    QPushButton* crbDeleteChecked = nullptr;
    QMenu* pmProcessing = nullptr;

    // The window laid out again after a change of its size (kvnMainLayout.cpp).
    void FormResize();
    // The step-3 button sized to its caption in the font of the interface language.
    void RefreshStep3Button();
    bool fInFormResize = false;


    // Shared window state.
    bool UserConfirm = false;
    bool fDisabledUI = false;

    // Controls, named as the other parts of the window know them (kvnMainForm.cpp).
    QWidget* layMainBody = nullptr;
    QStackedWidget* tcMain = nullptr;
    QPushButton* cbStep1 = nullptr;
    QPushButton* cbStep2 = nullptr;
    QPushButton* cbStep3 = nullptr;
    QPushButton* crbStart = nullptr;
    QLabel* StatusText = nullptr;
    QLabel* txtStep2Zero = nullptr;
    QLabel* txtStep3Placeholder = nullptr;


protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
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
    bool fShownOnce = false;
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
