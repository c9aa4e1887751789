#pragma once

#include <functional>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QScrollArea>
#include <QVariant>

class QAbstractItemModel;
class QHeaderView;
class QLabel;
class QMenu;

// Helpers that adapt Qt's item views to the result views and dialogs: the header controller
// (sort indicator and sorting by a header click), the check column, and the look of result rows.

// How a result row is drawn. Processed items draw red, struck out unless resolved items are
// removed automatically, in which case the row turns pink instead; rows the caller shades get
// the alternate background.
struct TResultRowStyle
{
    QColor text;
    bool strikeOut = false;
    QColor background; // invalid: the view's own background
};
TResultRowStyle ResultRowStyle(bool processed, bool shaded, bool tableView, bool autoRemoveResolved,
                               const QColor& alternateBackground);
// The value of a model role for a result cell with that style; an invalid value for other roles.
// `font` is the view's font, to which a struck-out row adds the strike-out.
QVariant ResultRowRole(int role, const TResultRowStyle& style, const QFont& font);

// Column 0 of a result model is its check column.
bool IsGridRowChecked(const QAbstractItemModel* model, int row);
void SetGridRowChecked(QAbstractItemModel* model, int row, bool checked);

// Runs `layOut` with the header's sort mark hidden: a view made afresh measures its captions
// before any sort, and one laid out again for a new language measures them the same way.
void WithoutSortMark(QHeaderView* header, const std::function<void()>& layOut);

// Sorting by a header click. The header shows its indicator only in the table view (the
// UseTableView setting); the group grids keep their sort column without one. Column 0, the check
// column, never sorts.
class THeaderClickController : public QObject
{
    Q_OBJECT
public:
    explicit THeaderClickController(QHeaderView* header);

    // Column and ascending flag of a sort request; called with the wait cursor shown.
    std::function<void(int column, bool ascending)> SortGridProc;
    // The header's context menu (the music tag columns to show). It opens only while music tags
    // are in use: in mode 3, or with a plug-in that reads tags. Owned by the caller.
    QMenu* fPopupMenu = nullptr;

    // The indicator back to column 4 (the group column of the file modes), ascending.
    void ResetSorting();
    // Acts as a click on the header of column `index`; nothing for a column that does not exist.
    void ForceHeaderClick(int index);

    int SortColumn() const { return fHeaderItem; }
    bool Ascending() const { return fAscending; }
    bool HasIndicator() const { return fIndicator; }

private:
    void HeaderClicked(int index);
    void ContextMenuRequested(const QPoint& pos);

    QHeaderView* fHeader;
    int fHeaderItem = -1;    // the sorted column; -1 before the first sort
    bool fAscending = false; // the indicator's shape
    bool fIndicator = false; // made on the first click in the table view
};

// A stack of one-line labels in a scroll area, each 3 pixels higher than the one before would
// stand, so that their texts sit close together.
class TLabelMemo : public QScrollArea
{
    Q_OBJECT
public:
    explicit TLabelMemo(QWidget* parent = nullptr);

    QLabel* Add(const QString& text);
    void AddStrings(const QStringList& strings);
    void Clear();
    // Used for the labels added later.
    void SetFont(const QFont& font) { fFont = font; }
    const QList<QLabel*>& Labels() const { return fLabels; }

private:
    QWidget* fContent;
    QList<QLabel*> fLabels;
    QFont fFont;
};
