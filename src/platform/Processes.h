#pragma once

#include <QString>
#include <QVector>
#include <sys/types.h>

// The running processes as /proc shows them to this user.
namespace kvn::proc {

struct ProcessInfo
{
    pid_t pid = 0;
    QString imageName; // file name of the executable (argv[0]'s when the executable is hidden from us)
};

QVector<ProcessInfo> listProcesses();

// The effective user id of a process; -1 when it cannot be read.
qint64 effectiveUid(pid_t pid);

// True while the process exists and is not a zombie (ended, waiting to be reaped).
bool isRunning(pid_t pid);

} // namespace kvn::proc
