// The selection rules of the result step, the check-all boxes and the group counters. The
// menus of the result bar that offer the rules are in kvnMainResultButtons.cpp.
#include "mainwindow/commands/kvnMainSelection.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "views/results/kvnGridUtils.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/results/kvnSelectionRules.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/widgets/kvnWrapRow.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "sources/kvnMailSelection.h"
#include "views/dialogs/kvnProtection.h"
#include "views/dialogs/kvnSelectCustomFolder.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <tuple>

namespace {

void logClick(const char* entry)
{
    Logger().WriteLog(QStringLiteral("Click menu: ") + QLatin1String(entry), lsvInfo);
}

// Keeps a check-all box over the check column of its view's header.
void pinToCheckColumn(QCheckBox* box, QHeaderView* header)
{
    const QSize size = box->sizeHint();
    // The viewport position moves with horizontal scrolling, so the box stays with its column. A
    // box of 16 in a column of 30 starts 7 to the right of the column's edge; in a column of 10
    // the offset would be -3 and is held at 0.
    const int x =
        header->sectionViewportPosition(0) + std::max(0, (header->sectionSize(0) - size.width()) / 2);
    box->setGeometry(x, std::max(0, (header->height() - size.height()) / 2), size.width(), size.height());
}

// The header is the parent and so owns the box. The box is also the context of the three
// connections, which end when it is destroyed.
QCheckBox* checkAllBox(QHeaderView* header, const char* name)
{
    auto* box = new QCheckBox(header);
    box->setObjectName(QLatin1String(name));
    auto place = [box, header] { pinToCheckColumn(box, header); };
    QObject::connect(header, &QHeaderView::sectionResized, box, place);
    QObject::connect(header, &QHeaderView::geometriesChanged, box, place);
    QObject::connect(header, &QHeaderView::sectionMoved, box, place);
    // Placed once by hand, since none of the header's signals need come before the box is first
    // seen.
    place();
    return box;
}

// The scanner's index of a result item of the mail and contact modes; -1 for any other item.
int storeIndexOf(int index)
{
    // The index is checked before the item is fetched, so callers may pass -1 or a stale row and
    // get -1 back.
    const PFileItem item = EngineItemValid(index) ? EngineItem(index) : nullptr;
    return item && item->Emails() ? item->Emails()->OutlookIndex : -1;
}

} // namespace

// Keeps only the window, the parent of later dialogs. The views and boxes arrive with
// BuildControls, which has to run before any selection rule, because the rules use fTable and
// fGroups without a check.
TMainSelection::TMainSelection(QWidget& window) : fWindow(window) {}

// Runs a folder rule inside the mail scanner, for modes whose items have no folder on disk: ticks
// are copied in, the rule changes them, and they are copied back. False means that nothing was
// touched and the caller should apply its rule to the shown view; true means that the rule has run
// and the event has been sent, while refreshing the check-all box remains the caller's task.
bool TMainSelection::ByStoreFolders(const std::function<void(TMailSelection&)>& rule)
{
    if (!Engine() || !CurrentModeProfile().StoreItems())
        return false;
    auto* scanner = dynamic_cast<TMailScannerBase*>(Engine()->ScannerPlugin());
    // The cast gives null for a missing plugin and for one of another type; both fall back to the
    // view's rule.
    if (!scanner)
        return false;
    // The rule starts from the ticks the user sees, and its outcome is what the window shows.
    const int count = EngineItemCount();
    for (int i = 0; i < count; ++i) {
        const PFileItem item = EngineItem(i);
        // A processed item goes in unticked even if it is still selected, so the rule does not
        // count it as a live choice.
        if (storeIndexOf(i) >= 0)
            scanner->SetItemChecked(storeIndexOf(i), FileItemSelected(item) && !FileItemProcessed(item));
    }
    rule(scanner->Selection());
    for (int i = 0; i < count; ++i) {
        const PFileItem item = EngineItem(i);
        // Processed items are passed over on the way back as well: whatever the rule ticked for
        // them, their selection stays as it was.
        if (storeIndexOf(i) >= 0 && !FileItemProcessed(item))
            TFileItem::SetSelected(item, scanner->GetItemChecked(storeIndexOf(i)));
    }
    // Sent once after the loop rather than for each item, since every listener reads the whole
    // selection anew.
    emit TResultListEvents::Instance().SelectionChanged();
    return true;
}

// Calls exactly one of the two callables, with the model of the view shown at that moment, so each
// rule has to be given in a table and a group form with the same effect. The call is over before
// this returns, which is why the callers may capture locals by reference.
template <typename OnTable, typename OnGroups>
void TMainSelection::OnShownView(OnTable onTable, OnGroups onGroups)
{
    if (TMainResults::TableViewShown())
        onTable(fTable->ResultModel());
    else
        onGroups(fGroups->ResultModel());
}

// Takes over the two views, puts the check-all boxes into their headers, builds the counters and
// connects everything that can change a tick or the focus. To be called once: a second call would
// add new boxes and double the connections. Both views need their models by then.
void TMainSelection::BuildControls(TResultTableView& table, TkvnCombinedView& groups, QWidget& previewPanel)
{
    fTable = &table;
    fGroups = &groups;
    fCheckAll = checkAllBox(fTable->horizontalHeader(), "cbCheckAll");
    fCheckAllGroups = checkAllBox(fGroups->header(), "cbCheckAllCombo");
    connect(fCheckAll, &QCheckBox::toggled, this, &TMainSelection::cbCheckAllChange);
    connect(fCheckAllGroups, &QCheckBox::toggled, this, &TMainSelection::cbCheckAllComboChange);

    // The counters of the focused group, in the top bar of the preview.
    // Found and selected stand side by side, or one under the other in a narrow panel.
    auto* bar = new TWrapRow(&previewPanel);
    bar->setObjectName(QStringLiteral("layGroupCounters"));
    bar->Row()->setSpacing(12);
    // Caption and number share one small widget, so the wrapping row moves them together and never
    // parts a number from its caption. The labels belong to that widget; the members only point to
    // them.
    auto counter = [bar](const char* name, const char* countName) {
        auto* pair = new QWidget(bar);
        auto* row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(pair);
        text->setObjectName(QLatin1String(name));
        auto* count = new QLabel(pair);
        count->setObjectName(QLatin1String(countName));
        row->addWidget(text);
        row->addWidget(count);
        bar->Row()->addWidget(pair, 0, Qt::AlignLeft);
        return std::pair{text, count};
    };
    std::tie(fFound, fCountFound) = counter("txtFound", "txtCountFound");
    std::tie(fSelected, fCountSelected) = counter("txtSelected", "txtCountSelected");
    bar->Row()->addStretch();
    fCountersBar = bar;
    // Lets eventFilter fill the counters whenever the bar becomes visible.
    bar->installEventFilter(this);
    // Only a box layout can take a widget at a given place; 0 puts the bar above everything else
    // in the panel.
    if (auto* column = qobject_cast<QBoxLayout*>(previewPanel.layout()))
        column->insertWidget(0, bar);

    // Ticks made anywhere else (a check cell, a file action, a loaded list) reach the texts too.
    auto refresh = [this] {
        // While StartTag() is 1 the list events are passed over; otherwise each one has the totals
        // read from the engine again.
        if (fContext->scan.StartTag() != 1)
            SetCheckAll(false);
    };
    // Through this connection a method that only sends SelectionChanged, such as TickItem, still
    // brings the box, the size text and the counters up to date.
    connect(&TResultListEvents::Instance(), &TResultListEvents::SelectionChanged, this, refresh);
    connect(&TResultListEvents::Instance(), &TResultListEvents::ListChanged, this, refresh);
    // A row ticked in its check cell.
    connect(fTable->ResultModel(), &TResultTableModel::RowCheckChanged, this, [this] { SetCheckAll(true); });
    connect(fGroups->ResultModel(), &TResultGroupModel::RowCheckChanged, this,
            [this] { SetCheckAll(true); });
    // The counters follow the focus, by mouse or keyboard, and the list when it is made again.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(fTable), static_cast<QAbstractItemView*>(fGroups)}) {
        // The selection model and the model are looked up once, here. A view given another model
        // later would no longer reach the counters, so these connections would have to be made
        // again.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &TMainSelection::UpdateSelectionCounters);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &TMainSelection::UpdateSelectionCounters);
        connect(view->model(), &QAbstractItemModel::modelReset, this,
                &TMainSelection::UpdateSelectionCounters);
        connect(view->model(), &QAbstractItemModel::layoutChanged, this,
                &TMainSelection::UpdateSelectionCounters);
    }
}

// Only listens: the event is always handed on to QObject, so the bar is shown as usual.
bool TMainSelection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fCountersBar && event->type() == QEvent::Show)
        UpdateSelectionCounters();
    return QObject::eventFilter(watched, event);
}

// Turns a row of either view into an index of the engine's list. The table shows that list row by
// row, so its row number is the index; the group view has rows of its own and must be asked for
// the original one.
int TMainSelection::RowToItemIndex(const QModelIndex& row) const
{
    if (!row.isValid())
        return -1;
    if (row.model() == fGroups->ResultModel())
        return fGroups->ResultModel()->OriginalIndex(row);
    return row.row();
}

// Gives the focused item, not the ticked ones. -1 stands for an empty list or no focus, so callers
// have to test the result with EngineItemValid before using it.
int TMainSelection::GetSelectedIndex() const
{
    if (TMainResults::TableViewShown()) {
        if (fTable->model()->rowCount() == 0)
            return -1;
        const QModelIndex current = fTable->currentIndex();
        return current.isValid() ? current.row() : -1;
    }
    if (fGroups->CountOrigItem() == 0)
        return -1;
    return RowToItemIndex(fGroups->currentIndex());
}

// Frame of the menu entries that need a focused item: log, check, rule, refresh. The rule gets an
// index that was just found valid and may return early, because the refresh is done here
// afterwards.
template <typename Rule> void TMainSelection::OnFocusedItem(const char* entry, Rule rule)
{
    // Logged before the check, so a click that ends in the message below leaves a trace too.
    logClick(entry);
    const int index = GetSelectedIndex();
    if (!EngineItemValid(index)) {
        TDialog::Message(Translate(QStringLiteral(
                             "No items selected in scan results list. Please select an item to proceed.")) +
                             QStringLiteral("    "),
                         mtInformation, {mbOK});
        return;
    }
    rule(index);
    SetCheckAll(false);
}

// Shared by the entries that keep the newest, the oldest or the original name; they differ only in
// the method passed. Sorting has to be reset before the rule runs, not after it.
void TMainSelection::miAutoSelectClick(TSelectMethod method)
{
    // The rule reorders the engine's list: a sort indicator would no longer tell the truth.
    if (TMainResults::TableViewShown())
        fTable->HeaderClickController()->ResetSorting();
    else
        fGroups->HeaderClickController()->ResetSorting();
    OnShownView([method](TResultTableModel* t) { AutoSelectGrid(t, method); },
                [method](TResultGroupModel* g) { AutoSelectCombineGrid(g, method); });
    SetCheckAll(false);
}

void TMainSelection::miSelectAllClick()
{
    // With false, master files are left out in master mode; checkAll passes the same value and
    // tells the user so.
    OnShownView([](TResultTableModel* t) { SelectAllGrid(t, false); },
                [](TResultGroupModel* g) { SelectAllCombineGrid(g, false); });
    SetCheckAll(false);
}

void TMainSelection::miUnselectAllClick()
{
    OnShownView([](TResultTableModel* t) { UnSelectAllGrid(t); },
                [](TResultGroupModel* g) { UnSelectAllCombineGrid(g); });
    SetCheckAll(false);
}

void TMainSelection::miInvertSelectionClick()
{
    OnShownView([](TResultTableModel* t) { ReverseSelectionGrid(t); },
                [](TResultGroupModel* g) { ReverseSelectionCombineGrid(g); });
    SetCheckAll(false);
}

// Unlike most rules here it works on the engine's list and not on the model of a view, so one call
// serves both views.
void TMainSelection::miSelectAllInThisDriveClick(int Index)
{
    if (!Engine() || !EngineItemValid(Index))
        return;
    // The file system of the item's folder, by device id: a path prefix cannot tell a mount below.
    SelectDuplicatesOnSameDevice(*Engine(), Index);
    // No view took part in the rule, so the event that makes them show the new ticks is sent from
    // here.
    emit TResultListEvents::Instance().SelectionChanged();
    SetCheckAll(false);
}

// Picks one of three meanings of folder, in this order: the store's folders, the albums of the
// photo library, the path on disk. The store comes first because ByStoreFolders itself finds out
// whether it applies.
void TMainSelection::miSelectAllInThisFolderClick(int Index, bool subfolders)
{
    if (!EngineItemValid(Index))
        return;
    if (ByStoreFolders([&](TMailSelection& s) { s.SelectAllItemsInFolder(storeIndexOf(Index), subfolders); })) {
        SetCheckAll(false);
        return;
    }
    if (CurrentModeProfile().library == TModeProfile::lbIPhoto) {
        // The photo library's albums take the place of folders; an item it does not hold has none.
        if (PhotoScannerHasItem(EngineItem(Index)))
            OnShownView(
                [&](TResultTableModel* t) { SelectDuplicatesInSameAlbumGrid(t, Index, subfolders); },
                [&](TResultGroupModel* g) { SelectDuplicatesInSameAlbumCombineGrid(g, Index, subfolders); });
    } else {
        // Reads the folder before the rule changes anything; the rule then compares with this text
        // and no longer needs the item.
        const QString folder = FileItemPath(EngineItem(Index), 0);
        OnShownView(
            [&](TResultTableModel* t) { SelectDuplicatesInSameFolderGrid(t, folder, subfolders); },
            [&](TResultGroupModel* g) { SelectDuplicatesInSameFolderCombineGrid(g, folder, subfolders); });
    }
    SetCheckAll(false);
}

void TMainSelection::miAllInGroupClick(int Index)
{
    if (!EngineItemValid(Index))
        return;
    OnShownView([Index](TResultTableModel* t) { SelectAllInGroupButThisOneGrid(t, Index); },
                [Index](TResultGroupModel* g) { SelectAllInGroupButThisOneCombineGrid(g, Index); });
    SetCheckAll(false);
}

// The forms without an argument take the focused item and pass its index to the form with one,
// which can also serve a row found in another way. That form refreshes as well, so the totals are
// read twice on this path.
void TMainSelection::miSelectAllInThisDriveClick()
{
    OnFocusedItem("All on this File System", [this](int i) { miSelectAllInThisDriveClick(i); });
}

void TMainSelection::miSelectAllInThisFolderClick()
{
    OnFocusedItem("All in this Folder", [this](int i) { miSelectAllInThisFolderClick(i, false); });
}

void TMainSelection::miSelectAllInThisFolderAndSubfoldersClick()
{
    OnFocusedItem("All in this Folder and Subfolders",
                  [this](int i) { miSelectAllInThisFolderClick(i, true); });
}

void TMainSelection::miAllInGroupClick()
{
    OnFocusedItem("All in group except this one", [this](int i) { miAllInGroupClick(i); });
}

void TMainSelection::miKeepThisFileTypeClick()
{
    OnFocusedItem("Keep files of this file type in each Duplicate Group", [this](int i) {
        // The index is passed rather than a file type: the focused item itself is the pattern for
        // what is kept.
        OnShownView([i](TResultTableModel* t) { SelectAllButFileTypeGrid(t, i); },
                    [i](TResultGroupModel* g) { SelectAllButFileTypeCombineGrid(g, i); });
    });
}

void TMainSelection::miAllButFolderClick()
{
    OnFocusedItem("Keep files from this folder", [this](int i) {
        // This return leaves only the rule, not the method: OnFocusedItem still calls SetCheckAll,
        // so no refresh is needed here, unlike in miSelectAllInThisFolderClick.
        if (ByStoreFolders([i](TMailSelection& s) { s.SelectAllButItemsInFolder(storeIndexOf(i), false); }))
            return;
        OnShownView([i](TResultTableModel* t) { SelectAllButFolderGrid(t, i, false); },
                    [i](TResultGroupModel* g) { SelectAllButFolderCombineGrid(g, i, false); });
    });
}

void TMainSelection::miAllButFolderSubClick()
{
    OnFocusedItem("Keep files from this folder and subfolders", [this](int i) {
        // Same path as miAllButFolderClick; the true here and in both view forms below extends the
        // kept folder to its subfolders and has to agree in all three.
        if (ByStoreFolders([i](TMailSelection& s) { s.SelectAllButItemsInFolder(storeIndexOf(i), true); }))
            return;
        OnShownView([i](TResultTableModel* t) { SelectAllButFolderGrid(t, i, true); },
                    [i](TResultGroupModel* g) { SelectAllButFolderCombineGrid(g, i, true); });
    });
}

void TMainSelection::miLargestInGroupClick()
{
    logClick("Select the largest file in each group");
    OnShownView([](TResultTableModel* t) { SelectLargestSizeInGroupGrid(t); },
                [](TResultGroupModel* g) { SelectLargestSizeInGroupCombineGrid(g); });
    SetCheckAll(false);
}

// Serves two opposite entries: false ticks the song with the highest rate in a group, true keeps
// that one and ticks the others. With 128, 192 and 320 in a group, false ticks 320 and true ticks
// 128 and 192.
void TMainSelection::HighestBitRate(bool invert)
{
    kvn::Status status;
    // OnShownView returns nothing, so the outcome is carried out of the lambda through a reference
    // to status.
    OnShownView([&](TResultTableModel* t) { status = SelectHighestBitRateInGroupGrid(t, invert); },
                [&](TResultGroupModel* g) { status = SelectHighestBitRateInGroupCombineGrid(g, invert); });
    // A tag that is no number stops the rule; the ticks made so far stay, as the view shows them.
    if (!status)
        Logger().WriteLog(QStringLiteral("Bit rate selection stopped: ") + status.error().message, lsvError);
    // Needed after a stopped rule too, since the ticks made before the stop already changed the
    // totals.
    SetCheckAll(false);
}

void TMainSelection::miMaxBRInGroupClick()
{
    logClick("Select the maximum bit rate in each group");
    HighestBitRate(false);
}

void TMainSelection::miLeaveMaxBitrateClick()
{
    logClick("Keep songs with the highest bit rate in each group");
    HighestBitRate(true);
}

// Library bits of an item: 1 iTunes, 2 iPhoto, 4 the desktop player (Rhythmbox).
void TMainSelection::MediaDuplicates(int libraries)
{
    // The libraries are bits, so a sum would ask for several at once, 3 for iTunes and iPhoto; the
    // three entries below each pass a single bit.
    OnShownView([libraries](TResultTableModel* t) { SelectMediaDuplicatesGrid(t, libraries); },
                [libraries](TResultGroupModel* g) { SelectMediaDuplicatesCombineGrid(g, libraries); });
    SetCheckAll(false);
}

void TMainSelection::miSelectIPhotoDupClick()
{
    logClick("Select iPhoto duplicates");
    MediaDuplicates(2);
}

void TMainSelection::miSelectITunesDupClick()
{
    logClick("Select iTunes duplicates");
    MediaDuplicates(1);
}

void TMainSelection::miSelectWMPDupClick()
{
    logClick("Select Rhythmbox duplicates");
    MediaDuplicates(4);
}

void TMainSelection::miLeaveNewestClick()
{
    logClick("Keep the newest version in each Duplicate Group");
    miAutoSelectClick(smSelectAllLeaveNewest);
}

void TMainSelection::miLeaveOldestClick()
{
    logClick("Keep the oldest version in each Duplicate Group");
    miAutoSelectClick(smSelectAllLeaveOldest);
}

void TMainSelection::miKeepOriginalClick()
{
    logClick("Keep files with original names in each Duplicate Group");
    miAutoSelectClick(smSelectAllLeaveOriginalName);
}

void TMainSelection::miLeaveNewestInEachFolderClick()
{
    logClick("Keep the newest in each Folder");
    // One function serves both directions; true selects the newest as the one to keep, and both
    // view forms must pass the same value.
    OnShownView([](TResultTableModel* t) { LeaveNewestOldestInEachFolderGrid(t, true); },
                [](TResultGroupModel* g) { LeaveNewestOldestInEachFolderCombineGrid(g, true); });
    SetCheckAll(false);
}

// Adds only the log line. The method it calls writes none, so a call from elsewhere does not
// appear in the log as a menu click.
void TMainSelection::miReverseClick()
{
    logClick("Reverse Selection");
    miInvertSelectionClick();
}

void TMainSelection::miUnSelectClick()
{
    logClick("Unselect All");
    miUnselectAllClick();
}

void TMainSelection::miSelMasterClick()
{
    // The true is the only difference from miSelectAllClick: it sets the argument that checkAll
    // calls master.
    OnShownView([](TResultTableModel* t) { SelectAllGrid(t, true); },
                [](TResultGroupModel* g) { SelectAllCombineGrid(g, true); });
    SetCheckAll(false);
}

void TMainSelection::miAllButCustomFolderClick()
{
    logClick("Keep all files in custom folder");
    auto* picker = new TfmSelectCustomFolder(&fWindow);
    fmSelectCustomFolder = picker;
    // Covers the cancelled dialog as well as the finished rule. The shared pointer is cleared
    // before the dialog is deleted, so it never points to a destroyed one. Without the delete each
    // dialog would live on as a child of the window.
    const auto release = qScopeGuard([picker] {
        fmSelectCustomFolder = nullptr;
        delete picker;
    });
    QStringList folders;
    EngineFillPathList(folders);
    picker->InitFolderList(TfmSelectCustomFolder::WithAncestorFolders(folders));
    const int index = GetSelectedIndex();
    // The folder of the focused item is only a suggestion here; with nothing focused the dialog
    // opens all the same, where OnFocusedItem would refuse.
    if (EngineItemValid(index))
        picker->SetSelectedFolder(FileItemPath(EngineItem(index), 0));
    if (picker->exec() != mrOk)
        return;
    // Both answers are copied out of the dialog, so the rules below do not depend on it any more.
    const QString folder = picker->SelectedFolder();
    const bool subfolders = picker->IncludeSubfolder();
    // Takes the chosen path instead of an item's index, since the folder need not be that of the
    // focused item.
    if (ByStoreFolders([&](TMailSelection& s) { s.SelectAllButItemsInFolderPath(folder, subfolders); })) {
        SetCheckAll(false);
        return;
    }
    OnShownView([&](TResultTableModel* t) { SelectAllButCustomFolderGrid(t, folder, subfolders); },
                [&](TResultGroupModel* g) { SelectAllButCustomFolderCombineGrid(g, folder, subfolders); });
    SetCheckAll(false);
}

namespace {

// Common part of both check-all boxes. Unticking works through the view reference, while ticking
// needs a different function for each model and so comes in as a callable.
void checkAll(bool checked, TGridRef view, std::function<void(bool master)> selectAll)
{
    if (checked) {
        selectAll(false);
        // Master files are never ticked by it, which the user would not guess from the box.
        if (Settings.IsMasterMode())
            TDialog::Message(
                Translate(QStringLiteral("Master Select Mode is ON. Only non-master files were selected.")) +
                    QStringLiteral("    "),
                mtInformation, {mbOK});
    } else {
        UnSelectAllGrid(view);
    }
}

} // namespace

void TMainSelection::cbCheckAllChange(bool checked)
{
    // Toggles of the table's box are ignored while the group view is shown, so they cannot change
    // ticks through a hidden table.
    if (!TMainResults::TableViewShown())
        return;
    TResultTableModel* table = fTable->ResultModel();
    checkAll(checked, table, [table](bool master) { SelectAllGrid(table, master); });
    // Sets the box to what the rule really achieved. If the engine reports 8 selected of 10
    // active, the box the user just ticked goes off again, with its signals blocked so that the 8
    // stay ticked.
    SetCheckAll(false);
}

void TMainSelection::cbCheckAllComboChange(bool checked)
{
    TResultGroupModel* groups = fGroups->ResultModel();
    checkAll(checked, TGroupGridRef{groups, -1},
             [groups](bool master) { SelectAllCombineGrid(groups, master); });
    SetCheckAll(false);
}

// Writes the selection text of the status area: a count of folders in folder modes, a size in the
// others. The engine's text must hold a slash followed by one blank, as the size is cut out 2
// characters after the slash: in "12 / 3.4 MB" the slash is at 3, so the text from 5 on, "3.4 MB",
// is shown. An empty text gives the translated zero size.
void TMainSelection::UpdateSelectedSizeText(int selCount, const QString& text)
{
    QLabel* lbStatSizeSelected = fContext->results.SelectedLabel();
    if (CurrentModeProfile().FolderResults()) {
        // The translated texts carry %d and %s, which arg does not know, so the placeholders are
        // replaced as plain text.
        lbStatSizeSelected->setText(Translate(QStringLiteral("%d Folder(s) Selected"))
                                        .replace(QStringLiteral("%d"), FormatNumberGrouped(selCount)));
    } else {
        // The engine's text is "count / size": the bar shows the size.
        const QString size = text.isEmpty() ? Translate(QStringLiteral(" 0 B"))
                                            : text.mid(text.indexOf(QLatin1Char('/')) + 2);
        lbStatSizeSelected->setText(
            Translate(QStringLiteral("%s Selected")).replace(QStringLiteral("%s"), size));
    }
    lbStatSizeSelected->adjustSize();
    // The label's width has changed with its text; without this the layout could go on using the
    // sizes it had cached.
    if (lbStatSizeSelected->parentWidget() && lbStatSizeSelected->parentWidget()->layout())
        lbStatSizeSelected->parentWidget()->layout()->invalidate();
}

// Ticks no item, in spite of its name: it reads the totals from the engine and makes the size
// text, the check-all box and the group counters follow them. Every rule ends with it, directly or
// through OnFocusedItem.
void TMainSelection::SetCheckAll(bool onlyCurrTbl)
{
    int selCount = 0;
    int activeCount = 0;
    QString text;
    EngineGetSelectedInfo(selCount, activeCount, text);
    UpdateSelectedSizeText(selCount, text);

    // The test for more than 0 matters for an empty list, where 0 equals 0 and the box would show
    // as ticked.
    const bool all = selCount > 0 && activeCount == selCount;
    // The group boxes of the group view follow the ticks of their members through the list
    // events already, the focused group's or all; only the two check-all boxes are set here,
    // quietly: setting a box must not run its own select-all.
    Q_UNUSED(onlyCurrTbl);
    // Only the box of the shown view is set; the other keeps its state until a refresh comes while
    // its own view is shown.
    QCheckBox* box = CheckAllBox(TMainResults::TableViewShown());
    const QSignalBlocker quiet(box);
    box->setChecked(all);
    UpdateSelectionCounters();
}

void TMainSelection::UpdateSelectionCounters()
{
    // The views report their first lists while the window is still being made.
    if (!fContext || fContext->frame.ActiveStep() != 3)
        return;
    // The row the preview shows decides, as it does there: a current index alone outlives the
    // list it was made for and may point at any row of a rebuilt one.
    int index = fContext->results.FocusedItemIndex();
    // Tried only when the preview has no item of its own, so a focused member always wins over its
    // group row.
    if (index < 0 && !TMainResults::TableViewShown()) {
        // A focused group row counts for its group: its first member stands for it.
        const QModelIndex current = fGroups->currentIndex();
        // A valid index without a parent is a group row. It must also be selected, not just
        // current, for the reason given above. A group without members yields -1 and so leaves the
        // index without an item.
        if (current.isValid() && !current.parent().isValid() &&
            fGroups->selectionModel()->isRowSelected(current.row(), current.parent()))
            index = int(fGroups->ResultModel()->GroupItems(current.row()).value(0, -1));
    }
    int selected = 0;
    int total = 0;
    // The index can still be -1 here; both counts start at 0 for that case.
    EngineCalcGroupStats(index, selected, total);
    // The captions are set again along with the numbers, so they are in the language in use at
    // that moment.
    fFound->setText(Translate(QStringLiteral("duplicates found ")));
    fCountFound->setText(FormatNumberGrouped(total));
    fSelected->setText(Translate(QStringLiteral("duplicates selected ")));
    fCountSelected->setText(FormatNumberGrouped(selected));
}

// Ticks or unticks one item and returns the state it ends up in. False therefore has three causes:
// the item was unticked as asked, it could not be set, or the tick was refused and taken back.
bool TMainSelection::TickItem(int index, bool value)
{
    // When the item cannot be set nothing has changed, so no event is sent.
    if (!SetResultItemChecked(index, value ? Qt::Checked : Qt::Unchecked))
        return false;
    // The check runs after the tick is set, so it judges the selection with this item in it; a
    // refusal takes the tick back. Unticking needs no check.
    if (value && !CheckItemSelection(index, &fWindow)) {
        SetResultItemChecked(index, Qt::Unchecked);
        value = false;
    }
    // The list event brings the selection texts along.
    emit TResultListEvents::Instance().SelectionChanged({index});
    // The event above goes out after a refused tick too, so that a view which already showed the
    // tick is drawn again without it.
    return value;
}
