#include "platform/MountTable.h"

#include "platform/FileName.h"
#include "platform/PathText.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kvn::fs {

namespace {

QMutex sourceLock;
std::atomic<bool> sourceSet{false}; // a test's table stands in for the system's
std::function<QByteArray()>& sourceOverride()
{
    static std::function<QByteArray()> source;
    return source;
}

// mountinfo writes a blank, tab, newline and backslash of a mount point as "\ooo".
QByteArray unescapeOctal(QByteArrayView field)
{
    if (!field.contains('\\'))
        return field.toByteArray();
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.sliced(i + 1, 3).toInt(&ok, 8);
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

// The whole of a proc file, which reports no size: read to the end. Plain calls, not QFile, whose
// buffers cost a scan thread's first pages of its heap.
QByteArray readProcFile(const char* path)
{
    QByteArray text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    // A desktop's table is a few KiB; containers and snaps can list hundreds of mounts.
    constexpr qsizetype kChunk = 8192;
    for (;;) {
        const qsizetype used = text.size();
        text.resize(used + kChunk);
        const ssize_t n = ::read(fd, text.data() + used, size_t(kChunk));
        if (n < 0 && errno == EINTR) {
            text.resize(used);
            continue;
        }
        text.resize(used + std::max<qsizetype>(0, n));
        if (n <= 0)
            break;
    }
    ::close(fd);
    return text;
}

} // namespace

MountTable MountTable::current()
{
    if (sourceSet.load(std::memory_order_acquire)) {
        std::function<QByteArray()> source;
        {
            QMutexLocker lock(&sourceLock);
            source = sourceOverride();
        }
        if (source)
            return parse(source());
    }
    // The walk asks once per folder; mounts change rarely, so a table is reused for a moment
    // (one second: a drive plugged in shows up before anyone could pick it). Each thread keeps
    // its own: the walk's threads ask at once, and would wait for each other on a shared one.
    thread_local MountTable cached;
    thread_local QElapsedTimer age;
    if (age.isValid() && age.elapsed() < 1000)
        return cached;
    const QByteArray text = readProcFile("/proc/self/mountinfo");
    if (text.isEmpty())
        return {};
    cached = parse(text);
    age.start();
    return cached;
}

void MountTable::setSource(std::function<QByteArray()> source)
{
    QMutexLocker lock(&sourceLock);
    sourceSet.store(bool(source), std::memory_order_release);
    sourceOverride() = std::move(source);
}

MountTable MountTable::parse(const QByteArray& mountinfo)
{
    // Fields: id parent major:minor root mount-point options [optional...] - fstype source super-options
    // Each line is cut at every blank into views of the text: no copy but of the three fields kept.
    MountTable table;
    std::vector<QByteArrayView> fields;
    const QByteArrayView text(mountinfo);
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        fields.clear();
        qsizetype from = 0;
        for (qsizetype blank; (blank = line.indexOf(' ', from)) >= 0; from = blank + 1)
            fields.push_back(line.sliced(from, blank - from));
        fields.push_back(line.sliced(from));
        const auto dashAt = std::find_if(fields.begin(), fields.end(),
                                         [](QByteArrayView f) { return f.size() == 1 && f[0] == '-'; });
        const qsizetype dash = dashAt == fields.end() ? -1 : qsizetype(dashAt - fields.begin());
        if (qsizetype(fields.size()) < 5 || dash < 6 || dash + 2 >= qsizetype(fields.size()))
            continue;
        MountEntry entry;
        entry.mountPoint = normalizeSeparators(platform::decodeFileName(unescapeOctal(fields[4])));
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entry.fsType = QString::fromUtf8(unescapeOctal(fields[size_t(dash) + 1]));
        entry.source = platform::decodeFileName(unescapeOctal(fields[size_t(dash) + 2]));
        entry.pseudo = isPseudoFileSystem(entry.fsType);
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
