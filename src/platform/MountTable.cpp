#include "platform/MountTable.h"

#include "platform/FileName.h"
#include "platform/PathText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>

namespace kvn::fs {

namespace {

QMutex sourceLock;
std::function<QByteArray()>& sourceOverride()
{
    static std::function<QByteArray()> source;
    return source;
}

// mountinfo writes a blank, tab, newline and backslash of a mount point as "\ooo".
QByteArray unescapeOctal(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

MountTable MountTable::current()
{
    std::function<QByteArray()> source;
    {
        QMutexLocker lock(&sourceLock);
        source = sourceOverride();
    }
    if (source)
        return parse(source());
    // The walk asks once per folder; mounts change rarely, so a table is reused for a moment
    // (one second: a drive plugged in shows up before anyone could pick it).
    static QMutex cacheLock;
    static MountTable cached;
    static QElapsedTimer age;
    QMutexLocker lock(&cacheLock);
    if (age.isValid() && age.elapsed() < 1000)
        return cached;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A proc file reports no size: read it to the end.
    cached = parse(file.readAll());
    age.start();
    return cached;
}

void MountTable::setSource(std::function<QByteArray()> source)
{
    QMutexLocker lock(&sourceLock);
    sourceOverride() = std::move(source);
}

MountTable MountTable::parse(const QByteArray& mountinfo)
{
    // Fields: id parent major:minor root mount-point options [optional...] - fstype source super-options
    MountTable table;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size())
            continue;
        MountEntry entry;
        entry.mountPoint = normalizeSeparators(platform::decodeFileName(unescapeOctal(fields[4])));
        entry.fsType = QString::fromUtf8(unescapeOctal(fields[dash + 1]));
        entry.source = platform::decodeFileName(unescapeOctal(fields[dash + 2]));
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        table.m_entries.push_back(entry);
    }
    return table;
}

const MountEntry* MountTable::mountOf(const QString& absolutePath) const
{
    // Mount points are normal as the kernel writes them; the path is made so once, not per mount.
    const QString path = normalizeSeparators(absolutePath);
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : m_entries) {
        if (!isSameOrBelowNormal(path, entry.mountPoint))
            continue;
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = &entry;
    }
    return best;
}

bool MountTable::isPseudoFileSystem(const QString& fsType)
{
    // tmpfs and ramfs hold real files (/tmp, /dev/shm) and are deliberately not listed.
    static const QSet<QString> kPseudo = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),       QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),     QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
        QStringLiteral("securityfs"), QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
        QStringLiteral("pstore"),     QStringLiteral("bpf"),         QStringLiteral("configfs"),
        QStringLiteral("fusectl"),    QStringLiteral("mqueue"),      QStringLiteral("hugetlbfs"),
        QStringLiteral("autofs"),     QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
        QStringLiteral("selinuxfs"),  QStringLiteral("rpc_pipefs"),  QStringLiteral("nsfs"),
        QStringLiteral("nfsd"),       QStringLiteral("devfs"),       QStringLiteral("usbfs")};
    return kPseudo.contains(fsType);
}

bool MountTable::isNetworkFileSystem(const QString& fsType)
{
    static const QSet<QString> kNetwork = {
        QStringLiteral("nfs"),       QStringLiteral("nfs4"),       QStringLiteral("cifs"),
        QStringLiteral("smb3"),      QStringLiteral("smbfs"),      QStringLiteral("ncpfs"),
        QStringLiteral("afs"),       QStringLiteral("9p"),         QStringLiteral("ceph"),
        QStringLiteral("glusterfs"), QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.rclone"),
        QStringLiteral("davfs"),     QStringLiteral("fuse.davfs2")};
    return kNetwork.contains(fsType);
}

} // namespace kvn::fs
