#include "sources/Scanner.FileSystem.EmptyFolder.h"

#include "core/kvnPaths.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/kvnUtils.h"
#include "core/kvnXdg.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnFileFilters.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/stores/MaildirStore.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "sources/kvnRemovedFolderTimes.h"

#include <cerrno>
#include <exception>
#include <utility>

namespace Scanner::FileSystem::EmptyFolder {

namespace {

using kvn::fs::Follow;

// Taken by value: a path handed over whole (a folder's DisplayPath) costs no copy.
QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString withoutSlash(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

bool isRealFolder(const QString& path)
{
    auto st = kvn::fs::statPath(withoutSlash(path), Follow::No);
    return st && st->isDirectory();
}

TEmptyFolder* emptyFolderOf(const IVirtualFileRef& file)
{
    return dynamic_cast<TEmptyFolder*>(file.get());
}

// cur/, new/ or tmp/ of a Maildir (or of a Maildir++ folder inside one), or cur/ or tmp/ of a
// folder of Thunderbird's Maildir store (which has no new/). `name` is the last component of `path`.
bool isMaildirPart(QStringView path, QStringView name)
{
    const bool curOrTmp = name == QLatin1String("cur") || name == QLatin1String("tmp");
    if (!curOrTmp && name != QLatin1String("new"))
        return false;
    const QString parent = kvn::fs::parentPath(path.toString());
    return kvn::mail::TMaildirStore::IsMailFolder(parent) ||
           (curOrTmp && kvn::mail::TThunderbirdProfile::IsSummarizedMaildirFolder(parent));
}

// The last component of a path of the walk (which ends with one "/"), without a copy.
QStringView nameOf(const QString& folder)
{
    const QStringView path = QStringView(folder).chopped(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Moves the judged folder to the trash through its parent's handle. The last check before the
// rename makes sure the entry is still the very folder that was judged: a link or another folder
// put in its place since then stays where it is, and the refusal names the judged folder.
kvn::Result<kvn::trash::TrashedItem> trashJudgedFolder(const kvn::fs::SeenFolder& seen)
{
    auto entry = kvn::fs::placeEntry(seen.path);
    if (!entry)
        return entry.error();
    const kvn::fs::LastCheck stillThatFolder = [entry = *entry, seen]() -> kvn::Status {
        auto st = kvn::fs::statEntry(entry);
        if (!st)
            return st.error();
        if (!st->isDirectory() || st->device != seen.device || st->inode != seen.inode)
            return kvn::Error{0, QStringLiteral("%1: another entry stands in the folder's place since it "
                                                "was checked; nothing was moved to the trash")
                                     .arg(kvn::platform::displayFileName(seen.path))};
        return {};
    };
    if (auto first = stillThatFolder(); !first)
        return first.error();
    return kvn::trash::moveEntryToTrash(*entry, TWinRecycleFiles::HomeTrashFolder(), nullptr,
                                        stillThatFolder);
}

} // namespace

IVirtualFolderRef TEmptyFolder::ParentFolder() const
{
    return std::make_shared<TFolder>(withSlash(kvn::fs::parentPath(withoutSlash(FPath))));
}

IVirtualFolderRef TScanner::GetFolder(const QString& APath)
{
    if (APath.isEmpty() || !isRealFolder(APath))
        return nullptr;
    return std::make_shared<TFolder>(withSlash(APath));
}

IVirtualFileRef TScanner::GetEmptyFolder(const QString& APath)
{
    if (APath.isEmpty() || !isRealFolder(APath))
        return nullptr;
    return std::make_shared<TEmptyFolder>(withSlash(APath));
}

bool TScanner::IsEmptyFolder(const QString& APath, TKvnScanOptions AOptions, QString* AReason,
                             kvn::fs::SeenFolder* ASeen)
{
    auto seen = JudgeFolder(APath, AOptions.contains(soRemoveZero));
    if (!seen) {
        if (AReason)
            *AReason = seen.error().message;
        return false;
    }
    if (ASeen)
        *ASeen = std::move(*seen);
    return true;
}

TScannerProgress TScanner::GetOnProgress()
{
    return Locked(FOnScannerProgress);
}

void TScanner::SetOnProgress(const TScannerProgress& Value)
{
    Store(FOnScannerProgress, Value);
    // The engine takes its progress back when the walk ends, also a cancelled one: the walk's
    // open folders and what it learnt of them go with it.
    if (!Value) {
        QMutexLocker lock(&FWalkLock);
        FWalk.End();
    }
}

void TScanner::FolderProgress(const IVirtualFolderRef& AFolder, TScanEngineStatus AStatus)
{
    Q_UNUSED(AStatus); // the walk of this mode is always "scanning"
    const TScannerProgress progress = GetOnProgress();
    if (progress && AFolder)
        progress(this, esScanning, 0, 0, AFolder->DisplayPath());
}

bool TScanner::FolderExists(const IVirtualFolderRef& aFolder)
{
    if (!aFolder)
        return false;
    {
        QMutexLocker lock(&FWalkLock);
        if (const std::optional<bool> open = FWalk.IsOpenFolder(withSlash(aFolder->DisplayPath())))
            return *open;
    }
    auto st = kvn::fs::statPath(withoutSlash(aFolder->DisplayPath()), Follow::No);
    if (st)
        return st->isDirectory();
    // A folder listed in its parent that cannot be reached (its parent may be read but not
    // searched) is still there: the walk goes on to list it, and counts it as not read.
    return st.error().code != ENOENT && st.error().code != ENOTDIR;
}

bool TScanner::FileExists(const IVirtualFileRef& aFile)
{
    TEmptyFolder* item = emptyFolderOf(aFile);
    if (!item)
        return false;
    // The engine asks right after GetFiles handed the item over, whose listing has just found the
    // folder; that answer is given once, every later question looks at the path again.
    if (std::exchange(item->JustListed, false))
        return true;
    return isRealFolder(item->Path());
}

QDateTime TScanner::GetFileModifiedDateTime(const IVirtualFileRef& aFile)
{
    const TEmptyFolder* item = emptyFolderOf(aFile);
    if (!item)
        return {};
    qint64 modifiedNs = item->ListedModifiedNs;
    if (modifiedNs == 0) {
        auto st = kvn::fs::statPath(withoutSlash(item->Path()), Follow::No);
        if (!st)
            return {};
        modifiedNs = st->modifiedNs;
    }
    // In UTC: the same instant, without a look at the time zone, nor a time zone object made, for
    // each of many folders.
    return QDateTime::fromMSecsSinceEpoch(modifiedNs / 1'000'000, Qt::UTC);
}

bool TScanner::MayOffer(const QString& APath, TKvnScanOptions AOptions) const
{
    if (!Settings.CheckExclusionFolder(APath, true) || IsExcludedFolder(Excluded(), APath))
        return false;
    // A protected system folder is not ours to remove, empty or not. Hidden ones are judged by
    // the callers: without soIncludeHidden a hidden folder is neither offered nor entered.
    quint16 reason = 0;
    TKvnScanOptions options = AOptions;
    options.set(soIncludeHidden, true);
    // Every path asked about was listed as a folder.
    return !TKvnSpecialFolders::CheckSpecialPathName(withoutSlash(APath), options, reason, true);
}

std::optional<TScanner::TWalkStep> TScanner::WalkStep(const IVirtualFolderRef& aFolder) const
{
    auto* folder = dynamic_cast<TFolder*>(aFolder.get());
    if (!folder)
        return std::nullopt;
    TWalkStep step{folder, withSlash(folder->DisplayPath()), FWalkOptions, true, true};
    const std::optional<bool> ownVerdicts = folder->OwnVerdicts();
    step.ownVerdicts = ownVerdicts ? *ownVerdicts : FAnchors.NeedsOwnVerdictIn(step.path);
    // MayOffer took the exclusion list into account.
    if (folder->Offered() == true)
        return step;
    if (!Settings.CheckExclusionFolder(step.path, true))
        return std::nullopt;
    step.offered = folder->Offered() ? *folder->Offered() : MayOffer(step.path, step.options);
    return step;
}

bool TScanner::MayDescend(const QString& APath, TKvnScanOptions AOptions, bool AOffered) const
{
    if (!AOffered)
        return false;
    const QStringView name = nameOf(APath);
    // Every trash folder is named ".Trash..." or "Trash": the full test only for those names.
    if (AOptions.contains(soSkipRecycler) &&
        (name.startsWith(QLatin1String(".Trash")) || name == QLatin1String("Trash")) &&
        TKvnSpecialFolders::IsRecyclerFolder(withoutSlash(APath)))
        return false;
    // Links are never entered: the walk lists none, and opens each folder without following one.
    // Hidden (IsHiddenPath): the name starts with a dot.
    return AOptions.contains(soIncludeHidden) || !name.startsWith(QLatin1Char('.'));
}

bool TScanner::MayOfferAsEmpty(const QString& APath, TKvnScanOptions AOptions, bool AOffered) const
{
    if (!AOffered)
        return false;
    const QStringView name = nameOf(APath);
    // An empty hidden folder belongs to a program's settings: offered only when hidden objects are.
    if (!AOptions.contains(soIncludeHidden) && name.startsWith(QLatin1Char('.')))
        return false;
    // Folders that programs need while they are empty: the parts of a Maildir (it is broken without
    // them) and the user's well-known folders (Public, Templates, Videos...).
    // Sub-folder paths end with "/"; a path that does not is taken whole.
    const QStringView path = APath.size() > 1 && APath.endsWith(QLatin1Char('/'))
                                 ? QStringView(APath).chopped(1)
                                 : QStringView(APath);
    if (isMaildirPart(path, name))
        return false;
    for (const QString& userDir : FWalkUserDirs)
        if (userDir == path)
            return false;
    return true;
}

void TScanner::CountUnread(TFolder& AFolder)
{
    if (!std::exchange(AFolder.Unread, true))
        ++FUnreadFolders;
}

qint64 TScanner::UnreadFolders()
{
    QMutexLocker lock(&FWalkLock);
    return FUnreadFolders;
}

TVirtualFolderList TScanner::GetSubFolders(const IVirtualFolderRef& aFolder)
{
    TVirtualFolderList result;
    QMutexLocker lock(&FWalkLock);
    const std::optional<TWalkStep> step = WalkStep(aFolder);
    if (!step)
        return result;
    const auto& [walked, folder, options, offered, ownVerdicts] = *step;
    walked->Listing = FWalk.List(folder);
    if (!walked->Listing.listed)
        CountUnread(*walked);
    const QStringList& subFolders = walked->Listing.subFolders;
    walked->Entered = QVector<std::shared_ptr<TFolder>>(subFolders.size());
    result.reserve(subFolders.size());
    for (qsizetype i = 0; i < subFolders.size(); ++i) {
        const bool subOffered = MayOfferIn(subFolders[i], ownVerdicts, offered, options);
        if (!MayDescend(subFolders[i], options, subOffered))
            continue;
        // Below a folder that holds no anchor, no folder holds one: no look-up for each of them.
        const bool subOwnVerdicts = ownVerdicts && FAnchors.NeedsOwnVerdictIn(subFolders[i]);
        walked->Entered[i] = std::make_shared<TFolder>(subFolders[i], subOffered, subOwnVerdicts);
        result << walked->Entered[i];
    }
    return result;
}

TVirtualFileList TScanner::GetFiles(const IVirtualFolderRef& aFolder)
{
    TVirtualFileList result;
    QMutexLocker lock(&FWalkLock);
    const std::optional<TWalkStep> step = WalkStep(aFolder);
    if (!step)
        return result;
    const auto& [walked, folder, options, offered, ownVerdicts] = *step;
    // Not listed yet when the walk does not go into sub-folders.
    if (!walked->Listing.listed) {
        TEmptyFolderWalk::TListing listing = FWalk.List(folder);
        if (!listing.listed)
            CountUnread(*walked);
        walked->Listing.subFolders = std::move(listing.subFolders);
    }
    const QStringList subFolders = std::exchange(walked->Listing.subFolders, {});
    const QVector<std::shared_ptr<TFolder>> entered = std::exchange(walked->Entered, {});
    for (qsizetype i = 0; i < subFolders.size(); ++i) {
        const QString& path = subFolders[i];
        if (!MayOfferAsEmpty(path, options, MayOfferIn(path, ownVerdicts, offered, options)))
            continue;
        const std::shared_ptr<TFolder> sub = i < entered.size() ? entered[i] : nullptr;
        TJudgement judged =
            sub && sub->Listing.listed ? std::move(sub->Listing.self) : FWalk.JudgeUnentered(path);
        if (!judged.empty)
            continue;
        auto item = std::make_shared<TEmptyFolder>(path);
        item->Seen = std::move(judged.seen);
        item->ListedModifiedNs = judged.modifiedNs;
        item->JustListed = true;
        result << item;
    }
    return result;
}

bool TScanner::PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                                     TKvnScanOptions AScanOptions)
{
    Q_UNUSED(AIncludeList);
    const QStringList userDirs = kvn::xdg::userDirs();
    QMutexLocker lock(&FLock);
    FScanOptions = AScanOptions;
    FExcludeList = AExcludeList;
    lock.unlock();
    QMutexLocker walkLock(&FWalkLock);
    FWalkOptions = AScanOptions;
    FWalkUserDirs = userDirs;
    FWalk.Start(AScanOptions.contains(soRemoveZero));
    FUnreadFolders = 0;
    FAnchors.Reset(Settings.PermanentExclusions + AExcludeList);
    return true;
}

TKvnScanOptions TScanner::Options() const
{
    return Locked(FScanOptions);
}

QStringList TScanner::Excluded() const
{
    return Locked(FExcludeList);
}

QString TScanner::LastActionError()
{
    return Locked(FLastError);
}

void TScanner::SetLastError(const QString& AText)
{
    Store(FLastError, AText);
}

bool TScanner::RemoveFolder(const IVirtualFileRef& aFile, bool AToTrash, QString& AError)
{
    TEmptyFolder* item = emptyFolderOf(aFile);
    if (!item) {
        AError = QStringLiteral("not an empty-folder item");
        return false;
    }
    const QString folder = withoutSlash(item->Path());
    if (!kvn::fs::exists(folder, Follow::No))
        return true; // gone already: nothing is left to remove
    // Nothing of the file system's may leave this plug-in as an exception.
    try {
        if (!isRealFolder(folder)) {
            AError = QStringLiteral("%1: is no longer a folder").arg(folder);
            return false;
        }
        // Judged again right before it goes: what arrived since the scan must not go with it.
        kvn::fs::SeenFolder now;
        if (!IsEmptyFolder(folder, Options(), &AError, &now)) {
            Logger().WriteLog(QStringLiteral("Folder is not empty: ") + folder);
            return false;
        }
        const auto removal = TRemovedFolderTimes::Before(folder);
        // The scan's record of the folder names it by the item's own path.
        kvn::fs::SeenFolder seen = item->Seen.known() ? item->Seen : now;
        if (seen.path.isEmpty())
            seen.path = folder;
        if (AToTrash) {
            auto trashed = trashJudgedFolder(seen);
            if (!trashed) {
                AError = trashed.error().message;
                return false;
            }
            item->Trashed = std::make_unique<kvn::trash::TrashedItem>(std::move(*trashed));
        } else {
            // Only the files the scan saw go, each while it is still that file; anything that
            // arrived since keeps the folder, and the error names it.
            if (auto removed = kvn::fs::removeSeenFolder(seen); !removed) {
                AError = removed.error().message;
                Logger().WriteLog(QStringLiteral("Folder not removed: ") + AError);
                return false;
            }
            if (kvn::fs::exists(folder, Follow::No)) {
                AError = QStringLiteral("%1: the folder could not be removed").arg(folder);
                return false;
            }
        }
        TRemovedFolderTimes::Instance().Removed(removal);
        return true;
    } catch (const std::exception& error) {
        AError = QString::fromLocal8Bit(error.what());
        return false;
    }
}

bool TScanner::MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath)
{
    QString error;
    const bool done = RemoveFolder(aFile, true, error);
    SetLastError(error);
    const TEmptyFolder* item = emptyFolderOf(aFile);
    ATrashPath = done && item && item->Trashed ? item->Trashed->trashedPath : QString();
    return done;
}

bool TScanner::RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath)
{
    Q_UNUSED(ATrashPath); // the item knows its own trash entry
    SetLastError({});
    TEmptyFolder* item = emptyFolderOf(aFile);
    if (!item) {
        SetLastError(QStringLiteral("not an empty-folder item"));
        return false;
    }
    const QString folder = withoutSlash(item->Path());
    std::optional<kvn::trash::TrashedItem> trashed;
    if (item->Trashed)
        trashed = *item->Trashed;
    else
        trashed = TWinRecycleFiles::RecycledItem(folder);
    if (!trashed) {
        SetLastError(QStringLiteral("%1: no record of it in the trash").arg(folder));
        return false;
    }
    const bool parentWasUntouched = TRemovedFolderTimes::Instance().ParentUntouched(folder);
    // Moved back as it was; when its place is taken by an empty folder now, that one stands for it.
    kvn::Status restored = kvn::trash::restore(*trashed);
    if (!restored)
        restored = kvn::trash::restoreFolder(*trashed);
    if (!restored) {
        SetLastError(restored.error().message);
        return false;
    }
    item->Trashed.reset();
    TRemovedFolderTimes::Instance().Restored(folder, parentWasUntouched);
    return true;
}

bool TScanner::DeleteFile(const IVirtualFileRef& aFile, QString& aError)
{
    return RemoveFolder(aFile, false, aError);
}

bool TScanner::RestoreFile(const IVirtualFileRef& aFile)
{
    SetLastError({});
    const TEmptyFolder* item = emptyFolderOf(aFile);
    if (!item)
        return false;
    const QString folder = withoutSlash(item->Path());
    if (isRealFolder(folder))
        return true; // back already; its times are its own now
    const bool parentWasUntouched = TRemovedFolderTimes::Instance().ParentUntouched(folder);
    if (auto made = kvn::fs::makePath(folder); !made) {
        SetLastError(made.error().message);
        return false;
    }
    TRemovedFolderTimes::Instance().Restored(folder, parentWasUntouched);
    return isRealFolder(folder);
}

bool RegisterEmptyFolderScanner()
{
    return RegisterScannerPlugin(std::make_shared<TScanner>());
}

} // namespace Scanner::FileSystem::EmptyFolder
