#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

// Runs `call` at once on the GUI thread; from any other thread it is queued to the GUI thread and
// this returns at once. Routines that windows offer to every layer use it, since a widget may
// only be touched on the GUI thread. Without an application object nothing runs.
template <class Call> void RunOnGuiThread(Call&& call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        call();
    else
        QMetaObject::invokeMethod(app, std::forward<Call>(call), Qt::QueuedConnection);
}
