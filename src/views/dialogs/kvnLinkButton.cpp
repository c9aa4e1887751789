/*
 * Shows a push button as link text and, if FHoverUnderline is set, underlines it from the
 * pointer's entry until it leaves; both handlers still pass the event to QPushButton.
 */
#include "views/dialogs/kvnLinkButton.h"

#include <QEnterEvent>

TLinkButton::TLinkButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The blue of the program's link labels (0xFF0087FF).
    setStyleSheet(
        QStringLiteral("QPushButton { color: #0087ff; border: none; text-align: left; padding: 0; }"));
}

void TLinkButton::enterEvent(QEnterEvent* event)
{
    if (FHoverUnderline)
        SetUnderline(true);
    QPushButton::enterEvent(event);
}

void TLinkButton::leaveEvent(QEvent* event)
{
    if (FHoverUnderline)
        SetUnderline(false);
    QPushButton::leaveEvent(event);
}

void TLinkButton::SetUnderline(bool on)
{
    // Works on a copy of the current font, so family and size stay.
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}
