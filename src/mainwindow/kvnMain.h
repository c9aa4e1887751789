#pragma once

#include "core/kvnMainWindowServices.h"
#include "core/kvnSearchFilter.h"
#include "core/ui/FMXBalloonHint.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnRunTimer.h"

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
class TProgressRing;
class TResultTableView;
class TkvnCombinedView;
class TSleepInhibitor;
class TStatsChart;
class TTaskbarProgress;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

class QAbstractItemView;
class QAction;
class TFolderMonitor;
class TMainEvents;
class TMainFrame;
class TMainHelp;
class TPopupMenu;
struct TSearchFilterFiles;

// The main window: three steps (folders and filters, the scan, the results) behind one big
// button. Parts of their own: TMainFrame (kvnMainFrame.h) the step pages and buttons, the status
// line, the scan-mode button and the busy lock; TMainHelp (kvnMainHelp.h) the help menu, the
// languages, the side tools and the tips of tip mode. They reach the window through TMainContext
// and follow TMainEvents. The rest lives in files of its own: kvnMainForm.cpp builds the controls,
// kvnMainSteps.cpp the scan modes and the settings command, kvnMainLists.cpp the folder lists,
// kvnMainDropHints.cpp the hints of the empty lists, kvnMainMasks.cpp the masks and size limits,
// kvnMainScanFiles.cpp the stored step-1 state and the scan files, kvnMainScanStart.cpp the
// checks before a scan, kvnMainScanRun.cpp the scan run and its progress, kvnMainScanFinish.cpp
// its end with the summary and the statistics, kvnMainTools.cpp the hand-over to the scan wizard
// and the resolve assistant, kvnMainTipBalloons.cpp which control shows which tip.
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
    const TMainContext& Context() const { return *fContext; }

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
    // the ring and the status line (kvnMainScanRun.cpp).
    int MainProgress() const override { return pbProgress; }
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

    // The big button (kvnMainScanStart.cpp). crbStartClick runs the checks before a scan, hands
    // masks, folders and size limits to the engine and then starts the scan (StartScanRun).
    void crbStartClick(QObject* sender = nullptr);
    // Tests that check only the hand-over install a runner that takes the place of the scan.
    using TScanRunner = std::function<void(TfmMain&)>;
    static void SetScanRunner(TScanRunner runner);
    bool CheckRescan();
    // A size limit in bytes: the number truncated, times 1024 per unit step (B, KB, MB, GB).
    static qint64 SizeLimitBytes(double value, int unitIndex);

    // Folder lists (kvnMainLists.cpp).
    void SetActiveFolderList(int value);
    int ActiveFolderList() const { return fActiveFolderList; }
    void AddIncludeFolder(const QString& path);
    void AddExcludeFolder(const QString& path);
    void AddIncludeFolders(const QStringList& paths);
    void lSelectFoldersDClick(int tag);
    // The mail and contact modes: folders of the store (kvnMainStoreFolders.cpp).
    static bool IsStoreFolderMode();
    void SelectStoreFolder(int tag);
    void SyncStoreFolders(QListWidget* list);
    void bRemoveClick();
    void bClearClick();
    // The cloud modes (kvnMainCloudFolders.cpp): reads the account again, drops the listed folders
    // that are gone and clears the results; true when the account answered with folders.
    bool RefreshCloudFolders(bool ShowWait);
    void imgDBoxRefreshInClick();
    void CreateCloudRefreshButtons();
    void ShowCloudRefreshButtons();
    int CheckFolderConflict(const QString& path, const QListWidget* otherList);
    void DropOnList(int tag, const QStringList& paths);
    bool IsLocalFolderMode() const;
    void ShowDropRefused();
    void ShowDropWarningSysApp();
    void ShowDropWarningExclusion();
    void ShowDropWarningHidden();
    void ShowDropWarningVarious();
    void UpdateItems(QListWidget* list);
    int AddItemsBoxWithIconDelete(QListWidget* list, const QString& text);
    void FolderListChanged(QListWidget* list);
    QStringList IncludeFolders() const;
    QStringList ExcludeFolders() const;

    // Drop hints and add-button captions (kvnMainDropHints.cpp).
    void HideTxtDropFodersTimerTimer();
    void LayoutDropHints(bool measureOnly);
    void ReinitDirectoryControlsView(bool labelsOnly);
    void AnimateDropArrows(bool animate);
    // The hint's font size for an area: the largest size when hint and arrows fit, else scaled
    // down, but never below the smallest readable size.
    static qreal HintFontSize(qreal areaWidth, qreal arrowWidth, int arrowsPerHint,
                              qreal widestLineAtLargest);
    static constexpr qreal kHintLargestFont = 34;
    static constexpr qreal kHintSmallestFont = 6;

    // Masks and size limits (kvnMainMasks.cpp).
    void bIncFileTypesClick();
    void bExcFileTypesClick();
    void MaskTextChanged(QLineEdit* field);
    void SizeCheckChanged();
    static QString InvalidMaskCharacters();
    static QString DefaultMusicMasks();

    // Step-1 state in section "User" and the scan files (kvnMainScanFiles.cpp).
    void SaveFolderLists(TMemIniFile* file);
    void LoadFolderLists(bool masksOnly, TMemIniFile* file);
    void SaveScanFile(int kind);
    void LoadScanFile(int kind);
    // The writer and reader behind the dialogs; false after their message.
    bool WriteScanFile(const QString& fileName, int kind);
    bool ReadScanFile(const QString& fileName, int kind);
    // The file dialogs of the scan files; tests install their answers.
    using TFileNameDialog = std::function<std::optional<QString>(
        bool save, const QString& filter, const QString& folder, const QString& proposedName)>;
    static void SetFileNameDialog(TFileNameDialog dialog);
    // The file dialog behind every file command of the window (or the test's answer); nothing when
    // cancelled. A saved name typed without extension gets `extension`.
    std::optional<QString> AskFileName(bool save, const QString& filter, const QString& folder,
                                       const QString& proposedName, const QString& extension);

    // Saved result lists, the last scan and the Excel import (kvnMainDupLists.cpp); the list
    // exports (kvnMainExports.cpp). The commands write their log line and defer the routine.
    void miSaveToFileClick();
    void miLoadFromFileClick();
    void miLastScanClick();
    void miImportExcelClick();
    void SaveDuplicateList();
    void OpenDuplicateList();
    void LoadLastScan();
    // True when the list is on screen; a list that cannot be read leaves the result as it was.
    bool LoadDuplicateList(const QString& fileName);
    static bool CanLoadLastScan();
    // Enables "Import last scan results"; from a corner button it also opens pmLoadList below it.
    void crbImportListClick(QObject* sender);
    // The import buttons and the entries of their menus; off while a scan runs.
    void EnableImportCommands(bool enabled);
    bool ScanRunning() const;
    // The list commands at a right-click on the result area (the views or the empty page).
    void ShowListCommandsMenu(QWidget* area, const QPoint& at);
    void OpenExcelImport();
    void LoadScanFromExcel(const QString& fileName);
    // kind: 0 CSV, 1 HTML, 2 TXT, 3 Excel.
    void miExportClick(quint8 kind, bool selectedOnly);
    bool ExportList(const QString& fileName, quint8 kind, bool selectedOnly);
    // Brings a loaded list on screen: step 3 over the engine's list.
    void ShowLoadedList();
    QMenu* pmLoadList = nullptr;
    QMenu* pmExportList = nullptr;
    QMenu* pmExportListSelect = nullptr;
    QAction* miSaveToFile = nullptr;
    QAction* miLoadFromFile = nullptr;
    QAction* miLastScan = nullptr;
    QAction* miLoad = nullptr;
    QAction* miLoadLast = nullptr;
    QAction* miImportSavedScan = nullptr;
    QAction* miImportExcel = nullptr;
    QPushButton* crbImportList = nullptr;
    QPushButton* crbImportListStep2 = nullptr;

    // The scan run and its progress (kvnMainScanRun.cpp).
    void StartScanRun();
    void StopScanRun();
    void UpdateScanProgress();
    // Shows a percentage on the ring and the task-bar entry; any thread may call it.
    void UpdateNewProgress(int percent);
    void ShowScanComplete(bool complete);
    void SetScanButtonsRunning();
    void SetStep2ProgressText(const QString& text);
    // The big button's font by step and scan state, and a width that fits its caption.
    void crbStartApplyStyleLookup();
    void RemainingTimerTimer();
    void ShowTimeRemain();
    void ProgressTimerTimer();
    static QString ProcessingText(const QString& path);
    // Closing during a scan: stop it and wait for its thread, at most limitMs. True when it ended.
    bool StopScanForClose(int limitMs);
    static constexpr int kCloseWaitMs = 10000;

    // The scan finish and statistics (kvnMainScanFinish.cpp).
    void ScanFinished(const TScanEngineSummaryInfo& Summary);
    void UpdateStatsInfo();
    void UpdateStep2Summary();
    // The end of the last scan as step 2 names it: complete, finished with files it could not
    // compare, or stopped (a partial result). Phase text (upper case) or step caption.
    static QString ScanEndText(bool phase);
    // What the last scan left out, under the step-2 figures: a stop, files it could not compare
    // and folders it could not read, with the link to the log; "" for a complete scan.
    static QString ScanGapsText();
    void DrawPieChart(bool Recompute);
    static QString SummaryLine(quint8 mode, const TSummaryInfo& info);
    // The status bar's texts that are made from figures, made again in the current language.
    void RetranslateStatusTexts();
    // The status bar of an empty result: nothing found, nothing selected.
    void ShowClearedStatusTexts();
    // The hints over the empty folder lists, in the current language and scan mode.
    void SetDropHintTexts();
    // An include folder the scan skipped by its options, named with the reason; empty for none
    // (kvnMainZeroHint.cpp). The zero-result hint shows it in place of the general advice.
    QString SkippedIncludeFolderHint() const;
    void ShowSkippedIncludeFolderHint();
    bool TableViewShown() const;

    // The help part's commands as the window's own (kvnMainTools.cpp; the part: kvnMainHelp.cpp).
    // Prepares the help menu's entries; with `open` the menu opens below the help button.
    void btnHelpClick(bool open);
    void miUpdateClick();
    void miQSGuideClick();
    void miOpenLogsClick();
    void bWizardClick();
    void RunScanWizard();
    // The driver-store cleanup tool, opened on the deferred-call timer once the settings window
    // that asked for it has gone (kvnMainWdsTool.cpp).
    void WdsTool();
    void DeferWdsTool() override;
    // The iTunes dead-track cleaner, opened the same way (kvnMainCleanUpTool.cpp).
    void CleanUpTool();
    void DeferCleanUpTool() override;
    // The tip of a kind over a control at a point of it; nothing while tip mode is off.
    void ShowTipBalloon(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind);
    // Title and text of a tip, translated and filled in; empty for a kind that has none.
    static std::pair<QString, QString> TipBalloonTexts(int kind, quint8 mode);
    // The balloons of the big button, the exclude list and the masks; the keyboard's folder
    // selection (kvnMainTipBalloons.cpp).
    void BuildTipBalloons();
    void crbStartMouseEnter();
    void lbExcludeMouseEnter();
    void MaskMouseEnter(QPushButton* selectButton);
    // Over a result with rows, shown as step 3 opens.
    void ShowRightClickTip();
    // The shown result view is visible and takes commands.
    bool ResultViewAcceptsKeys() const;
    // The exclude list's balloon may show on the next entry; a refused drop skips one.
    bool fShowExcludeBalloon = true;
    bool ResultHasRows() const;
    // The windows behind "Open Wizard", "Open Assistant" and "About". Without a wizard or an
    // assistant the entry is not offered.
    struct TScanWizardAnswer
    {
        QString masks;   // the include mask text
        QString folders; // one folder a line
    };
    using TScanWizard = std::function<std::optional<TScanWizardAnswer>()>;
    static void SetScanWizard(TScanWizard wizard);
    using TWindowCommand = std::function<void()>;
    static void SetResolveAssistant(TWindowCommand assistant);
    static void SetAboutWindow(TWindowCommand about);
    // The folder where the Quick Start Guide is looked for; empty: beside the program.
    static void SetQuickStartGuideFolder(const QString& folder);
    static bool ScanWizardInstalled();
    static bool ResolveAssistantInstalled();
    // Commands on the ticked items (kvnMainActions.cpp): delete, move, rename, links.
    bool HasSelectedItems();
    int SelectedCount() const;
    void miDeleteClick();
    void miMoveClick();
    void miRenameClick();
    void miReplaceClick();
    void DeleteSelected();
    // The item at the cursor of the shown view; the one item at Index.
    void DeleteCurrentItem();
    void DeleteSingleItem(int Index);
    void MoveSelected();
    void RenameSelected();
    void ReplaceWithSymbolicLinks();
    // Resolve-assistant runs: the option windows are skipped, the stored choices used.
    bool fLRW_Mode = false;
    // The resolve assistant (kvnMainWizard.cpp): the click defers LaunchResolveWizard, which shows
    // the assistant and runs its keep choice and action.
    void bResolveWizardClick();
    void LaunchResolveWizard();
    // The removal of folders that a delete or move left empty, offered afterwards with the
    // folders the items were in (each once). Without one installed nothing is offered.
    using TEmptyFolderRemover = std::function<void(const QStringList& folders, QWidget* owner)>;
    static void SetEmptyFolderRemover(TEmptyFolderRemover remover);
    // The mail, contact and picture-library modes: their scanner acts on the items.
    static bool ScannerItemMode(quint8 mode);
    // Whether the preview panel may show in a mode (as the user's setting says): never for the
    // picture libraries, which preview on their own, nor for folder results.
    static bool PreviewPanelMode(quint8 mode) { return mode != 6 && mode != 8 && mode != 14; }
    void crbDeleteCheckedMouseEnter();

    // Undo and resolved items (kvnMainUndo.cpp). fActions.fActionNo is the top batch; 0: none.
    void UpdateUndoButton();
    void UndoLastAction();
    void btnUndoClick();
    void RemoveResolved();
    void ClearTimerTimer();
    void miCleanResolvedClick();
    // Contact merge (kvnMainContactMerge.cpp): the two commands of the contact modes and the
    // address columns with which the user picks the addresses to keep.
    void BuildMergeCommands();
    void miMergeClick();
    void miMergeAndDeleteClick();
    void MergeContacts();
    void MergeContactsAndDelete();
    void EmailSelectionChanged(int index, int slot);
    void RunContactMerge(bool andDelete);
    void DeleteMergedContacts(QVector<int> attempted);
    // Forgets every batch: resolved items removed, results cleared.
    void ForgetActionBatches();
    // Empties the result; from the menu item miClearResults it asks first while rows are shown.
    void crbClearResultsClick(QObject* sender = nullptr);
    void btnUndoMouseEnter();
    QAction* miClearResults = nullptr;
    TActionHistory fActions;
    QTimer ClearTimer;

    // Selection commands on the shown result view (kvnMainSelection.cpp).
    void miAutoSelectClick(TSelectMethod method);
    void miSelectAllClick();
    void miUnselectAllClick();
    void miInvertSelectionClick();
    // Rules about the item at Index of the result list (the row the user pointed at).
    void miSelectAllInThisDriveClick(int Index);
    void miSelectAllInThisFolderClick(int Index, bool subfolders);
    void miAllInGroupClick(int Index);
    void miLargestInGroupClick();
    // The entries of the selection menus. A rule about one item takes the focused item and says
    // so when there is none. Every one ends with SetCheckAll.
    void miSelectAllInThisDriveClick();
    void miSelectAllInThisFolderClick();
    void miSelectAllInThisFolderAndSubfoldersClick();
    void miAllInGroupClick();
    void miMaxBRInGroupClick();
    void miLeaveMaxBitrateClick();
    void miSelectIPhotoDupClick();
    void miSelectITunesDupClick();
    void miSelectWMPDupClick();
    void miLeaveNewestClick();
    void miLeaveOldestClick();
    void miKeepOriginalClick();
    void miKeepThisFileTypeClick();
    void miAllButFolderClick();
    void miAllButFolderSubClick();
    void miAllButCustomFolderClick();
    void miLeaveNewestInEachFolderClick();
    void miReverseClick();
    void miUnSelectClick();
    void miSelMasterClick();
    // The focused item of the shown view, -1 without rows.
    int GetSelectedIndex() const;
    // The result-list index of a row of the group view (a group's own row gives -1); a table row
    // is its index already.
    int RowToItemIndex(const QModelIndex& row) const;
    // The selection texts and the check-all boxes brought up to date; onlyCurrTbl limits the
    // group boxes of the group view to the focused group.
    void SetCheckAll(bool onlyCurrTbl);
    // The status bar's "... Selected" from EngineGetSelectedInfo's count and text.
    void UpdateSelectedSizeText(int selCount, const QString& text);
    void UpdateSelectionCounters();
    void cbCheckAllChange(bool checked);
    // The controls that act on the result list, which a scan or an action disables.
    std::vector<QWidget*> ResultControls() const;
    void cbCheckAllComboChange(bool checked);
    void bDuplicatesClick();
    void bDuplicates_oldMouseEnter();
    // The selection entries of the result list's context menu: PrepareSelectionEntries gives the
    // ones the mode offers, in menu order; AddSelectionEntriesToFileListMenu appends them to
    // pmForFileList.
    QList<QAction*> PrepareSelectionEntries(quint8 mode);
    void AddSelectionEntriesToFileListMenu();
    QMenu* pmMasterMode = nullptr;
    QList<QAction*> fSelectionEntries; // every entry of pmDuplicates, in menu order
    QAction* miSelMaster = nullptr;
    QAction* miReverseMaster = nullptr;
    QAction* miUnSelAll = nullptr;
    QAction* miSelDrive = nullptr;
    QAction* miSelFolder = nullptr;
    QAction* miSelSub = nullptr;
    QAction* miAllInGroup = nullptr;
    QAction* miMaxBitrate = nullptr;
    QAction* miSelectIPhotoDup = nullptr;
    QAction* miSelectITunesDup = nullptr;
    QAction* miSelectWMPDup = nullptr;
    QAction* miSelDivider1 = nullptr;
    QAction* miKeepThisFileType = nullptr;
    QAction* miAllButFolder = nullptr;
    QAction* miAllButFolderSub = nullptr;
    QAction* miAllButCustomFolder = nullptr;
    QAction* miLeaveNewestInEachFolder = nullptr;
    QAction* miLeaveMaxBitrate = nullptr;
    QAction* MenuItem4 = nullptr;
    QAction* miSelectIPhotoDup2 = nullptr;
    QAction* miSelectITunesDup2 = nullptr;
    QAction* miSelectWMPDup2 = nullptr;
    QAction* miLeaveMaxBitrateFL = nullptr;
    QAction* miLargestFL = nullptr;
    QAction* miMaxBitRateFL = nullptr;
    QCheckBox* cbCheckAll = nullptr;
    QCheckBox* cbCheckAllCombo = nullptr;
    QLabel* txtFound = nullptr;
    QLabel* txtCountFound = nullptr;
    QLabel* txtSelected = nullptr;
    QLabel* txtCountSelected = nullptr;
    // The step-3 button bar (kvnMainResultButtons.cpp): selection menu, action menu, delete, undo.
    QWidget* BuildResultButtons(QWidget* step3Page);
    void SetupSelectionMenu();
    void SetupProcessingMenu();
    // The selection menus (kvnMainResultButtons.cpp); the check-all boxes and the group counters
    // (kvnMainSelection.cpp).
    void BuildSelectionMenus();
    void BuildSelectionControls();
    QWidget* layStep3Buttons = nullptr;
    QPushButton* bDuplicates = nullptr;
    QPushButton* bProcessSelection = nullptr;
    QPushButton* crbDeleteChecked = nullptr;
    QPushButton* btnUndo = nullptr;
    QMenu* pmDuplicates = nullptr;
    QMenu* pmProcessing = nullptr;
    QAction* miLargest = nullptr;
    QAction* miLeaveNewest = nullptr;
    QAction* miLeaveOldest = nullptr;
    QAction* miKeepOriginal = nullptr;
    QAction* miReverse = nullptr;
    QAction* miUnselect = nullptr;
    // Ticks an item of the view from a check cell, under the safety lock; true when it stays ticked.
    bool TickItem(int index, bool value);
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
    TRunTimer RunTimer;
    int crbStartTag = 0; // 0 idle, 1 scan running, 2 stop requested
    bool UserConfirm = false;
    bool fFirstScan = false;
    TSummaryInfo fLastSummaryInfo;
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
    TFolderListBox* lbInclude = nullptr;
    TFolderListBox* lbExclude = nullptr;
    QWidget* layInclude = nullptr;
    QWidget* layExclude = nullptr;
    QPushButton* btnAddFolder = nullptr;
    QPushButton* btnAddFolder2 = nullptr;
    QLabel* lbAddFolder = nullptr;
    QLabel* lbAddFolder2 = nullptr;
    QPushButton* bClear = nullptr;
    QToolButton* imgDBoxRefreshIn = nullptr;
    QToolButton* imgDBoxRefreshEx = nullptr;
    QLabel* txtInfoInc = nullptr;
    QLabel* txtInfoExc = nullptr;
    QLabel* layArrowLInc = nullptr;
    QLabel* layArrowRInc = nullptr;
    QLabel* layArrowLExc = nullptr;
    QLabel* layArrowRExc = nullptr;
    QLineEdit* edIncFileTypes = nullptr;
    QLineEdit* edExcFileTypes = nullptr;
    QPushButton* bIncFileTypes = nullptr;
    QPushButton* bExcFileTypes = nullptr;
    QCheckBox* chkMinSize = nullptr;
    QCheckBox* chkMaxSize = nullptr;
    QDoubleSpinBox* nbMinSize = nullptr;
    QDoubleSpinBox* nbMaxSize = nullptr;
    QComboBox* cbMinSize = nullptr;
    QComboBox* cbMaxSize = nullptr;
    QPushButton* btnSaveProfile = nullptr;
    QPushButton* btnLoadProfile = nullptr;
    QTimer HideTxtDropFodersTimer;

    // Step 2: the running scan and its summary; step 3: the result and the statistics bar.
    QTimer ScanTimer;
    QTimer ProgressTimer;
    QTimer RemainingTimer;
    int fTimeRemain = 0;
    int fLastInfoTimeRemaining = 0;
    int pbProgress = 0;
    TExportInfo fExportInfo;
    std::array<double, 6> StatsCache{-1, -1, -1, -1, -1, -1};
    QWidget* layStep2 = nullptr;
    QWidget* layProgress = nullptr;
    TProgressRing* imgProgressBar = nullptr;
    QLabel* txtProgressStatus = nullptr;
    QLabel* txtProgressAnim = nullptr;
    QPushButton* btnStop = nullptr;
    QLabel* lbTimeRemain = nullptr;
    QPushButton* crbRescan = nullptr;
    QWidget* layInfoStep2 = nullptr;
    QLabel* txtCountFilesScaned = nullptr;
    QLabel* lbFilesScanned = nullptr;
    QLabel* txtCountDupl = nullptr;
    QLabel* lbDuplicatesFilesF = nullptr;
    QWidget* layInfoCountSU = nullptr;
    QLabel* txtCountSpaceUsed = nullptr;
    QLabel* txtCountSpaceUsedMetr = nullptr;
    QLabel* lbSpaceUsage = nullptr;
    QPushButton* crbNextResolve = nullptr;
    QPushButton* lbOpenAssitant = nullptr;
    QPushButton* lbRemoveAll = nullptr;
    QPushButton* lbSaveScan = nullptr;
    QWidget* layZeroResultHint = nullptr;
    QLabel* lbScanGaps = nullptr;
    QStackedWidget* layResultViews = nullptr;
    TResultTableView* sgFileList = nullptr;
    TkvnCombinedView* fCombinedView = nullptr;
    QWidget* PreviewPanel = nullptr;
    TStatsChart* layChart = nullptr;
    QLabel* lbStatFoundSizeTotal = nullptr;
    QLabel* lbStatSizeSelected = nullptr;
    TSleepInhibitor* fSleepInhibitor = nullptr;
    QAction* actDeleteSelected = nullptr;
    QAction* miMerge = nullptr;
    QAction* miMergeAndDelete = nullptr;
    QAction* actMoveSelected = nullptr;
    QAction* actRenameSelected = nullptr;
    QAction* actReplaceWithLinks = nullptr;
    QAction* actUndo = nullptr;
    QAction* actCleanResolved = nullptr;
    TTaskbarProgress* fTaskbar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void BuildScanRunForm();
    void BuildActionCommands();
    void OfferEmptyFolderRemoval(const QStringList& folders);
    // The mail, contact and picture-library modes, whose scanner acts on the items
    // (kvnMainScannerActions.cpp).
    void DeleteScannerItems();
    void DeleteScannerItem(int index);
    void MoveStoreItems();
    // Ticks in the mail store exactly the ticked, unprocessed items; their number.
    int TickItemsInStore();
    // Each item processed as the store reports it deleted or moved, and unticked there.
    void TakeStoreOutcome();
    // The hints of the delete and undo buttons as the pointer enters and leaves them.
    void ResultButtonHint(QObject* watched, const QEvent* event);
    QWidget* BuildStep2();
    QWidget* BuildStep3();
    void ShowResultView();
    void BuildListCommands();
    void BuildExportCommands();
    QWidget* BuildStep1();
    void ConnectFolderList(TFolderListBox* list, int tag);
    void CheckTimerTimer();
    void StartupWindows();
    void CreateEngine();
    void FreeEngine();
    void WriteFolderListFile() const;
    void ApplySizeControls(QCheckBox* check, QDoubleSpinBox* number, QComboBox* unit);
    void UpdateItemDeleteIcon(QListWidgetItem* item);
    bool AddFolderItem(QListWidget* list, const QString& folder);
    QListWidget* ActiveList() const;
    void PlaceArrows(QLabel* hint, QLabel* left, QLabel* right, const QWidget* list);

    QTimer CheckTimer;
    int fActiveFolderList = 0;
    bool fExiting = false;
    bool fShownOnce = false;
    bool fRemoving = false;
    bool fOwnsEngine = false;
    qint64 fLastStartClickMs = 0;
    bool fInScanProgress = false;
    QGraphicsOpacityEffect* fProgressOpacity = nullptr;
    QPropertyAnimation* fAnimLayProgress = nullptr;
    Qt::HANDLE fMainThreadID = nullptr;
    std::unique_ptr<TMainEvents> fEvents;
    std::unique_ptr<TMainFrame> fFrame;
    std::unique_ptr<TMainContext> fContext;
    std::unique_ptr<TMainHelp> fHelp;
};

// The single main window while it exists, else null.
extern TfmMain* fmMain;
