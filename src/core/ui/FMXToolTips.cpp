#include "core/ui/FMXToolTips.h"

#include "core/ui/FMXBalloonHint.h"
#include "core/ui/kvnGuiThread.h"

#include <algorithm>
#include <cmath>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace {

// The window's look: a pale yellow field with a grey frame, one line of text.
const QColor kFillColour(0xFE, 0xFF, 0xCC);
const QColor kFrameColour(0x88, 0x88, 0x88);
const int kHeight = 20;
const int kTextPadding = 5; // added to the text's width so the frame does not touch the last letter

// The pointer is looked at every 100 ms; the hint shows from the third tick over the control (the
// pointer has rested there a moment) and gives up after the 101st, about ten seconds.
const int kTickMs = 100;
const quint32 kTicksBeforeShowing = 2;
const quint32 kTicksBeforeGivingUp = 100;
// Offset of the hint from the pointer, so that the pointer does not cover its text.
const QPoint kPointerOffset(10, 10);

QPointer<TfmToolTip> g_toolTip;

} // namespace

TfmToolTip::TfmToolTip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    lToolTip = new QLabel(this);
    lToolTip->setWordWrap(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(lToolTip);
    Timer.setInterval(kTickMs);
    connect(&Timer, &QTimer::timeout, this, &TfmToolTip::TimerTimer);
}

void TfmToolTip::Start(QWidget* control, const QString& text)
{
    Timer.stop();
    hide();
    lToolTip->setText(QLatin1Char(' ') + text);
    const QPoint mouse = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(mouse);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The part of the screen windows may use: no hint under a panel or past the edge.
    FScreenSize = screen ? screen->availableGeometry() : QRect();
    const int width =
        qRound(QFontMetricsF(lToolTip->font()).horizontalAdvance(lToolTip->text())) + kTextPadding;
    // A hint wider than the screen (a long sentence in a long language) takes more lines.
    const bool wraps = FScreenSize.isValid() && width > FScreenSize.width();
    lToolTip->setWordWrap(wraps);
    if (wraps) {
        const int inner = FScreenSize.width() - kTextPadding;
        setFixedSize(FScreenSize.width(), std::max(kHeight, lToolTip->heightForWidth(inner) + kTextPadding));
    } else {
        setFixedSize(width, kHeight);
    }
    TargetControl = control;
    // A control that is not inside a window has nothing to be hovered in: the hint never shows.
    QWidget* window = control->window();
    TargetForm = window != control ? window : nullptr;
    FCounter = 0;
    FMousePoint = mouse;
    Timer.start();
}

QString TfmToolTip::Text() const
{
    return lToolTip->text().mid(1);
}

void TfmToolTip::TimerTimer()
{
    if (!TargetControl || !TargetForm) {
        Timer.stop();
        return;
    }
    const QPoint mouse = QCursor::pos();
    const QWidget* control = TargetControl;
    if (control->isVisible() && control->rect().contains(control->mapFromGlobal(mouse))) {
        QPoint place = mouse + kPointerOffset;
        if (FScreenSize.isValid())
            place = TfmBalloonHint::InsideArea(QRect(place, size()), FScreenSize);
        move(place);
        if (++FCounter > kTicksBeforeShowing && !isVisible())
            show();
    } else {
        hide();
        FCounter = 0;
    }
    if (FCounter > kTicksBeforeGivingUp) {
        hide();
        Timer.stop();
    }
}

void TfmToolTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kFillColour);
    painter.setPen(kFrameColour);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ShowToolTip(QObject* control, const QString& text)
{
    QPointer<QObject> object(control);
    RunOnGuiThread([object, text] {
        auto* widget = qobject_cast<QWidget*>(object.data());
        if (!widget)
            return;
        try {
            if (!g_toolTip) {
                g_toolTip = new TfmToolTip;
                // Freed with the application's event loop, before the widgets' world is torn down.
                QObject::connect(qApp, &QCoreApplication::aboutToQuit, g_toolTip, &QObject::deleteLater);
            }
            g_toolTip->Start(widget, text);
        } catch (...) {
            // A hint that cannot be made simply does not appear.
        }
    });
}

void HideToolTip()
{
    RunOnGuiThread([] {
        if (QCoreApplication::closingDown() || !g_toolTip)
            return;
        delete g_toolTip.data();
    });
}

TfmToolTip* ToolTipWindow()
{
    return g_toolTip;
}
