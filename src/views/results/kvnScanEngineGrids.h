#pragma once

#include "core/kvnSearchFilter.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "platform/Result.h"

#include <QString>

class TResultTableModel;
class TResultGroupModel;

// The view procedures of the engine interface: each runs an engine operation on the result list
// and brings the views up to date. The Grid variants act on the table view or on one group of
// the group view (a group grid: then the selection commands are limited to the group's items);
// the CombineGrid variants act on the group view. Every change of order or membership resets all
// result models (TResultListEvents::ListChanged); every change of ticks refreshes all check cells
// (SelectionChanged), so both views always show the same list. Nothing happens without engine.

// One group of the group view, addressed like a grid of its own.
struct TGroupGridRef
{
    TResultGroupModel* view = nullptr;
    int groupRow = -1;
};

// A table view or a group grid.
struct TGridRef
{
    TGridRef(TResultTableModel* table) : table(table) {}
    TGridRef(const TGroupGridRef& group) : group(group) {}
    TResultTableModel* table = nullptr;
    TGroupGridRef group;
};

// Filling. A row at or beyond the item count fails with "UpdateGrid: invalid row index specified"
// ("UpdateCombineGrid: ..." for the group view) before anything changes; a negative row, or one
// beyond the view's rows, rebuilds the view; another row refreshes that row only.
kvn::Status UpdateGrid(TResultTableModel* grid, int row, bool repaint);
kvn::Status UpdateCombineGrid(TResultGroupModel* view, int row, bool repaint);
void RefreshSelectionGrid(TGridRef grid);
void RefreshSelectionCombineGrid(TResultGroupModel* view);

// Sorting by a view column. AColIndex counts the view's columns after the check column;
// selectedRow (table) or selectedOriginal (group view) becomes the engine's selected item.
void SortByColumnGrid(TResultTableModel* grid, int AColIndex, TColumnSortOrder order, int selectedRow = -1);
void SortByColumnCombineGrid(TResultGroupModel* view, int AColIndex, TColumnSortOrder order,
                             int selectedOriginal = -1);
void ResortGrid(TResultTableModel* grid);
void ResortCombineGrid(TResultGroupModel* view);

// Selection commands.
void AutoSelectGrid(TGridRef grid, TSelectMethod method);
void AutoSelectCombineGrid(TResultGroupModel* view, TSelectMethod method);
void UnSelectAllGrid(TGridRef grid);
void UnSelectAllCombineGrid(TResultGroupModel* view);
void SelectAllGrid(TGridRef grid, bool master);
void SelectAllCombineGrid(TResultGroupModel* view, bool master);
void ReverseSelectionGrid(TGridRef grid);
void ReverseSelectionCombineGrid(TResultGroupModel* view);
void SelectMediaDuplicatesGrid(TGridRef grid, int libraries);
void SelectMediaDuplicatesCombineGrid(TResultGroupModel* view, int libraries);
void SelectAllButFileTypeGrid(TGridRef grid, int index);
void SelectAllButFileTypeCombineGrid(TResultGroupModel* view, int index);
void SelectAllButFolderGrid(TGridRef grid, int index, bool recursive);
void SelectAllButFolderCombineGrid(TResultGroupModel* view, int index, bool recursive);
void SelectAllButCustomFolderGrid(TGridRef grid, const QString& folder, bool recursive);
void SelectAllButCustomFolderCombineGrid(TResultGroupModel* view, const QString& folder, bool recursive);
void SelectAllInGroupButThisOneGrid(TGridRef grid, int index);
void SelectAllInGroupButThisOneCombineGrid(TResultGroupModel* view, int index);
void SelectDuplicatesInSameFolderGrid(TGridRef grid, const QString& folder, bool subFolders);
void SelectDuplicatesInSameFolderCombineGrid(TResultGroupModel* view, const QString& folder,
                                             bool subFolders);
void LeaveNewestOldestInEachFolderGrid(TGridRef grid, bool newest);
void LeaveNewestOldestInEachFolderCombineGrid(TResultGroupModel* view, bool newest);
// Fails on a bit-rate text that is not a whole number; the ticks made until then stay and show.
kvn::Status SelectHighestBitRateInGroupGrid(TGridRef grid, bool invert);
kvn::Status SelectHighestBitRateInGroupCombineGrid(TResultGroupModel* view, bool invert);
void SelectDuplicatesInSameAlbumGrid(TGridRef grid, int index, bool subAlbums);
void SelectDuplicatesInSameAlbumCombineGrid(TResultGroupModel* view, int index, bool subAlbums);
void SelectLargestSizeInGroupGrid(TGridRef grid);
void SelectLargestSizeInGroupCombineGrid(TResultGroupModel* view);

// List changes.
void CleanResolvedGrid(TGridRef grid);
void CleanResolvedCombineGrid(TResultGroupModel* view);
void FilterResultsGrid(TGridRef grid, TSearchFilterFiles& filter);
void FilterResultsCombineGrid(TResultGroupModel* view, TSearchFilterFiles& filter);
void CloseFilterResultsGrid(TGridRef grid);
void CloseFilterResultsCombineGrid(TResultGroupModel* view);
void SetCategoryFilterGrid(TGridRef grid, TFilterCategory category, bool setOnly);
void SetCategoryFilterCombineGrid(TResultGroupModel* view, TFilterCategory category, bool setOnly);
void RemoveByExtensionGrid(TGridRef grid, int index);
void RemoveByExtensionCombineGrid(TResultGroupModel* view, int index);
void RemoveByFolderGrid(TGridRef grid, int index);
void RemoveByFolderCombineGrid(TResultGroupModel* view, int index);
void RemoveByFolderSubGrid(TGridRef grid, int index);
void RemoveByFolderSubCombineGrid(TResultGroupModel* view, int index);
// A damaged file leaves an empty result, without a message.
void LoadFromFileGrid(TGridRef grid, const QString& fileName);
void LoadFromFileCombineGrid(TResultGroupModel* view, const QString& fileName);

// Above this many groups the main window shows the table view only.
constexpr quint32 kMaxGroupsForGroupView = 10000;
bool GroupViewAllowed();
