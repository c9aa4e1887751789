/*
 * Presents the engine's list as a tree of two levels, groups and their members. Rebuild reads the
 * items once and fills m_order with engine indexes so that the members of a group lie side by
 * side; m_groups describes these runs by ascending group number, and m_groupRows tells which run
 * stands in which row. Sorting changes only that last mapping. Cell values and ticks are read live
 * from the engine through the stored indexes, so a change of the list's order or membership must
 * lead to Rebuild, which ListChanged does.
 */
#include "views/results/kvnResultGroupModel.h"

#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "views/results/kvnScanEngineGrids.h"

#include <algorithm>
#include <numeric>

namespace {

// Columns of a group row: the check, the caption, the group size, the two counters.
constexpr int kCaptionColumn = 1;
constexpr int kSizeColumn = 2;
// Also the last column a group row fills, so refreshes of group rows end here.
constexpr int kCountersColumn = 3;

} // namespace

TResultGroupModel::TResultGroupModel(QObject* parent) : QAbstractItemModel(parent)
{
    TResultListEvents& events = TResultListEvents::Instance();
    connect(&events, &TResultListEvents::ListChanged, this, &TResultGroupModel::Rebuild);
    connect(&events, &TResultListEvents::SelectionChanged, this, &TResultGroupModel::RefreshChecks);
    connect(&events, &TResultListEvents::ItemChanged, this, &TResultGroupModel::RefreshItem);
    // The cells' dates and numbers in the new language's form, with the rows and open groups kept.
    OnLanguageChange(this, [this, view = false] {
        // Unlike a reset, a layout change keeps persistent indexes; none needs updating, because
        // no row moves.
        emit layoutAboutToBeChanged();
        m_context = TResultCellContext::Current(view);
        emit layoutChanged();
        if (!m_columns.isEmpty())
            emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
    });
    // Fills columns and rows now, without waiting for the first ListChanged.
    Rebuild();
}

void TResultGroupModel::CheckColumns(quint8 musicRequested)
{
    // The column set depends on this value and is worked out only in Rebuild, hence the full
    // reset.
    m_musicRequested = musicRequested;
    Rebuild();
}

void TResultGroupModel::Rebuild()
{
    // The arrays change only between begin and end, so no view reads them half filled. Indexes
    // handed out earlier are void afterwards.
    beginResetModel();
    m_columns = ResultColumns(TResultColumnOptions::Current(false, m_musicRequested));
    m_context = TResultCellContext::Current(false);
    // One pass over the items in list order; everything after works on these arrays, so the items
    // themselves (scattered over the heap) are read once.
    const int n = EngineItemCount();
    std::vector<quint32> groupOf(static_cast<size_t>(n));
    std::vector<qint64> sizeOf(static_cast<size_t>(n));
    quint32 highest = 0;
    bool grouped = true; // after a scan the list is in group order already
    for (int i = 0; i < n; ++i) {
        const PFileItem item = EngineItem(i);
        groupOf[size_t(i)] = item->DupGroup;
        sizeOf[size_t(i)] = item->Size;
        // Compares neighbours only: groups 1 1 2 5 count as grouped, 1 2 1 do not. Gaps do no
        // harm.
        grouped = grouped && (i == 0 || groupOf[size_t(i) - 1] <= item->DupGroup);
        highest = std::max(highest, item->DupGroup);
    }
    m_order.resize(size_t(n));
    if (grouped || n == 0) {
        std::iota(m_order.begin(), m_order.end(), 0);
    } else if (highest <= quint32(n) * 4) {
        // Group numbers are dense (1 to the group count): a counting sort keeps list order within
        // each group and costs two passes.
        std::vector<int> start(size_t(highest) + 2, 0);
        // Counting one slot above the group number makes start[g], after the running sum, the
        // number of items in lower groups, which is where g begins. Items of groups 2, 1, 2 give
        // counts 0 0 1 2 and sums 0 0 1 3: group 1 begins at 0, group 2 at 1.
        for (quint32 g : groupOf)
            ++start[size_t(g) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        // Each placed item moves its group's start on by one, so the next member lands behind it;
        // the example ends as m_order 1, 0, 2.
        for (int i = 0; i < n; ++i)
            m_order[size_t(start[groupOf[size_t(i)]]++)] = i;
    } else {
        // With sparse numbers, say ten items and a group 41, the counting table would outgrow its
        // use. The sort must be stable to keep list order within a group, as the other branches
        // do.
        std::iota(m_order.begin(), m_order.end(), 0);
        std::stable_sort(m_order.begin(), m_order.end(),
                         [&](int a, int b) { return groupOf[size_t(a)] < groupOf[size_t(b)]; });
    }
    m_posOfItem.assign(size_t(n), 0);
    m_groups.clear();
    // Members are adjacent by now, so a changed number opens a new run. Each run gets at least one
    // member, which lets other methods read its first item unchecked.
    for (int pos = 0; pos < n; ++pos) {
        const auto item = size_t(m_order[size_t(pos)]);
        // The inverse of m_order, for the way back from an engine index to a row.
        m_posOfItem[item] = pos;
        if (m_groups.empty() || m_groups.back().id != groupOf[item])
            m_groups.push_back({groupOf[item], pos, 0, 0});
        ++m_groups.back().count;
        m_groups.back().totalSize += sizeOf[item];
    }
    // Must come before the reset ends, since views then ask for rows at once. The chosen sort is
    // kept in m_sortGroup and so survives a rebuild.
    OrderGroups();
    endResetModel();
}

void TResultGroupModel::OrderGroups()
{
    // Row numbers are sorted and m_groups is left alone: the binary searches in IndexOfOriginal
    // and GroupRowOfId need it ascending by position and number. Callers must wrap this in a model
    // reset, because member indexes hold their group's row.
    m_groupRows.resize(m_groups.size());
    std::iota(m_groupRows.begin(), m_groupRows.end(), 0);
    const auto& g = m_groups;
    switch (m_sortGroup) {
    case sGrGroupAsc:
        break;
    case sGrGroupDesc:
        std::reverse(m_groupRows.begin(), m_groupRows.end());
        break;
    // Groups of equal size stay in ascending group number, in both directions, thanks to the
    // stable sort.
    case sGrSizeAsc:
        std::stable_sort(m_groupRows.begin(), m_groupRows.end(),
                         [&](int a, int b) { return g[a].totalSize < g[b].totalSize; });
        break;
    case sGrSizeDesc:
        std::stable_sort(m_groupRows.begin(), m_groupRows.end(),
                         [&](int a, int b) { return g[a].totalSize > g[b].totalSize; });
        break;
    }
    // The inverse mapping. Sizes 5, 9, 7 sorted descending give m_groupRows 1, 2, 0 and
    // m_rowOfGroup 2, 0, 1.
    m_rowOfGroup.resize(m_groups.size());
    for (size_t row = 0; row < m_groupRows.size(); ++row)
        m_rowOfGroup[size_t(m_groupRows[row])] = int(row);
}

void TResultGroupModel::SortByGroup(bool ascending)
{
    beginResetModel();
    m_sortGroup = ascending ? sGrGroupAsc : sGrGroupDesc;
    OrderGroups();
    endResetModel();
}

void TResultGroupModel::SortBySize(bool ascending)
{
    beginResetModel();
    m_sortGroup = ascending ? sGrSizeAsc : sGrSizeDesc;
    OrderGroups();
    endResetModel();
}

// The internal id tells the levels apart: 0 for a group row, the group's row plus 1 for a member.
// The third member of the group in row 4 has row 2 and id 5.
QModelIndex TResultGroupModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= m_columns.size() || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(m_groups.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Members have no children, and only column 0 of a group row is a parent; rowCount keeps the
    // same rule, and the two must agree.
    if (parent.internalId() != 0 || parent.column() != 0 || row >= GroupAtRow(parent.row()).count)
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex TResultGroupModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Undoes the plus 1 of index(): id 5 leads back to row 4, in column 0, where the children
    // hang.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TResultGroupModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_groups.size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return GroupAtRow(parent.row()).count;
}

int TResultGroupModel::columnCount(const QModelIndex&) const
{
    return int(m_columns.size());
}

int TResultGroupModel::OriginalIndex(const QModelIndex& index) const
{
    // Gives -1 for a group row, and for an index of another model, such as a proxy, whose id would
    // mean something else.
    if (!index.isValid() || index.model() != this || index.internalId() == 0)
        return -1;
    const TGroup& g = GroupAtRow(int(index.internalId() - 1));
    return m_order[size_t(g.first + index.row())];
}

QModelIndex TResultGroupModel::IndexOfOriginal(int originalIndex, int column) const
{
    if (originalIndex < 0 || size_t(originalIndex) >= m_posOfItem.size())
        return {};
    const int pos = m_posOfItem[size_t(originalIndex)];
    // Finds the first run that starts after the position; the one before it holds the item. With
    // runs starting at 0, 3 and 7, position 5 stops at 7 and steps back to 3, as member row 2. The
    // first run starts at 0, so there is always one to step back to.
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), pos,
                               [](int p, const TGroup& g) { return p < g.first; });
    const auto group = size_t(std::distance(m_groups.begin(), it) - 1);
    const int groupRow = m_rowOfGroup[group];
    return createIndex(pos - m_groups[group].first, column, quintptr(groupRow) + 1);
}

QVector<qsizetype> TResultGroupModel::GroupItems(int groupRow) const
{
    QVector<qsizetype> items;
    if (groupRow < 0 || groupRow >= int(m_groups.size()))
        return items;
    // The result holds indexes into the engine's list, not rows of this model.
    const TGroup& g = GroupAtRow(groupRow);
    items.reserve(g.count);
    for (int i = 0; i < g.count; ++i)
        items << m_order[size_t(g.first + i)];
    return items;
}

int TResultGroupModel::GroupRowOfId(quint32 groupId) const
{
    // Works under any sort, since m_groups itself stays ascending by number; the row is looked up
    // last.
    auto it = std::lower_bound(m_groups.begin(), m_groups.end(), groupId,
                               [](const TGroup& g, quint32 id) { return g.id < id; });
    if (it == m_groups.end() || it->id != groupId)
        return -1;
    return m_rowOfGroup[size_t(std::distance(m_groups.begin(), it))];
}

void TResultGroupModel::GroupCheckState(const TGroup& g, int& selected, int& active) const
{
    // Counted afresh from the engine at each call, so no stored counter can go stale; the price is
    // a pass over the group.
    selected = active = 0;
    for (int i = 0; i < g.count; ++i) {
        PFileItem item = EngineItem(m_order[size_t(g.first + i)]);
        if (!item)
            continue;
        selected += item->fSelected;
        active += !item->fProcessed;
    }
}

QVariant TResultGroupModel::GroupData(int row, int column, int role) const
{
    const TGroup& g = GroupAtRow(row);
    switch (role) {
    case GroupIdRole:
        return g.id;
    case GroupSizeRole:
        return g.totalSize;
    case OriginalIndexRole:
        return -1;
    case Qt::CheckStateRole:
    case CountSelectedRole:
    case CountInGroupRole: {
        // The box belongs to column 0 alone, while the two counts are answered for any column.
        if (role == Qt::CheckStateRole && column != 0)
            return {};
        int selected = 0, active = 0;
        GroupCheckState(g, selected, active);
        if (role == CountSelectedRole)
            return selected;
        if (role == CountInGroupRole)
            return active;
        // All members ticked (an all-processed group counts too: 0 of 0), none, or some.
        return selected == active ? Qt::Checked : selected < 1 ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    case Qt::DisplayRole:
        if (column == kCaptionColumn) {
            PFileItem first = EngineItem(m_order[size_t(g.first)]);
            // A group whose first item carries no mail data gets an empty caption in the mail
            // views.
            const TEmailInfo* mail = first ? first->Emails() : nullptr;
            // The mail views name a group by its subject.
            if (m_columns.value(kCaptionColumn) == rcEmailSubject)
                return mail ? mail->Subject : QString();
            return first ? first->Name : QString();
        }
        if (column == kSizeColumn)
            return FormatFileSize(g.totalSize) + QLatin1Char(' ') +
                   Translate(QStringLiteral("(Group size)"));
        if (column == kCountersColumn) {
            int selected = 0, active = 0;
            GroupCheckState(g, selected, active);
            return QStringLiteral("%1 / %2").arg(selected).arg(active);
        }
        return {};
    default:
        return {};
    }
}

QVariant TResultGroupModel::data(const QModelIndex& index, int role) const
{
    // Also checks row and column against the model's present size, which the unchecked m_columns[]
    // below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (index.internalId() == 0)
        return GroupData(index.row(), index.column(), role);
    return ResultItemData(OriginalIndex(index), m_columns[index.column()], role, m_context);
}

bool TResultGroupModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    // Must precede the test for column 0, which would turn address cells away. The value is not
    // looked at: any click counts as a pick.
    if (index.internalId() != 0 && ResultColumnRadio(m_columns[index.column()]))
        return PickResultAddress(OriginalIndex(index), m_columns[index.column()]);
    if (index.column() != 0)
        return false;
    // This branch emits no dataChanged itself; the views follow when SelectionChanged reaches
    // RefreshChecks.
    if (index.internalId() == 0) {
        // The group's box: all members ticked or none, through the group's own grid procedures.
        const TGroupGridRef grid{this, index.row()};
        if (value.toInt() == Qt::Checked)
            SelectAllGrid(grid, false);
        else
            UnSelectAllGrid(grid);
        return true;
    }
    const int original = OriginalIndex(index);
    if (!SetResultItemChecked(original, value))
        return false;
    // The group's box and counters follow the member.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    const QModelIndex group = index.parent();
    emit dataChanged(group, this->index(group.row(), kCountersColumn),
                     {Qt::CheckStateRole, Qt::DisplayRole});
    // The tick is read back from the engine, so listeners get the state it really holds.
    emit RowCheckChanged(original, FileItemSelected(EngineItem(original)));
    return true;
}

Qt::ItemFlags TResultGroupModel::flags(const QModelIndex& index) const
{
    // Views ask for the flags of the root too.
    if (!index.isValid() || !checkIndex(index))
        return Qt::NoItemFlags;
    if (index.internalId() == 0) {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == 0)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    return ResultItemFlags(OriginalIndex(index), m_columns[index.column()]);
}

QVariant TResultGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ResultHeaderData(m_columns, section, orientation, role);
}

void TResultGroupModel::RefreshGroup(int row)
{
    // Covers the members' check cells only; the callers announce the group row themselves.
    const QModelIndex group = index(row, 0);
    emit dataChanged(index(0, 0, group), index(GroupAtRow(row).count - 1, 0, group), {Qt::CheckStateRole});
}

void TResultGroupModel::RefreshChecks(const QVector<qsizetype>& items)
{
    const int groups = int(m_groups.size());
    if (groups == 0)
        return;
    // The column set may be shorter than a group row's four columns.
    const int lastColumn = std::min(kCountersColumn, columnCount() - 1);
    if (!items.isEmpty()) {
        // Members of one group at a time, as the group's box ticks them.
        std::vector<int> rows;
        for (qsizetype item : items) {
            // An index outside the present list gives an invalid member and is passed over.
            const QModelIndex member = IndexOfOriginal(int(item));
            if (member.isValid())
                rows.push_back(member.parent().row());
        }
        // Each group is announced once: 500 ticked members of one group would otherwise refresh it
        // 500 times.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int row : rows) {
            RefreshGroup(row);
            emit dataChanged(index(row, 0), index(row, lastColumn));
        }
        return;
    }
    // A dataChanged range must lie under one parent, so each group's members need their own
    // signal, while the group rows share one.
    for (int row = 0; row < groups; ++row)
        RefreshGroup(row);
    emit dataChanged(index(0, 0), index(groups - 1, lastColumn));
}

void TResultGroupModel::RefreshItem(int originalIndex)
{
    // An index not in the present layout is ignored.
    const QModelIndex first = IndexOfOriginal(originalIndex);
    if (first.isValid())
        emit dataChanged(first, first.siblingAtColumn(int(m_columns.size()) - 1));
}

int TResultGroupModel::GetSelectedCount() const
{
    int count = 0;
    // Walks the whole list on each call; processed items do not count even when their tick is
    // still set.
    for (int item : m_order) {
        PFileItem p = EngineItem(item);
        count += p && p->fSelected && !p->fProcessed;
    }
    return count;
}

bool TResultGroupModel::CheckSelected() const
{
    // Costs the same full pass, as it does not stop at the first tick.
    return GetSelectedCount() > 0;
}
