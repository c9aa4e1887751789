// What the result grids hand to the window: a header click of the table, a tick in a check
// cell, the find-next step of the search, and the search filter with its bar and its dialog.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/dialogs/kvnSearchFilterDlg.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>

void TMainResults::SortByHeader(int Column, bool Ascending)
{
    if (fCurrentViewMode == vmGroup)
        return;
    FLastSortColumn = Column;
    FlastSortAscending = Ascending;
    TResultTableModel* model = sgFileList->ResultModel();
    fSortBySizeTag = TableSizeSortTag();
    UpdateSortButton();
    // The sort counts the columns after the check column; the master column sorts by the flag.
    SortByColumnGrid(model, Column - 1, Ascending ? soAsc : soDesc, sgFileList->currentIndex().row());
}

int TMainResults::TableSizeSortTag() const
{
    // Columns move with the mode (the master column of mode 10 comes before the size), so the
    // column is known by what it is, not by its place.
    const QVector<TResultColumn>& columns = sgFileList->ResultModel()->Columns();
    if (FLastSortColumn < 0 || FLastSortColumn >= columns.size() || columns[FLastSortColumn] != rcSize)
        return 0;
    return FlastSortAscending ? -1 : 1;
}

void TMainResults::GridRowCheckChanged(int Row, bool Checked)
{
    // Both models name the item by its result-list index: a table row is one.
    if (!EngineItemValid(Row))
        return;
    // The cell has ticked the item already; a tick still has to pass the safety lock (the last
    // untouched copy of a group), which may take it back. Both views then show the outcome.
    fContext->selection.TickItem(Row, Checked);
}

void TMainResults::BuildSearchFilterBar(QWidget& page)
{
    QWidget* step3Page = &page;
    pFilter = new QWidget(step3Page);
    pFilter->setObjectName(QStringLiteral("pFilter"));
    auto* row = new QHBoxLayout(pFilter);
    row->setContentsMargins(0, 0, 0, 0);
    txtFilterLabel = new QLabel(pFilter);
    txtFilterLabel->setObjectName(QStringLiteral("txtFilterLabel"));
    bEditFilter = new QPushButton(Translate(QStringLiteral("Edit Filter")), pFilter);
    bEditFilter->setObjectName(QStringLiteral("bEditFilter"));
    connect(bEditFilter, &QPushButton::clicked, this, &TMainResults::bEditFilterClick);
    btnDisableFilter = new QPushButton(Translate(QStringLiteral("Disable Filter")), pFilter);
    btnDisableFilter->setObjectName(QStringLiteral("btnDisableFilter"));
    connect(btnDisableFilter, &QPushButton::clicked, this, &TMainResults::btnDisableFilterClick);
    row->addWidget(txtFilterLabel, 1);
    row->addWidget(bEditFilter);
    row->addWidget(btnDisableFilter);
    // Below the category bar, above the result.
    static_cast<QBoxLayout*>(step3Page->layout())->insertWidget(1, pFilter);
    pFilter->hide();
}

void TMainResults::ApplySearchFilter()
{
    if (fCurrentViewMode == vmGroup)
        FilterResultsCombineGrid(fCombinedView->ResultModel(), CurrentSearchFilter);
    else
        FilterResultsGrid(TGridRef(sgFileList->ResultModel()), CurrentSearchFilter);
    txtFilterLabel->setText(CurrentSearchFilter.SearchFilterToTextLabel());
    pFilter->show();
    fContext->scan.UpdateStatsInfo();
    UpdateResultButtons();
}

void TMainResults::btnDisableFilterClick()
{
    if (fCurrentViewMode == vmGroup)
        CloseFilterResultsCombineGrid(fCombinedView->ResultModel());
    else
        CloseFilterResultsGrid(TGridRef(sgFileList->ResultModel()));
    pFilter->hide();
    fContext->scan.UpdateStatsInfo();
    UpdateResultButtons();
}

void TMainResults::miSearchFilterClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Search / Filter"));
    fContext->scan.RunTimer().Defer([this] { ShowSearchFilter(); });
}

void TMainResults::bEditFilterClick()
{
    ShowSearchFilter();
}

void TMainResults::ShowSearchFilter()
{
    fContext->scan.RunTimer().SetEnabled(false);
    int start = 0;
    if (fCurrentViewMode == vmGroup) {
        const int focused = FocusedItemIndex();
        start = focused >= 0 ? focused + 1 : 0;
    } else {
        start = sgFileList->currentIndex().row() + 1;
    }
    const int answer = ShowSearchFilterDialog(
        start, [this](int& from, const TSearchFilterFiles& filter) { return FindNextMatch(from, filter); },
        &fWindow);
    if (answer == 1) {
        ApplySearchFilter();
        if (fCurrentViewMode == vmGroup)
            fCombinedView->expandAll();
    }
    fContext->scan.UpdateStatsInfo();
    UpdateResultButtons();
}

bool TMainResults::FindNextMatch(int& index, const TSearchFilterFiles& filter)
{
    for (int i = qMax(index, 0); i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (!item || !filter.IsFileSatisfy(FileItemFullName(item), FileItemSize(item),
                                           FileItemModified(item), FileItemDupGroup(item)))
            continue;
        QAbstractItemView* view = sgFileList;
        QModelIndex row = sgFileList->ResultModel()->index(i, 1);
        if (fCurrentViewMode == vmGroup) {
            view = fCombinedView;
            row = fCombinedView->ResultModel()->IndexOfOriginal(i, 1);
            if (!row.isValid())
                continue; // filtered out of the groups shown
            fCombinedView->expand(row.parent());
        }
        view->setCurrentIndex(row);
        view->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(row);
        index = i + 1;
        return true;
    }
    return false;
}
