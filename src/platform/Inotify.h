#pragma once

#include "platform/Result.h"

#include <QString>
#include <QVector>

// A thin layer over inotify(7): one instance descriptor, watches on folders, and the events read
// back with their names in the program's text form (see FileName.h). A second descriptor (an
// eventfd) lets another thread wake a blocked Wait at once.
namespace kvn::fs {

struct InotifyEvent
{
    int watch = -1;
    quint32 mask = 0;   // IN_* bits as the kernel gives them
    quint32 cookie = 0; // pairs IN_MOVED_FROM with IN_MOVED_TO
    QString name;       // the entry inside the watched folder; empty for the folder itself
};

class Inotify
{
public:
    Inotify();
    ~Inotify();
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    // False when the kernel refused an instance (the reason is in OpenError).
    bool IsOpen() const { return m_fd >= 0 && m_wakeFd >= 0; }
    const Error& OpenError() const { return m_openError; }

    // A watch on a folder; the failure names the path and the system's reason (ENOSPC when the
    // user's watch limit, fs.inotify.max_user_watches, is spent).
    Result<int> AddWatch(const QString& folder, quint32 mask);
    void RemoveWatch(int watch);

    enum class WaitResult
    {
        Events,
        Woken,
        Failed,
        TimedOut
    };
    // Blocks until events arrive or Wake is called, or for at most timeoutMs (-1: no limit);
    // Events fills `events`.
    WaitResult Wait(QVector<InotifyEvent>& events, Error& error, int timeoutMs = -1);
    // Callable from any thread.
    void Wake();

private:
    int m_fd = -1;
    int m_wakeFd = -1;
    Error m_openError;
};

} // namespace kvn::fs
