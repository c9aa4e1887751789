// The selection commands of the result step. They act on the view the user sees; both views
// show the same list, so the other one follows through the list events.
#include "engine/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "views/kvnCombinedView.h"
#include "views/kvnProtection.h"
#include "views/kvnResultCells.h"
#include "views/kvnResultTableView.h"
#include "views/kvnScanEngineGrids.h"

void TfmMain::miAutoSelectClick(TSelectMethod method)
{
    if (TableViewShown())
        AutoSelectGrid(sgFileList->ResultModel(), method);
    else
        AutoSelectCombineGrid(fCombinedView->ResultModel(), method);
}

void TfmMain::miSelectAllClick()
{
    if (TableViewShown())
        SelectAllGrid(sgFileList->ResultModel(), false);
    else
        SelectAllCombineGrid(fCombinedView->ResultModel(), false);
}

void TfmMain::miUnselectAllClick()
{
    if (TableViewShown())
        UnSelectAllGrid(sgFileList->ResultModel());
    else
        UnSelectAllCombineGrid(fCombinedView->ResultModel());
}

void TfmMain::miInvertSelectionClick()
{
    if (TableViewShown())
        ReverseSelectionGrid(sgFileList->ResultModel());
    else
        ReverseSelectionCombineGrid(fCombinedView->ResultModel());
}

bool TfmMain::TickItem(int index, bool value)
{
    if (!SetResultItemChecked(index, value ? Qt::Checked : Qt::Unchecked))
        return false;
    if (value && !CheckItemSelection(index, this)) {
        SetResultItemChecked(index, Qt::Unchecked);
        value = false;
    }
    emit TResultListEvents::Instance().SelectionChanged({index});
    return value;
}
