/*
 * Keeps one frameless please-wait window for a whole run of nested calls. The first
 * ExecuteWaitProgress builds it, later ones only add to the depth and to the text stack, and the
 * CloseWaitProgress that brings the depth to zero deletes it and activates the main window. Depth,
 * texts and the window pointer are static, so callers share them without holding an object, and
 * each ExecuteWaitProgress needs its own CloseWaitProgress. The indicator turns on a timer, so it
 * moves only while the main thread processes events.
 */
#include "views/dialogs/kvnWaitProgress.h"

#include "core/kvnLanguages.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

TfmWaitProgress* TfmWaitProgress::fInstance = nullptr;
QStringList TfmWaitProgress::fStatusStack;
int TfmWaitProgress::fDepth = 0;

namespace {

constexpr QSize kFormSize(207, 191);
constexpr QSize kIndicatorSize(187, 161);
constexpr int kStatProgressHeight = 41;
constexpr int kStatusStripHeight = 36;
constexpr int kStatusMargin = 10;
// One turn of the indicator in steps of this many degrees, one step per tick.
constexpr int kTurnStepDegrees = 30;
constexpr int kTurnTickMs = 80;
// Must stay 360 / kTurnStepDegrees, so that each tick puts the brightest spoke where its neighbour
// stood. Twelve ticks of 80 ms make one turn in 0.96 s.
constexpr int kSpokes = 12;

// Twelve spokes fading round the circle; the brightest one moves on with every tick.
class TTurningIndicator : public QWidget
{
public:
    explicit TTurningIndicator(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        connect(&fTimer, &QTimer::timeout, this, [this] {
            fAngle = (fAngle + kTurnStepDegrees) % 360;
            update();
        });
        fTimer.start(kTurnTickMs);
    }

protected:
    // Spoke 0 is opaque at fAngle, and each further one is drawn 30 degrees back with 1/12 less
    // alpha, down to 1/12 for the last, so the tail trails the clockwise turn. In the full 187 x
    // 161 area the radius is 161 / 4 = 40.25, and a spoke runs from half of that to all of it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = qMin(width(), height()) / 4.0;
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(fAngle);
        for (int spoke = 0; spoke < kSpokes; ++spoke) {
            QColor colour(0x00, 0xB5, 0xFF);
            colour.setAlphaF(1.0 - qreal(spoke) / kSpokes);
            painter.setPen(QPen(colour, radius / 5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -radius / 2), QPointF(0, -radius));
            painter.rotate(-360.0 / kSpokes);
        }
    }

private:
    QTimer fTimer;
    int fAngle = 0;
};

} // namespace

TfmWaitProgress::TfmWaitProgress(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fmWaitProgress"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the window must not take the focus from the one the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    layProgressWait = new QWidget(this);
    layProgressWait->setObjectName(QStringLiteral("layProgressWait"));
    layProgressWait->setFixedSize(kFormSize);

    layAniIndicator = new QWidget(layProgressWait);
    layAniIndicator->setObjectName(QStringLiteral("layAniIndicator"));
    layAniIndicator->setFixedSize(kIndicatorSize);
    layAniIndicator->move((kFormSize.width() - kIndicatorSize.width()) / 2,
                          (kFormSize.height() - kIndicatorSize.height()) / 2);
    auto* indicatorColumn = new QVBoxLayout(layAniIndicator);
    indicatorColumn->setContentsMargins(0, 0, 0, 0);
    AniIndicator1 = new TTurningIndicator(layAniIndicator);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    indicatorColumn->addWidget(AniIndicator1, 1);
    lbStatProgress = new QLabel(Translate(QStringLiteral("Please wait ...")), layAniIndicator);
    lbStatProgress->setObjectName(QStringLiteral("lbStatProgress"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(14);
    lbStatProgress->setFont(arial);
    lbStatProgress->setAlignment(Qt::AlignCenter);
    lbStatProgress->setWordWrap(false);
    lbStatProgress->setFixedHeight(kStatProgressHeight);
    indicatorColumn->addWidget(lbStatProgress);
    lbStatProgress->hide();

    // The status strip is kept, with its text, but the window shows the indicator alone.
    Rectangle1 = new QWidget(layProgressWait);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setGeometry(0, kFormSize.height() - kStatusStripHeight, kFormSize.width(),
                            kStatusStripHeight);
    auto* strip = new QVBoxLayout(Rectangle1);
    strip->setContentsMargins(kStatusMargin, 0, kStatusMargin, kStatusMargin);
    strip->addStretch(1);
    lbStatus = new QLabel(Rectangle1);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    strip->addWidget(lbStatus);
    Rectangle1->hide();

    FormCreate();
}

TfmWaitProgress::~TfmWaitProgress()
{
    // The main window, as parent, may delete this one too; clearing the pointer here covers both
    // ways and lets the next ExecuteWaitProgress build a new window.
    if (fInstance == this)
        fInstance = nullptr;
}

void TfmWaitProgress::FormCreate()
{
    // A window freed with its main window leaves texts that belong to no caller any more.
    fDepth = 0;
    fStatusStack.clear();
    setFixedSize(layProgressWait->size());
    AlignCenterOnMainForm(this);
}

TfmWaitProgress* TfmWaitProgress::Instance()
{
    return fInstance;
}

void TfmWaitProgress::ExecuteWaitProgress(const QString& Text)
{
    // The constructor resets depth and stack through FormCreate, so the window must exist before
    // this call counts itself and pushes its text.
    if (!fInstance)
        fInstance = new TfmWaitProgress(MainFormWidget());
    // Changing the flags of a shown window would hide it again.
    if (!fInstance->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        fInstance->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ++fDepth;
    fStatusStack.append(Text);
    fInstance->show();
    fInstance->UpdateStatus();
}

void TfmWaitProgress::CloseWaitProgress()
{
    --fDepth;
    if (fDepth > 0) {
        if (!fStatusStack.isEmpty())
            fStatusStack.removeLast();
    } else {
        // A surplus close brings the depth to -1 and lands here as well; setting 0 keeps the next
        // ExecuteWaitProgress counting from 1.
        fDepth = 0;
        fStatusStack.clear();
        delete fInstance;
        if (QWidget* main = MainFormWidget())
            main->activateWindow();
    }
    // The destructor has nulled fInstance if the window was just deleted, so only a nested close
    // refreshes the text.
    if (fInstance)
        fInstance->UpdateStatus();
}

void TfmWaitProgress::ClearProgress()
{
    // From 0 the decrement in CloseWaitProgress gives -1, which takes the branch that tears
    // everything down.
    fDepth = 0;
    CloseWaitProgress();
}

bool TfmWaitProgress::IsProgress()
{
    return fDepth != 0;
}

void TfmWaitProgress::UpdateStatus()
{
    lbStatus->hide();
    QString text;
    // Searches from the bottom of the stack: "", "Copying", "Hashing" gives "Copying", so an inner
    // caller does not replace the text of an outer one.
    for (const QString& status : std::as_const(fStatusStack)) {
        if (!status.isEmpty()) {
            text = status;
            break;
        }
    }
    lbStatus->setText(text);
    lbStatus->setVisible(!text.isEmpty());
}
