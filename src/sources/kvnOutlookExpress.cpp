#include "sources/kvnOutlookExpress.h"

#include "core/kvnScanLog.h"
#include "platform/FileName.h"
#include "platform/Memory.h"
#include "platform/PosixFs.h"
#include "platform/stores/MboxFile.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "sources/uOutlookScanner.h"

#include <algorithm>
#include <optional>
#include <QLocale>
#include <unistd.h>
#include <unordered_set>

using kvn::mail::TMboxFile;
using kvn::mail::TMboxMessage;

namespace {

const QString kTrash = QStringLiteral("Trash");
const QString kSubfolders = QStringLiteral(".sbd");
const QString kLockSuffix = QStringLiteral(".lock");

QByteArray mailIdentityOf(const QByteArray& text)
{
    return TMboxFile::Identity(text);
}

// The summary file (".msf") beside a folder: the program rebuilds a missing one from the mails.
void dropSummary(const QString& mbox)
{
    const QByteArray name = kvn::platform::encodeFileName(mbox + QStringLiteral(".msf"));
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        Logger().WriteLog(QStringLiteral("Cannot remove %1.msf: errno %2").arg(mbox).arg(errno), lsvWarning);
}

// Every outcome not failed yet fails with `error`.
std::vector<kvn::Status> failEvery(std::vector<kvn::Status>& out, const kvn::Error& error)
{
    for (kvn::Status& s : out)
        if (s)
            s = error;
    return out;
}

bool isFolderFile(const kvn::fs::DirEntry& e)
{
    // The program's own files beside the folders carry extensions; folder files have none.
    return !e.name.startsWith(QLatin1Char('.')) && !e.name.contains(QLatin1Char('.'));
}

} // namespace

TMboxOlFolder::TMboxOlFolder(const QString& localFolders, const QString& relative, const QString& path)
{
    EntryID = relative;
    StoreID = localFolders;
    FFolderPath = path;
}

QString TMboxOlFolder::MboxPath() const
{
    return kvn::fs::joinPath(StoreID, EntryID);
}

bool TMboxOlFolder::IsMaildir() const
{
    return kvn::mail::TThunderbirdProfile::IsMaildirFolder(MboxPath());
}

kvn::mail::TMaildirFolder TMboxOlFolder::MaildirFolder() const
{
    kvn::mail::TMaildirFolder f;
    f.Root = StoreID;
    f.Name = EntryID;
    f.Dir = MboxPath();
    return f;
}

QDateTime MboxFromLineDate(const QByteArray& fromLine)
{
    const QList<QByteArray> words = fromLine.simplified().split(' ');
    if (words.size() < 6)
        return {};
    const QByteArray text = words.mid(words.size() - 5).join(' ');
    return QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
}

TOlExScanner::TOlExScanner(QString profileDir)
    : m_profile(std::move(profileDir)), m_local(kvn::mail::TThunderbirdProfile::LocalFolders(m_profile))
{}

std::shared_ptr<TOlExScanner> TOlExScanner::ForDefaultProfile()
{
    auto profile = kvn::mail::TThunderbirdProfile::DefaultProfileDir();
    if (!profile) {
        Logger().WriteLog(QStringLiteral("Thunderbird check error: %1").arg(profile.error().message),
                          lsvInfo);
        return nullptr;
    }
    auto st = kvn::fs::statPath(kvn::mail::TThunderbirdProfile::LocalFolders(*profile), kvn::fs::Follow::No);
    if (!st || !st->isDirectory())
        return nullptr;
    auto scanner = std::make_shared<TOlExScanner>(*profile);
    scanner->RecoverFolders();
    return scanner;
}

void TOlExScanner::RecoverDefaultStore()
{
    auto profile = kvn::mail::TThunderbirdProfile::DefaultProfileDir();
    if (!profile)
        return;
    auto st = kvn::fs::statPath(kvn::mail::TThunderbirdProfile::LocalFolders(*profile), kvn::fs::Follow::No);
    if (st && st->isDirectory())
        TOlExScanner(*profile).RecoverFolders();
}

void TOlExScanner::setRefusal(const QString& mbox, const QString& why) const
{
    std::lock_guard<std::mutex> guard(m_refusedLock);
    if (why.isEmpty())
        m_refused.remove(mbox);
    else
        m_refused.insert(mbox, why);
}

QString TOlExScanner::refusalOf(const QString& mbox) const
{
    QString why;
    {
        std::lock_guard<std::mutex> guard(m_refusedLock);
        why = m_refused.value(mbox);
    }
    // Refused while the journal that could not be applied is still there.
    if (why.isEmpty() || !kvn::mail::TMboxJournal::Pending(mbox))
        return {};
    return why;
}

void TOlExScanner::listLevel(const QString& dir, const QString& relative, const QString& path, int parent,
                             QVector<TStoreFolder>& out) const
{
    auto entries = kvn::fs::listDirectory(dir);
    if (!entries)
        return;
    QStringList names;
    QStringList journalled; // folders of this level with a journal of ours beside them
    QStringList locked;     // folders of this level with a lock file beside them
    for (const kvn::fs::DirEntry& e : *entries) {
        if (isFolderFile(e))
            names << e.name;
        else if (const QString of = kvn::mail::TMboxJournal::FolderOfJournal(e.name); !of.isEmpty())
            journalled << of;
        else if (e.name.endsWith(kLockSuffix) && !e.name.startsWith(QLatin1Char('.')))
            locked << e.name.chopped(kLockSuffix.size());
    }
    std::sort(names.begin(), names.end());
    // A change cut short is finished (or found damaged) before any folder of the level is judged or
    // read: a move killed after it made room in an empty folder left zeros there, not mail.
    journalled.removeDuplicates();
    for (const QString& name : journalled) {
        const QString file = kvn::fs::joinPath(dir, name);
        auto st = kvn::fs::statPath(file, kvn::fs::Follow::No);
        if (st && st->isRegular() && kvn::mail::TMboxJournal::Pending(file))
            recoverFolder(file);
    }
    // The lock file a killed run left goes too, as at the start, though no folder of the level is
    // read: another mail program would wait on it.
    for (const QString& name : locked) {
        const QString file = kvn::fs::joinPath(dir, name);
        auto st = kvn::fs::statPath(file, kvn::fs::Follow::No);
        if (st && st->isRegular() && !journalled.contains(name) && kvn::mail::TMboxLock::Abandoned(file))
            recoverFolder(file);
    }
    for (const QString& name : names) {
        if (relative.isEmpty() && name == kTrash)
            continue; // the store's Trash and everything below it
        const QString file = kvn::fs::joinPath(dir, name);
        auto st = kvn::fs::statPath(file, kvn::fs::Follow::No);
        if (!st || !(st->isRegular() || st->isDirectory()))
            continue;
        // A folder of the Maildir store is a folder of message files; of the mbox store, one file.
        // One whose journal could not be applied is listed, refused, whatever its bytes.
        if (st->isDirectory() ? !kvn::mail::TThunderbirdProfile::IsMaildirFolder(file)
                              : !TMboxFile(file).LooksLikeMbox() && !kvn::mail::TMboxJournal::Pending(file)) {
            Logger().WriteLog(QStringLiteral("Not a mail folder, skipped: %1").arg(file), lsvWarning);
            continue;
        }
        const QString rel = relative.isEmpty() ? name : relative + kSubfolders + QLatin1Char('/') + name;
        const QString folderPath = path + name + kStoreFolderSep;
        const int index = int(out.size());
        out.push_back({std::make_shared<TMboxOlFolder>(m_local, rel, folderPath), parent});
        if (st->isRegular())
            out.back().Refused = refusalOf(file);
        const QString sub = file + kSubfolders;
        auto subSt = kvn::fs::statPath(sub, kvn::fs::Follow::No);
        if (subSt && subSt->isDirectory())
            listLevel(sub, rel, folderPath, index, out);
    }
}

QVector<TStoreFolder> TOlExScanner::ListFolders() const
{
    QVector<TStoreFolder> out;
    listLevel(m_local, QString(), QString(), -1, out);
    return out;
}

void TOlExScanner::ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                              const std::atomic<bool>& stop)
{
    const auto* mbox = dynamic_cast<const TMboxOlFolder*>(folder.get());
    if (!mbox)
        return;
    if (mbox->IsMaildir()) {
        ReadMaildirMessages(mbox->MaildirFolder(), folder, Limits, add, stop);
        return;
    }
    const TMboxFile file(mbox->MboxPath());
    const kvn::Status read = file.ForEach(
        Limits.MaxMessageBytes,
        [&](TMboxMessage&& m) {
            if (m.TooLarge) {
                Logger().WriteLog(QStringLiteral("Skipped mail: %1 at byte %2: larger than %3 bytes")
                                      .arg(file.Path())
                                      .arg(m.Offset)
                                      .arg(Limits.MaxMessageBytes),
                                  lsvWarning);
                return true;
            }
            const qint64 status = TMboxFile::MozillaStatus(m.Text);
            if (status >= 0 && (status & kvn::mail::kMozillaExpunged))
                return true; // deleted in the program, waiting for the folder to be compacted
            auto fields = ParseMailMessage(m.Text, Limits);
            if (!fields) {
                Logger().WriteLog(QStringLiteral("Skipped mail: %1 at byte %2: %3")
                                      .arg(file.Path())
                                      .arg(m.Offset)
                                      .arg(fields.error().message),
                                  lsvWarning);
                return true;
            }
            TMailRecord r;
            r.EntryID = QString::number(m.Offset);
            r.Folder = folder;
            r.Fields = std::move(*fields);
            // The program's status headers and line ends are its own: the size compared and
            // shown is the mail's.
            r.Size = r.Fields.SentSize;
            r.Identity = mailIdentityOf(m.Text);
            if (!r.Fields.ReceivedTime.isValid())
                r.Fields.ReceivedTime = MboxFromLineDate(m.FromLine);
            return add(std::move(r));
        },
        &stop);
    if (!read && read.error().code == EUCLEAN)
        setRefusal(file.Path(), read.error().message);
    if (!read && read.error().code != ECANCELED)
        Logger().WriteLog(QStringLiteral("Cannot read mail folder: %1").arg(read.error().message), lsvError);
}

QString TOlExScanner::RefusedByReading(const TOlFolderRef& folder) const
{
    // Only an mbox file is refused, as in the listing: a folder of the Maildir store never is.
    const auto* mbox = dynamic_cast<const TMboxOlFolder*>(folder.get());
    if (!mbox)
        return {};
    const QString file = mbox->MboxPath();
    QString why = refusalOf(file);
    if (why.isEmpty())
        return {};
    auto st = kvn::fs::statPath(file, kvn::fs::Follow::No);
    return st && st->isRegular() ? why : QString();
}

// A mail of Thunderbird's Maildir store: its file goes into the target folder's cur/ (the Trash's,
// made as the program makes it, when no target is given).
kvn::Status TOlExScanner::moveMaildirItem(TMailRecord& item, const TMboxOlFolder& from,
                                          const TMboxOlFolder* destFolder, const QString& targetMbox,
                                          const TOlFolderRef& newFolder)
{
    kvn::mail::TMaildirFolder to;
    if (destFolder) {
        if (!destFolder->IsMaildir())
            return kvn::Error{ENOTDIR,
                              QStringLiteral("%1: not a folder of the Maildir store").arg(targetMbox)};
        to = destFolder->MaildirFolder();
    } else {
        auto trash = kvn::mail::TThunderbirdProfile::MaildirTrash(m_local);
        if (!trash)
            return trash.error();
        to = TMboxOlFolder(m_local, kTrash, QString()).MaildirFolder();
    }
    if (kvn::Status moved = MoveMaildirMessage(item, from.MaildirFolder(), to); !moved)
        return moved;
    dropSummary(from.MboxPath());
    dropSummary(targetMbox);
    item.Folder = newFolder;
    return {};
}

kvn::Status TOlExScanner::MoveItem(TMailRecord& item, const TOlFolderRef& target)
{
    return MoveItems({&item}, target).front();
}

std::vector<kvn::Status> TOlExScanner::MoveItems(const std::vector<TMailRecord*>& items,
                                                 const TOlFolderRef& target, const TMovedSoFar& moved)
{
    std::vector<kvn::Status> out(items.size());
    const auto failAll = [&](const kvn::Error& error) { return failEvery(out, error); };
    if (items.empty())
        return out;
    QString targetMbox = kvn::fs::joinPath(m_local, kTrash);
    TOlFolderRef newFolder = std::make_shared<TMboxOlFolder>(m_local, kTrash, kTrash + kStoreFolderSep);
    const TMboxOlFolder* destFolder = nullptr;
    if (target) {
        destFolder = dynamic_cast<const TMboxOlFolder*>(target.get());
        if (!destFolder)
            return failAll(kvn::Error{
                EINVAL, QStringLiteral("%1: not a folder of this store").arg(target->GetFolderPath())});
        targetMbox = destFolder->MboxPath();
        newFolder = target;
    }
    // The program must not run while its store is written, nor start before the write is done;
    // other mail programs and delivery agents are kept out by the folders' own locks.
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return failAll(lock.error());
    // The mails of one folder go in one write of it (and one of the target).
    std::vector<std::pair<QString, std::vector<size_t>>> bySource;
    size_t done = 0; // mails whose move was tried, for `moved`
    for (size_t i = 0; i < items.size(); ++i) {
        const auto* from = dynamic_cast<const TMboxOlFolder*>(items[i]->Folder.get());
        if (!from) {
            out[i] =
                kvn::Error{EINVAL, QStringLiteral("%1: not a mail of this store").arg(items[i]->EntryID)};
            continue;
        }
        if (from->IsMaildir()) {
            out[i] = moveMaildirItem(*items[i], *from, destFolder, targetMbox, newFolder);
            if (moved)
                moved(++done);
            continue;
        }
        if (destFolder && destFolder->IsMaildir()) {
            out[i] = kvn::Error{
                EISDIR,
                QStringLiteral("%1: a folder of the Maildir store, not an mbox file").arg(targetMbox)};
            continue;
        }
        const QString path = from->MboxPath();
        auto group =
            std::find_if(bySource.begin(), bySource.end(), [&](const auto& g) { return g.first == path; });
        if (group == bySource.end())
            bySource.push_back({path, {i}});
        else
            group->second.push_back(i);
    }
    for (const auto& [path, members] : bySource) {
        std::vector<TMailRecord*> group;
        for (size_t i : members)
            group.push_back(items[i]);
        const std::vector<kvn::Status> outcomes = moveFromFolder(path, group, targetMbox, newFolder);
        for (size_t k = 0; k < members.size(); ++k)
            out[members[k]] = outcomes[k];
        done += members.size();
        if (moved)
            moved(done);
    }
    return out;
}

std::vector<kvn::Status> TOlExScanner::moveFromFolder(const QString& sourceMbox,
                                                      const std::vector<TMailRecord*>& items,
                                                      const QString& targetMbox,
                                                      const TOlFolderRef& newFolder)
{
    std::vector<kvn::Status> out(items.size());
    const auto failAll = [&](const kvn::Error& error) { return failEvery(out, error); };
    const TMboxFile source(sourceMbox);
    // Every mail of the move is read, made into its entry and freed again, one after another
    // (twice, for the append's journal and its write): the same blocks from the heap each time,
    // not a fresh mapping per mail, faulted in page by page while the folders are locked.
    const kvn::platform::TReusedLargeBlocks reused;
    std::vector<kvn::mail::TMboxWanted> wanted;
    for (const TMailRecord* r : items)
        wanted.push_back({r->EntryID.toLongLong(), r->Identity});
    // The mails are found (the folder read and each of them hashed) before the lock is taken, so
    // that other mail programs wait only for the change. Under the lock that search counts only
    // while the folder is the file it was, with the same size and times.
    auto ahead = source.LocateAhead(wanted, Limits.MaxMessageBytes);
    SearchedBeforeLock(source.Path());
    // Taking the lock finishes a change that was cut short, which may have moved the mails since
    // the scan: each is looked for by its content where it is not at its scanned offset any more.
    auto sourceLock = kvn::mail::TMboxLock::Acquire(source.Path());
    if (!sourceLock)
        return failAll(sourceLock.error());
    auto located =
        ahead && source.Unchanged(ahead->State)
            ? kvn::Result<std::vector<std::optional<kvn::mail::TMboxMessage>>>(std::move(ahead->Messages))
            : source.Locate(wanted, Limits.MaxMessageBytes);
    if (!located)
        return failAll(located.error());
    std::vector<kvn::mail::TMboxMove> moves;
    std::vector<size_t> moving;
    for (size_t i = 0; i < items.size(); ++i) {
        auto& found = (*located)[i];
        if (!found) {
            out[i] = kvn::Error{ESTALE,
                                QStringLiteral("%1: the mail scanned at byte %2 is no longer in the folder "
                                               "as it was read")
                                    .arg(source.Path(), items[i]->EntryID)};
            continue;
        }
        const bool marked = TMboxFile::MozillaStatus(found->Text) >= 0;
        moves.push_back({std::move(*found), marked ? kvn::mail::kMozillaExpunged : 0u});
        moving.push_back(i);
    }
    if (moves.empty())
        return out;
    std::optional<kvn::mail::TMboxLock> targetLock;
    if (targetMbox != source.Path()) {
        auto taken = kvn::mail::TMboxLock::Acquire(targetMbox);
        if (!taken)
            return failAll(taken.error());
        targetLock.emplace(std::move(*taken));
    }
    const TMboxFile dest(targetMbox);
    if (kvn::Status moved = source.MoveAllTo(moves, dest, source.Format()); !moved)
        return failAll(moved.error());
    // The folder was written over without the cut mails: the mails behind each moved up. Marked
    // mails (the usual case: mails that carry a status header) stay where they were.
    std::vector<std::pair<qint64, qint64>> cut; // (offset, bytes removed before and at it), by offset
    for (const kvn::mail::TMboxMove& m : moves)
        if (!m.StatusFlags)
            cut.push_back({m.Message.Offset, m.Message.Next - m.Message.Offset});
    if (!cut.empty()) {
        std::sort(cut.begin(), cut.end());
        for (size_t k = 1; k < cut.size(); ++k)
            cut[k].second += cut[k - 1].second;
        const std::unordered_set<const TMailRecord*> moved(items.begin(), items.end());
        for (TMailRecord& other : FItems) {
            if (other.Deleted || !other.Folder || moved.count(&other))
                continue;
            const auto* folder = dynamic_cast<const TMboxOlFolder*>(other.Folder.get());
            if (!folder || folder->MboxPath() != source.Path())
                continue;
            const qint64 at = other.EntryID.toLongLong();
            // The bytes cut before this mail: those of every cut mail whose offset is lower.
            const auto before =
                std::lower_bound(cut.begin(), cut.end(), std::make_pair(at, qint64(0)),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            if (before != cut.begin())
                other.EntryID = QString::number(at - std::prev(before)->second);
        }
    }
    dropSummary(source.Path());
    dropSummary(targetMbox);
    for (size_t i : moving)
        items[i]->Folder = newFolder;
    return out;
}

void TOlExScanner::RecoverFolders() const
{
    // The listing finishes the change of every folder that has a journal and takes the lock files
    // killed runs left, at every level and beside the Trash too.
    ListFolders();
}

void TOlExScanner::recoverFolder(const QString& path) const
{
    // Taking the lock finishes the change, or says why it cannot be.
    auto lock = kvn::mail::TMboxLock::Acquire(path);
    Logger().WriteLog(lock ? QStringLiteral("A change of %1 cut short was finished").arg(path)
                           : lock.error().message,
                      lock ? lsvInfo : lsvError);
    // A folder locked by a mail program is only busy: its change is finished by the next reader.
    if (lock || lock.error().code == EUCLEAN)
        setRefusal(path, lock ? QString() : lock.error().message);
}

kvn::Status TOlExScanner::CanWrite() const
{
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    return {};
}
