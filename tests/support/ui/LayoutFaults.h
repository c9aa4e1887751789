/*
 * Measures the widgets of a window and returns its layout faults as text, an empty list meaning
 * none were found. LayoutFaults walks the visible descendants of a root widget and asks
 * CaptionRoom for the width each caption has and needs; it then checks label heights, and last the
 * position of each control against its parent and siblings. Everything is read from the current
 * geometry, so the window must be laid out before the call.
 */
#pragma once

#include <functional>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>

// What a person would see wrong in a laid-out window: a caption wider or taller than the room
// its control gives it, two controls of one parent lying over each other, a control reaching out
// of its parent. Each fault is one line naming the control and the numbers.
namespace kvntest {

// The caption as a button paints it, without mnemonic marks. The doubled ampersands are set aside
// first, or the removal would take them too: "Save && &Quit" becomes "Save & Quit".
inline QString ShownText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    shown.remove(QLatin1Char('&'));
    shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return shown;
}

// Lines are measured one by one, because a caption with line breaks needs only the width of its
// longest line.
inline int WidestLine(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest;
}

// Only these kinds take part in the overlap and parent checks; panels, group boxes and other
// containers are left out, as they may rightly lie behind controls.
inline bool IsControl(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// Content that scrolls may rightly be larger than its visible part. The walk stops before root, so
// a root that is itself a scroll area does not exempt its children.
inline bool InsideScrollArea(const QWidget* w, const QWidget* root)
{
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    return false;
}

// The room a control's caption has and the room it needs, or {0, 0} when it has no plain caption.
inline std::pair<int, int> CaptionRoom(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        QString text = label->text();
        if (text.isEmpty() || label->wordWrap() || !label->pixmap().isNull() ||
            (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text)))
            return {0, 0};
        // The margin counts on both sides and a negative indent as none: a contents width of 100
        // with margin 2 and indent 4 leaves 100 - 4 - 4 = 92.
        const int room = label->contentsRect().width() - 2 * label->margin() - qMax(0, label->indent());
        return {room, WidestLine(label->fontMetrics(), text.replace(QLatin1String("\r\n"), "\n"))};
    }
    if (const auto* check = qobject_cast<const QCheckBox*>(w)) {
        if (check->text().isEmpty())
            return {0, 0};
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        // The style is asked for the part beside the tick box, so the room already leaves out the
        // indicator and its spacing.
        const QRect contents = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        return {contents.width(), WidestLine(check->fontMetrics(), ShownText(check->text()))};
    }
    if (const auto* push = qobject_cast<const QPushButton*>(w)) {
        if (push->text().isEmpty())
            return {0, 0};
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        // The flat and menu flags are set by hand before the style is asked, since it may size the
        // contents by them.
        option.features = push->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
        if (push->menu())
            option.features |= QStyleOptionButton::HasMenu;
        int room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
        if (push->menu())
            room -= push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
        int needed = WidestLine(push->fontMetrics(), ShownText(push->text()));
        // The icon shares the row with the text: a 60 px caption with a 16 px icon needs 60 + 16 +
        // 4 = 80.
        if (!push->icon().isNull())
            needed += push->iconSize().width() + 4;
        return {room, needed};
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(w)) {
        // No text counts as shown for an icon-only button, nor for one that has an icon and leaves
        // the choice to the style.
        if (tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
            (!tool->icon().isNull() && tool->toolButtonStyle() == Qt::ToolButtonFollowStyle))
            return {0, 0};
        int needed = WidestLine(tool->fontMetrics(), ShownText(tool->text()));
        // Only an icon beside the text takes width from it; one above the text does not.
        if (!tool->icon().isNull() && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            needed += tool->iconSize().width() + 2;
        // The frame of a tool button takes three pixels on either side.
        return {tool->width() - 6, needed};
    }
    // Other widgets, such as line edits and combo boxes, get {0, 0}, which can never raise a
    // caption fault.
    return {0, 0};
}

inline QString Describe(const QWidget* w)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), text, w->objectName());
}

inline QStringList LayoutFaults(QWidget* root)
{
    QStringList faults;
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    for (QWidget* w : all) {
        // isVisibleTo asks whether w would show if root did, so root need not be on screen. Child
        // windows are skipped because their geometry is not relative to the parent.
        if (!w->isVisibleTo(root) || w->isWindow())
            continue;
        const auto [room, needed] = CaptionRoom(w);
        if (needed > room)
            faults << QStringLiteral("%1: the caption needs %2 px, it has %3")
                          .arg(Describe(w))
                          .arg(needed)
                          .arg(room);
        // A label that wraps its caption needs the height its lines take at the width it has.
        if (const auto* label = qobject_cast<const QLabel*>(w);
            label && label->wordWrap() && !label->text().isEmpty() && label->pixmap().isNull()) {
            const int height = label->heightForWidth(label->width());
            if (height > label->height())
                faults << QStringLiteral("%1: %2 px high as wrapped at %3 px, %4 px shown")
                              .arg(Describe(w))
                              .arg(height)
                              .arg(label->width())
                              .arg(label->height());
        }
        // Here needed is above 0 only for unwrapped plain text, so a label is not measured by both
        // height checks. Three lines in a 16 px font need 48 px.
        if (const auto* label = qobject_cast<const QLabel*>(w); label && needed > 0) {
            const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
            const int height = lines * label->fontMetrics().height();
            if (height > label->contentsRect().height())
                faults << QStringLiteral("%1: %2 px high, %3 px shown")
                              .arg(Describe(w))
                              .arg(height)
                              .arg(label->contentsRect().height());
        }
        // Captions inside a scroll area have been checked by now; only the position checks are
        // skipped for them.
        if (!IsControl(w) || InsideScrollArea(w, root))
            continue;
        const QWidget* parent = w->parentWidget();
        // geometry() is in the parent's coordinates, so it is compared with rect(), which starts
        // at 0,0.
        if (parent && !parent->rect().contains(w->geometry()))
            faults
                << QStringLiteral("%1: reaches out of its parent %2").arg(Describe(w), parent->objectName());
        for (QWidget* other : all) {
            // Only siblings share coordinates and can be compared. The pointer order lets through
            // one of the two orders of a pair, so an overlap is reported once.
            if (other == w || other->parentWidget() != parent || !IsControl(other) ||
                !other->isVisibleTo(root) || other->isWindow() || std::less<QWidget*>()(other, w))
                continue;
            if (w->geometry().intersects(other->geometry()))
                faults << QStringLiteral("%1 lies over %2").arg(Describe(w), Describe(other));
        }
    }
    return faults;
}

} // namespace kvntest
