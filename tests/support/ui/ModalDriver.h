#pragma once

#include <functional>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

namespace kvntest {

// Acts on the next modal window of type T once it is up, the way a user would, from inside the
// window's own event loop. When none appears within the limit, `act` gets null (the test then
// fails on that) and the loop is left alone.
template <typename T> void WhenModal(std::function<void(T*)> act, int limitMs = 10000)
{
    auto* timer = new QTimer;
    const QDeadlineTimer deadline(limitMs);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window && !deadline.hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        act(window);
    });
    timer->start(10);
}

} // namespace kvntest
