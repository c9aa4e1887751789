// The selection commands of the result step. They act on the view the user sees; both views
// show the same list, so the other one follows through the list events.
#include "core/kvnScanLog.h"
#include "engine/kvnScanEngineControl.h"
#include "engine/kvnScanEngineViews.h"
#include "engine/kvnSelectionRules.h"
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

void TfmMain::miSelectAllInThisDriveClick(int Index)
{
    Logger().WriteLog(QStringLiteral("Click menu: All on this Drive"), lsvInfo);
    if (!Engine() || !EngineItemValid(Index))
        return;
    // The file system of the item's folder, by device id: a path prefix cannot tell a mount below.
    SelectDuplicatesOnSameDevice(*Engine(), Index);
    emit TResultListEvents::Instance().SelectionChanged();
}

void TfmMain::miSelectAllInThisFolderClick(int Index, bool subfolders)
{
    Logger().WriteLog(subfolders ? QStringLiteral("Click menu: All in this Folder and Subfolders")
                                 : QStringLiteral("Click menu: All in this Folder"),
                      lsvInfo);
    if (!EngineItemValid(Index))
        return;
    const QString folder = FileItemPath(EngineItem(Index), 0);
    if (TableViewShown())
        SelectDuplicatesInSameFolderGrid(sgFileList->ResultModel(), folder, subfolders);
    else
        SelectDuplicatesInSameFolderCombineGrid(fCombinedView->ResultModel(), folder, subfolders);
}

void TfmMain::miAllInGroupClick(int Index)
{
    Logger().WriteLog(QStringLiteral("Click menu: All in group except this one"), lsvInfo);
    if (!EngineItemValid(Index))
        return;
    if (TableViewShown())
        SelectAllInGroupButThisOneGrid(sgFileList->ResultModel(), Index);
    else
        SelectAllInGroupButThisOneCombineGrid(fCombinedView->ResultModel(), Index);
}

void TfmMain::miLargestInGroupClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Select the largest file in each group"), lsvInfo);
    if (TableViewShown())
        SelectLargestSizeInGroupGrid(sgFileList->ResultModel());
    else
        SelectLargestSizeInGroupCombineGrid(fCombinedView->ResultModel());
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
