#include "mainwindow/scan/kvnRunTimer.h"

#include <utility>

TRunTimer::TRunTimer(QObject* parent) : QObject(parent)
{
    fTimer.setInterval(kIntervalMs);
    connect(&fTimer, &QTimer::timeout, this, &TRunTimer::Tick);
}

void TRunTimer::SetOnTimer(std::function<void()> routine)
{
    fOnTimer = std::move(routine);
}

void TRunTimer::SetEnabled(bool enabled)
{
    if (!enabled) {
        fTimer.stop();
        fOnTimer = nullptr;
        return;
    }
    if (fOnTimer)
        fTimer.start();
}

void TRunTimer::Defer(std::function<void()> routine)
{
    SetOnTimer(std::move(routine));
    SetEnabled(true);
}

void TRunTimer::Tick()
{
    if (fGate && !fGate())
        return;
    // Off first: the routine may show a dialog whose event loop would otherwise tick again,
    // and it may defer another call, which must not be lost.
    fTimer.stop();
    std::function<void()> routine = std::exchange(fOnTimer, nullptr);
    if (routine)
        routine();
}
