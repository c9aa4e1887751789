// What the result grids hand to the window: a header click of the table, a tick in a check
// cell, the find-next step of the search, and the search filter with its bar.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "views/results/kvnGridUtils.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

void TfmMain::SortByHeader(int Column, bool Ascending)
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

int TfmMain::TableSizeSortTag() const
{
    // Columns move with the mode (the master column of mode 10 comes before the size), so the
    // column is known by what it is, not by its place.
    const QVector<TResultColumn>& columns = sgFileList->ResultModel()->Columns();
    if (FLastSortColumn < 0 || FLastSortColumn >= columns.size() || columns[FLastSortColumn] != rcSize)
        return 0;
    return FlastSortAscending ? -1 : 1;
}

void TfmMain::GridRowCheckChanged(int Row, bool Checked)
{
    // Both models name the item by its result-list index: a table row is one.
    if (!EngineItemValid(Row))
        return;
    // The cell has ticked the item already; a tick still has to pass the safety lock (the last
    // untouched copy of a group), which may take it back. Both views then show the outcome.
    fSelection->TickItem(Row, Checked);
}

void TfmMain::BuildSearchFilterBar(QWidget* step3Page)
{
    pFilter = new QWidget(step3Page);
    pFilter->setObjectName(QStringLiteral("pFilter"));
    auto* row = new QHBoxLayout(pFilter);
    row->setContentsMargins(0, 0, 0, 0);
    txtFilterLabel = new QLabel(pFilter);
    txtFilterLabel->setObjectName(QStringLiteral("txtFilterLabel"));
    bEditFilter = new QPushButton(Translate(QStringLiteral("Edit Filter")), pFilter);
    bEditFilter->setObjectName(QStringLiteral("bEditFilter"));
    connect(bEditFilter, &QPushButton::clicked, this, &TfmMain::bEditFilterClick);
    btnDisableFilter = new QPushButton(Translate(QStringLiteral("Disable Filter")), pFilter);
    btnDisableFilter->setObjectName(QStringLiteral("btnDisableFilter"));
    connect(btnDisableFilter, &QPushButton::clicked, this, &TfmMain::btnDisableFilterClick);
    row->addWidget(txtFilterLabel, 1);
    row->addWidget(bEditFilter);
    row->addWidget(btnDisableFilter);
    // Below the category bar, above the result.
    static_cast<QBoxLayout*>(step3Page->layout())->insertWidget(1, pFilter);
    pFilter->hide();
}

void TfmMain::ApplySearchFilter()
{
    if (fCurrentViewMode == vmGroup)
        FilterResultsCombineGrid(fCombinedView->ResultModel(), CurrentSearchFilter);
    else
        FilterResultsGrid(TGridRef(sgFileList->ResultModel()), CurrentSearchFilter);
    txtFilterLabel->setText(CurrentSearchFilter.SearchFilterToTextLabel());
    pFilter->show();
    fScan->UpdateStatsInfo();
    UpdateResultButtons();
}

void TfmMain::btnDisableFilterClick()
{
    if (fCurrentViewMode == vmGroup)
        CloseFilterResultsCombineGrid(fCombinedView->ResultModel());
    else
        CloseFilterResultsGrid(TGridRef(sgFileList->ResultModel()));
    pFilter->hide();
    fScan->UpdateStatsInfo();
    UpdateResultButtons();
}
