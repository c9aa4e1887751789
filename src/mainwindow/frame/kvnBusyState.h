#pragma once

#include <functional>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The window's one busy state. While a scan or an action (a delete, move, rename, link
// replacement, undo, contact merge, a store's or a media library's change) runs, nothing else may
// start or touch the result, so every way in asks here:
// - what the user does to the window and the windows it owns (pointer, keys, shortcuts, context
//   menus, the wheel, drops) is held back by one event filter, so that a control or a command
//   added later cannot forget to ask; only a modal question of the running action answers, and
//   while a scan runs the controls that stop it;
// - what comes from elsewhere (folders from a second start, the folder monitor, deferred calls)
//   waits in WhenIdle until the window is free.
// Entries nest: a lock taken inside the action never frees the window, only the outermost does.
class TBusyState : public QObject
{
    Q_OBJECT

public:
    enum class TKind
    {
        Scan,
        Action
    };

    explicit TBusyState(QWidget& window);
    ~TBusyState() override;

    bool Busy() const { return fDepth > 0; }
    // What the outermost entry runs.
    TKind Kind() const { return fKind; }
    // True for the outermost entry, which starts a new activity: no progress, no stop asked.
    bool Enter(TKind kind);
    // True when the last entry has gone and the window is free again.
    bool Leave();

    // The running action as the close question and the log name it: its caption ("Deleting
    // files ..."), what a stop leaves behind and where, and how far it is.
    void Describe(const QString& caption, const QString& afterStop);
    void SetProgress(int done, int total);
    const QString& Caption() const { return fCaption; }
    // The caption as a name, without the dots (or ellipsis) that say it goes on.
    QString ActivityName() const;
    const QString& AfterStop() const { return fAfterStop; }
    int Done() const { return fDone; }
    int Total() const { return fTotal; }

    // Asks the running action to stop before its next item.
    void RequestStop();
    bool StopRequested() const { return fStopRequested; }

    // Runs `call` now when the window is free, else once the outermost entry has left, in the
    // order the calls came.
    void WhenIdle(std::function<void()> call);
    bool HasWaitingCalls() const { return !fWaiting.isEmpty(); }

    // A control (with its children) that still answers while a scan runs: the button that stops it.
    void AllowDuringScan(QWidget* control);

    // Shows an action's progress (the ring and the status line) where the action does not show it
    // itself.
    void SetProgressView(std::function<void(int done, int total)> view) { fProgressView = std::move(view); }

    // Between two items of an action: shows progress, lets the window's events through at most
    // every kPaceMs (and at the first item), and answers false once a stop was asked.
    bool Pace(int done, int total);

    // Whether what the user does to `target` is held back now.
    bool HoldsBack(const QObject* target) const;

signals:
    // The outermost entry has left.
    void idle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's events are let through this often while an action runs: often enough for the
    // ring and a close, rare enough to cost nothing beside a file's move.
    static constexpr int kPaceMs = 50;

    void RunWaiting();

    QWidget& fWindow;
    int fDepth = 0;
    TKind fKind = TKind::Action;
    QString fCaption;
    QString fAfterStop;
    int fDone = 0;
    int fTotal = 0;
    bool fStopRequested = false;
    QElapsedTimer fSincePace; // since the events were last let through; invalid before the first item
    QList<std::function<void()>> fWaiting;
    std::function<void(int, int)> fProgressView;
    QList<QPointer<QWidget>> fAllowedDuringScan;
};
