#include "views/results/kvnResultTableView.h"

#include "core/ui/kvnGridUtils.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QHeaderView>

namespace {

// The designed row height of the result grids, in pixels at 96 dpi.
constexpr int kRowHeight = 21;

} // namespace

TResultTableView::TResultTableView(QWidget* parent)
    : QTableView(parent), m_model(new TResultTableModel(this)), m_header(nullptr)
{
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setShowGrid(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setHighlightSections(false);
    m_header = new THeaderClickController(horizontalHeader());
    m_header->SortGridProc = [this](int column, bool ascending) {
        // The sort procedure counts the columns after the check column.
        SortByColumnGrid(m_model, column - 1, ascending ? soAsc : soDesc, currentIndex().row());
    };
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        ApplyColumnWidths();
        SelectEngineSelectedItem();
    });
    ApplyColumnWidths();
}

void TResultTableView::ApplyColumnWidths()
{
    // Only a new column set gets the designed widths: a sort keeps the widths the user chose.
    const auto& columns = m_model->Columns();
    if (columns == m_widthsFor)
        return;
    m_widthsFor = columns;
    for (int c = 0; c < columns.size(); ++c) {
        horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
        setColumnWidth(c, ResultColumnWidth(columns[c]));
    }
    // Folder results name each folder by its full path: the name column takes the room a path
    // column would have had, and a long path loses its middle rather than its last folders.
    const int name = int(columns.indexOf(rcFileName));
    const bool pathsAsNames = name >= 0 && !columns.contains(rcPath);
    if (pathsAsNames) {
        for (int c = name + 1; c < columns.size(); ++c)
            horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        horizontalHeader()->setSectionResizeMode(name, QHeaderView::Stretch);
    }
    setTextElideMode(pathsAsNames ? Qt::ElideMiddle : Qt::ElideRight);
}

void TResultTableView::SelectEngineSelectedItem()
{
    const int row = m_model->SelectedItemRow();
    if (row >= 0)
        setCurrentIndex(m_model->index(row, 1));
}
