#include "sources/kvnOutlookExpress.h"

#include "core/kvnScanLog.h"
#include "platform/FileName.h"
#include "platform/stores/MboxFile.h"
#include "platform/PosixFs.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "sources/uOutlookScanner.h"

#include <algorithm>
#include <optional>
#include <QCryptographicHash>
#include <QLocale>
#include <unistd.h>

using kvn::mail::TMboxFile;
using kvn::mail::TMboxMessage;

namespace {

const QString kTrash = QStringLiteral("Trash");
const QString kSubfolders = QStringLiteral(".sbd");

QByteArray mailIdentityOf(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// The summary file (".msf") beside a folder: the program rebuilds a missing one from the mails.
void dropSummary(const QString& mbox)
{
    const QByteArray name = kvn::platform::encodeFileName(mbox + QStringLiteral(".msf"));
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        Logger().WriteLog(QStringLiteral("Cannot remove %1.msf: errno %2").arg(mbox).arg(errno), lsvWarning);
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
    return std::make_shared<TOlExScanner>(*profile);
}

void TOlExScanner::listLevel(const QString& dir, const QString& relative, const QString& path, int parent,
                             QVector<TStoreFolder>& out) const
{
    auto entries = kvn::fs::listDirectory(dir);
    if (!entries)
        return;
    QStringList names;
    for (const kvn::fs::DirEntry& e : *entries)
        if (isFolderFile(e))
            names << e.name;
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        if (relative.isEmpty() && name == kTrash)
            continue; // the store's Trash and everything below it
        const QString file = kvn::fs::joinPath(dir, name);
        auto st = kvn::fs::statPath(file, kvn::fs::Follow::No);
        if (!st || !(st->isRegular() || st->isDirectory()))
            continue;
        // A folder of the Maildir store is a folder of message files; of the mbox store, one file.
        if (st->isDirectory() ? !kvn::mail::TThunderbirdProfile::IsMaildirFolder(file)
                              : !TMboxFile(file).LooksLikeMbox()) {
            Logger().WriteLog(QStringLiteral("Not a mail folder, skipped: %1").arg(file), lsvWarning);
            continue;
        }
        const QString rel = relative.isEmpty() ? name : relative + kSubfolders + QLatin1Char('/') + name;
        const QString folderPath = path + name + kStoreFolderSep;
        const int index = int(out.size());
        out.push_back({std::make_shared<TMboxOlFolder>(m_local, rel, folderPath), parent});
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
    if (!read && read.error().code != ECANCELED)
        Logger().WriteLog(QStringLiteral("Cannot read mail folder: %1").arg(read.error().message), lsvError);
}

kvn::Status TOlExScanner::MoveItem(TMailRecord& item, const TOlFolderRef& target)
{
    const auto* from = dynamic_cast<const TMboxOlFolder*>(item.Folder.get());
    if (!from)
        return kvn::Error{EINVAL, QStringLiteral("%1: not a mail of this store").arg(item.EntryID)};
    QString targetMbox = kvn::fs::joinPath(m_local, kTrash);
    TOlFolderRef newFolder = std::make_shared<TMboxOlFolder>(m_local, kTrash, kTrash + kStoreFolderSep);
    const TMboxOlFolder* destFolder = nullptr;
    if (target) {
        destFolder = dynamic_cast<const TMboxOlFolder*>(target.get());
        if (!destFolder)
            return kvn::Error{EINVAL,
                              QStringLiteral("%1: not a folder of this store").arg(target->GetFolderPath())};
        targetMbox = destFolder->MboxPath();
        newFolder = target;
    }
    // The program must not run while its store is written, nor start before the write is done;
    // other mail programs and delivery agents are kept out by the folders' own locks.
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    if (from->IsMaildir()) {
        kvn::mail::TMaildirFolder to;
        if (destFolder) {
            if (!destFolder->IsMaildir())
                return kvn::Error{ENOTDIR, QStringLiteral("%1: not a folder of the Maildir store").arg(targetMbox)};
            to = destFolder->MaildirFolder();
        } else {
            auto trash = kvn::mail::TThunderbirdProfile::MaildirTrash(m_local);
            if (!trash)
                return trash.error();
            to = TMboxOlFolder(m_local, kTrash, QString()).MaildirFolder();
        }
        if (kvn::Status moved = MoveMaildirMessage(item, from->MaildirFolder(), to); !moved)
            return moved;
        dropSummary(from->MboxPath());
        dropSummary(targetMbox);
        item.Folder = newFolder;
        return {};
    }
    if (destFolder && destFolder->IsMaildir())
        return kvn::Error{EISDIR, QStringLiteral("%1: a folder of the Maildir store, not an mbox file").arg(targetMbox)};
    const TMboxFile source(from->MboxPath());
    auto sourceLock = kvn::mail::TMboxLock::Acquire(source.Path());
    if (!sourceLock)
        return sourceLock.error();
    // Read afresh under the lock: the mail must still be the scanned one, with the same bounds.
    const qint64 offset = item.EntryID.toLongLong();
    auto message = source.ReadAt(offset, Limits.MaxMessageBytes);
    if (!message)
        return message.error();
    if (message->TooLarge || mailIdentityOf(message->Text) != item.Identity)
        return kvn::Error{
            ESTALE,
            QStringLiteral("%1: the mail at byte %2 changed since the scan").arg(source.Path()).arg(offset)};
    std::optional<kvn::mail::TMboxLock> targetLock;
    if (targetMbox != source.Path()) {
        auto taken = kvn::mail::TMboxLock::Acquire(targetMbox);
        if (!taken)
            return taken.error();
        targetLock.emplace(std::move(*taken));
    }
    const TMboxFile dest(targetMbox);
    const bool marked = TMboxFile::MozillaStatus(message->Text) >= 0;
    if (kvn::Status moved =
            source.MoveTo(*message, dest, source.Format(), marked ? kvn::mail::kMozillaExpunged : 0);
        !moved)
        return moved.error();
    if (!marked) {
        // The folder was written over without the mail: the mails behind it moved up.
        const qint64 gone = message->Next - message->Offset;
        for (TMailRecord& other : FItems)
            if (&other != &item && other.Folder == item.Folder && !other.Deleted &&
                other.EntryID.toLongLong() > offset)
                other.EntryID = QString::number(other.EntryID.toLongLong() - gone);
    }
    dropSummary(source.Path());
    dropSummary(targetMbox);
    item.Folder = newFolder;
    return {};
}

kvn::Status TOlExScanner::CanWrite() const
{
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    return {};
}
