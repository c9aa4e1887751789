#include "sources/uOutlookContactScanner.h"

#include "core/kvnLanguages.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "platform/Trash.h"
#include "platform/WholeFile.h"
#include "sources/kvnMailDisplay.h"

#include <algorithm>
#include <functional>
#include <QDir>
#include <QFileInfo>
#include <vector>

namespace {

// Address books nest a level or two; a deeper tree is a loop or not an address book.
constexpr int kMaxDepth = 32;

// The names in a folder that `wanted` takes, sorted. Names are bytes: one that is no valid UTF-8
// comes back in the escaped form that every file call of the program takes.
QStringList namesIn(const QString& dir, const std::function<bool(const QString&)>& wanted)
{
    QStringList out;
    auto entries = kvn::fs::listDirectory(dir);
    if (!entries)
        return out;
    for (const kvn::fs::DirEntry& e : *entries)
        if (wanted(e.name))
            out << e.name;
    std::sort(out.begin(), out.end());
    return out;
}

// A contact's last change: its REV, else its file's modification time.
QDateTime changedAt(const kvn::vcard::TVCard& card, qint64 modifiedNs)
{
    return card.Revision.isValid() ? card.Revision : QDateTime::fromMSecsSinceEpoch(modifiedNs / 1'000'000);
}

} // namespace

QByteArray VCardFileIdentity(qint64 size, qint64 modifiedNs)
{
    return QByteArray::number(size) + ':' + QByteArray::number(modifiedNs);
}

TVCardOlFolder::TVCardOlFolder(const QString& root, const QString& relative, const QString& path)
{
    StoreID = root;
    EntryID = relative;
    FFolderPath = path;
}

QString TVCardOlFolder::Dir() const
{
    return EntryID.isEmpty() ? StoreID : kvn::fs::joinPath(StoreID, EntryID);
}

QStringList TOlContactScanner::DefaultRoots()
{
    const QString home = QDir::homePath() + QStringLiteral("/.contacts");
    return QFileInfo(home).isDir() ? QStringList{home} : QStringList{};
}

TOlContactScanner::TOlContactScanner(QStringList roots) : m_roots(std::move(roots)) {}

void TOlContactScanner::LookForNewStores()
{
    for (const QString& root : DefaultRoots())
        AddStore(root);
}

bool TOlContactScanner::Connect() const
{
    for (const QString& root : m_roots)
        if (QFileInfo(root).isDir() && QFileInfo(root).isReadable())
            return true;
    return false;
}

QString TOlContactScanner::AddStore(const QString& root)
{
    const QFileInfo info(root);
    if (!info.isDir() || !info.isReadable())
        return Translate(QStringLiteral("%1 is not a readable folder.")).arg(info.absoluteFilePath());
    const QString canonical = info.canonicalFilePath();
    for (const QString& known : std::as_const(m_roots))
        if (QFileInfo(known).canonicalFilePath() == canonical)
            return {};
    m_roots << info.absoluteFilePath();
    return {};
}

void TOlContactScanner::listLevel(const QString& root, const QString& relative, const QString& path,
                                  int parent, int depth, QVector<TStoreFolder>& out) const
{
    const int self = int(out.size());
    out.push_back({std::make_shared<TVCardOlFolder>(root, relative, path), parent});
    if (depth >= kMaxDepth)
        return;
    const QString dir = relative.isEmpty() ? root : kvn::fs::joinPath(root, relative);
    // Linked folders are not followed: a link back up would list the book without end.
    const QStringList subs = namesIn(dir, [&](const QString& name) {
        auto st = kvn::fs::statPath(kvn::fs::joinPath(dir, name), kvn::fs::Follow::No);
        return st && st->isDirectory();
    });
    for (const QString& sub : subs)
        listLevel(root, relative.isEmpty() ? sub : relative + QLatin1Char('/') + sub,
                  path + sub + kStoreFolderSep, self, depth + 1, out);
}

QVector<TStoreFolder> TOlContactScanner::ListFolders() const
{
    QVector<TStoreFolder> out;
    for (const QString& root : m_roots)
        if (QFileInfo(root).isDir())
            listLevel(root, QString(), QFileInfo(root).fileName() + kStoreFolderSep, -1, 0, out);
    return out;
}

QVector<TOlFolderRef> TOlContactScanner::DefaultFolders(const QVector<TStoreFolder>& listed) const
{
    // The first book, with its sub-folders when they are scanned: a synchronised address book
    // keeps its contacts one level down.
    QVector<TOlFolderRef> out;
    if (listed.isEmpty())
        return out;
    const QString top = listed.first().Folder->GetFolderPath();
    for (const TStoreFolder& f : listed)
        if (f.Folder->GetFolderPath() == top ||
            (ScanSubfolders() && f.Folder->GetFolderPath().startsWith(top) &&
             f.Folder->StoreID == listed.first().Folder->StoreID))
            out << f.Folder;
    return out;
}

void TOlContactScanner::ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                                   const std::atomic<bool>& stop)
{
    const auto* book = dynamic_cast<const TVCardOlFolder*>(folder.get());
    if (!book)
        return;
    const QString dir = book->Dir();
    {
        const std::lock_guard<std::mutex> lock(m_groupsLock);
        m_groups.remove(dir);
    }
    const QStringList files = namesIn(
        dir, [](const QString& name) { return name.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive); });
    for (const QString& name : files) {
        if (stop.load())
            return;
        const QString path = kvn::fs::joinPath(dir, name);
        auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
        auto bytes = st && st->isRegular()
                         ? kvn::fs::readRegularFile(path, Limits.MaxFileBytes)
                         : kvn::Result<QByteArray>(kvn::Error{EINVAL, QStringLiteral("not a file")});
        auto cards = bytes ? kvn::vcard::ParseVCards(*bytes, Limits)
                           : kvn::Result<QVector<kvn::vcard::TVCard>>(bytes.error());
        if (!cards || cards->size() != 1) {
            // A file of several contacts is left alone: deleting or writing it would touch the others.
            const QString why = !cards ? cards.error().message
                                       : QStringLiteral("%1 contacts in one file").arg(cards->size());
            Logger().WriteLog(QStringLiteral("Skipped contact: %1: %2").arg(path, why), lsvWarning);
            continue;
        }
        const kvn::vcard::TVCard& card = cards->first();
        if (card.IsGroup) {
            const std::lock_guard<std::mutex> lock(m_groupsLock);
            m_groups[dir] << name;
            continue;
        }
        TMailRecord r;
        r.EntryID = name;
        r.Folder = folder;
        r.Size = st->size;
        r.Identity = VCardFileIdentity(st->size, st->modifiedNs);
        r.Contact.FullName = card.DisplayName();
        r.Contact.Version = card.Version;
        for (qsizetype e = 0; e < card.Emails.size(); ++e)
            if (!card.Emails[e].isEmpty()) {
                r.Contact.Emails << card.Emails[e];
                r.Contact.EmailParams << card.EmailParams.value(e);
            }
        r.Fields.ReceivedTime = changedAt(card, st->modifiedNs);
        if (!add(std::move(r)))
            return;
    }
}

QString TOlContactScanner::filePath(const TMailRecord& item)
{
    const auto* book = dynamic_cast<const TVCardOlFolder*>(item.Folder.get());
    return book ? kvn::fs::joinPath(book->Dir(), item.EntryID) : QString();
}

kvn::Status TOlContactScanner::unchanged(const TMailRecord& item)
{
    const QString path = filePath(item);
    if (path.isEmpty())
        return kvn::Error{EINVAL, QStringLiteral("%1: not a contact of this book").arg(item.EntryID)};
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    if (!st)
        return st.error();
    if (!st->isRegular() || VCardFileIdentity(st->size, st->modifiedNs) != item.Identity)
        return kvn::Error{ESTALE, QStringLiteral("%1: the contact changed since the scan").arg(path)};
    return {};
}

kvn::Status TOlContactScanner::MoveItem(TMailRecord& item, const TOlFolderRef& target)
{
    if (kvn::Status same = unchanged(item); !same)
        return same;
    const QString from = filePath(item);
    if (!target) {
        auto trashed = kvn::trash::moveToTrash(from, TWinRecycleFiles::HomeTrashFolder());
        if (!trashed)
            return trashed.error();
        return {};
    }
    const auto* dest = dynamic_cast<const TVCardOlFolder*>(target.get());
    if (!dest)
        return kvn::Error{EINVAL,
                          QStringLiteral("%1: not a folder of this book").arg(target->GetFolderPath())};
    if (kvn::Status moved = kvn::fs::renameNoReplace(from, kvn::fs::joinPath(dest->Dir(), item.EntryID));
        !moved)
        return moved;
    item.Folder = target;
    return {};
}

kvn::Status TOlContactScanner::WriteEmails(TMailRecord& item, const QVector<kvn::vcard::TNewEmail>& added)
{
    if (kvn::Status same = unchanged(item); !same)
        return same;
    const QString path = filePath(item);
    auto read = kvn::fs::readStampedFile(path, Limits.MaxFileBytes);
    if (!read)
        return read.error();
    if (VCardFileIdentity(read->stamp.size, read->stamp.modifiedNs) != item.Identity)
        return kvn::Error{ESTALE, QStringLiteral("%1: the contact changed since the scan").arg(path)};
    auto merged = kvn::vcard::AppendEmails(read->bytes, added, Limits);
    if (!merged)
        return kvn::Error{merged.error().code, path + QStringLiteral(": ") + merged.error().message};
    // A new file takes the old one's place in one step: a reader sees the old or the new card,
    // and a card another program wrote meanwhile is not replaced.
    auto written = kvn::fs::replaceFileIfUnchanged(path, *merged, read->stamp);
    if (!written)
        return written.error();
    item.Size = written->size;
    item.Identity = VCardFileIdentity(written->size, written->modifiedNs);
    // The row shows the change just made: the new REV, else the file's new time.
    if (auto reread = kvn::vcard::ParseVCards(*merged, Limits); reread && reread->size() == 1)
        item.Fields.ReceivedTime = changedAt(reread->first(), written->modifiedNs);
    return {};
}

kvn::Result<QString> TOlContactScanner::uidOf(const QString& path) const
{
    auto bytes = kvn::fs::readRegularFile(path, Limits.MaxFileBytes);
    if (!bytes)
        return bytes.error();
    auto cards = kvn::vcard::ParseVCards(*bytes, Limits);
    if (!cards)
        return kvn::Error{cards.error().code, path + QStringLiteral(": ") + cards.error().message};
    return cards->size() == 1 ? cards->first().Uid : QString();
}

kvn::Status TOlContactScanner::DeleteMerged(TMailRecord& gone, const TMailRecord& kept)
{
    if (kvn::Status same = unchanged(gone); !same)
        return same;
    const auto* book = dynamic_cast<const TVCardOlFolder*>(gone.Folder.get());
    QStringList groups;
    {
        const std::lock_guard<std::mutex> lock(m_groupsLock);
        groups = book ? m_groups.value(book->Dir()) : QStringList();
    }
    // The groups handed over so far, as they were: a merge that fails after them gives them back,
    // so that a merge that did not happen changes no group.
    struct THandedOver
    {
        QString path;
        QByteArray before;
        kvn::fs::FileStamp written;
    };
    std::vector<THandedOver> handedOver;
    const auto giveBack = [&](kvn::Status failure) {
        for (auto it = handedOver.rbegin(); it != handedOver.rend(); ++it) {
            // A group another program wrote since is left as that program left it.
            if (kvn::fs::replaceFileIfUnchanged(it->path, it->before, it->written))
                Logger().WriteLog(QStringLiteral("Group %1 lists %2 again: the merge failed")
                                      .arg(it->path, filePath(gone)));
            else
                Logger().WriteLog(
                    QStringLiteral("Group %1 changed meanwhile and still lists %2 in place of %3")
                        .arg(it->path, filePath(kept), filePath(gone)),
                    lsvWarning);
        }
        return failure;
    };
    if (!groups.isEmpty()) {
        auto goneUid = uidOf(filePath(gone));
        if (!goneUid)
            return goneUid.error();
        // A card without UID can be named by no group.
        if (!goneUid->isEmpty()) {
            auto keptUid = uidOf(filePath(kept));
            if (!keptUid)
                return keptUid.error();
            for (const QString& name : std::as_const(groups)) {
                const QString path = kvn::fs::joinPath(book->Dir(), name);
                auto read = kvn::fs::readStampedFile(path, Limits.MaxFileBytes);
                if (!read) {
                    if (read.error().code == ENOENT)
                        continue; // the group was deleted since the scan
                    return giveBack(read.error());
                }
                auto moved = kvn::vcard::MoveMembership(read->bytes, *goneUid, *keptUid, Limits);
                if (!moved)
                    return giveBack(kvn::Error{moved.error().code,
                                               QStringLiteral("%1 is a member of the group %2: %3")
                                                   .arg(filePath(gone), path, moved.error().message)});
                if (!*moved)
                    continue;
                auto written = kvn::fs::replaceFileIfUnchanged(path, **moved, read->stamp);
                if (!written)
                    return giveBack(written.error());
                handedOver.push_back({path, std::move(read->bytes), *written});
                Logger().WriteLog(QStringLiteral("Group %1 lists %2 in place of %3")
                                      .arg(path, filePath(kept), filePath(gone)));
            }
        }
    }
    if (kvn::Status moved = MoveItem(gone, nullptr); !moved)
        return giveBack(moved);
    return {};
}

void TOlContactScanner::DisplayFolder(int Index)
{
    if (Index < 0 || Index >= FItems.size())
        return;
    if (const auto* book = dynamic_cast<const TVCardOlFolder*>(FItems[Index].Folder.get()))
        OpenMailPath(book->Dir());
}

void TOlContactScanner::DisplayDeletedItemsFolder()
{
    OpenMailPath(kvn::fs::joinPath(TWinRecycleFiles::HomeTrashFolder(), QStringLiteral("files")));
}
