#include "core/kvnRecycleBin.h"

#include "core/kvnPaths.h"
#include "core/kvnScanLog.h"
#include "core/kvnXdg.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>

namespace {

// Written by the recycling call, read by undo (possibly on the scan thread): one lock.
QMutex recordLock;
// Original path as the caller named it -> where it went, oldest first.
QHash<QString, QVector<kvn::trash::TrashedItem>> record;
// Info folders written to since the last Flush.
QSet<QString> unflushed;

QString trashKeyOf(const QString& path)
{
    return kvn::fs::normalizeSeparators(RemoveLongPathPrefix(path));
}

} // namespace

QString TWinRecycleFiles::HomeTrashFolder()
{
    return kvn::fs::joinPath(kvn::xdg::dataHome(), QStringLiteral("Trash"));
}

namespace {

void installJournal()
{
    kvn::trash::setMadeFolderJournal(kvn::fs::joinPath(kvn::xdg::stateHome(), QStringLiteral("Korvane")));
}

} // namespace

void TWinRecycleFiles::RemoveAbandonedTrashFolders()
{
    installJournal();
    kvn::trash::removeAbandonedTrashFolders();
}

void TWinRecycleFiles::Activate()
{
    installJournal();
    QMutexLocker lock(&recordLock);
    record.clear();
}

QVector<kvn::Status> TWinRecycleFiles::DeleteEach(const QStringList& AFiles, const TOnProcess& AOnProcess)
{
    QVector<kvn::Status> results;
    results.reserve(AFiles.size());
    const QString homeTrash = HomeTrashFolder();
    bool cancel = false;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        if (cancel) {
            results.push_back(kvn::Error{ECANCELED, QStringLiteral("%1: cancelled").arg(AFiles[i])});
            continue;
        }
        const QString key = trashKeyOf(AFiles[i]);
        auto moved = kvn::trash::moveToTrash(key, homeTrash);
        if (moved) {
            QMutexLocker lock(&recordLock);
            record[key].push_back(*moved);
            unflushed.insert(kvn::fs::parentPath(moved->infoPath));
            results.push_back({});
        } else {
            Logger().WriteLog(QStringLiteral("Not recycled: ") + moved.error().message, lsvError);
            results.push_back(moved.error());
        }
        if (AOnProcess)
            AOnProcess(qint32(i), cancel, float(i + 1) / float(AFiles.size()));
    }
    Flush();
    return results;
}

kvn::Status TWinRecycleFiles::DeleteEntry(const kvn::fs::PlacedEntry& entry,
                                          const kvn::fs::FileIdentity& expected,
                                          const kvn::fs::LastCheck& check)
{
    auto moved = kvn::trash::moveEntryToTrash(entry, HomeTrashFolder(), &expected, check);
    if (!moved) {
        Logger().WriteLog(QStringLiteral("Not recycled: ") + moved.error().message, lsvError);
        return moved.error();
    }
    QMutexLocker lock(&recordLock);
    record[trashKeyOf(entry.path)].push_back(*moved);
    unflushed.insert(kvn::fs::parentPath(moved->infoPath));
    return {};
}

void TWinRecycleFiles::Flush()
{
    QSet<QString> folders;
    {
        QMutexLocker lock(&recordLock);
        folders.swap(unflushed);
    }
    for (const QString& folder : folders) {
        if (auto st = kvn::fs::syncFileSystemOf(folder); !st)
            Logger().WriteLog(QStringLiteral("Trash not flushed: ") + st.error().message, lsvError);
    }
}

bool TWinRecycleFiles::Delete(const QStringList& AFiles, bool ASilent, const TOnProcess& AOnProcess)
{
    Q_UNUSED(ASilent); // nothing here asks the user anything
    if (AFiles.isEmpty())
        return false;
    Logger().WriteLog(QStringLiteral("Deleting ") + AFiles.join(QLatin1Char(' ')));
    const auto results = DeleteEach(AFiles, AOnProcess);
    const auto failed = std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.ok(); });
    Logger().WriteLog(QStringLiteral("Operation completed: %1 of %2 recycled")
                          .arg(results.size() - failed)
                          .arg(results.size()));
    return failed == 0;
}

bool TWinRecycleFiles::Delete(const QString& AFiles, bool ASilent, const TOnProcess& AOnProcess)
{
    return Delete(AFiles.split(QChar(1), Qt::SkipEmptyParts), ASilent, AOnProcess);
}

std::optional<kvn::trash::TrashedItem> TWinRecycleFiles::RecycledItem(const QString& AFileName)
{
    QMutexLocker lock(&recordLock);
    const auto it = record.constFind(trashKeyOf(AFileName));
    if (it == record.constEnd() || it->isEmpty())
        return std::nullopt;
    return it->back();
}

kvn::Status TWinRecycleFiles::RestoreItem(const QString& AFileName, bool folder)
{
    const QString key = trashKeyOf(AFileName);
    const auto item = RecycledItem(key);
    if (!item)
        return kvn::Error{ENOENT, QStringLiteral("%1: not recycled since the last action").arg(key)};
    auto st = kvn::fs::statPath(item->trashedPath, kvn::fs::Follow::No);
    if (!st)
        return st.error();
    if (folder != st->isDirectory())
        return kvn::fs::systemError(folder ? ENOTDIR : EISDIR, item->trashedPath);
    const kvn::Status restored = folder ? kvn::trash::restoreFolder(*item) : kvn::trash::restore(*item);
    if (!restored) {
        Logger().WriteLog(QStringLiteral("Not restored: ") + restored.error().message, lsvError);
        return restored;
    }
    QMutexLocker lock(&recordLock);
    auto it = record.find(key);
    if (it != record.end()) {
        it->removeIf([&](const auto& r) { return r.trashedPath == item->trashedPath; });
        if (it->isEmpty())
            record.erase(it);
    }
    return {};
}

bool TWinRecycleFiles::Restore(const QString& AFileName)
{
    return RestoreItem(AFileName, false).ok();
}

bool TWinRecycleFiles::RestoreFolder(const QString& AFileName)
{
    return RestoreItem(AFileName, true).ok();
}
