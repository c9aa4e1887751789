/*
 * Answers what a result view asks about one item, named by its index in the engine's list: the
 * value for a model role, the flags, and what a click on a box or address does. The item is
 * fetched from the engine on each call and never kept, so an index is good only until the list
 * changes. Formats and colours come from a TResultCellContext that the caller takes beforehand and
 * hands to each ResultItemData call. Signals about changes run through the single
 * TResultListEvents object.
 */
#include "views/results/kvnResultCells.h"

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "platform/FileName.h"
#include "views/results/kvnGridUtils.h"

#include <QApplication>
#include <QIcon>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

TResultListEvents& TResultListEvents::Instance()
{
    // Built at the first call, so a model may connect from its constructor whatever the order of
    // start-up.
    static TResultListEvents events;
    return events;
}

namespace {

// A child of its owner: Qt deletes it with the owner and drops the filter, which ends the calls to
// a refresh that captures the owner.
class TLanguageChangeWatch : public QObject
{
public:
    TLanguageChangeWatch(QObject* owner, std::function<void()> refresh)
        : QObject(owner), m_refresh(std::move(refresh))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application sees the events of other objects too, and widgets get their
        // own LanguageChange; without the first test one switch would refresh many times.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
            m_refresh();
        // False lets the event travel on to its receiver.
        return false;
    }

private:
    std::function<void()> m_refresh;
};

} // namespace

void OnLanguageChange(QObject* owner, std::function<void()> refresh)
{
    if (QCoreApplication::instance())
        new TLanguageChangeWatch(owner, std::move(refresh));
}

TResultCellContext TResultCellContext::Current(bool tableView)
{
    // A snapshot: a later change of settings or palette shows only once the caller takes a new
    // context.
    TResultCellContext c;
    c.dateFormat = GetDateTimeFormatString(true);
    c.font = QApplication::font();
    c.alternateBackground = QApplication::palette().color(QPalette::AlternateBase);
    c.tableView = tableView;
    c.autoRemoveResolved = Settings.AutoRemoveResolved;
    return c;
}

// The first call needs a running application, for the pixmap and the palette.
const QIcon& MasterMarkIcon()
{
    // Drawn once: a small filled disc in the highlight colour, readable in light and dark themes.
    static const QIcon icon = [] {
        constexpr int kSide = 16;
        QPixmap pixmap(kSide, kSide);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QApplication::palette().color(QPalette::Highlight));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(3, 3, kSide - 6, kSide - 6);
        return QIcon(pixmap);
    }();
    return icon;
}

QVariant ResultHeaderData(const QVector<TResultColumn>& columns, int section, Qt::Orientation orientation,
                          int role)
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns.size())
        return {};
    // Looked up at each call, so a changed language or comparison mode needs no stored text
    // renewed, only a repaint of the header.
    return Translate(ResultColumnHeader(columns[section], Settings.ComparisonMode()));
}

QVariant ResultItemData(int index, TResultColumn column, int role, const TResultCellContext& context)
{
    PFileItem item = EngineItem(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // These two columns speak through the check state and the decoration instead.
        if (column == rcCheck || column == rcMasterIcn)
            return {};
        return ResultCellText(item, column, context.dateFormat);
    case Qt::ToolTipRole: {
        if (column == rcCheck || column == rcMasterIcn)
            return {};
        QString text = ResultCellText(item, column, context.dateFormat);
        // A second name of a file in its own group is listed as a duplicate, yet it takes no room
        // of its own: the name and path say so when asked.
        if (column == rcFileName || column == rcPath) {
            const TScanEngine* engine = ScanEngine();
            if (const TFileItem* partner = engine ? LinkPartnerInGroup(engine->Files(), item) : nullptr)
                text += QLatin1Char('\n') +
                        Translate(QStringLiteral("Hard link of %1: the same file under another name, deleting it "
                                                 "frees no space."))
                            .arg(kvn::platform::displayFileName(partner->FullPath()));
        }
        return text;
    }
    case Qt::CheckStateRole:
        if (column == rcCheck)
            return item->fSelected ? Qt::Checked : Qt::Unchecked;
        // A contact's address cell shows whether the scanner has that address marked.
        if (ResultColumnRadio(column) && !ResultCellText(item, column, {}).isEmpty())
            return PluginGetEmailChecked(item, column - rcContactAddress1) ? Qt::Checked : Qt::Unchecked;
        // An invalid value means no box at all, where Unchecked would draw an empty one.
        return {};
    case Qt::DecorationRole:
        if (column == rcMasterIcn && item->Master)
            return MasterMarkIcon();
        return {};
    case OriginalIndexRole:
        return index;
    case GroupIdRole:
        return item->DupGroup;
    case Qt::FontRole:
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
        const TResultRowStyle style =
            ResultRowStyle(item->fProcessed, EngineCheckRow(index), context.tableView,
                           context.autoRemoveResolved, context.alternateBackground);
        // The group grids draw their size column bold.
        const bool bold = role == Qt::FontRole && !context.tableView && ResultColumnBold(column);
        if (!bold)
            return ResultRowRole(role, style, context.font);
        // This path bypasses ResultRowRole, so the strike-out must be carried over here or the
        // bold cell of a struck-out row would lose its line.
        QFont font = context.font;
        font.setBold(true);
        font.setStrikeOut(style.strikeOut);
        return font;
    }
    default:
        return {};
    }
}

Qt::ItemFlags ResultItemFlags(int index, TResultColumn column)
{
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (column == rcCheck || ResultColumnRadio(column)) {
        // Only the box and address cells are disabled; the other cells of a processed row stay
        // enabled and can still be selected.
        flags |= Qt::ItemIsUserCheckable;
        // A processed item's box is disabled: it cannot be ticked again.
        if (EngineCheckProcessed(index))
            flags &= ~Qt::ItemIsEnabled;
    }
    return flags;
}

bool SetResultItemChecked(int index, const QVariant& value)
{
    // False means nothing was touched: the item is missing or processed.
    PFileItem item = EngineItem(index);
    if (!item || item->fProcessed)
        return false;
    // The flag says "this tick came from the user" for the length of the tick only.
    SetMainUserCheck(true);
    // Any value but Checked unticks, an invalid one included, as its toInt() is 0.
    FileItemSetSelected(item, value.toInt() == Qt::Checked);
    SetMainUserCheck(false);
    return true;
}

bool PickResultAddress(int index, TResultColumn column)
{
    PFileItem item = EngineItem(index);
    if (!item || item->fProcessed || !ResultColumnRadio(column))
        return false;
    // Slots count from 1 here, while the check state above passes the offset from 0: the first
    // address column gives slot 1 here and 0 there.
    emit TResultListEvents::Instance().AddressPicked(index, column - rcContactAddress1 + 1);
    return true;
}
