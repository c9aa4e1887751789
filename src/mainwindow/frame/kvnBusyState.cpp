/*
 * Counts nested entries of one activity and, while the count is above zero, swallows user input
 * through an event filter on the whole application. Between items the paced action calls Pace,
 * which reports progress, lets pending events run and passes back a stop asked for meanwhile.
 * Calls that arrive in the busy time queue up and run from the event loop after the outermost
 * Leave. Each Enter therefore needs its own Leave.
 */
#include "mainwindow/frame/kvnBusyState.h"

#include "core/kvnScanLog.h"
#include "engine/actions/kvnActionPace.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

namespace {

// The widget a user's event to `target` acts through: the widget itself, or the one that owns a
// shortcut or an action (a menu entry, a window-wide shortcut).
const QWidget* busyOwnerWidget(const QObject* target)
{
    // Actions and shortcuts are not widgets, so the walk climbs the QObject parents to the first
    // one that is.
    for (const QObject* object = target; object; object = object->parent()) {
        if (object->isWidgetType())
            return static_cast<const QWidget*>(object);
    }
    return nullptr;
}

bool busyWithin(const QWidget* widget, const QWidget* ancestor)
{
    // parentWidget() also crosses window borders, so a dialog or menu owned by the ancestor counts
    // as within it.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

// What the user does: what would press, type, pick, scroll or drop.
bool busyUserInput(QEvent::Type type)
{
    // Paint, timer and close events fall to the default: the window still repaints and can be
    // asked to close.
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

TBusyState::TBusyState(QWidget& window) : QObject(&window), fWindow(window)
{
    qApp->installEventFilter(this);
    KvnActionPace::Install([this](int done, int total) { return Pace(done, total); });
}

TBusyState::~TBusyState()
{
    // The installed callback captures this object, so it must not outlive it.
    KvnActionPace::Install({});
}

bool TBusyState::Enter(TKind kind)
{
    // A nested entry only raises the count; the kind, caption, progress and stop request of the
    // outermost one stay.
    if (fDepth++ > 0)
        return false;
    fKind = kind;
    fCaption.clear();
    fAfterStop.clear();
    fDone = 0;
    fTotal = 0;
    fStopRequested = false;
    fSincePace.invalidate();
    KvnActionPace::Reset();
    return true;
}

bool TBusyState::Leave()
{
    Q_ASSERT(fDepth > 0);
    // An unmatched Leave changes nothing, so the count cannot fall below zero.
    if (fDepth == 0 || --fDepth > 0)
        return false;
    if (fStopRequested && fKind == TKind::Action) {
        Logger().WriteLog(QStringLiteral("Stopped on closing the window: %1 %2 of %3 items done. %4")
                              .arg(fCaption.trimmed())
                              .arg(fDone)
                              .arg(fTotal)
                              .arg(fAfterStop),
                          lsvWarning);
    }
    // Outside the lock's own end: a waiting call may take the window again.
    if (!fWaiting.isEmpty())
        QTimer::singleShot(0, this, &TBusyState::RunWaiting);
    emit idle();
    return true;
}

void TBusyState::Describe(const QString& caption, const QString& afterStop)
{
    fCaption = caption;
    fAfterStop = afterStop;
}

QString TBusyState::ActivityName() const
{
    QString name = fCaption.trimmed();
    // "Deleting files ..." loses its three dots, then the space before them, and gives "Deleting
    // files".
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QChar(0x2026)) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name;
}

void TBusyState::SetProgress(int done, int total)
{
    fDone = done;
    fTotal = total;
}

void TBusyState::RequestStop()
{
    if (Busy())
        fStopRequested = true;
}

void TBusyState::WhenIdle(std::function<void()> call)
{
    // A free window with calls still queued also queues the new one, which keeps the order of
    // arrival.
    if (!Busy() && fWaiting.isEmpty()) {
        call();
        return;
    }
    fWaiting.append(std::move(call));
}

void TBusyState::RunWaiting()
{
    // Busy is asked again before each call, because a call may lock the window; the rest then wait
    // for the next Leave.
    while (!Busy() && !fWaiting.isEmpty())
        fWaiting.takeFirst()();
}

void TBusyState::AllowDuringScan(QWidget* control)
{
    fAllowedDuringScan.append(control);
}

bool TBusyState::Pace(int done, int total)
{
    if (Busy()) {
        fDone = done;
        fTotal = total;
    }
    // Enter invalidates the timer, so the first item always gets through; with items at 0, 20, 40
    // and 60 ms, events run at 0 and 60.
    if (!fSincePace.isValid() || fSincePace.hasExpired(kPaceMs)) {
        fSincePace.start();
        if (fProgressView && Busy())
            fProgressView(done, total);
        QApplication::processEvents();
    }
    // Read after the events have run, so a stop asked for during them ends the action before its
    // next item.
    return !fStopRequested;
}

bool TBusyState::HoldsBack(const QObject* target) const
{
    if (!Busy())
        return false;
    const QWidget* widget = busyOwnerWidget(target);
    if (!widget)
        return false;
    // The running action's own question or report answers as usual.
    if (const QWidget* modal = QApplication::activeModalWidget(); modal && busyWithin(widget, modal))
        return false;
    if (fKind == TKind::Scan) {
        // A control destroyed since it was registered leaves a null pointer, which is skipped.
        for (const QPointer<QWidget>& allowed : fAllowedDuringScan) {
            if (allowed && busyWithin(widget, allowed))
                return false;
        }
    }
    // The window, its menus and the windows it owns.
    return busyWithin(widget, &fWindow);
}

bool TBusyState::eventFilter(QObject* watched, QEvent* event)
{
    // The count is tested first because the filter sees every event of the application. A QWindow
    // gets input before its widgets do; it passes here and is judged at the widget, where the
    // exceptions can be told apart.
    if (fDepth == 0 || !busyUserInput(event->type()) || watched->isWindowType() || !HoldsBack(watched))
        return false;
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
        static_cast<QDropEvent*>(event)->setDropAction(Qt::IgnoreAction);
    event->ignore();
    return true;
}
