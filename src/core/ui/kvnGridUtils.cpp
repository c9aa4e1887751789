/*
 * Decides how result rows look, reads and writes a row's check box, and turns header clicks into
 * sorts. ResultRowStyle picks the colours and the strike-out from the row's state, and
 * ResultRowRole hands them out by item role. THeaderClickController remembers the chosen column
 * and direction and leaves the sorting itself to SortGridProc.
 */
#include "core/ui/kvnGridUtils.h"

#include "core/kvnSettings.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFont>
#include <QHeaderView>

namespace {

// Colours of the result rows, as the program's artwork has them.
constexpr QRgb kProcessedText = 0xFFFF0000;
constexpr QRgb kTableText = 0xFF5A5959;
constexpr QRgb kGroupText = 0xFF000000;
constexpr QRgb kResolvedBackground = 0xFFF4B0B0;

// Shows the wait cursor for the life of the object, also when the sort throws.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // Override cursors form a stack, so a copy would restore once more than was set.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

TResultRowStyle ResultRowStyle(bool processed, bool shaded, bool tableView, bool autoRemoveResolved,
                               const QColor& alternateBackground)
{
    TResultRowStyle s;
    s.text = QColor::fromRgba(processed ? kProcessedText : tableView ? kTableText : kGroupText);
    // A processed row is marked by strike-out or by the resolved background, not both. With
    // autoRemoveResolved that background also wins over shading; without it a shaded row keeps the
    // alternate background under the struck text.
    s.strikeOut = processed && !autoRemoveResolved;
    if (processed && autoRemoveResolved)
        s.background = QColor::fromRgba(kResolvedBackground);
    else if (shaded)
        s.background = alternateBackground;
    return s;
}

QVariant ResultRowRole(int role, const TResultRowStyle& style, const QFont& font)
{
    switch (role) {
    case Qt::ForegroundRole:
        return style.text;
    case Qt::BackgroundRole:
        // An empty QVariant lets the view use its own background; one holding an invalid colour
        // would count as an answer.
        return style.background.isValid() ? QVariant(style.background) : QVariant();
    case Qt::FontRole:
        if (style.strikeOut) {
            QFont f = font;
            f.setStrikeOut(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

bool IsGridRowChecked(const QAbstractItemModel* model, int row)
{
    if (!model || row < 0 || row >= model->rowCount())
        return false;
    // The check box lives in column 0. Only Checked counts: a partial state or missing data reads
    // as unchecked.
    return model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void SetGridRowChecked(QAbstractItemModel* model, int row, bool checked)
{
    if (!model || row < 0 || row >= model->rowCount())
        return;
    model->setData(model->index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

THeaderClickController::THeaderClickController(QHeaderView* header) : QObject(header), fHeader(header)
{
    fHeader->setSectionsClickable(true);
    fHeader->setSortIndicatorShown(false);
    connect(fHeader, &QHeaderView::sectionClicked, this, &THeaderClickController::HeaderClicked);
}

void THeaderClickController::ResetSorting()
{
    constexpr int kGroupColumn = 4;
    if (fHeader->count() <= kGroupColumn)
        return;
    // Only the state is set here; no sort runs. In the table view the next click on this column
    // therefore turns it to descending.
    fHeaderItem = kGroupColumn;
    fAscending = true;
    if (Settings.UseTableView) {
        fIndicator = true;
        fHeader->setSortIndicatorShown(true);
        fHeader->setSortIndicator(fHeaderItem, Qt::AscendingOrder);
    }
}

void THeaderClickController::ForceHeaderClick(int index)
{
    if (index >= 0 && index < fHeader->count())
        HeaderClicked(index);
}

void THeaderClickController::HeaderClicked(int index)
{
    // Column 0, which holds the check boxes, does not sort.
    if (index <= 0)
        return;
    if (Settings.UseTableView) {
        fIndicator = true;
        // Must run before fHeaderItem changes, as it compares with the previous column. Clicking
        // 3, 3, 5 after another column gives ascending, descending, ascending.
        fAscending = index != fHeaderItem || !fAscending;
        fHeaderItem = index;
        fHeader->setSortIndicatorShown(true);
        fHeader->setSortIndicator(fHeaderItem, fAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // Outside the table view a click sorts by the column already chosen; before any choice there
    // is no column to sort by.
    if (fHeaderItem < 0 || !SortGridProc)
        return;
    TWaitCursor wait;
    // While fIndicator is false the direction passed is false, even if fAscending is true.
    SortGridProc(fHeaderItem, fIndicator && fAscending);
}
