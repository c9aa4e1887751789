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
#include <cstdlib>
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

bool isRunning(pid_t pid)
{
    auto stat = fs::readSmallFile(procPath(pid, "stat"), kProcFileLimit);
    if (!stat)
        return false;
    // "pid (comm) S ...": the state follows the last ")", since comm may hold one.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0 || close + 2 >= stat->size())
        return false;
    const char state = stat->at(close + 2);
    return state != 'Z' && state != 'X';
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

int coresFree()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int allowed = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        allowed = CPU_COUNT(&set);
    const int online = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    if (allowed < 1)
        allowed = online;
    double load = 0;
    if (::getloadavg(&load, 1) != 1)
        load = 0;
    return coresFree(allowed, online, load);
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
