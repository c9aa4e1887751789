/*
 * Gives the result views their common row look, check column, header sorting and a stack of
 * labels. ResultRowStyle first turns a row's flags into one style, and ResultRowRole then hands
 * that style out role by role. Header clicks go through THeaderClickController, which keeps the
 * column and direction and passes them to the SortGridProc callback; until that callback is set, a
 * click can change the indicator but sorts nothing.
 */
#include "views/results/kvnGridUtils.h"

#include "core/kvnSettings.h"
#include "engine/plugins/kvnPluginRegistry.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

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
    // Qt keeps override cursors on a stack, so a copy would restore twice for one set and remove a
    // cursor that someone else had put there.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

TResultRowStyle ResultRowStyle(bool processed, bool shaded, bool tableView, bool autoRemoveResolved,
                               const QColor& alternateBackground)
{
    TResultRowStyle s;
    s.text = QColor::fromRgba(processed ? kProcessedText : tableView ? kTableText : kGroupText);
    s.strikeOut = processed && !autoRemoveResolved;
    // The pink background wins over the shading. A struck-out row can still be shaded, and a row
    // that meets neither case keeps the invalid colour, which stands for the view's own
    // background.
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
        // An invalid colour wrapped in a QVariant would still be a valid value, so an empty one is
        // returned to leave the background to the view.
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
    // Only a full tick counts: a partly checked box gives 1, not the 2 of Qt::Checked, and a cell
    // without a check state gives 0.
    return model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void SetGridRowChecked(QAbstractItemModel* model, int row, bool checked)
{
    if (!model || row < 0 || row >= model->rowCount())
        return;
    model->setData(model->index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// The header is also the parent, so the controller is destroyed along with the header it points
// to.
THeaderClickController::THeaderClickController(QHeaderView* header) : QObject(header), fHeader(header)
{
    fHeader->setSectionsClickable(true);
    fHeader->setSortIndicatorShown(false);
    connect(fHeader, &QHeaderView::sectionClicked, this, &THeaderClickController::HeaderClicked);
    // Without this policy the header would not emit customContextMenuRequested, and the menu would
    // never open.
    fHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fHeader, &QHeaderView::customContextMenuRequested, this,
            &THeaderClickController::ContextMenuRequested);
}

void THeaderClickController::ContextMenuRequested(const QPoint& pos)
{
    if (!fPopupMenu)
        return;
    IScannerPluginRef plugin = GetCurrentScannerPlugin();
    if (Settings.ComparisonMode() == 3 || (plugin && plugin->SupportsMusicTags()))
        fPopupMenu->popup(fHeader->mapToGlobal(pos));
}

// Sets the state only and does not call SortGridProc, so no row moves here. In the table view the
// next click on column 4 therefore turns to descending.
void THeaderClickController::ResetSorting()
{
    constexpr int kGroupColumn = 4;
    if (fHeader->count() <= kGroupColumn)
        return;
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
    if (index <= 0)
        return;
    if (Settings.UseTableView) {
        fIndicator = true;
        // Must be worked out before fHeaderItem takes the new index. Clicks on columns 5, 5, 5 and
        // 3, starting from no sorted column, give ascending, descending, ascending and ascending.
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
    // Until the indicator has been made, the request is descending whatever fAscending holds:
    // after ResetSorting outside the table view, a click on column 2 asks for column 4,
    // descending.
    SortGridProc(fHeaderItem, fIndicator && fAscending);
}

namespace {

// The designed look of the memo: labels 4 pixels from the left, the first 3 from the top, each
// overlapping the one above by 3 pixels; text size 11.
constexpr int kMemoLeft = 4;
constexpr int kMemoTop = 3;
constexpr int kMemoOverlap = 3;
constexpr int kMemoFontSize = 11;

} // namespace

TLabelMemo::TLabelMemo(QWidget* parent) : QScrollArea(parent), fContent(new QWidget)
{
    setWidget(fContent);
    // Add and Clear size the content by hand, and the scroll range follows from that size.
    setWidgetResizable(false);
    fFont.setPixelSize(kMemoFontSize);
}

QLabel* TLabelMemo::Add(const QString& text)
{
    auto* label = new QLabel(text, fContent);
    label->setFont(fFont);
    label->setWordWrap(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->adjustSize();
    // With labels 16 pixels high the tops lie at 3, 16 and 29.
    const int y = kMemoTop + int(fLabels.size()) * (label->height() - kMemoOverlap);
    label->move(kMemoLeft, y);
    // A child added to a parent that is already visible stays hidden until it is shown.
    label->show();
    fLabels.append(label);
    fContent->resize(std::max(fContent->width(), kMemoLeft + label->width()), y + label->height());
    return label;
}

void TLabelMemo::AddStrings(const QStringList& strings)
{
    for (const QString& s : strings)
        Add(s);
}

void TLabelMemo::Clear()
{
    // The pointers that Add returned are invalid from here on; the font is kept for later labels.
    qDeleteAll(fLabels);
    fLabels.clear();
    fContent->resize(0, 0);
}

void WithoutSortMark(QHeaderView* header, const std::function<void()>& layOut)
{
    // A visible mark can widen a section's size hint. The earlier state is put back afterwards, so
    // a header that had no mark does not gain one.
    const bool sortMark = header->isSortIndicatorShown();
    header->setSortIndicatorShown(false);
    layOut();
    header->setSortIndicatorShown(sortMark);
}
