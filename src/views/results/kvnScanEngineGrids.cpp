/*
 * Carries out the commands of the result views on the scan engine and then raises a list event,
 * through which every view refreshes itself. Rules that only change ticks go through select(),
 * which ends in SelectionChanged; most changes of the list go through change(), which sorts again
 * and ends in ListChanged. Most functions for the group view just wrap it in a reference with
 * group row -1, meaning the whole view, and call their table counterpart. Without an engine the
 * commands do nothing.
 */
#include "views/results/kvnScanEngineGrids.h"

#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanSources.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"

namespace {

TResultListEvents& events()
{
    return TResultListEvents::Instance();
}

// One group of the group view; the table view and the group view as a whole act on the whole list.
bool isGroupGrid(const TGridRef& grid)
{
    // Row 0 is the first group; -1 stands for the view as a whole.
    return grid.group.view && grid.group.groupRow >= 0;
}

// Empty when the grid stands for the whole list, which as a signal scope means that any item may
// have changed. Callers choose the engine call by isGroupGrid(), not by whether this is empty.
QVector<qsizetype> gridItems(const TGridRef& grid)
{
    return isGroupGrid(grid) ? grid.group.view->GroupItems(grid.group.groupRow) : QVector<qsizetype>();
}

// Runs a selection rule and shows the new ticks in every view; `scope`, when given, holds every
// item the rule may have changed.
template <typename Op> void select(Op op, const QVector<qsizetype>& scope = {})
{
    if (TScanEngine* engine = ScanEngine()) {
        op(*engine);
        // Sent after the rule has run, whether or not it changed a tick, because the views read
        // the ticks from the engine.
        emit events().SelectionChanged(scope);
    }
}

// Runs a change of the list and shows it re-sorted by the view's column in every view.
template <typename Op> void change(Op op)
{
    if (TScanEngine* engine = ScanEngine()) {
        op(*engine);
        // Must come between the change and the signal: the views rebuild on ListChanged and take
        // the rows in the order they then find.
        EngineResort();
        emit events().ListChanged();
    }
}

// Clears the ticks of one group or of the whole list; the group's items serve both as the engine's
// argument and as the scope of the refresh.
void unselectAll(const TGridRef& grid)
{
    const QVector<qsizetype> items = gridItems(grid);
    select([&](TScanEngine& e) { isGroupGrid(grid) ? e.UnSelectItems(items) : e.UnSelectAll(); }, items);
}

// Two choices give four engine calls: `master` picks SelectMaster over the plain selection, and a
// single group passes its item list where the whole list passes nothing.
void selectAll(const TGridRef& grid, bool master)
{
    const QVector<qsizetype> items = gridItems(grid);
    select(
        [&](TScanEngine& e) {
            if (!isGroupGrid(grid))
                master ? e.SelectMaster() : e.SelectAll();
            else
                master ? e.SelectMaster(items) : e.SelectItems(items);
        },
        items);
}

// The album id of the item at `index`. Each link from item to folder may be missing, so each is
// tested before the next is followed, and any gap gives an empty string.
QString albumOf(int index)
{
    PFileItem item = EngineItem(index);
    const TFileItemExtra* extra = item ? item->ExtraIfAny() : nullptr;
    if (!extra || !extra->PhotoScannerItem || !extra->PhotoScannerItem->FFolder())
        return {};
    return extra->PhotoScannerItem->FFolder()->FId();
}

// Tests the upper bound only, since callers use a negative row to ask for a full refresh. With 10
// items, row 10 is an error while 9 and -1 pass.
kvn::Status checkRow(int row, const char* procedure)
{
    if (row >= EngineItemCount())
        return kvn::Error{0,
                          QStringLiteral("%1: invalid row index specified").arg(QLatin1String(procedure))};
    return {};
}

} // namespace

// Refreshes one row, or everything when the grid does not show that row. If the engine has 10
// items and the grid was last built with 8, row 5 raises ItemChanged, rows 9 and -1 raise
// ListChanged, and row 10 returns the error. A null grid or a missing engine counts as success.
kvn::Status UpdateGrid(TResultTableModel* grid, int row, bool)
{
    if (!grid || !ScanEngine())
        return {};
    kvn::Status valid = checkRow(row, "UpdateGrid");
    if (!valid)
        return valid;
    if (row < 0 || row >= grid->rowCount())
        emit events().ListChanged();
    else
        emit events().ItemChanged(row);
    return {};
}

kvn::Status UpdateCombineGrid(TResultGroupModel* view, int row, bool)
{
    if (!view || !ScanEngine())
        return {};
    kvn::Status valid = checkRow(row, "UpdateCombineGrid");
    if (!valid)
        return valid;
    // Compared with the number of items shown, as `row` is an index in the engine's list; the
    // view's own rowCount() would count groups.
    if (row < 0 || row >= view->CountOrigItem())
        emit events().ListChanged();
    else
        emit events().ItemChanged(row);
    return {};
}

void RefreshSelectionGrid(TGridRef)
{
    // An empty rule: only the signal matters, and without a scope it covers all ticks.
    select([](TScanEngine&) {});
}

void RefreshSelectionCombineGrid(TResultGroupModel* view)
{
    RefreshSelectionGrid(TGroupGridRef{view, -1});
}

// `AColIndex` leaves out the check column, so 0 means Columns()[1]. With 6 columns the valid range
// is 0 to 4; a click on the check column arrives as -1 and is dropped.
void SortByColumnGrid(TResultTableModel* grid, int AColIndex, TColumnSortOrder order, int selectedRow)
{
    TScanEngine* engine = ScanEngine();
    if (!grid || !engine || AColIndex < 0 || AColIndex + 1 >= grid->Columns().size())
        return;
    // Remembered as an item before the sort, because its row number may change; the table view
    // looks it up again after the reset.
    engine->SetSelectedItem(EngineItem(selectedRow));
    // The views are reset only when the sort call returns true.
    if (EngineSortByKey(ResultColumnSortKey(grid->Columns()[AColIndex + 1]), order, grid->rowCount()))
        emit events().ListChanged();
}

void SortByColumnCombineGrid(TResultGroupModel* view, int AColIndex, TColumnSortOrder order,
                             int selectedOriginal)
{
    TScanEngine* engine = ScanEngine();
    if (!view || !engine || AColIndex < 0 || AColIndex + 1 >= view->Columns().size())
        return;
    // `selectedOriginal` is already an index in the engine's list, not a row of the group view, so
    // it needs no mapping here.
    engine->SetSelectedItem(EngineItem(selectedOriginal));
    if (EngineSortByKey(ResultColumnSortKey(view->Columns()[AColIndex + 1]), order, view->CountOrigItem()))
        emit events().ListChanged();
}

void ResortGrid(TResultTableModel*)
{
    // With an empty change, what remains is the new sort and the ListChanged signal. The model
    // argument is not used, which lets the group version pass nullptr.
    change([](TScanEngine&) {});
}

void ResortCombineGrid(TResultGroupModel*)
{
    ResortGrid(nullptr);
}

void AutoSelectGrid(TGridRef grid, TSelectMethod method)
{
    if (!ScanEngine())
        return;
    unselectAll(grid);
    // Called directly rather than through change(), whose EngineResort() would follow at once and
    // sort the list again by the view's column.
    ScanEngine()->AutoSelect(method);
    // The rule sorts the list by group: the views are read again, not only their ticks.
    emit events().ListChanged();
}

void AutoSelectCombineGrid(TResultGroupModel* view, TSelectMethod method)
{
    AutoSelectGrid(TGroupGridRef{view, -1}, method);
}

void UnSelectAllGrid(TGridRef grid)
{
    unselectAll(grid);
}

void UnSelectAllCombineGrid(TResultGroupModel* view)
{
    unselectAll(TGroupGridRef{view, -1});
}

void SelectAllGrid(TGridRef grid, bool master)
{
    selectAll(grid, master);
}

void SelectAllCombineGrid(TResultGroupModel* view, bool master)
{
    selectAll(TGroupGridRef{view, -1}, master);
}

// The grid is not looked at: the rule runs on the whole list even when called for one group. The
// same holds for the functions below that leave their TGridRef unnamed.
void ReverseSelectionGrid(TGridRef)
{
    select([](TScanEngine& e) { e.ReverseSelection(); });
}

void ReverseSelectionCombineGrid(TResultGroupModel* view)
{
    ReverseSelectionGrid(TGroupGridRef{view, -1});
}

void SelectMediaDuplicatesGrid(TGridRef, int libraries)
{
    // Only the low eight bits of `libraries` reach the engine, so 257 would arrive as 1.
    select([&](TScanEngine& e) { e.SelectMediaDuplicates(quint8(libraries)); });
}

void SelectMediaDuplicatesCombineGrid(TResultGroupModel* view, int libraries)
{
    SelectMediaDuplicatesGrid(TGroupGridRef{view, -1}, libraries);
}

void SelectAllButFileTypeGrid(TGridRef, int index)
{
    select([&](TScanEngine& e) { e.SelectAllButFileType(index); });
}

void SelectAllButFileTypeCombineGrid(TResultGroupModel* view, int index)
{
    SelectAllButFileTypeGrid(TGroupGridRef{view, -1}, index);
}

void SelectAllButFolderGrid(TGridRef, int index, bool recursive)
{
    select([&](TScanEngine& e) { e.SelectAllButFolder(index, recursive); });
}

void SelectAllButFolderCombineGrid(TResultGroupModel* view, int index, bool recursive)
{
    SelectAllButFolderGrid(TGroupGridRef{view, -1}, index, recursive);
}

void SelectAllButCustomFolderGrid(TGridRef, const QString& folder, bool recursive)
{
    // Picks the engine's overload that takes the folder as text; the function above passes an
    // index.
    select([&](TScanEngine& e) { e.SelectAllButFolder(folder, recursive); });
}

void SelectAllButCustomFolderCombineGrid(TResultGroupModel* view, const QString& folder, bool recursive)
{
    SelectAllButCustomFolderGrid(TGroupGridRef{view, -1}, folder, recursive);
}

void SelectAllInGroupButThisOneGrid(TGridRef, int index)
{
    select([&](TScanEngine& e) { e.SelectAllInGroupButThisOne(index); });
}

void SelectAllInGroupButThisOneCombineGrid(TResultGroupModel* view, int index)
{
    SelectAllInGroupButThisOneGrid(TGroupGridRef{view, -1}, index);
}

void SelectDuplicatesInSameFolderGrid(TGridRef, const QString& folder, bool subFolders)
{
    select([&](TScanEngine& e) { e.SelectDuplicatesInSameFolder(folder, subFolders); });
}

void SelectDuplicatesInSameFolderCombineGrid(TResultGroupModel* view, const QString& folder, bool subFolders)
{
    SelectDuplicatesInSameFolderGrid(TGroupGridRef{view, -1}, folder, subFolders);
}

void LeaveNewestOldestInEachFolderGrid(TGridRef, bool newest)
{
    select([&](TScanEngine& e) { e.LeaveNewestOldestInEachFolder(newest); });
}

void LeaveNewestOldestInEachFolderCombineGrid(TResultGroupModel* view, bool newest)
{
    LeaveNewestOldestInEachFolderGrid(TGroupGridRef{view, -1}, newest);
}

kvn::Status SelectHighestBitRateInGroupGrid(TGridRef, bool invert)
{
    kvn::Status status;
    // The rule's status is carried out through the captured variable. The ticks are refreshed even
    // when it reports an error, and without an engine the default status, a success, is returned.
    select([&](TScanEngine& e) { status = e.SelectHighestBitRateInGroup(invert); });
    return status;
}

kvn::Status SelectHighestBitRateInGroupCombineGrid(TResultGroupModel* view, bool invert)
{
    return SelectHighestBitRateInGroupGrid(TGroupGridRef{view, -1}, invert);
}

void SelectDuplicatesInSameAlbumGrid(TGridRef, int index, bool subAlbums)
{
    // The album is looked up inside the rule, so only when there is an engine.
    select([&](TScanEngine& e) { e.SelectDuplicatesInSameAlbum(albumOf(index), subAlbums); });
}

void SelectDuplicatesInSameAlbumCombineGrid(TResultGroupModel* view, int index, bool subAlbums)
{
    SelectDuplicatesInSameAlbumGrid(TGroupGridRef{view, -1}, index, subAlbums);
}

void SelectLargestSizeInGroupGrid(TGridRef)
{
    select([](TScanEngine& e) { e.SelectLargestSizeInGroup(); });
}

void SelectLargestSizeInGroupCombineGrid(TResultGroupModel* view)
{
    SelectLargestSizeInGroupGrid(TGroupGridRef{view, -1});
}

void CleanResolvedGrid(TGridRef)
{
    if (TScanEngine* engine = ScanEngine()) {
        // Bypasses change(), so the list is not sorted again before the views rebuild.
        engine->CleanResolved();
        emit events().ListChanged();
    }
}

void CleanResolvedCombineGrid(TResultGroupModel* view)
{
    CleanResolvedGrid(TGroupGridRef{view, -1});
}

void FilterResultsGrid(TGridRef, TSearchFilterFiles& filter)
{
    // The operation runs before change() returns, so the lambda can hold the caller's filter by
    // reference; nothing keeps it afterwards on this side.
    change([&](TScanEngine& e) { e.FilterResults(filter); });
}

void FilterResultsCombineGrid(TResultGroupModel* view, TSearchFilterFiles& filter)
{
    FilterResultsGrid(TGroupGridRef{view, -1}, filter);
}

void CloseFilterResultsGrid(TGridRef)
{
    change([](TScanEngine& e) { e.CloseFilterResults(); });
}

void CloseFilterResultsCombineGrid(TResultGroupModel* view)
{
    CloseFilterResultsGrid(TGroupGridRef{view, -1});
}

void SetCategoryFilterGrid(TGridRef, TFilterCategory category, bool setOnly)
{
    change([&](TScanEngine& e) { e.SetCategoryFilter(category, setOnly); });
}

void SetCategoryFilterCombineGrid(TResultGroupModel* view, TFilterCategory category, bool setOnly)
{
    SetCategoryFilterGrid(TGroupGridRef{view, -1}, category, setOnly);
}

void RemoveByExtensionGrid(TGridRef, int index)
{
    // The list is sorted again after the removal, so row numbers a caller kept from before may
    // name other items.
    change([&](TScanEngine& e) { e.RemoveByExtension(index); });
}

void RemoveByExtensionCombineGrid(TResultGroupModel* view, int index)
{
    RemoveByExtensionGrid(TGroupGridRef{view, -1}, index);
}

void RemoveByFolderGrid(TGridRef, int index)
{
    change([&](TScanEngine& e) { e.RemoveByFolder(index); });
}

void RemoveByFolderCombineGrid(TResultGroupModel* view, int index)
{
    RemoveByFolderGrid(TGroupGridRef{view, -1}, index);
}

void RemoveByFolderSubGrid(TGridRef, int index)
{
    change([&](TScanEngine& e) { e.RemoveByFolderSub(index); });
}

void RemoveByFolderSubCombineGrid(TResultGroupModel* view, int index)
{
    RemoveByFolderSubGrid(TGroupGridRef{view, -1}, index);
}

void LoadFromFileGrid(TGridRef, const QString& fileName)
{
    // The load does not use the engine passed in, but going through change() still gives it the
    // engine check, the sort and the rebuild of the views.
    change([&](TScanEngine&) { EngineLoadFromFile(fileName); });
}

void LoadFromFileCombineGrid(TResultGroupModel* view, const QString& fileName)
{
    LoadFromFileGrid(TGroupGridRef{view, -1}, fileName);
}

bool GroupViewAllowed()
{
    // The limit is inclusive: a value equal to kMaxGroupsForGroupView still allows the group view.
    return EngineMaxDupGroup() <= kMaxGroupsForGroupView;
}
