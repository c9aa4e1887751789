#include "core/kvnPaths.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <sys/statvfs.h>

namespace {

const QLatin1String kUncLongPrefix("\\\\?\\UNC\\");
const QLatin1String kLongPrefix("\\\\?\\");

QChar separatorFor(QChar ch)
{
    return ch.isNull() ? QLatin1Char('/') : ch;
}

} // namespace

QString RemoveLongPathPrefix(const QString& path)
{
    // Both prefixes start with a backslash; any other path is returned at once (the walk asks this
    // of every folder).
    if (!path.startsWith(QLatin1Char('\\')))
        return path;
    if (path.startsWith(kUncLongPrefix))
        return QStringLiteral("\\\\") + path.mid(kUncLongPrefix.size());
    if (path.startsWith(kLongPrefix))
        return path.mid(kLongPrefix.size());
    return path;
}

bool IsLocalDrivePath(const QString& path)
{
    if (path.startsWith(kLongPrefix) || path.startsWith(QLatin1String("\\\\")))
        return false;
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const auto table = kvn::fs::MountTable::current();
    const auto* mount = table.mountOf(kvn::fs::resolveExistingPart(path));
    return !mount || !kvn::fs::MountTable::isNetworkFileSystem(mount->fsType);
}

QString GetVolumeRootPath(const QString& path)
{
    const auto table = kvn::fs::MountTable::current();
    const auto* mount = table.mountOf(kvn::fs::resolveExistingPart(path));
    return mount ? mount->mountPoint : QStringLiteral("/");
}

bool IsHiddenPath(const QString& path)
{
    // The last component's first character, read in place: the walk asks this of every folder.
    const QString p = RemoveLongPathPrefix(path);
    QStringView v(p);
    while (v.size() > 1 && v.endsWith(QLatin1Char('/')))
        v.chop(1);
    const qsizetype start = v.lastIndexOf(QLatin1Char('/')) + 1;
    return start < v.size() && v[start] == QLatin1Char('.');
}

bool IsJunction(const QString& path)
{
    const QString p = kvn::fs::normalizeSeparators(path);
    auto self = kvn::fs::statPath(p, kvn::fs::Follow::No);
    if (!self || !self->isSymLink())
        return false;
    auto target = kvn::fs::statPath(p, kvn::fs::Follow::Yes);
    return target && target->isDirectory();
}

bool IsHardLink(const QString& path)
{
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    return st && st->isRegular() && st->linkCount > 1;
}

bool IsSymbolicLink(const QString& path)
{
    auto st = kvn::fs::statPath(kvn::fs::normalizeSeparators(path), kvn::fs::Follow::No);
    return st && st->isSymLink();
}

QStringList GetDriveList()
{
    QStringList drives;
    const auto table = kvn::fs::MountTable::current();
    for (const auto& mount : table.entries()) {
        if (kvn::fs::MountTable::isPseudoFileSystem(mount.fsType) ||
            kvn::fs::MountTable::isNetworkFileSystem(mount.fsType) ||
            !mount.source.startsWith(QLatin1String("/dev/")) || drives.contains(mount.mountPoint))
            continue;
        struct statvfs info
        {
        };
        const QByteArray bytes = kvn::platform::encodeFileName(mount.mountPoint);
        if (::statvfs(bytes.constData(), &info) != 0 || info.f_blocks == 0)
            continue;
        drives.push_back(mount.mountPoint);
    }
    if (drives.removeAll(QStringLiteral("/")) > 0)
        drives.prepend(QStringLiteral("/"));
    return drives;
}

QString ExcludeTrailingChar(const QString& text, QChar ch)
{
    const QChar c = separatorFor(ch);
    if (text.endsWith(c))
        return text.left(text.size() - 1);
    return text;
}

QString IncludeTrailingChar(const QString& text, QChar ch)
{
    const QChar c = separatorFor(ch);
    if (text.isEmpty() || text.endsWith(c))
        return text;
    return text + c;
}

QStringList MinimizeFolderList(const QStringList& folders, bool exactOnly)
{
    QStringList list;
    for (const QString& input : folders) {
        const QString f = IncludeTrailingChar(input);
        bool dropped = false;
        bool lastReplaced = false;
        for (QString& entry : list) {
            lastReplaced = false;
            // Every entry ends with "/", so a prefix test is a whole-component test.
            if (exactOnly ? entry == f : entry.startsWith(f)) {
                entry = f;
                lastReplaced = true;
                continue;
            }
            if (exactOnly ? entry == f : f.startsWith(entry)) {
                dropped = true;
                break;
            }
        }
        if (!dropped && !lastReplaced)
            list.push_back(f);
    }
    // Each folder once, at its first place.
    for (qsizetype i = list.size() - 1; i > 0; --i) {
        if (list.indexOf(list[i]) < i)
            list.removeAt(i);
    }
    return list;
}

bool IsFolderOrBelow(const QString& path, const QString& folder)
{
    return kvn::fs::isSameOrBelow(path, folder);
}

bool PathOccursIn(const QString& path, const QString& fragment)
{
    return kvn::fs::containsComponents(path, fragment);
}

QString GetTempFolder()
{
    QString folder = qEnvironmentVariable("TMPDIR");
    // Looked at only when it is absolute: an unset TMPDIR (the usual case) costs no failed call and
    // no error text.
    bool usable = folder.startsWith(QLatin1Char('/'));
    if (usable) {
        const auto st = kvn::fs::statPath(folder);
        usable = st && st->isDirectory();
    }
    if (!usable)
        folder = QStringLiteral("/tmp");
    return IncludeTrailingChar(kvn::fs::normalizeSeparators(folder));
}
