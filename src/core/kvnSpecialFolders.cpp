#include "core/kvnSpecialFolders.h"

#include "core/kvnPaths.h"
#include "core/kvnXdg.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// /run holds sockets and state of running services; removable drives mount below /run/media,
// which stays open to the scan (and so /run itself must be passable to reach it).
const QLatin1String kRun("/run");

enum CacheId
{
    cSystem,
    cApp,
    cDocuments,
    cVideos,
    cMusic,
    cPictures,
    cCount
};

QMutex cacheLock;
QStringList caches[cCount];
std::atomic<quint32> cacheGeneration{0}; // counts the clearings

void AddSpecialFolder(QStringList& list, const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QString clean = kvn::fs::normalizeSeparators(folder);
    if (!list.contains(clean))
        list.push_back(clean);
}

void AddExistingFolder(QStringList& list, QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    auto st = kvn::fs::statPath(folder);
    // A user folder the desktop names but nobody made is not offered.
    if (st && st->isDirectory())
        AddSpecialFolder(list, folder);
}

QStringList ComputeList(CacheId id)
{
    QStringList list;
    switch (id) {
    case cSystem: {
        for (const char* folder :
             {"/usr", "/etc", "/boot", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
            AddSpecialFolder(list, QString::fromLatin1(folder));
        // Distributions add their own /lib* folders (libexec, lib.usr-is-merged).
        auto root = kvn::fs::listDirectory(QStringLiteral("/"));
        if (root) {
            for (const auto& entry : *root) {
                if (entry.name.startsWith(QLatin1String("lib")))
                    AddSpecialFolder(list, QLatin1Char('/') + entry.name);
            }
        }
        break;
    }
    case cApp:
        for (const char* folder : {"/opt", "/var/lib", "/snap", "/run"})
            AddSpecialFolder(list, QString::fromLatin1(folder));
        break;
    case cDocuments:
        AddExistingFolder(list, QStandardPaths::DocumentsLocation);
        break;
    case cVideos:
        AddExistingFolder(list, QStandardPaths::MoviesLocation);
        break;
    case cMusic:
        AddExistingFolder(list, QStandardPaths::MusicLocation);
        break;
    case cPictures:
        AddExistingFolder(list, QStandardPaths::PicturesLocation);
        break;
    case cCount:
        break;
    }
    return list;
}

// Filled by whichever thread asks first (scan thread or windows); an empty list is asked again.
// The walk asks for every folder on each of its threads: each thread keeps a copy of its own, so
// that they share neither the lock nor the lists' reference counts.
QStringList Cached(CacheId id)
{
    thread_local quint32 seen = 0;
    thread_local QStringList own[cCount];
    const quint32 generation = cacheGeneration.load(std::memory_order_acquire);
    if (seen != generation) {
        for (QStringList& list : own)
            list.clear();
        seen = generation;
    }
    if (own[id].isEmpty()) {
        QMutexLocker lock(&cacheLock);
        if (caches[id].isEmpty())
            caches[id] = ComputeList(id);
        own[id] = caches[id];
        own[id].detach();
    }
    return own[id];
}

// Both paths normal (normalizeSeparators).
bool IsBelowProtected(const QString& path, const QString& folder)
{
    using kvn::fs::isSameOrBelowNormal;
    if (folder == kRun)
        return isSameOrBelowNormal(path, u"/run") && path != kRun &&
               !isSameOrBelowNormal(path, u"/run/media");
    return isSameOrBelowNormal(path, folder);
}

} // namespace

bool TKvnSpecialFolders::IsPseudoFileSystemPath(const QString& path)
{
    const QString p = kvn::fs::normalizeSeparators(RemoveLongPathPrefix(path));
    for (const QStringView folder : {QStringView(u"/proc"), QStringView(u"/sys"), QStringView(u"/dev")}) {
        // /dev/shm is a tmpfs of real files, but nothing a user keeps; it stays refused with /dev.
        if (kvn::fs::isSameOrBelowNormal(p, folder))
            return true;
    }
    const auto table = kvn::fs::MountTable::current();
    const auto* mount = table.mountOf(p);
    return mount && mount->pseudo;
}

bool TKvnSpecialFolders::IsProtectedFolder(const QString& path)
{
    const QString p = kvn::fs::normalizeSeparators(RemoveLongPathPrefix(path));
    for (const QStringList& list : {GetSystemDirectories(), GetAppDirectories()}) {
        for (const QString& folder : list) {
            if (IsBelowProtected(p, folder))
                return true;
        }
    }
    return false;
}

bool TKvnSpecialFolders::CheckSpecialPathName(const QString& APath, quint16& ReasonCode)
{
    return CheckSpecialPathName(APath, Settings.ScanOptions, ReasonCode);
}

bool TKvnSpecialFolders::CheckSpecialPathName(const QString& APath, TKvnScanOptions options,
                                              quint16& ReasonCode, bool knownFolder)
{
    const QString p = kvn::fs::normalizeSeparators(RemoveLongPathPrefix(APath));
    if (p == QLatin1String("/"))
        return false;
    if (IsPseudoFileSystemPath(p)) {
        ReasonCode = kReasonSystem;
        return true;
    }
    if (options.contains(soSkipSysAppFolders) && knownFolder) {
        if (IsProtectedFolder(p)) {
            ReasonCode = kReasonSystem;
            return true;
        }
    } else if (options.contains(soSkipSysAppFolders)) {
        auto st = kvn::fs::statPath(p, kvn::fs::Follow::No);
        if (!st)
            return false;
        // Devices, sockets and pipes are the system's objects, not the user's files; a pipe
        // would also block the reader.
        const auto kind = st->kind;
        if (kind == kvn::fs::FileKind::CharDevice || kind == kvn::fs::FileKind::BlockDevice ||
            kind == kvn::fs::FileKind::Socket || kind == kvn::fs::FileKind::Fifo || IsProtectedFolder(p)) {
            ReasonCode = kReasonSystem;
            return true;
        }
    }
    if (options.contains(soIncludeHidden))
        return false;
    if (IsHiddenPath(p)) {
        ReasonCode = kReasonHidden;
        return true;
    }
    return false;
}

QStringList TKvnSpecialFolders::GetSystemDirectories()
{
    return Cached(cSystem);
}

QStringList TKvnSpecialFolders::GetAppDirectories()
{
    return Cached(cApp);
}

QStringList TKvnSpecialFolders::GetTempDirectories()
{
    return {GetTempFolder()};
}

QStringList TKvnSpecialFolders::GetDocumentsDirectory()
{
    return Cached(cDocuments);
}

QStringList TKvnSpecialFolders::GetVideosDirectory()
{
    return Cached(cVideos);
}

QStringList TKvnSpecialFolders::GetMusicDirectory()
{
    return Cached(cMusic);
}

QStringList TKvnSpecialFolders::GetPicturesDirectory()
{
    return Cached(cPictures);
}

QStringList TKvnSpecialFolders::GetDefaultExclusions()
{
    QStringList list = {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev")};
    for (const QString& folder : GetSystemDirectories() + GetAppDirectories()) {
        // An exclusion is a plain "folder or below" test, so /run cannot be one without
        // hiding /run/media; the walk's protection covers the rest of /run.
        if (folder != kRun)
            AddSpecialFolder(list, folder);
    }
    return list;
}

void TKvnSpecialFolders::GetDefaultExclusions(QStringList& aPermanentExclusions)
{
    aPermanentExclusions = GetDefaultExclusions();
}

QString TKvnSpecialFolders::GetRecyclerName()
{
    return QStringLiteral(".Trash-%1").arg(::getuid());
}

bool TKvnSpecialFolders::IsRecyclerFolder(const QString& path)
{
    const QString p = kvn::fs::normalizeSeparators(RemoveLongPathPrefix(path));
    // The last component, read in place (normal: no trailing separator but the root's).
    const QStringView name =
        p == QLatin1String("/") ? QStringView() : QStringView(p).mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String(".Trash") || name.startsWith(QLatin1String(".Trash-")))
        return true;
    // The home trash's path is made only for a folder of its name: the walk asks of every folder.
    return name == QLatin1String("Trash") &&
           p == kvn::fs::joinPath(kvn::xdg::dataHome(), QStringLiteral("Trash"));
}

QString TKvnSpecialFolders::GetSpecialDir(int aID)
{
    QStandardPaths::StandardLocation location;
    switch (aID) {
    case fiDesktop:
    case fiDesktopDirectory:
        location = QStandardPaths::DesktopLocation;
        break;
    case fiDocuments:
        location = QStandardPaths::DocumentsLocation;
        break;
    case fiMusic:
        location = QStandardPaths::MusicLocation;
        break;
    case fiVideos:
        location = QStandardPaths::MoviesLocation;
        break;
    case fiPictures:
        location = QStandardPaths::PicturesLocation;
        break;
    case fiDownloads:
        location = QStandardPaths::DownloadLocation;
        break;
    case fiProfile:
        return QDir::homePath();
    case fiAppData:
        return kvn::xdg::configHome();
    case fiLocalAppData:
        return kvn::xdg::dataHome();
    default:
        return {};
    }
    return QStandardPaths::writableLocation(location);
}

QString TKvnSpecialFolders::GetKnownDirName(int aID)
{
    const QString dir = GetSpecialDir(aID);
    if (dir.isEmpty())
        return {};
    return QDir(dir).dirName();
}

void TKvnSpecialFolders::ClearCaches()
{
    QMutexLocker lock(&cacheLock);
    for (QStringList& cache : caches)
        cache.clear();
    cacheGeneration.fetch_add(1, std::memory_order_release);
}
