#include "views/results/kvnCombinedView.h"

#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/results/kvnScanEngineViews.h"
#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnScanEngineGrids.h"

#include <algorithm>
#include <QEvent>
#include <QHeaderView>

TkvnCombinedView::TkvnCombinedView(QWidget* parent)
    : QTreeView(parent), m_model(new TResultGroupModel(this)), m_header(nullptr)
{
    setModel(m_model);
    // Every row has the same height: the view then never measures rows out of sight.
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setAllColumnsShowFocus(true);
    m_header = new THeaderClickController(header());
    m_header->SortGridProc = [this](int column, bool ascending) {
        SortByColumnCombineGrid(m_model, column - 1, ascending ? soAsc : soDesc, m_lastSelectedItem);
    };
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { CurrentChanged(current); });
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !index.parent().isValid())
            emit ItemClick(index.row());
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (index.parent().isValid())
            return;
        emit ItemClick(index.row());
        emit GroupExpanded(index.row());
    });
    // A sort or a change of the list resets the model: the groups the user had open stay open.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_expandedGroups.clear();
        for (int row = 0; row < m_model->rowCount(); ++row)
            if (isExpanded(m_model->index(row, 0)))
                m_expandedGroups << m_model->index(row, 0).data(GroupIdRole).toUInt();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        for (quint32 id : std::as_const(m_expandedGroups))
            if (const int row = m_model->GroupRowOfId(id); row >= 0)
                expand(m_model->index(row, 0));
        ApplyColumnWidths();
        FitDateColumns();
        SelectEngineSelectedItem();
    });
    ApplyColumnWidths();
    FitDateColumns();
}

int TkvnCombinedView::CountOrigItem() const
{
    return m_model->CountOrigItem();
}

int TkvnCombinedView::GetSelectedCount() const
{
    return m_model->GetSelectedCount();
}

bool TkvnCombinedView::CheckSelected() const
{
    return m_model->CheckSelected();
}

int TkvnCombinedView::RowCount() const
{
    return m_model->CountOrigItem();
}

int TkvnCombinedView::ColumnCount() const
{
    return m_model->rowCount() > 0 ? m_model->columnCount() : 0;
}

QString TkvnCombinedView::ColumnHeader(int index) const
{
    return ColumnCount() > 0 ? m_model->headerData(index, Qt::Horizontal, Qt::DisplayRole).toString()
                             : QString();
}

void TkvnCombinedView::SortByGroup(bool ascending)
{
    m_model->SortByGroup(ascending);
}

void TkvnCombinedView::SortBySize(bool ascending)
{
    m_model->SortBySize(ascending);
}

void TkvnCombinedView::ApplyColumnWidths()
{
    // Only a new column set gets the designed widths: a sort keeps the widths the user chose.
    const auto& columns = m_model->Columns();
    if (columns == m_widthsFor)
        return;
    m_widthsFor = columns;
    m_datesFitted = false;
    // The member rows sit one level below their group: the check column holds the group's arrow,
    // the members' indentation and then the box itself.
    const int levels = rootIsDecorated() ? 2 : 1;
    // The designed width, or the caption's where a language makes it longer.
    for (int c = 0; c < columns.size(); ++c)
        setColumnWidth(c, std::max(ResultColumnWidth(columns[c]) + (c == 0 ? levels * indentation() : 0),
                                   header()->sectionSizeHint(c)));
}

void TkvnCombinedView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // Laid out again as in a window made in the new language: the designed widths, wider where
    // a caption needs it, and the date columns fitted to the new dates.
    WithoutSortMark(header(), [this] {
        m_widthsFor.clear();
        ApplyColumnWidths();
    });
    FitDateColumns();
}

void TkvnCombinedView::FitDateColumns()
{
    // As in the table: the designed width of a date column holds a short date, and the date and
    // time in the user's format and font may need more. The groups may all be closed, so the
    // members of the first group are measured, whether shown or not. Once per column set; the
    // column grows to its text and never shrinks.
    if (m_datesFitted || m_model->rowCount() == 0)
        return;
    const QModelIndex group = m_model->index(0, 0);
    const int members = m_model->rowCount(group);
    if (members == 0)
        return;
    m_datesFitted = true;
    const auto& columns = m_model->Columns();
    for (int c = 0; c < columns.size(); ++c) {
        const TResultColumn column = columns[c];
        if (column != rcModified && column != rcContactModified && column != rcEmailReceived)
            continue;
        int width = columnWidth(c);
        for (int row = 0; row < members; ++row)
            width = std::max(width, sizeHintForIndex(m_model->index(row, c, group)).width());
        setColumnWidth(c, width);
    }
}

void TkvnCombinedView::CurrentChanged(const QModelIndex& current)
{
    const int original = m_model->OriginalIndex(current);
    if (original >= 0)
        m_lastSelectedItem = original;
    else if (current.isValid() && !current.parent().isValid())
        emit SelectItem(current.row());
}

void TkvnCombinedView::SelectEngineSelectedItem()
{
    const TScanEngine* engine = ScanEngine();
    PFileItem selected = engine ? engine->SelectedItem() : nullptr;
    m_lastSelectedItem = -1;
    if (!selected)
        return;
    // The selected item's index: the list is searched once per reset, not per row shown.
    for (int i = 0; i < engine->ItemCount(); ++i) {
        if (engine->Files()[i] == selected) {
            const QModelIndex index = m_model->IndexOfOriginal(i, 1);
            expand(index.parent());
            setCurrentIndex(index);
            m_lastSelectedItem = i;
            return;
        }
    }
}

void TkvnCombinedView::SelectFirstValidItem(int groupRow)
{
    auto usable = [](int original) {
        return EngineItemValid(original) && !FileItemProcessed(EngineItem(original));
    };
    const QModelIndex current = currentIndex();
    if (current.parent().isValid() && current.parent().row() == groupRow &&
        usable(m_model->OriginalIndex(current)))
        return;
    const QModelIndex group = m_model->index(groupRow, 0);
    for (int row = 0; row < m_model->rowCount(group); ++row) {
        const QModelIndex member = m_model->index(row, 1, group);
        if (usable(m_model->OriginalIndex(member))) {
            setCurrentIndex(member);
            return;
        }
    }
}
