#pragma once

#include <QString>
#include <QVector>
#include <sys/types.h>
#include <vector>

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
// True when /proc shows the process as ended but not yet reaped by its parent (a zombie): it holds
// its number, yet runs no more code. False for a running process and for one /proc does not show.
bool hasEnded(pid_t pid);

// Asks a desktop application to quit the way its own Quit command does, so that it saves what it
// holds, over the session bus: the media-player "Quit" of "org.mpris.MediaPlayer2.<mprisName>"
// when that name has an owner, else the "quit" action of the application "<applicationId>" (the
// one its command-line client sends). Never a signal. False when no request was taken.
bool askApplicationToQuit(const QString& mprisName, const QString& applicationId);

// What /proc/stat shows at one moment, with this process's CPU time then.
struct CpuSample
{
    qint64 wallNs = 0;   // monotonic clock
    qint64 ownCpuNs = 0; // this process, all its threads
    int running = -1;    // threads running or waiting for a core on the whole machine, ours too; -1: unread
    // Per core number: the ticks it spent idle (idle and waiting for the disk) and all its ticks
    // since boot; a core /proc/stat does not list has a total of 0.
    struct Core
    {
        qint64 idle = 0;
        qint64 total = 0;
    };
    std::vector<Core> cores;
};
// Reads /proc/stat (a few microseconds); an empty sample (running -1, no cores) when it cannot.
CpuSample sampleCpus();

// What other work does on the cores this process may use, as far as it is known.
struct CoresSeen
{
    int allowed = 1; // cores in this process's affinity
    int online = 1;  // cores of the machine
    // Threads of other processes running or waiting for a core right now, on the whole machine;
    // -1: unknown.
    int othersRunning = -1;
    // Of those, the ones seen on our cores; -1: not looked at (all cores are ours, or unknown).
    int othersOnOurCores = -1;
    // The cores' worth of time other work kept our cores busy over the last interval; -1: unknown
    // (no interval long enough to tell).
    double othersBusy = -1;
};
// The cores left free to this process, at least one. Over an interval the cores' idle time tells
// (other work that ran there, our own threads' time given back); without one, the run queue now:
// on all cores every thread of other work waiting or running takes one of ours, and held to some
// cores only those running there, or failing that what the other cores cannot take.
int coresFree(const CoresSeen& seen);
// What two samples tell, taken `before` and `now` (at least kMinIntervalNs apart for the idle
// time to count), of the cores `allowed` lists (by core number), `ownRunning` of our own threads
// running at `now`.
constexpr qint64 kMinIntervalNs = 60'000'000;
CoresSeen coresSeen(const CpuSample& before, const CpuSample& now, const std::vector<int>& allowed, int online,
                    int ownRunning);

// The cores free to this process now (coresFree above): the run queue at once, and the idle time
// of our cores since an earlier call of this process (kept from call to call, so that a scan's
// later calls see its interval). `ownRunning`: the threads of ours busy at the call, the caller
// included. Falls back on the one-minute load average where /proc/stat cannot be read.
int coresFree(int ownRunning = 1);
// The load average's guess, for a system without /proc/stat: `allowed` cores of `online`, a load
// of `load` over all of them.
int coresFree(int allowed, int online, double load);

// How often the calling thread has stopped to wait (for the disk, a lock, a sleep) since it began:
// its voluntary context switches. A thread that reads folders from the page cache never waits; one
// that reads them from the disk waits at nearly every folder. -1 when the system does not say.
qint64 threadWaits();

} // namespace kvn::proc
