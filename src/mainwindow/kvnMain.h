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
class TFolderMonitor;
class TMainEvents;
class TMainFrame;
class TMainHelp;
class TMainListCommands;
class TMainSetup;
class TMainContactMerge;
class TMainFileCommands;
class TMainSelection;
class TMainUndo;
class TMainScan;
class TPopupMenu;
struct TSearchFilterFiles;

// The main window: three steps (folders and filters, the scan, the results) behind one big
// button. Parts of their own: TMainFrame (frame/kvnMainFrame.h) the step pages and buttons, the
// status line, the scan-mode button and the busy lock; TMainHelp (help/kvnMainHelp.h) the help
// menu, the languages, the side tools, the tips of tip mode and the hand-over to the scan wizard
// and the resolve assistant; TMainSetup (setup/kvnMainSetup.h) step 1: the folder lists and their
// hints, store and cloud folders, masks, size limits and scan profiles, which it hands to the scan
// as a TScanRequest; TMainScan (scan/kvnMainScan.h) the big button, the scan run with its progress
// page, the summary, the zero-result hint, the statistics and the deferred-call timer;
// TMainListCommands (commands/kvnMainListCommands.h) saved lists, the last scan, the Excel import
// and the exports; TMainSelection, TMainFileCommands, TMainContactMerge and TMainUndo (commands/)
// the ticks, the commands on the ticked items and the store items, the merge of contacts, and
// undo. They reach the window and each other through TMainContext, follow TMainEvents. The rest lives in
// files of its own: kvnMainForm.cpp builds the controls, kvnMainSteps.cpp the scan modes and the
// settings command, kvnMainStep3.cpp the step-3 page, kvnMainResults*.cpp the result views and
// the preview, kvnMainItemCommands.cpp and kvnMainContextMenu.cpp the item at the cursor and its
// menu.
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

    // Steps and scan modes (kvnMainSteps.cpp).
    void SetActiveStep(int step, bool refresh);
    int ActiveStep() const;
    void cbStepClick(int step);
    void btnScanModeClick();
    void miScanModeCommonClick(quint8 mode);
    void SetScanModeCaption();
    // The settings command. With fSettingsForceMode set it applies that mode without a window;
    // otherwise the settings window (or the one a test installs) decides: true is OK.
    void btnSettingsClick(bool fromUser);
    // The settings command on the Cloud tab, run on the deferred-call timer (kvnMainSteps.cpp).
    void DeferCloudSettings() override;
    // The tab the settings command opens on (an object name; empty: the first).
    const QString& SettingsPageToOpen() const { return fSettingsPage; }
    void CheckMode(bool loadSettings);
    // The controls the mode's row offers (kvnMainModeControls.cpp); after a change of mode the
    // preview also comes back as the user left it.
    void ApplyModeControls(bool modeChanged);
    void ResetStartButtons();
    // The modes the scan-mode menu offers.
    static QList<quint8> OfferedModes();
    static QString ScanModeMenuText(quint8 mode);
    using TSettingsWindow = std::function<bool()>;
    static void SetSettingsWindow(TSettingsWindow window);

    // Saved result lists, the last scan, the Excel import and the exports: the commands part
    // (commands/kvnMainListCommands.h).
    TMainListCommands& ListCommands() const { return *fListCommands; }
    // Brings a loaded list on screen: step 3 over the engine's list (on TMainEvents::listLoaded).
    void ShowLoadedList();

    // The status bar's texts that are made from figures, made again in the current language.
    void RetranslateStatusTexts();
    // The status bar of an empty result: nothing found, nothing selected.
    void ShowClearedStatusTexts();
    bool TableViewShown() const;
    // The result view shown again for a new result (kvnMainStep3.cpp).
    void ShowResultView();

    // The help part (help/kvnMainHelp.h): the help menu, the tools, the tips and the hand-over to
    // the scan wizard and the resolve assistant; its static installers set the windows it opens.
    TMainHelp& Help() const { return *fHelp; }
    // The driver-store cleanup tool and the iTunes dead-track cleaner (the help part's), opened on
    // the deferred-call timer once the settings window that asked for them has gone.
    void DeferWdsTool() override;
    void DeferCleanUpTool() override;
    // Ctrl+S and Ctrl+Shift+S: the folder selection on the result view (kvnMainResults.cpp), which
    // acts while the shown result view is visible and takes commands.
    void BuildResultShortcuts();
    bool ResultViewAcceptsKeys() const;
    bool ResultHasRows() const;
    // The resolve assistant (kvnMainWizard.cpp): the click defers LaunchResolveWizard, which shows
    // the assistant and runs its keep choice and action.
    void bResolveWizardClick();
    void LaunchResolveWizard();
    // The mail, contact and picture-library modes: their scanner acts on the items.
    static bool ScannerItemMode(quint8 mode);
    // Whether the preview panel may show in a mode (as the user's setting says): never for the
    // picture libraries, which preview on their own, nor for folder results.
    static bool PreviewPanelMode(quint8 mode) { return mode != 6 && mode != 8 && mode != 14; }

    // Resolved items and the cleared result (commands/kvnMainUndo.cpp); the undo itself is the
    // undo part's, UpdateUndoButton and ForgetActionBatches forward to it.
    void UpdateUndoButton();
    void RemoveResolved();
    void ClearTimerTimer();
    void miCleanResolvedClick();
    // Forgets every batch: resolved items removed, results cleared.
    void ForgetActionBatches();
    // Empties the result; from the menu item miClearResults it asks first while rows are shown.
    void crbClearResultsClick(QObject* sender = nullptr);
    QAction* miClearResults = nullptr;
    QTimer ClearTimer;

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
    // The views told that the result's rows (membership) or only its ticks changed.
    void RefreshResultViews(bool membership);
    // Result views, columns, category filter and preview (kvnMainResults.cpp).
    enum TViewMode
    {
        vmNone,
        vmTable,
        vmGroup
    };
    void BuildResultControls(QWidget* step3Page);
    void ReinitViewMode(bool DoUpdate);
    void ShowViewSwitches(bool table);
    void ShowPreviewArtwork();
    void imgTableModeClick();
    void imgGroupModeClick();
    void CheckColumns();
    void RefreshFilter(TFilterCategory AFilterCategory);
    void CategoryButtonClick(int tag);
    void SetFilterButtonPressed(QPushButton* Button);
    void UpdateResultButtons();
    void btnPreviewClick();
    void UpdatePreview();
    void PreviewTimerTimer();
    // The result-list index of the focused row of the shown view, -1 for none.
    int FocusedItemIndex() const;
    // The music-tag entries of the column menu (Title ... Bit Rate, by tag).
    void miTitleClick(int tag);
    QMenu* pmColumns = nullptr;
    // The size order the sort button shows: -1 ascending, 1 descending, 0 none.
    void btnSortBySizeClick();
    void UpdateSortButton();
    QPushButton* btnSortBySize = nullptr;
    int fSortBySizeTag = 0;
    std::array<QAction*, 8> miMusicColumns{};
    TViewMode fCurrentViewMode = vmNone;
    quint8 fMusicColumnsRequested = 0;
    bool fUpdatingPreview = false;
    bool fDisablePreview = false;
    TFilterCategory fFilterCategory = fcAllFiles;
    QWidget* layCategoryVisible = nullptr;
    std::array<QPushButton*, 7> btnCategory{}; // All Files, Archives, ..., Other by Tag - 1
    QToolButton* imgTableMode = nullptr;
    QToolButton* imgGroupMode = nullptr;
    QToolButton* btnPreview = nullptr;
    QLabel* PreviewImage = nullptr;
    QLabel* txtFileInfo = nullptr;
    QTimer PreviewTimer;
    // A header click of the table; the size column's order shows on the sort button.
    void SortByHeader(int Column, bool Ascending);
    // The sort button's state for the table's last header sort: 0 unless that sorted by size.
    int TableSizeSortTag() const;
    int FLastSortColumn = -1;
    bool FlastSortAscending = false;
    // A tick from a check cell: Row is the table row, or the result-list index in the group view.
    void GridRowCheckChanged(int Row, bool Checked);
    // The search's find-next step: from Index on, the first item the filter accepts is selected
    // in the shown view and Index moves past it. False when none is left; it does not wrap.
    bool FindNextMatch(int& Index, const TSearchFilterFiles& Filter);
    // The result narrowed to CurrentSearchFilter in the shown view, with the filter bar shown;
    // the category buttons keep it until it is disabled.
    void ApplySearchFilter();
    void BuildSearchFilterBar(QWidget* step3Page);
    void btnDisableFilterClick();
    // The category buttons sized to their captions; the bar keeps the width they need together.
    void btnAllFilesApplyStyleLookup();
    int fCategoryBarNeededWidth = 0;
    // The width of the category bar with captions of `pixels`, and the captions set to that size.
    int CategoryBarWidth(int pixels) const;
    void SetCategoryCaptionPixels(int pixels);
    QWidget* pFilter = nullptr;
    QLabel* txtFilterLabel = nullptr;
    QPushButton* btnDisableFilter = nullptr;

    // The preview's splitter, timers and the hints of the result controls (kvnMainResultsPreview.cpp).
    void BuildPreviewControls();
    // fromPreviewTimer: the preview itself has just been laid out, so it is not restarted.
    void PreviewPanelResize(bool fromPreviewTimer);
    void ReAlignTimerTimer();
    void PreviewSplitterMouseDown();
    void PreviewSplitterMouseMove(Qt::MouseButtons buttons);
    void PreviewSplitterMouseUp();
    void PreviewBackgroundDblClick();
    void PopupTimerTimer();
    void btnPreviewMouseEnter();
    void btnPreviewMouseLeave();
    void imgTableModeMouseEnter();
    void imgGroupModeMouseEnter();
    void btnAllFilesMouseEnter(QPushButton* button);
    void btnAllFilesMouseMove(QPushButton* button);
    void btnAllFilesMouseLeave(QPushButton* button);
    void layCategoryVisibleMouseEnter();
    void onMouseLeaveHideHint();
    // Whether a tip balloon of this kind lies over the preview; while it is up the preview waits.
    void NoteBalloonOverPreview(int kind);
    bool BalloonCoversPreview() const;
    // Opens a path through the desktop side of the item commands (or the test's recorder).
    static bool RunItemShell(const QString& verb, const QString& path);
    QSplitter* PreviewSplitter = nullptr;
    QTimer ReAlignTimer;
    QTimer PopupTimer;
    bool fBalloonNeedClearPrew = false;
    bool fPreviewResizeDetached = false;
    // The picture of the focused item in the picture window; run as a deferred call.
    void ShowPicturePreviewDeferred();

    // The window laid out again after a change of its size (kvnMainLayout.cpp).
    void FormResize();
    // The preview panel as wide as the result's columns leave room for.
    void AlignPreviewPanel();
    // Sizes the category captions to the width of the step-3 bar (its current one when negative).
    void AlignCategoryButtons(int width = -1);
    // The step-3 button sized to its caption in the font of the interface language.
    void RefreshStep3Button();
    bool fInFormResize = false;

    // Context menu and item commands (kvnMainItemCommands.cpp).
    void BuildItemCommands();
    // Prepares the menu for a right-click at `pos` of `view` (viewport coordinates): the row
    // under the point becomes current. Returns the menu to open: pmForFileList, pmLoadList on an
    // empty list, or none.
    QMenu* PrepareForFileListMenu(QAbstractItemView* view, const QPoint& pos);
    void miFilePropertiesClick();
    void miOpenFileWithAssocProgClick();
    void miOpenWithClick();
    void miOpenFileFolderClick();
    void miOpenRecycleBinClick();
    void RemoveByFolder(bool subFolders);
    void RemoveByExtension();
    void FolderMonitorFileChange(const QString& oldPath, const QString& newPath);
    void ReportWatchFailure(const QString& reason);
    void crbNextResolveClick();
    // The copies the step to step 3 would tick, ticked; unless master folders did it already.
    void AutoSelectForResolve();
    // "Remove All Now": the same ticks, then the delete command.
    void crbRemoveAllClick();
    // The desktop side of the item commands ("open", "openwith", "folder", "properties",
    // "trash"); tests install one that records the call.
    using TItemShell = std::function<bool(const QString& verb, const QString& path)>;
    static void SetItemShell(TItemShell shell);
    // The context menu (kvnMainContextMenu.cpp): the entries' availability for the pressed item
    // and the rebuild from the available ones. An entry not attached does not appear at all.
    void BuildContextMenuEntries();
    void SetForFileListAvailability(bool hasRows, int index);
    void SetForFileListTexts(quint8 mode);
    // Mail and contact modes: their scanner opens and shows the items. Picture-library modes: the
    // library does.
    static bool MailMode(quint8 mode);
    static bool PhotoLibraryMode(quint8 mode);
    // A right-click on a contact's address cell in the group view.
    void SetAddressCellAvailability(int index);
    void NormalizeForFileListMenu();
    void miDeleteFileClick();
    // A menu command's item: the table's cursor goes back to the row the menu was opened on.
    int MenuCommandItem();
    void miSearchFilterClick();
    void ShowSearchFilter();
    void bEditFilterClick();
    // Shift held while the cursor moves from one row to another ticks the rows between (Ctrl too:
    // unticks them). -1 for fromRow: only toRow.
    void GridRowChanging(QAbstractItemView* grid, int fromRow, int toRow);
    void NormalizeProcessingMenu();
    void bProcessSelectionMouseEnter();
    void lbRemoveAllMouseEnter();
    // Where the last right-click menu was asked for, and the control it belongs to.
    struct TPopupMenuInfo
    {
        qreal X = 0;
        qreal Y = 0;
        QMenu* Menu = nullptr;
        QWidget* Control = nullptr;
    };
    TPopupMenuInfo PopupMenuInfo;
    QAction* miPicturePreview = nullptr;
    QAction* miDeleteFile = nullptr;
    QAction* miCleanResolved = nullptr;
    QAction* miSaveAllScanToFile = nullptr;
    QAction* miLoadSaveAllScan = nullptr;
    QAction* miSearchFilter = nullptr;
    std::array<QAction*, 5> miDividers{}; // miDivider1 ... miDivider5
    QMenu* miExportList = nullptr;
    QAction* miCleanResolved2 = nullptr;
    QAction* miDeviderPM1 = nullptr;
    QAction* miDeviderPM2 = nullptr;
    QPushButton* bEditFilter = nullptr;
    TPopupMenu* pmForFileList = nullptr;
    QAction* miFileProperties = nullptr;
    QAction* miOpenFileWithAssocProg = nullptr;
    QAction* miOpenWith = nullptr;
    QAction* miOpenFileFolder = nullptr;
    QAction* miOpenRecycleBin = nullptr;
    QAction* miRemoveByFolder = nullptr;
    QAction* miRemoveByFolderSub = nullptr;
    QAction* miRemoveByExtension = nullptr;
    TFolderMonitor* fFolderMonitor = nullptr;

    // Shared window state.
    bool UserConfirm = false;
    bool fDisabledUI = false;
    qint8 fSettingsForceMode = -1;
    QString fSettingsPage;

    // Controls, named as the other parts of the window know them (kvnMainForm.cpp).
    QWidget* layMainBody = nullptr;
    QStackedWidget* tcMain = nullptr;
    QPushButton* cbStep1 = nullptr;
    QPushButton* cbStep2 = nullptr;
    QPushButton* cbStep3 = nullptr;
    QToolButton* btnScanMode = nullptr;
    QLabel* lbScanMode = nullptr;
    QLabel* lcScanModeCaption = nullptr;
    QMenu* pmScanMode = nullptr;
    QPushButton* crbStart = nullptr;
    QLabel* StatusText = nullptr;
    QLabel* txtStep2Zero = nullptr;
    QLabel* txtStep3Placeholder = nullptr;

    // Step 3: the result and the statistics bar.
    QStackedWidget* layResultViews = nullptr;
    TResultTableView* sgFileList = nullptr;
    TkvnCombinedView* fCombinedView = nullptr;
    QWidget* PreviewPanel = nullptr;
    QLabel* lbStatFoundSizeTotal = nullptr;
    QLabel* lbStatSizeSelected = nullptr;
    QAction* actCleanResolved = nullptr;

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
    std::unique_ptr<TMainScan> fScan;
};

// The single main window while it exists, else null.
extern TfmMain* fmMain;
