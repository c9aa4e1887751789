// The preview beside the result: the splitter that sizes it, the pause before a text preview
// comes back after a resize, the double click that opens the shown file, and the hints and tip
// balloons of the result controls (view switches, preview toggle, category bar).
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnFilePreview.h"
#include "views/results/kvnPicturePreview.h"
#include "views/results/kvnResultGroupModel.h"

#include <functional>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

namespace {

// After the last resize a text preview comes back this much later, so that a drag of the
// splitter or of the window edge does not rebuild it at every step.
constexpr int kReAlignPauseMs = 500;
// How often the popup timer looks whether the preview has settled after a menu popped up.
constexpr int kPopupPollMs = 50;
// How often a preview held back by a balloon looks whether the balloon has gone: closed, timed
// out or left, it tells nobody; a quarter second is soon enough not to be seen waiting.
constexpr int kBalloonPollMs = 250;

// The hover glow of a view switch: the program's blue, soft enough to read as light.
constexpr qreal kGlowRadius = 12;
constexpr QRgb kGlowColour = 0xFF00B5FF;

// Category button colours: the normal text, and the text under the pointer or pressed.
const QString kNormalTextColour = QStringLiteral("#00B5FF");

// Tip kinds whose balloon lies over the preview panel.
bool BalloonKindCoversPreview(int kind)
{
    return kind == 7 || kind == 9 || kind == 11 || kind == 12 || kind == 14;
}

// Hands the pointer's arrival, movement, departure and double clicks over a control to the window.
class TPointerWatch : public QObject
{
public:
    struct THandlers
    {
        std::function<void()> enter;
        std::function<void()> leave;
        std::function<void(QMouseEvent*)> move;
        std::function<void(QMouseEvent*)> press;
        std::function<void(QMouseEvent*)> release;
        std::function<void()> doubleClick;
    };
    TPointerWatch(QObject* watched, THandlers handlers) : QObject(watched), fHandlers(std::move(handlers))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
            run(fHandlers.enter);
            break;
        case QEvent::Leave:
            run(fHandlers.leave);
            break;
        case QEvent::MouseMove:
            run(fHandlers.move, static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonPress:
            run(fHandlers.press, static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            run(fHandlers.release, static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonDblClick:
            run(fHandlers.doubleClick);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    template <typename... TArgs> static void run(const std::function<void(TArgs...)>& handler, TArgs... args)
    {
        if (handler)
            handler(args...);
    }
    THandlers fHandlers;
};

// Runs `resized` on every resize of the watched widget.
class TResizeWatch : public QObject
{
public:
    TResizeWatch(QObject* watched, std::function<void()> resized)
        : QObject(watched), fResized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            fResized();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fResized;
};

QObject* WatchHover(QWidget* control, std::function<void()> enter, std::function<void()> leave)
{
    TPointerWatch::THandlers hover;
    hover.enter = std::move(enter);
    hover.leave = std::move(leave);
    return new TPointerWatch(control, std::move(hover));
}

} // namespace

void TMainResults::BuildPreviewControls()
{
    PreviewSplitter = qobject_cast<QSplitter*>(fPreviewPanel->parentWidget());
    if (PreviewSplitter) {
        PreviewSplitter->setObjectName(QStringLiteral("PreviewSplitter"));
        // The handle between the result and the panel.
        QSplitterHandle* handle = PreviewSplitter->handle(PreviewSplitter->indexOf(fPreviewPanel));
        handle->setObjectName(QStringLiteral("PreviewSplitterHandle"));
        TPointerWatch::THandlers drag;
        drag.press = [this](QMouseEvent* e) {
            if (e->button() == Qt::LeftButton)
                PreviewSplitterMouseDown();
        };
        drag.move = [this](QMouseEvent* e) { PreviewSplitterMouseMove(e->buttons()); };
        drag.release = [this](QMouseEvent* e) {
            if (e->button() == Qt::LeftButton)
                PreviewSplitterMouseUp();
        };
        Watch(new TPointerWatch(handle, std::move(drag)));
    }
    Watch(new TResizeWatch(fPreviewPanel, [this] {
        if (!fPreviewResizeDetached)
            PreviewPanelResize(false);
    }));
    ReAlignTimer.setSingleShot(true);
    ReAlignTimer.setInterval(kReAlignPauseMs);
    connect(&ReAlignTimer, &QTimer::timeout, this, &TMainResults::ReAlignTimerTimer);
    PopupTimer.setInterval(kPopupPollMs);
    connect(&PopupTimer, &QTimer::timeout, this, &TMainResults::PopupTimerTimer);

    TPointerWatch::THandlers background;
    background.doubleClick = [this] { PreviewBackgroundDblClick(); };
    Watch(new TPointerWatch(fPreviewImage, std::move(background)));

    // The tool tips are the window's own hint windows, not the style's.
    for (QWidget* control : {static_cast<QWidget*>(btnPreview), static_cast<QWidget*>(imgTableMode),
                             static_cast<QWidget*>(imgGroupMode)})
        control->setToolTip(QString());
    Watch(WatchHover(
        btnPreview, [this] { btnPreviewMouseEnter(); }, [this] { onMouseLeaveHideHint(); }));
    for (QToolButton* viewSwitch : {imgTableMode, imgGroupMode}) {
        // The glow under the pointer of the switch that can be chosen.
        auto* glow = new QGraphicsDropShadowEffect(viewSwitch);
        glow->setObjectName(viewSwitch == imgTableMode ? QStringLiteral("tmBloomEffect")
                                                       : QStringLiteral("gmBloomEffect"));
        glow->setBlurRadius(kGlowRadius);
        glow->setOffset(0);
        glow->setColor(QColor(kGlowColour));
        glow->setEnabled(false);
        viewSwitch->setGraphicsEffect(glow);
    }
    Watch(WatchHover(
        imgTableMode, [this] { imgTableModeMouseEnter(); },
        [this] {
            imgTableMode->graphicsEffect()->setEnabled(false);
            onMouseLeaveHideHint();
        }));
    Watch(WatchHover(
        imgGroupMode, [this] { imgGroupModeMouseEnter(); },
        [this] {
            imgGroupMode->graphicsEffect()->setEnabled(false);
            onMouseLeaveHideHint();
        }));
    Watch(WatchHover(
        layCategoryVisible, [this] { layCategoryVisibleMouseEnter(); }, [this] { onMouseLeaveHideHint(); }));
    for (QPushButton* button : btnCategory) {
        button->setToolTip(QString());
        button->setMouseTracking(true);
        TPointerWatch::THandlers hover;
        hover.enter = [this, button] { btnAllFilesMouseEnter(button); };
        hover.move = [this, button](QMouseEvent*) { btnAllFilesMouseMove(button); };
        hover.leave = [this, button] { btnAllFilesMouseLeave(button); };
        Watch(new TPointerWatch(button, std::move(hover)));
    }
}

void TMainResults::PreviewPanelResize(bool fromPreviewTimer)
{
    // Only the text window lies over the panel and must follow it; pictures scale themselves.
    if (TFilePreview::Instance().GetPreviewState() != psHandler || fromPreviewTimer)
        return;
    ReAlignTimer.stop();
    TFilePreview::Instance().ClearFilePreview(fPreviewImage, txtFileInfo, true);
    ReAlignTimer.start();
}

void TMainResults::ReAlignTimerTimer()
{
    ReAlignTimer.stop();
    UpdatePreview();
}

void TMainResults::PreviewSplitterMouseDown()
{
    // While the splitter is dragged the moves drive the panel, not its own resizes.
    fPreviewResizeDetached = true;
}

void TMainResults::PreviewSplitterMouseMove(Qt::MouseButtons buttons)
{
    if (buttons != Qt::LeftButton)
        return;
    PreviewPanelResize(false);
}

void TMainResults::PreviewSplitterMouseUp()
{
    fPreviewResizeDetached = false;
    fCombinedView->viewport()->update();
}

void TMainResults::PreviewBackgroundDblClick()
{
    const QString file = TFilePreview::Instance().GetPreviewFileName();
    if (!file.isEmpty())
        TMainItemCommands::RunItemShell(QStringLiteral("open"), file);
}

void TMainResults::ShowPicturePreviewDeferred()
{
    fContext->scan.RunTimer().SetEnabled(false);
    const int index = FocusedItemIndex();
    if (!EngineItemValid(index))
        return;
    ShowPicturePreview(FileItemFullName(EngineItem(index)));
}

void TMainResults::PopupTimerTimer()
{
    if (!fUpdatingPreview)
        PopupTimer.stop();
}

void TMainResults::NoteBalloonOverPreview(int kind)
{
    fBalloonNeedClearPrew = fContext->frame.ActiveStep() == 3 && fPreviewPanel &&
                            fPreviewPanel->isVisible() && BalloonKindCoversPreview(kind);
    if (fBalloonNeedClearPrew && TFilePreview::Instance().GetPreviewState() == psHandler)
        TFilePreview::Instance().ClearFilePreview(fPreviewImage, txtFileInfo, true);
}

void TMainResults::WaitForBalloonToClose()
{
    if (fWaitingForBalloon)
        return;
    fWaitingForBalloon = true;
    QTimer::singleShot(kBalloonPollMs, this, [this] {
        fWaitingForBalloon = false;
        // What the balloon lay over was left empty for it: the preview, or the chart, comes back.
        if (BalloonCoversPreview())
            WaitForBalloonToClose();
        else
            UpdatePreview();
    });
}

bool TMainResults::BalloonCoversPreview() const
{
    // Once the balloon is closed the preview may come back.
    const TfmBalloonHint* balloon = BalloonHintWindow();
    return fBalloonNeedClearPrew && balloon && balloon->isVisible();
}

void TMainResults::btnPreviewMouseEnter()
{
    if (Settings.TurnOnTipMode) {
        fContext->help.ShowTip(btnPreview, QPointF(15, btnPreview->height() - 15), atRightTop, 9);
        return;
    }
    ShowToolTip(btnPreview, Translate(QStringLiteral("Turn preview ON/OFF")));
}

// Only the switch of the other view reacts: the shown view's switch is disabled.
void TMainResults::imgTableModeMouseEnter()
{
    if (!imgTableMode->isEnabled())
        return;
    imgTableMode->graphicsEffect()->setEnabled(true);
    ShowToolTip(imgTableMode, Translate(QStringLiteral("View as Table")));
}

void TMainResults::imgGroupModeMouseEnter()
{
    if (!imgGroupMode->isEnabled()) {
        if (fCurrentViewMode == vmTable && !GroupViewAllowed())
            ShowToolTip(imgGroupMode, GroupViewLimitText());
        return;
    }
    imgGroupMode->graphicsEffect()->setEnabled(true);
    ShowToolTip(imgGroupMode, Translate(QStringLiteral("View as Group")));
}

QString TMainResults::GroupViewLimitText()
{
    return Translate(QStringLiteral("The group view shows at most %1 groups; this result has %2."))
        .arg(FormatNumberGrouped(kMaxGroupsForGroupView), FormatNumberGrouped(EngineMaxDupGroup()));
}

void TMainResults::layCategoryVisibleMouseEnter()
{
    fContext->help.ShowTip(layCategoryVisible,
                            QPointF(layCategoryVisible->width() / 2.0, layCategoryVisible->height() - 10),
                            atAuto, 8);
}

void TMainResults::onMouseLeaveHideHint()
{
    try {
        QToolTip::hideText();
        HideToolTip();
        fContext->frame.SetStatusInfo(QString());
        HideBalloonHintOnLeave();
    } catch (const std::exception& error) {
        Logger().WriteLog(QStringLiteral("MouseLeaveHideHint: ") + QString::fromLocal8Bit(error.what()));
    }
}
