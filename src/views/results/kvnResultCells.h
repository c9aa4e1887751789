#pragma once

#include "engine/results/kvnScanEngineViews.h"

#include <functional>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QVariant>
#include <QVector>

// What the two result views share: the events that keep every result model in step with the
// engine's list, and the value of an item's cell for a model role.

// Every change of the engine's list made through the view procedures is announced here, so that
// both views follow it, whichever view the command came from.
class TResultListEvents : public QObject
{
    Q_OBJECT
public:
    static TResultListEvents& Instance();

signals:
    // Order or membership changed: every model resets and no earlier index stays in use.
    void ListChanged();
    // Ticks changed: the check cells are read again. With items given, only theirs changed.
    void SelectionChanged(const QVector<qsizetype>& items = {});
    // One item's contents changed (index into the engine's list).
    void ItemChanged(int index);
    // The user picked the address in slot 1..3 of a contact: what that means is the main window's
    // (it marks the address in the scanner and refreshes the item).
    void AddressPicked(int index, int slot);
};

// Custom roles of the result models.
enum TResultRole
{
    OriginalIndexRole = Qt::UserRole + 1, // the item's index in the engine's list; -1 for a group row
    GroupIdRole,                          // DupGroup
    GroupSizeRole,                        // sum of the group's sizes, bytes
    CountSelectedRole,                    // group row: members ticked
    CountInGroupRole,                     // group row: members not processed
};

struct TResultCellContext
{
    QString dateFormat; // GetDateTimeFormatString(true), read once per reset
    QFont font;         // the view's font, for the struck-out and bold variants
    QColor alternateBackground;
    bool tableView = true;
    bool autoRemoveResolved = false;
    static TResultCellContext Current(bool tableView);
};

// Calls `refresh` after each switch of the program's language (the application's LanguageChange),
// for as long as `owner` lives: dates and numbers of the cells take the new language's form.
void OnLanguageChange(QObject* owner, std::function<void()> refresh);

// The value of one cell of the item at `index` of the engine's list, or an invalid value.
QVariant ResultItemData(int index, TResultColumn column, int role, const TResultCellContext& context);
Qt::ItemFlags ResultItemFlags(int index, TResultColumn column);
// Ticks or unticks the item from the check column; true when the value was a check state.
bool SetResultItemChecked(int index, const QVariant& value);
// A click on a contact's address cell: announces the pick unless the item is processed.
bool PickResultAddress(int index, TResultColumn column);
// The translated header of a column of `columns`, for the horizontal display role only.
QVariant ResultHeaderData(const QVector<TResultColumn>& columns, int section, Qt::Orientation orientation,
                          int role);
// The master mark shown in the master column.
const QIcon& MasterMarkIcon();
