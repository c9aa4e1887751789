#pragma once

#include "engine/results/kvnScanEngineViews.h"

#include <QTreeView>

class TResultGroupModel;
class THeaderClickController;

// The group view of the result: one collapsible entry per duplicate group with the group's size,
// counters and a box that ticks the whole group; the members below it. Only the rows in sight
// are ever read from the engine, so a group costs nothing until it is shown.
class TkvnCombinedView : public QTreeView
{
    Q_OBJECT
public:
    explicit TkvnCombinedView(QWidget* parent = nullptr);

    TResultGroupModel* ResultModel() const { return m_model; }
    THeaderClickController* HeaderClickController() const { return m_header; }

    int CountOrigItem() const;
    int GetSelectedCount() const;
    bool CheckSelected() const;
    // Rows of all groups together.
    int RowCount() const;
    int ColumnCount() const;
    QString ColumnHeader(int index) const;
    void SortByGroup(bool ascending);
    void SortBySize(bool ascending);
    // The result-list index of the item last selected, -1 for none (the main window keeps it).
    int LastSelectedItem() const { return m_lastSelectedItem; }
    void ApplyColumnWidths();
    // Keeps the current member of the group when it is valid and not processed; else the group's
    // first such member becomes current. Nothing changes when the group has none.
    void SelectFirstValidItem(int groupRow);

signals:
    // A group entry (not a member) became the current row.
    void SelectItem(int groupRow);
    // A group entry was clicked. Expanding a group counts as a click on it, raised first.
    void ItemClick(int groupRow);
    void GroupExpanded(int groupRow);

protected:
    // Another language writes captions and dates at other widths: the columns are laid out
    // again as for a window made in that language.
    void changeEvent(QEvent* event) override;

private:
    void CurrentChanged(const QModelIndex& current);
    void SelectEngineSelectedItem();
    void FitDateColumns();

    TResultGroupModel* m_model;
    THeaderClickController* m_header;
    QVector<TResultColumn> m_widthsFor; // the column set the widths were last applied to
    bool m_datesFitted = false;         // the date columns of that set were widened to their text
    QVector<quint32> m_expandedGroups;  // kept across a reset of the model, by group number
    int m_lastSelectedItem = -1;
};
