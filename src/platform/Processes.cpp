#include "platform/Processes.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <time.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kvn::proc {

namespace {

QString procPath(pid_t pid, const char* entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// /proc files are small; 64 KiB holds any status or command line worth reading here.
constexpr qint64 kProcFileLimit = 64 * 1024;

} // namespace

QVector<ProcessInfo> listProcesses()
{
    QVector<ProcessInfo> out;
    auto entries = fs::listDirectory(QStringLiteral("/proc"));
    if (!entries)
        return out;
    for (const auto& entry : *entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.name.toInt(&numeric));
        if (!numeric || pid <= 0)
            continue;
        QString image;
        if (auto exe = fs::readSymLink(procPath(pid, "exe")))
            image = fs::baseName(exe->endsWith(QLatin1String(" (deleted)")) ? exe->chopped(10) : *exe);
        if (image.isEmpty()) {
            // Another user's executable link is hidden from us; the command line is not.
            auto cmdline = fs::readSmallFile(procPath(pid, "cmdline"), kProcFileLimit);
            if (cmdline && !cmdline->isEmpty())
                image = fs::baseName(platform::decodeFileName(cmdline->left(cmdline->indexOf('\0'))));
        }
        if (!image.isEmpty())
            out.push_back(ProcessInfo{pid, image});
    }
    return out;
}

qint64 effectiveUid(pid_t pid)
{
    auto status = fs::readSmallFile(procPath(pid, "status"), kProcFileLimit);
    if (!status)
        return -1;
    for (const QByteArray& line : status->split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // "Uid: real effective saved filesystem"
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const qint64 uid = fields.size() > 1 ? fields[1].toLongLong(&ok) : -1;
        return ok ? uid : -1;
    }
    return -1;
}

namespace {

// The state letter of /proc/PID/stat ('R', 'S', 'Z' ...); 0 when /proc does not show the process.
char processState(pid_t pid)
{
    auto stat = fs::readSmallFile(procPath(pid, "stat"), kProcFileLimit);
    if (!stat)
        return 0;
    // "pid (comm) S ...": the state follows the last ")", since comm may hold one.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0 || close + 2 >= stat->size())
        return 0;
    return stat->at(close + 2);
}

bool endedState(char state)
{
    return state == 'Z' || state == 'X';
}

} // namespace

bool isRunning(pid_t pid)
{
    const char state = processState(pid);
    return state != 0 && !endedState(state);
}

bool hasEnded(pid_t pid)
{
    return endedState(processState(pid));
}

bool askApplicationToQuit(const QString& mprisName, const QString& applicationId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // A quit may take the player a while (it writes its library first); the call returns at once.
    constexpr int kCallTimeoutMs = 5000;
    auto owned = [&](const QString& name) {
        const auto reply = bus.interface()->isServiceRegistered(name);
        return reply.isValid() && reply.value();
    };
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.") + mprisName;
    if (!mprisName.isEmpty() && owned(player)) {
        auto call =
            QDBusMessage::createMethodCall(player, QStringLiteral("/org/mpris/MediaPlayer2"),
                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        if (bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage)
            return true;
    }
    if (applicationId.isEmpty() || !owned(applicationId))
        return false;
    QString path = QLatin1Char('/') + applicationId;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    auto call = QDBusMessage::createMethodCall(applicationId, path, QStringLiteral("org.gtk.Actions"),
                                               QStringLiteral("Activate"));
    call << QStringLiteral("quit") << QVariant::fromValue(QVariantList()) << QVariantMap();
    return bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

int coresFree(int allowed, int online, double load)
{
    if (allowed < 1)
        allowed = 1;
    if (!(load > 0)) // also a load that could not be read
        return allowed;
    // Held to fewer cores than the machine has: other work is free to move, and the scheduler
    // puts it on the cores we may not use first, so only what they cannot take falls on ours.
    if (online > allowed)
        load = std::max(0.0, load - double(online - allowed));
    const double busy = std::floor(load + 0.5);
    return busy >= allowed ? 1 : std::max(1, allowed - int(busy));
}

int coresFree(const CoresSeen& seen)
{
    const int allowed = std::max(1, seen.allowed);
    const int online = std::max(allowed, seen.online);
    int busy = 0;
    if (seen.othersBusy >= 0) {
        // Measured over a while: steadier than any one look at the run queue.
        busy = int(std::floor(seen.othersBusy + 0.5));
    } else if (seen.othersOnOurCores >= 0) {
        busy = seen.othersOnOurCores;
    } else if (seen.othersRunning >= 0) {
        // Other work not held to cores runs on the cores we may not use first.
        busy = std::max(0, seen.othersRunning - (online - allowed));
    }
    return std::clamp(allowed - busy, 1, allowed);
}

CoresSeen coresSeen(const CpuSample& before, const CpuSample& now, const std::vector<int>& allowed, int online,
                    int ownRunning)
{
    CoresSeen seen;
    seen.allowed = std::max<int>(1, int(allowed.size()));
    seen.online = std::max(seen.allowed, online);
    if (now.running >= 0)
        seen.othersRunning = std::max(0, now.running - std::max(0, ownRunning));
    const qint64 wall = now.wallNs - before.wallNs;
    if (wall < kMinIntervalNs || before.cores.empty() || now.cores.empty())
        return seen;
    double busyCores = 0;
    for (int cpu : allowed) {
        if (cpu < 0 || size_t(cpu) >= before.cores.size() || size_t(cpu) >= now.cores.size())
            return seen;
        const qint64 total = now.cores[size_t(cpu)].total - before.cores[size_t(cpu)].total;
        const qint64 idle = now.cores[size_t(cpu)].idle - before.cores[size_t(cpu)].idle;
        if (total <= 0 || idle < 0 || idle > total)
            return seen; // a core that came or went, or a counter that was reset
        busyCores += 1.0 - double(idle) / double(total);
    }
    // What we ran ourselves is not other work.
    const double own = double(std::max<qint64>(0, now.ownCpuNs - before.ownCpuNs)) / double(wall);
    seen.othersBusy = std::max(0.0, busyCores - own);
    return seen;
}

namespace {

qint64 monotonicNs(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A small /proc file into buf, without the heap; its length, or -1.
ssize_t readProcFile(const char* path, char* buf, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, size - 1 - got);
        if (n <= 0)
            break;
        got += size_t(n);
        if (got + 1 >= size)
            break;
    }
    ::close(fd);
    buf[got] = '\0';
    return ssize_t(got);
}

// Threads of other processes in the state R whose last core is one of `allowed`. Looks at each
// process's main thread (busy programs are single-threaded as a rule: compilers, loops, shells).
int othersRunningOn(const cpu_set_t& allowed)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return -1;
    const pid_t self = ::getpid();
    int count = 0;
    char path[64];
    char stat[1024];
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        if (readProcFile(path, stat, sizeof stat) <= 0)
            continue;
        // "pid (comm) S ..." with the core it last ran on as the 39th field; comm may hold ")".
        const char* p = std::strrchr(stat, ')');
        if (!p || p[1] != ' ' || p[2] != 'R')
            continue;
        p += 2;
        int cpu = -1;
        for (int field = 3; *p && field <= 39; ++field) {
            if (field == 39) {
                cpu = int(std::strtol(p, nullptr, 10));
                break;
            }
            p = std::strchr(p, ' ');
            if (!p)
                break;
            ++p;
        }
        if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed))
            ++count;
    }
    ::closedir(dir);
    return count;
}

// Threads running or waiting for a core on the machine now (the fourth field of /proc/loadavg,
// "running/all"); -1 when it cannot be read.
int runningNow()
{
    char text[128];
    if (readProcFile("/proc/loadavg", text, sizeof text) <= 0)
        return -1;
    int running = -1;
    if (std::sscanf(text, "%*s %*s %*s %d/", &running) != 1)
        return -1;
    return running;
}

// The sample a later call measures its interval from: the first of this process, then each one
// at least an interval after it.
std::mutex gSampleLock;
CpuSample gEarlier;

} // namespace

CpuSample sampleCpus()
{
    CpuSample sample;
    sample.wallNs = monotonicNs(CLOCK_MONOTONIC);
    sample.ownCpuNs = monotonicNs(CLOCK_PROCESS_CPUTIME_ID);
    // A line per core of a dozen figures: 64 KiB holds 500 cores.
    thread_local std::vector<char> buf(64 * 1024);
    if (readProcFile("/proc/stat", buf.data(), buf.size()) <= 0)
        return sample;
    for (const char* line = buf.data(); *line;) {
        const char* next = std::strchr(line, '\n');
        if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') {
            char* p = nullptr;
            const long cpu = std::strtol(line + 3, &p, 10);
            // user nice system idle iowait irq softirq steal (guest times are in user's already)
            qint64 f[8] = {};
            for (qint64& v : f)
                v = std::strtoll(p, &p, 10);
            if (cpu >= 0 && cpu < CPU_SETSIZE) {
                if (sample.cores.size() <= size_t(cpu))
                    sample.cores.resize(size_t(cpu) + 1);
                sample.cores[size_t(cpu)].idle = f[3] + f[4];
                sample.cores[size_t(cpu)].total = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + f[7];
            }
        } else if (std::strncmp(line, "procs_running ", 14) == 0) {
            sample.running = int(std::strtol(line + 14, nullptr, 10));
        }
        if (!next)
            break;
        line = next + 1;
    }
    return sample;
}

int coresFree(int ownRunning)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int allowedCount = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        allowedCount = CPU_COUNT(&set);
    const int online = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    if (allowedCount < 1) {
        allowedCount = online;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &set);
    }
    const CpuSample now = sampleCpus();
    if (now.running < 0 || now.cores.empty()) {
        double load = 0;
        if (::getloadavg(&load, 1) != 1)
            load = 0;
        return coresFree(allowedCount, online, load);
    }
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && int(allowed.size()) < allowedCount; ++cpu)
        if (CPU_ISSET(cpu, &set))
            allowed.push_back(cpu);
    CpuSample before;
    {
        std::lock_guard<std::mutex> hold(gSampleLock);
        before = gEarlier;
        // An interval of a few seconds still says how busy the cores are; an older one does not.
        constexpr qint64 kStaleNs = 3'000'000'000;
        if (before.cores.empty() || now.wallNs - before.wallNs > kStaleNs) {
            gEarlier = now;
            before = CpuSample{};
        } else if (now.wallNs - before.wallNs >= kMinIntervalNs) {
            gEarlier = now;
        }
    }
    CoresSeen seen = coresSeen(before, now, allowed, online, ownRunning);
    if (seen.othersBusy < 0 && seen.othersRunning > 0) {
        // No interval yet: the run queue alone, which a build or a test run changes from one
        // moment to the next. The middle of a few looks over a millisecond, not one look's chance.
        constexpr int kLooks = 5;
        int looks[kLooks] = {seen.othersRunning};
        for (int i = 1; i < kLooks; ++i) {
            ::usleep(250);
            const int running = runningNow();
            looks[i] = running < 0 ? seen.othersRunning : std::max(0, running - std::max(0, ownRunning));
        }
        std::nth_element(looks, looks + kLooks / 2, looks + kLooks);
        seen.othersRunning = looks[kLooks / 2];
    }
    // Held to some of the cores with more work running than the others can take: where it runs.
    if (seen.othersBusy < 0 && allowedCount < online && seen.othersRunning > online - allowedCount)
        seen.othersOnOurCores = othersRunningOn(set);
    return coresFree(seen);
}

qint64 threadWaits()
{
    struct rusage usage
    {
    };
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return qint64(usage.ru_nvcsw);
}

} // namespace kvn::proc
