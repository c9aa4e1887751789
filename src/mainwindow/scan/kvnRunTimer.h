#pragma once

#include <functional>
#include <QObject>
#include <QTimer>

// The main window's deferred call: a command stores the routine to run and enables the timer;
// about 100 ms later, outside the caller's stack, the timer switches itself off and runs the
// routine once. Only one call is ever pending: the last assignment wins, and switching the timer
// off cancels the pending call. Tag carries the state of a running file action, independent of
// the pending call.
class TRunTimer : public QObject
{
    Q_OBJECT

public:
    // Long enough for the menu, drop or dialog that asked for the call to finish first.
    static constexpr int kIntervalMs = 100;

    explicit TRunTimer(QObject* parent = nullptr);

    // Replaces the pending routine; it runs on the next tick while the timer is enabled.
    void SetOnTimer(std::function<void()> routine);
    // Off stops the timer and forgets the pending routine. On without a routine does nothing.
    void SetEnabled(bool enabled);
    bool Enabled() const { return fTimer.isActive(); }
    bool HasPendingCall() const { return bool(fOnTimer); }
    // SetOnTimer followed by SetEnabled(true).
    void Defer(std::function<void()> routine);
    // While `open` answers false a pending routine waits (the window is busy); it runs on the
    // first tick after.
    void SetGate(std::function<bool()> open) { fGate = std::move(open); }

    int Tag = 0;

private:
    void Tick();

    QTimer fTimer;
    std::function<void()> fOnTimer;
    std::function<bool()> fGate;
};
