#include "core/kvnShellQueue.h"

#include "core/kvnSingleInstance.h"
#include "platform/FileName.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <unistd.h>

namespace {

const QString kSpoolSuffix = QStringLiteral(".queue");

QAtomicInt g_sequence;

// Both levels are checked: a queue folder in a folder of another user could be swapped for theirs.
kvn::Status ensureQueueFolder()
{
    const kvn::Status runtime = TSingleInstance::EnsurePrivateRuntimeFolder();
    return runtime ? TSingleInstance::EnsurePrivateFolder(TShellQueue::QueueFolder()) : runtime;
}

QStringList parseSpool(const QByteArray& bytes)
{
    QStringList entries;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\0', start);
        if (end < 0)
            break; // a torn tail cannot occur (atomic write); ignore rather than guess
        entries.append(kvn::platform::decodeFileName(bytes.mid(start, end - start)));
        start = end + 1;
    }
    return entries;
}

} // namespace

QString TShellQueue::QueueFolder()
{
    return TSingleInstance::RuntimeFolder() + QStringLiteral("/Queue");
}

kvn::Status TShellQueue::Write(const QStringList& entries)
{
    if (entries.isEmpty())
        return {};
    const QString folder = QueueFolder();
    const kvn::Status ready = ensureQueueFolder();
    if (!ready)
        return ready;
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                             .arg(::getpid(), 10, 10, QLatin1Char('0'))
                             .arg(g_sequence.fetchAndAddRelaxed(1), 10, 10, QLatin1Char('0'))
                         + kSpoolSuffix;
    QByteArray bytes;
    for (const QString& entry : entries) {
        bytes += kvn::platform::encodeFileName(entry);
        bytes += '\0';
    }
    QSaveFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        return kvn::Error{0, QStringLiteral("%1: %2").arg(file.fileName(), file.errorString())};
    return {};
}

QStringList TShellQueue::TakeAll()
{
    const kvn::Status ready = ensureQueueFolder();
    if (!ready) {
        qWarning("Korvane: folder queue not read: %s", qPrintable(ready.error().message));
        return {};
    }
    QDir dir(QueueFolder());
    QStringList names = dir.entryList({QLatin1Char('*') + kSpoolSuffix}, QDir::Files, QDir::Name);
    QStringList entries;
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        // Removal decides ownership: of two readers only the one whose unlink succeeds uses it.
        if (!QFile::remove(file.fileName()))
            continue;
        entries += parseSpool(bytes);
    }
    return entries;
}
