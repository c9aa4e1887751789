#pragma once

#include "views/results/kvnResultCells.h"

#include <QAbstractItemModel>
#include <QVector>
#include <vector>

// The order of the groups in the group view.
enum TSortGroup
{
    sGrGroupAsc,
    sGrGroupDesc,
    sGrSizeAsc,
    sGrSizeDesc
};

// The group view of the result: one top-level row per duplicate group (its caption, total size
// and counters, a tri-state check for the whole group) with the group's items as child rows.
// Items are grouped by DupGroup in the order of the engine's list, so a column sort of the list
// orders the members within each group. The model keeps an index of positions (two integers per
// item), never a copy of the items, and rebuilds it on every change of the list.
class TResultGroupModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TResultGroupModel(QObject* parent = nullptr);

    // As the table's: columns for the mode and the music tag columns asked for; resets the model.
    void CheckColumns(quint8 musicRequested);
    const QVector<TResultColumn>& Columns() const { return m_columns; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Rebuild();
    // The check cells of every group, or only of the groups of `items`.
    void RefreshChecks(const QVector<qsizetype>& items = {});
    void RefreshItem(int originalIndex);
    void SortByGroup(bool ascending);
    void SortBySize(bool ascending);
    TSortGroup SortGroup() const { return m_sortGroup; }

    // The item map: how many items the view shows, and where an item of the list is shown.
    int CountOrigItem() const { return int(m_order.size()); }
    // The index of the item's row; invalid for an index the view does not show.
    QModelIndex IndexOfOriginal(int originalIndex, int column = 0) const;
    // The item's index in the engine's list; -1 for a group row or an invalid index.
    int OriginalIndex(const QModelIndex& index) const;
    // The list indexes of the members of the group at top-level row `groupRow`.
    QVector<qsizetype> GroupItems(int groupRow) const;
    int GroupRowOfId(quint32 groupId) const;
    // Items shown that are valid, ticked and not processed.
    int GetSelectedCount() const;
    // True when some shown item is ticked and not processed.
    bool CheckSelected() const;

signals:
    void RowCheckChanged(int originalIndex, bool checked);

private:
    struct TGroup
    {
        quint32 id;
        int first; // into m_order
        int count;
        qint64 totalSize;
    };
    const TGroup& GroupAtRow(int row) const { return m_groups[m_groupRows[row]]; }
    void OrderGroups();
    void GroupCheckState(const TGroup& g, int& selected, int& active) const;
    QVariant GroupData(int row, int column, int role) const;
    void RefreshGroup(int row);

    QVector<TResultColumn> m_columns;
    quint8 m_musicRequested = 0;
    TResultCellContext m_context;
    std::vector<int> m_order;      // list indexes, grouped
    std::vector<int> m_posOfItem;  // list index -> position in m_order
    std::vector<TGroup> m_groups;  // by ascending id
    std::vector<int> m_groupRows;  // top-level row -> m_groups index
    std::vector<int> m_rowOfGroup; // m_groups index -> top-level row
    TSortGroup m_sortGroup = sGrGroupAsc;
};
