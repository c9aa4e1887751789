#include "views/results/kvnResultTableView.h"

#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnScanEngineGrids.h"

#include <algorithm>
#include <QEvent>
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
        FitDateColumns();
        SelectEngineSelectedItem();
    });
    ApplyColumnWidths();
    FitDateColumns();
}

void TResultTableView::ApplyColumnWidths()
{
    // Only a new column set gets the designed widths: a sort keeps the widths the user chose.
    const auto& columns = m_model->Columns();
    if (columns == m_widthsFor)
        return;
    m_widthsFor = columns;
    m_datesFitted = false;
    for (int c = 0; c < columns.size(); ++c) {
        horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
        // The designed width, or the caption's where a language makes it longer.
        setColumnWidth(c, std::max(ResultColumnWidth(columns[c]), horizontalHeader()->sectionSizeHint(c)));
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

void TResultTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // Laid out again as in a window made in the new language: the designed widths, wider where
    // a caption needs it, and the date columns fitted to the new dates.
    WithoutSortMark(horizontalHeader(), [this] {
        m_widthsFor.clear();
        ApplyColumnWidths();
    });
    FitDateColumns();
}

void TResultTableView::FitDateColumns()
{
    // The designed width of a date column holds a short date; the date and time in the user's
    // format and font may need more, and a cut-off time says nothing. Once per column set, when
    // there are rows to measure, such a column grows to its text; it never shrinks.
    if (m_datesFitted || m_model->rowCount() == 0)
        return;
    m_datesFitted = true;
    const auto& columns = m_model->Columns();
    for (int c = 0; c < columns.size(); ++c) {
        const TResultColumn column = columns[c];
        if (column == rcModified || column == rcContactModified || column == rcEmailReceived)
            setColumnWidth(c, std::max(columnWidth(c), sizeHintForColumn(c)));
    }
}

void TResultTableView::SelectEngineSelectedItem()
{
    const int row = m_model->SelectedItemRow();
    if (row >= 0)
        setCurrentIndex(m_model->index(row, 1));
}
