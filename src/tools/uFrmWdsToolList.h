#pragma once

#include "core/uWdsWrap.h"

#include <QTreeWidget>
#include <QVector>

// One module version of the cleanup window and whether the user ticked it for removal.
struct TDriver
{
    TDriverInfo Info;
    bool Check = false;
};

// The cleanup window's list: module versions grouped by the sort column under headers that fold,
// each row with a box to tick when removing is possible. The list owns the versions; rows only
// point into it, so sorting and regrouping never lose a tick.
class TDriverListView : public QTreeWidget
{
    Q_OBJECT
public:
    // The columns, left to right as first shown.
    enum TColumn
    {
        cInf,
        cClass,
        cProvider,
        cVersion,
        cState,
        cDate,
        cSize,
        cColumnCount
    };

    explicit TDriverListView(QWidget* parent = nullptr);

    // Replaces the versions (none ticked) and shows them grouped by the current sort column.
    void SetDrivers(const TDriverInfoArray& infos);
    const QVector<TDriver>& Drivers() const { return FDriverList; }
    // The ticked versions in list order.
    QVector<TDriver> CheckedDrivers() const;

    // Sorting by the column already sorted by turns the direction round; another column sorts
    // ascending. Rows are regrouped.
    void SetSort(TColumn column);
    TColumn Sort() const { return FSort; }
    bool Reverse() const { return FReverse; }

    // Without removal rights the rows carry no box and nothing can be ticked.
    void SetCheckable(bool checkable);
    bool Checkable() const { return FCheckable; }

    // Ticks every version of a module but its newest; other ticks stay as they are. A version
    // that is the newest one installed for some kernel is never ticked: removing it would leave
    // that kernel without the module while an older or merely built version stays.
    void SelectOld();
    void SelectAll();
    void UnselectAll();
    void ReverseSelection();

    // The group a version falls into when the list is sorted by a column.
    static QString GroupText(const TDriverInfo& info, TColumn column);
    // Orders two versions by a column, ascending.
    static int CompareDrivers(const TDriverInfo& a, const TDriverInfo& b, TColumn column);
    // The group header that holds a version's row, or null.
    QTreeWidgetItem* GroupOf(const QString& oemInf) const;

signals:
    void SelectionChanged();

protected:
    // The column titles and group texts follow a switch of the language.
    void changeEvent(QEvent* event) override;

private:
    void SetColumnTitles();
    void Rebuild();
    void FillDriverItem(QTreeWidgetItem* row, const TDriver& driver) const;
    void RefreshDriverItems();
    void RowChanged(QTreeWidgetItem* row, int column);

    QVector<TDriver> FDriverList;
    TColumn FSort = cClass;
    bool FReverse = false;
    bool FCheckable = true;
    bool FFilling = false;
};
