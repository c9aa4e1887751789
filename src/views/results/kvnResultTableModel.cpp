/*
 * Presents the engine's result list to Qt, with a row number serving directly as the item's index
 * in that list and cell contents coming from shared helpers. Columns, cell context and row count
 * are taken together when the model is built or rebuilt, and calls in between are answered from
 * them. List events drive the updates: a changed list resets the model, while changed ticks or a
 * changed item only repaint cells. Code that adds, removes or reorders items must therefore raise
 * ListChanged, or the row count goes stale.
 */
#include "views/results/kvnResultTableModel.h"

#include "core/kvnLanguages.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"

TResultTableModel::TResultTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_columns = ResultColumns(TResultColumnOptions::Current(true, m_musicRequested));
    m_context = TResultCellContext::Current(true);
    m_rows = EngineItemCount();
    TResultListEvents& events = TResultListEvents::Instance();
    connect(&events, &TResultListEvents::ListChanged, this, &TResultTableModel::Rebuild);
    connect(&events, &TResultListEvents::SelectionChanged, this, &TResultTableModel::RefreshChecks);
    connect(&events, &TResultListEvents::ItemChanged, this, &TResultTableModel::RefreshRow);
    // The cells' dates and numbers in the new language's form, with the rows and open groups kept.
    OnLanguageChange(this, [this, view = true] {
        // No row or column moves between the two signals, so persistent indexes stay right without
        // being updated.
        emit layoutAboutToBeChanged();
        m_context = TResultCellContext::Current(view);
        emit layoutChanged();
        if (!m_columns.isEmpty())
            emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
    });
}

void TResultTableModel::CheckColumns(quint8 musicRequested)
{
    // Stored first, because Rebuild() reads it to lay out the columns.
    m_musicRequested = musicRequested;
    Rebuild();
}

int TResultTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TResultTableModel::data(const QModelIndex& index, int role) const
{
    // The check also guards the m_columns lookup below against a column out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return ResultItemData(index.row(), m_columns[index.column()], role, m_context);
}

bool TResultTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    // Radio cells end here with the helper's own result; neither signal below is sent for them.
    if (ResultColumnRadio(m_columns[index.column()]))
        return PickResultAddress(index.row(), m_columns[index.column()]);
    if (m_columns[index.column()] != rcCheck || !SetResultItemChecked(index.row(), value))
        return false;
    // Read back from the item, so the signal carries the state the list now holds rather than the
    // value passed in.
    const bool checked = FileItemSelected(EngineItem(index.row()));
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit RowCheckChanged(index.row(), checked);
    return true;
}

Qt::ItemFlags TResultTableModel::flags(const QModelIndex& index) const
{
    // Views ask for the flags of the root too.
    if (!index.isValid() || !checkIndex(index))
        return Qt::NoItemFlags;
    return ResultItemFlags(index.row(), m_columns[index.column()]);
}

QVariant TResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ResultHeaderData(m_columns, section, orientation, role);
}

void TResultTableModel::Rebuild()
{
    // Columns, context and row count change inside one reset, so no view sees new columns with an
    // old row count.
    beginResetModel();
    m_columns = ResultColumns(TResultColumnOptions::Current(true, m_musicRequested));
    m_context = TResultCellContext::Current(true);
    m_rows = EngineItemCount();
    endResetModel();
}

void TResultTableModel::RefreshChecks(const QVector<qsizetype>& items)
{
    // One signal for the whole column costs less than one per changed row.
    Q_UNUSED(items);
    // With 5 rows the signal spans (0, 0) to (4, 0); with none there is no last row to name.
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, 0), {Qt::CheckStateRole});
}

// A row outside the last rebuilt range is ignored. No roles are listed, so views read everything
// about the row again.
void TResultTableModel::RefreshRow(int row)
{
    if (row >= 0 && row < m_rows)
        emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
}

int TResultTableModel::SelectedItemRow() const
{
    const TScanEngine* engine = ScanEngine();
    PFileItem selected = engine ? engine->SelectedItem() : nullptr;
    if (!selected)
        return -1;
    // A linear search for the same item pointer, as the item's row changes with every sort; -1
    // also when the item has left the list.
    for (int row = 0; row < m_rows; ++row)
        if (EngineItem(row) == selected)
            return row;
    return -1;
}
