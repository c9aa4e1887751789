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

// Asks a desktop application to quit the way its own Quit command does, so that it saves what it
// holds, over the session bus: the media-player "Quit" of "org.mpris.MediaPlayer2.<mprisName>"
// when that name has an owner, else the "quit" action of the application "<applicationId>" (the
// one its command-line client sends). Never a signal. False when no request was taken.
bool askApplicationToQuit(const QString& mprisName, const QString& applicationId);

// The processor cores this process may run on (its CPU affinity) that other work leaves free, as
// the one-minute load average tells: the cores less the load on them, at least one. The load is
// the whole machine's; other work is not held to cores as a rule, and the scheduler runs it on
// the cores this process may not use before ours: a process held to two of eight cores meets
// only the load above six. A machine whose load passes its cores gets one thread's work from us,
// not eight threads waiting for a turn.
int coresFree();
// The same from the figures: `allowed` cores of `online`, a load of `load` over all of them.
int coresFree(int allowed, int online, double load);

// How often the calling thread has stopped to wait (for the disk, a lock, a sleep) since it began:
// its voluntary context switches. A thread that reads folders from the page cache never waits; one
// that reads them from the disk waits at nearly every folder. -1 when the system does not say.
qint64 threadWaits();

} // namespace kvn::proc
