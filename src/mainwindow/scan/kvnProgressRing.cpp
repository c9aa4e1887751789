#include "mainwindow/scan/kvnProgressRing.h"

#include "core/ui/kvnWidgetUtils.h"

#include <algorithm>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

namespace {

// Colours of the ring artwork: the empty track and the arc of the work done.
const QColor kTrackColour(0xE6, 0xE6, 0xE6);
const QColor kArcColour(0x00, 0x9B, 0xFD);
// Width of the ring in design pixels.
constexpr qreal kRingWidth = 18;

} // namespace

TProgressRing::TProgressRing(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imgProgressBar"));
    setMinimumSize(kDesignSize / 2, kDesignSize / 2);
}

void TProgressRing::SetOverlay(QWidget* status, QWidget* dots, QWidget* stop)
{
    m_status = status;
    m_dots = dots;
    m_stop = stop;
    PlaceOverlay();
}

void TProgressRing::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceOverlay();
}

bool TProgressRing::event(QEvent* event)
{
    // A caption whose text changed asks its parent for room: its font is fitted again.
    if (event->type() == QEvent::LayoutRequest)
        PlaceOverlay();
    return QWidget::event(event);
}

void TProgressRing::PlaceOverlay()
{
    const TAreas areas = ChildAreas(size());
    if (m_status)
        m_status->setGeometry(areas.status);
    if (m_dots)
        m_dots->setGeometry(areas.dots);
    if (m_stop)
        m_stop->setGeometry(areas.stop);
    FitCaptionFont(m_status);
    FitCaptionFont(m_stop);
}

void TProgressRing::SetPercent(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == m_percent)
        return;
    m_percent = percent;
    update();
}

TProgressRing::TAreas TProgressRing::ChildAreas(QSize size)
{
    const int side = std::min(size.width(), size.height());
    const qreal s = qreal(side) / kDesignSize;
    const int cx = size.width() / 2;
    const int cy = size.height() / 2;
    auto area = [&](qreal w, qreal h, qreal top) {
        const int width = qRound(w * s);
        const int height = qRound(h * s);
        return QRect(cx - width / 2, cy + qRound(top * s), width, height);
    };
    // The phase text sits just above the centre, the dots under it, the link low in the ring; each
    // as wide as the inside of the ring allows at its height.
    return {area(240, 40, -40), area(55, 18, 6), area(196, 36, 44)};
}

void TProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const qreal s = qreal(side) / kDesignSize;
    const qreal pen = kRingWidth * s;
    const QRectF ring((width() - side) / 2.0 + pen / 2, (height() - side) / 2.0 + pen / 2, side - pen,
                      side - pen);
    painter.setPen(QPen(kTrackColour, pen, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    if (m_percent <= 0)
        return;
    painter.setPen(QPen(kArcColour, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: start at
    // twelve and run clockwise.
    painter.drawArc(ring, 90 * 16, -m_percent * 360 * 16 / 100);
}
