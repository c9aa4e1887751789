#include "core/ui/FMXBalloonHint.h"

#include "core/ui/kvnGuiThread.h"

#include <algorithm>
#include <climits>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QWindow>
#include <functional>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The balloon's artwork: an orange field whose gradient runs from the colour of the upper arrow to
// the colour of the lower one, with slightly rounded corners.
const QColor kTopColour(0xFF, 0xB4, 0x35);
const QColor kBottomColour(0xFF, 0x94, 0x23);
const qreal kCornerRadius = 3;
const int kArrowWidth = 16;
const int kArrowHeight = 10;
// The default content is 425 wide and as high as its texts (at least its icon), inside a margin of
// 6 on every side; the arrow keeps 20 from the balloon's edges when it sits at one side.
const int kContentWidth = 425;
const int kMargin = 6;
const int kArrowInset = 20;
const int kIconSize = 32;
const int kMinContentHeight = kIconSize;
const int kCloseSize = 16;
// How often the pointer is looked at while the balloon stays because the pointer is over it.
const int kPointerCheckMs = 100;
// Reading time of a balloon: about 1.5 s until the eye has found it, then some 15 characters a
// second, the pace of a slow reader on screen (about 180 words a minute).
const unsigned kNoticeMs = 1500;
const unsigned kMsPerCharacter = 65;
// The family of the balloon's texts; it comes with the program (kvnCustomFonts2).
const char* const kTextFamily = "HelveticaNeueLT Com 65 Md";

QPointer<TfmBalloonHint> g_balloon;

bool isLeftArrow(TBalloonArrowType type)
{
    return type == atLeftTop || type == atLeftBottom;
}

QLabel* makeTextLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    QFont font(QString::fromLatin1(kTextFamily));
    font.setPointSizeF(QApplication::font().pointSizeF());
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* makeImage(QWidget* parent, QStyle::StandardPixmap pixmap)
{
    auto* image = new QLabel(parent);
    image->setPixmap(parent->style()->standardIcon(pixmap).pixmap(kIconSize, kIconSize));
    image->setFixedSize(kIconSize, kIconSize);
    return image;
}

// Tells the balloon when a menu anywhere in the program opens or closes: the balloon, a window of
// its own above the others, would stand over the open menu.
class TMenuWatch : public QObject
{
public:
    TMenuWatch(QObject* parent, std::function<void()> changed) : QObject(parent), m_changed(std::move(changed))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && qobject_cast<QMenu*>(watched))
            QTimer::singleShot(0, this, m_changed); // once the menu is in place, or gone
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

TfmBalloonHint::TfmBalloonHint()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    layBalloon = new QWidget(this);
    layBaseBalloon = new QWidget(layBalloon);
    layBaseBalloon->setFixedWidth(kContentWidth);
    auto* row = new QHBoxLayout(layBaseBalloon);
    row->setContentsMargins(0, 0, kCloseSize, 0); // the close button sits over the top-right corner
    auto* icons = new QVBoxLayout;
    imgBallQuest = makeImage(layBaseBalloon, QStyle::SP_MessageBoxQuestion);
    imgBalloonWarn = makeImage(layBaseBalloon, QStyle::SP_MessageBoxWarning);
    icons->addWidget(imgBallQuest);
    icons->addWidget(imgBalloonWarn);
    icons->addStretch();
    row->addLayout(icons);
    auto* texts = new QVBoxLayout;
    lbTitleBalloon = makeTextLabel(layBaseBalloon);
    lbBodyBalloon = makeTextLabel(layBaseBalloon);
    lbBodyBalloon->setWordWrap(true);
    texts->addWidget(lbTitleBalloon);
    texts->addWidget(lbBodyBalloon);
    texts->addStretch();
    row->addLayout(texts, 1);

    imgClose = new QToolButton(layBalloon);
    imgClose->setAutoRaise(true); // lit while the pointer is over it
    imgClose->setFocusPolicy(Qt::NoFocus);
    imgClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    imgClose->setFixedSize(kCloseSize, kCloseSize);
    connect(imgClose, &QToolButton::clicked, this, &TfmBalloonHint::HideBalloon);

    timerHideBallon.setSingleShot(true);
    connect(&timerHideBallon, &QTimer::timeout, this, [this] {
        // Not from under the pointer: the user may be about to click the close button, and the
        // click would land on whatever lies beneath. It goes once the pointer has left it.
        if (isVisible() && PointerWithin(false))
            FollowPointer(false);
        else
            HideBalloon();
    });
    timerPointer.setInterval(kPointerCheckMs);
    connect(&timerPointer, &QTimer::timeout, this, [this] {
        if (!isVisible() || !PointerWithin(fStayWithTarget))
            HideBalloon();
    });
    SetDefaults();
    SetBalloonType(btInfo);

    // The balloon belongs to its window: out of sight while another window is in front of it or
    // a menu is open, back when its window is in front again.
    const auto recheck = [this] {
        NoteFocusWindow();
        if (fFormDest && (isVisible() || fCovered))
            SetCovered(WindowCovered());
    };
    fMenuWatch = new TMenuWatch(this, recheck);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, recheck);
}

bool TfmBalloonHint::WindowCovered() const
{
    if (QApplication::activePopupWidget())
        return true;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu*>(w) && w->isVisible())
            return true;
    // Without a window manager no window need have the focus: only a window that has it counts.
    return fOtherWindowInFront;
}

void TfmBalloonHint::NoteFocusWindow()
{
    // Only a window that takes the focus for itself counts: a menu is judged above, and no window
    // has the focus for a moment after a menu closes (or ever, without a window manager).
    const QWindow* focus = QGuiApplication::focusWindow();
    if (!focus || focus->type() == Qt::Popup || focus->type() == Qt::ToolTip)
        return;
    const QWindow* own = fFormDest ? fFormDest->windowHandle() : nullptr;
    fOtherWindowInFront = focus != own && focus != windowHandle();
}

void TfmBalloonHint::SetCovered(bool covered)
{
    if (covered == fCovered)
        return;
    fCovered = covered;
    if (covered) {
        hide();
    } else if (fFormDest && fFormDest->isVisible()) {
        show();
        raise();
    }
}

TfmBalloonHint::~TfmBalloonHint()
{
    HideBalloon();
}

void TfmBalloonHint::SetDefaults()
{
    SetArrowType(atRightTop);
    fAutoArrowType = true;
    fDestInTarget = QPointF(0, 0);
    fArrPaddingLeft = kArrowInset;
    fArrPaddingRigth = kArrowInset;
    timerHideBallon.stop();
    timerPointer.stop();
    fStayWithTarget = false;
    ReleaseTarget();
}

void TfmBalloonHint::Attach(QWidget* target)
{
    ReleaseTarget();
    fControlObj = target->isWindow() ? nullptr : target;
    fFormDest = target->window();
    fIsControlTarget = !fControlObj.isNull();
    // The balloon follows its target: moved with the window, hidden with it or with the control.
    for (QWidget* watched : {fFormDest.data(), fControlObj.data()}) {
        if (!watched)
            continue;
        watched->installEventFilter(this);
        connect(watched, &QObject::destroyed, this, &TfmBalloonHint::HideBalloon, Qt::UniqueConnection);
    }
}

void TfmBalloonHint::ReleaseTarget()
{
    for (QWidget* watched : {fFormDest.data(), fControlObj.data()}) {
        if (!watched)
            continue;
        watched->removeEventFilter(this);
        disconnect(watched, &QObject::destroyed, this, nullptr);
    }
    fFormDest = nullptr;
    fControlObj = nullptr;
    fIsControlTarget = false;
}

bool TfmBalloonHint::isChangeControl(const QObject* target) const
{
    // Bound to a control: any other object is a change. Bound to a window: a control, or another
    // window, is. Bound to nothing: no change (the caller binds it).
    if (fIsControlTarget)
        return target != fControlObj;
    if (!fFormDest)
        return false;
    const auto* widget = qobject_cast<const QWidget*>(target);
    return !widget || !widget->isWindow() || widget != fFormDest;
}

void TfmBalloonHint::ShowBalloon(QPointF aDestArr, QWidget* aLayInfo, unsigned aHintHidePause)
{
    if (!fFormDest)
        return;
    QWidget* content = aLayInfo ? aLayInfo : layBaseBalloon;
    fCovered = false;
    fOtherWindowInFront = false; // shown for the window the user works in
    timerHideBallon.stop();
    timerPointer.stop();
    hide();
    if (fLayInfo && fLayInfo != content && fLayInfo != layBaseBalloon) {
        fLayInfo->hide();
        fLayInfo->setParent(fLayInfoOldParent);
    }
    if (content != fLayInfo) {
        if (content != layBaseBalloon)
            fLayInfoOldParent = content->parentWidget();
        content->setParent(layBalloon);
    }
    fLayInfo = content;
    layBaseBalloon->setVisible(content == layBaseBalloon);
    content->move(kMargin, kMargin);
    content->show();

    QSize contentSize = content->size();
    if (content == layBaseBalloon) {
        // The body wraps as the label itself wraps it, so its last line is never cut.
        QLayout* layout = layBaseBalloon->layout();
        layout->activate();
        const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(kContentWidth)
                                                       : layout->totalSizeHint().height();
        contentSize = QSize(kContentWidth, std::max(kMinContentHeight, needed));
        layBaseBalloon->setFixedHeight(contentSize.height());
    }
    layBalloon->resize(contentSize + QSize(2 * kMargin, 2 * kMargin));
    setFixedSize(layBalloon->width(), layBalloon->height() + kArrowHeight);
    imgClose->move(layBalloon->width() - kMargin - kCloseSize, kMargin);

    fDestInTarget = aDestArr;
    Place();
    if (!fFormDest)
        return; // the target went away
    imgClose->raise();
    if (fFormDest->isVisible()) {
        show();
        raise();
    }
    if (aHintHidePause > 0)
        timerHideBallon.start(int(std::min<unsigned>(aHintHidePause, INT_MAX)));
}

void TfmBalloonHint::HideBalloon()
{
    timerHideBallon.stop();
    fCovered = false;
    if (fLayInfo && fLayInfo != layBaseBalloon) {
        fLayInfo->hide();
        fLayInfo->setParent(fLayInfoOldParent);
    }
    fLayInfo = nullptr;
    fLayInfoOldParent = nullptr;
    hide();
    SetDefaults();
}

void TfmBalloonHint::PointerLeftTarget()
{
    if (isVisible() && PointerWithin(true))
        FollowPointer(true);
    else
        HideBalloon();
}

void TfmBalloonHint::FollowPointer(bool withTarget)
{
    timerHideBallon.stop();
    fStayWithTarget = withTarget;
    timerPointer.start();
}

bool TfmBalloonHint::PointerWithin(bool withTarget) const
{
    // The balloon's tip lies inside its control, so the two touch: the pointer goes from one to
    // the other without crossing anything else.
    const QPoint pointer = QCursor::pos();
    if (geometry().contains(pointer))
        return true;
    return withTarget && fControlObj &&
           QRect(fControlObj->mapToGlobal(QPoint(0, 0)), fControlObj->size()).contains(pointer);
}

void TfmBalloonHint::Place()
{
    if (!fFormDest || (fIsControlTarget && !fControlObj)) {
        HideBalloon();
        return;
    }
    SetArrowDest(fIsControlTarget ? fControlObj->mapTo(fFormDest, fDestInTarget) : fDestInTarget);
}

void TfmBalloonHint::SetArrowDest(QPointF point)
{
    const qreal formWidth = fFormDest->width();
    const qreal formHeight = fFormDest->height();
    const qreal width = layBalloon->width();
    const qreal height = layBalloon->height();
    const bool left = point.x() < formWidth / 2;
    bool room = point.y() < formHeight - (height + kArrowHeight);
    // Below a spot in the upper half of a low control (a button, a bar: not twice the balloon's
    // height), the balloon would cover most of the control, under the pointer that made it
    // appear: it goes above.
    if (fIsControlTarget && fControlObj && fControlObj->height() < 2 * (height + kArrowHeight) &&
        fDestInTarget.y() < fControlObj->height() / 2.0)
        room = false;
    if (fAutoArrowType) {
        if (left)
            SetArrowType(room ? atLeftTop : atRightBottom);
        else
            SetArrowType(room ? atRightTop : atLeftBottom);
    }
    const bool leftArrow = isLeftArrow(fActiveArrow);
    const QScreen* screen = fFormDest->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    if (area.isValid()) {
        // No room above (or below) the point on the screen: the balloon goes to the other side.
        const int pointY = fFormDest->mapToGlobal(point.toPoint()).y();
        const int full = qRound(height) + kArrowHeight;
        if (!ArrowOnTop() && pointY - full < area.top() && pointY + full <= area.bottom() + 1)
            fActiveArrow = leftArrow ? atLeftTop : atRightTop;
        else if (ArrowOnTop() && pointY + full > area.bottom() + 1 && pointY - full >= area.top())
            fActiveArrow = leftArrow ? atLeftBottom : atRightBottom;
    }
    const TArrowAlign align = leftArrow ? (point.x() - width / 2 <= 0 ? alLeft : alCenter)
                                        : (formWidth > width / 2 + point.x() ? alCenter : alRight);
    SetArrowAllign(align);
    const qreal a = leftArrow ? 0 : kArrowWidth;
    const qreal x = point.x() - fArrowX - a;
    // The window holds the arrow too: above the field it starts at the tip, below it ends there.
    const qreal windowY = ArrowOnTop() ? point.y() : point.y() - (height + kArrowHeight);
    QPoint at = fFormDest->mapToGlobal(QPoint(qRound(x), qRound(windowY)));
    if (area.isValid()) {
        // Near a screen edge the balloon moves in; its arrow moves along it, so that the tip
        // still meets the point as long as the arrow stays on the balloon.
        const QPoint inside = InsideArea(QRect(at, size()), area);
        fArrowX = std::clamp(fArrowX - (inside.x() - at.x()), 0, std::max(0, qRound(width) - kArrowWidth));
        at = inside;
    }
    layBalloon->move(0, ArrowOnTop() ? kArrowHeight : 0);
    const QRegion shape = QRegion(BodyRect()) + QRegion(ArrowPolygon());
    if (mask() != shape)
        setMask(shape);
    move(at);
    update();
}

QPoint TfmBalloonHint::InsideArea(const QRect& box, const QRect& area)
{
    const int x = std::max(area.left(), std::min(box.left(), area.right() + 1 - box.width()));
    const int y = std::max(area.top(), std::min(box.top(), area.bottom() + 1 - box.height()));
    return {x, y};
}

void TfmBalloonHint::SetArrowType(TBalloonArrowType value)
{
    fArrowType = value;
    if (value != atAuto)
        fActiveArrow = value;
    update();
}

void TfmBalloonHint::SetArrowAllign(TArrowAlign value)
{
    fArrowAlign = value;
    const int width = layBalloon->width();
    switch (value) {
    case alLeft:
        fArrowX = fArrPaddingLeft;
        break;
    case alCenter:
        fArrowX = width / 2 - kArrowWidth / 2;
        break;
    case alRight:
        fArrowX = width - fArrPaddingRigth - kArrowWidth;
        break;
    }
    update();
}

void TfmBalloonHint::SetBalloonTitle(const QString& value)
{
    fBalloonTitle = value;
    lbTitleBalloon->setText(value.toUpper());
    lbTitleBalloon->setVisible(!value.isEmpty());
}

void TfmBalloonHint::SetBalloonBody(const QString& value)
{
    fBalloonBody = value;
    lbBodyBalloon->setText(value);
    lbBodyBalloon->setVisible(!value.isEmpty());
}

void TfmBalloonHint::SetBalloonType(TBalloonType value)
{
    fBalloonType = value;
    imgBallQuest->setVisible(value == btConfirmation);
    imgBalloonWarn->setVisible(value != btConfirmation);
}

bool TfmBalloonHint::ArrowOnTop() const
{
    return fActiveArrow == atLeftTop || fActiveArrow == atRightTop;
}

QRect TfmBalloonHint::BodyRect() const
{
    return QRect(QPoint(0, ArrowOnTop() ? kArrowHeight : 0), layBalloon->size());
}

QPoint TfmBalloonHint::ArrowTip() const
{
    return QPoint(fArrowX + (isLeftArrow(fActiveArrow) ? 0 : kArrowWidth),
                  ArrowOnTop() ? 0 : layBalloon->height() + kArrowHeight);
}

QPolygon TfmBalloonHint::ArrowPolygon() const
{
    // A right triangle whose tip sits straight above (or below) one end of its base.
    const int baseY = ArrowOnTop() ? kArrowHeight : layBalloon->height();
    const QPoint tip = ArrowTip();
    return QPolygon({QPoint(fArrowX, baseY), QPoint(fArrowX + kArrowWidth, baseY), tip});
}

void TfmBalloonHint::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ArrowOnTop() ? kTopColour : kBottomColour);
    painter.drawPolygon(ArrowPolygon());
    const QRect body = BodyRect();
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, kTopColour);
    gradient.setColorAt(1, kBottomColour);
    painter.setBrush(gradient);
    painter.drawRoundedRect(body, kCornerRadius, kCornerRadius);
}

bool TfmBalloonHint::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (isVisible())
            Place();
        break;
    case QEvent::Hide:
        HideBalloon();
        break;
    case QEvent::WindowBlocked:
        // A modal window now stands over the balloon's window: the balloon, a window of its own
        // that stays on top, would cover that dialog.
        if (watched == fFormDest)
            HideBalloon();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

unsigned BalloonReadingTimeMs(const QString& title, const QString& body)
{
    const auto characters = unsigned(std::min<qsizetype>(title.size() + body.size(), 100000));
    return kNoticeMs + kMsPerCharacter * characters;
}

void ShowBalloonHint(QObject* target, QPointF point, const QString& title, unsigned hidePauseMs,
                     TBalloonType balloonType, TBalloonArrowType arrowType, const QString& body)
{
    QPointer<QObject> object(target);
    RunOnGuiThread([=] {
        auto* widget = qobject_cast<QWidget*>(object.data());
        if (!widget)
            return;
        try {
            if (g_balloon && g_balloon->isChangeControl(widget))
                delete g_balloon.data();
            if (!g_balloon) {
                g_balloon = new TfmBalloonHint;
                QObject::connect(qApp, &QCoreApplication::aboutToQuit, g_balloon, &QObject::deleteLater);
            }
            // A balloon closed earlier has let go of its target: bind it again.
            if (!g_balloon->HasTarget())
                g_balloon->Attach(widget);
            g_balloon->SetAutoArrowType(arrowType == atAuto);
            g_balloon->SetArrowType(arrowType);
            g_balloon->SetBalloonTitle(title);
            g_balloon->SetBalloonBody(body);
            g_balloon->SetBalloonType(balloonType);
            const unsigned pause =
                hidePauseMs > 0 ? std::max(hidePauseMs, BalloonReadingTimeMs(title, body)) : 0;
            g_balloon->ShowBalloon(point, nullptr, pause);
        } catch (...) {
            // A balloon that cannot be made simply does not appear.
        }
    });
}

void ShowPersistentBalloonHint(QObject* target, QPointF point, const QString& title,
                               TBalloonType balloonType, TBalloonArrowType arrowType, const QString& body)
{
    ShowBalloonHint(target, point, title, 0, balloonType, arrowType, body);
}

void HideBalloonHint()
{
    RunOnGuiThread([] {
        if (g_balloon)
            g_balloon->HideBalloon();
    });
}

void HideBalloonHintOnLeave()
{
    RunOnGuiThread([] {
        if (g_balloon)
            g_balloon->PointerLeftTarget();
    });
}

TfmBalloonHint* BalloonHintWindow()
{
    return g_balloon;
}
