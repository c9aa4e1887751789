#pragma once

#include "engine/scan/kvnScanEngineTypes.h"

#include <functional>
#include <QList>
#include <QObject>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QModelIndex;
class QPushButton;
class QWidget;
class TkvnCombinedView;
class TMailSelection;
class TResultTableView;
struct TMainContext;

// The selection of the result: the selection menu of the result bar (laid out per mode from the
// table of its entries), the master-mode menu, the check-all boxes over both views, the counters
// of the focused group and the rules that tick items. The rules act on the view the user sees;
// both views show the same list, so the other one follows through the list events. Every change
// ends with SetCheckAll, which brings the selection texts and the check-all boxes up to date.
class TMainSelection : public QObject
{
    Q_OBJECT

public:
    // The entries are made as children of `window`, so they are translated with it.
    explicit TMainSelection(QWidget& window);

    // The button bar under the result views (layStep3Buttons): the selection button with its
    // menus, the action menu's button (pmProcessing), delete and undo. The delete and undo
    // buttons are only ways in; their parts adopt them.
    QWidget* BuildResultButtons(QWidget* page);
    // Takes the result bar's selection button and makes the menus it opens.
    void BuildMenus(QPushButton* button);
    // The check-all boxes over the views' check columns and the group counters at the top of the
    // preview panel.
    void BuildControls(TResultTableView& table, TkvnCombinedView& groups, QWidget& previewPanel);
    // The window's parts, once all of them exist; no rule runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    QPushButton* Button() const { return fButton; }
    QWidget* ButtonBar() const { return fButtonBar; }
    QPushButton* ProcessButton() const { return fProcessButton; }
    QPushButton* DeleteButton() const { return fDeleteButton; }
    QPushButton* UndoButton() const { return fUndoButton; }
    QMenu* ProcessingMenu() const { return fProcessingMenu; }
    // The action menu laid out for the mode and the rows on screen, as it opens.
    void SetupProcessingMenu();
    // The controls that act on the result list, which a scan or an action disables.
    std::vector<QWidget*> ResultControls() const;
    // The selection entries of the result list's context menu, appended to the item menu.
    void AddSelectionEntriesToFileListMenu();
    // The check-all box of the table (true) or of the group view.
    QCheckBox* CheckAllBox(bool table) const { return table ? fCheckAll : fCheckAllGroups; }
    // Every entry of the selection menu, in menu order.
    const QList<QAction*>& Entries() const { return fEntries; }

    // The selection menu laid out for the current mode, its captions naming the mode's items.
    void SetupSelectionMenu();
    // Opens the selection menu (the master-mode one in master mode) above the button.
    void bDuplicatesClick();
    // The selection entries of the result list's context menu: the ones the mode offers, in menu
    // order.
    QList<QAction*> PrepareSelectionEntries(quint8 mode);

    // Rules on the shown view.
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
    // Ticks an item of the view from a check cell, under the safety lock; true when it stays ticked.
    bool TickItem(int index, bool value);

protected:
    // The counters' bar coming into sight (step 3 shown again) brings them up to date.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cbCheckAllChange(bool checked);
    void cbCheckAllComboChange(bool checked);
    void PointerEntered();
    // Runs a rule on the model of the shown view.
    template <typename OnTable, typename OnGroups> void OnShownView(OnTable onTable, OnGroups onGroups);
    // The shape of every rule about one item: the focused item, or a word that there is none.
    template <typename Rule> void OnFocusedItem(const char* entry, Rule rule);
    void HighestBitRate(bool invert);
    // In the mail and contact modes the folders are the store's and its scanner ticks by them,
    // group by group: runs `rule` on the scanner from the window's ticks and takes its ticks back.
    // False in the other modes, where nothing was done.
    bool ByStoreFolders(const std::function<void(TMailSelection&)>& rule);
    void MediaDuplicates(int libraries);
    QAction* Entry(const char* name) const;

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    TResultTableView* fTable = nullptr;
    TkvnCombinedView* fGroups = nullptr;
    QPushButton* fButton = nullptr;        // btnModifySelection
    QWidget* fButtonBar = nullptr;         // layStep3Buttons
    QPushButton* fProcessButton = nullptr; // btnManageDuplicates
    QPushButton* fDeleteButton = nullptr;  // btnTrash
    QPushButton* fUndoButton = nullptr;    // btnUndo
    QMenu* fProcessingMenu = nullptr;      // pmProcessing
    QMenu* fMenu = nullptr;       // pmDuplicates
    QMenu* fMasterMenu = nullptr; // pmMasterMode
    QList<QAction*> fEntries;     // every entry of fMenu, in menu order
    // The music rules of the result list's context menu, and the media-library ones it never offers.
    QList<QAction*> fListEntries;
    QCheckBox* fCheckAll = nullptr;
    QCheckBox* fCheckAllGroups = nullptr;
    QLabel* fFound = nullptr;
    QLabel* fCountFound = nullptr;
    QLabel* fSelected = nullptr;
    QLabel* fCountSelected = nullptr;
    QWidget* fCountersBar = nullptr;
};
