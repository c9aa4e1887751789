/*
 * Changes an mbox folder in place, with a journal written beside it first, from which the change
 * can be finished or undone after a kill. An append makes room at the folder's end, notes in the
 * journal that the room is its own, then fills it. An edit replaces or cuts ranges in one pass. In
 * a move the two are tied: the append's journal names the edit's and stays until the edit's is
 * written, which settles both.
 */
#include "platform/stores/MboxJournal.h"

#include "platform/PosixFs.h"
#include "platform/Sha256.h"
#include "platform/stores/MboxJournalRecord.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kvn::mail {

using namespace journal;

namespace {

// Writes the pieces one after another from `at`, as few calls as the kernel takes.
Status putGathered(int fd, const std::vector<QByteArray>& pieces, qint64 at, const QString& path)
{
    std::vector<struct ::iovec> parts;
    // Empty pieces are left out: a call made of nothing but them would return 0, which is taken
    // for an error below.
    for (const QByteArray& piece : pieces)
        if (!piece.isEmpty())
            parts.push_back({const_cast<char*>(piece.constData()), size_t(piece.size())});
    size_t next = 0;
    while (next < parts.size()) {
        const int count = int(std::min<size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::pwritev(fd, parts.data() + next, count, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ioError(n < 0 ? errno : EIO, path);
        at += n;
        // A short write can stop anywhere. With parts of 10, 20 and 30 bytes and n = 25, the first
        // is passed over and the second keeps its last 5 bytes, where the next call starts.
        for (size_t left = size_t(n); left > 0;) {
            if (left >= parts[next].iov_len) {
                left -= parts[next++].iov_len;
            } else {
                parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + left;
                parts[next].iov_len -= left;
                left = 0;
            }
        }
    }
    return {};
}

} // namespace

// Makes only the name, so that an Append can record it as decidedBy before Edit writes the journal
// under it.
QString TMboxJournal::NewChangeName(const QString& folder)
{
    return newJournalName(folder, "change");
}

bool TMboxJournal::Pending(const QString& folder)
{
    const QString dir = folderOfPath(folder);
    auto entries = kvn::fs::listDirectory(dir);
    // A directory that cannot be listed counts as nothing pending.
    if (!entries)
        return false;
    const QString mine = QLatin1Char('.') + baseOfPath(folder) + kJournalTag;
    for (const kvn::fs::DirEntry& e : *entries)
        if (e.name.startsWith(mine) && journalKind(e.name.mid(mine.size())) != JournalKind::None &&
            classify(kvn::fs::joinPath(dir, e.name)).ours)
            return true;
    return false;
}

QString TMboxJournal::FolderOfJournal(const QString& name)
{
    // The last tag counts, since the folder's own name may contain one. An index of 1 or less
    // means no tag or an empty folder name; with the tag at 6, characters 1 to 5 are the name.
    const qsizetype tag = name.lastIndexOf(kJournalTag);
    if (!name.startsWith(QLatin1Char('.')) || tag <= 1 ||
        journalKind(name.mid(tag + kJournalTag.size())) == JournalKind::None)
        return {};
    return name.mid(1, tag - 1);
}

// oldSize must be the folder's present length, and `piece` must give the same bytes for an index
// both times. With decidedBy empty the append stands by itself on success; otherwise its journal
// stays for TakeBack or for the Edit that settles it.
Result<TMboxPendingAppend> TMboxJournal::Append(const QString& folder, int fd, qint64 oldSize, size_t count,
                                                const TMboxPieces& piece, const QString& decidedBy)
{
    // The pieces are made twice, once for their length and digest and once to be written, one at a
    // time: a move of a thousand large mails holds none of them all in memory.
    qint64 size = 0;
    kvn::platform::Sha256 hash;
    for (size_t i = 0; i < count; ++i) {
        auto bytes = piece(i);
        if (!bytes)
            return bytes.error();
        size += bytes->size();
        hash.add(*bytes);
    }
    struct ::stat st = {};
    if (::fstat(fd, &st) != 0)
        return ioError(errno, folder);
    JournalHead head;
    head.append = true;
    head.device = quint64(st.st_dev);
    head.inode = quint64(st.st_ino);
    head.length = oldSize;
    head.appended = size;
    head.appendedDigest = hash.result();
    if (head.appendedDigest.isEmpty())
        return Error{EIO, folder + QStringLiteral(": the digest could not be made")};
    head.partner = decidedBy;
    const QString journal = newJournalName(folder, "append");
    head.dataEnd = headText(head).size();
    auto written = writeJournal(journal, [&](int jfd, const QString& name) -> Status {
        const QByteArray text = headText(head);
        if (Status put = putAll(jfd, text.constData(), text.size(), 0, name); !put)
            return put;
        const QByteArray digest = journalDigest(text.constData(), text.size());
        return putAll(jfd, digest.constData(), digest.size(), text.size(), name);
    });
    if (!written)
        return written.error();
    TMboxPendingAppend pending{folder, journal, oldSize, oldSize + size};
    // Room first: what a program waiting on the folder's lock appends after a kill lands behind it.
    // A program that ignores the lock may have appended since the bytes were made for this end.
    Status appended = seam("write", folder);
    if (appended && (::fstat(fd, &st) != 0 || st.st_size != oldSize)) {
        // None of our bytes are in the folder yet, so only the journal goes; cutting back to the
        // old length would lose what the other program wrote.
        removeJournal(journal);
        return Error{EAGAIN, QStringLiteral("%1: written by another program meanwhile").arg(folder)};
    }
    // The order matters: the longer folder is synced, then the journal's note that the room is
    // ours, and only then are the bytes written.
    if (appended && (::ftruncate(fd, oldSize + size) != 0 || ::fsync(fd) != 0))
        appended = ioError(errno, folder);
    if (appended) {
        // The room is made: from here on the bytes at the old end are ours, whatever they hold.
        ShiftProgress room;
        room.seq = 1;
        room.end = oldSize + size;
        const QByteArray slot = slotBytes(room);
        appended = seam("write", journal);
        if (appended)
            appended = putAll(written->fd(), slot.constData(), slot.size(), head.slotsAt(), journal);
        if (appended)
            appended = syncFd(written->fd(), journal);
    }
    // The pieces go in writes of about a block each, gathered: no copy of them in one buffer.
    qint64 at = oldSize;
    std::vector<QByteArray> batch;
    qint64 batched = 0;
    // The extra round at i == count writes out the remainder: five pieces of half a block each go
    // out as two, two and one.
    for (size_t i = 0; i <= count && appended; ++i) {
        if (i < count) {
            auto bytes = piece(i);
            if (!bytes) {
                appended = bytes.error();
                break;
            }
            batched += bytes->size();
            batch.push_back(std::move(*bytes));
        }
        if (batch.empty() || (i < count && batched < kJournalBlock))
            continue;
        appended = seam("write", folder);
        // Pieces that came out longer the second time are stopped before they pass the room made;
        // shorter ones are caught after the loop.
        if (appended && at + batched > oldSize + size)
            appended = Error{EIO, folder + QStringLiteral(": the bytes to append changed while they were written")};
        if (appended)
            appended = putGathered(fd, batch, at, folder);
        at += batched;
        batch.clear();
        batched = 0;
    }
    if (appended && at != oldSize + size)
        appended = Error{EIO, folder + QStringLiteral(": the bytes to append changed while they were written")};
    if (appended)
        appended = syncFd(fd, folder);
    // The journal goes only when the rollback succeeded; otherwise it stays, so that the folder
    // can still be brought back from it.
    if (!appended) {
        // Half a message would be read as a damaged one: the folder goes back to its old length.
        if (rollBackAppend(folder, head, written->fd(), journal))
            removeJournal(journal);
        return appended.error();
    }
    if (decidedBy.isEmpty())
        if (Status removed = removeJournal(journal); !removed)
            return removed.error();
    return pending;
}

// Works from the journal's head, not from the sizes in `append`, so the journal must still be
// there: an Append without decidedBy has removed its own.
Status TMboxJournal::TakeBack(const TMboxPendingAppend& append)
{
    struct ::stat st = {};
    auto journal = openReadWrite(append.Journal, st);
    if (!journal)
        return journal.error();
    auto head = readHead(journal->fd(), append.Journal);
    if (!head)
        return head.error();
    if (Status back = rollBackAppend(append.Folder, *head, journal->fd(), append.Journal); !back)
        return back;
    return removeJournal(append.Journal);
}

// Edits come in file order without overlap, and none may grow its range. Once `decided` is true,
// an error no longer means that the change is off: its journal is written.
Status TMboxJournal::Edit(const QString& folder, const std::vector<TMboxEdit>& edits, const QString& journal,
                          const QString& settles, bool* decided)
{
    if (decided)
        *decided = false;
    // With nothing to change, the journal named by `settles` is left in place and `decided` stays
    // false.
    if (edits.empty())
        return {};
    struct ::stat st = {};
    auto file = openReadWrite(folder, st);
    if (!file)
        return file.error();
    JournalHead head;
    head.device = quint64(st.st_dev);
    head.inode = quint64(st.st_ino);
    head.length = st.st_size;
    head.partner = settles;
    qint64 previousEnd = 0;
    for (const TMboxEdit& e : edits) {
        // A cut of 50 bytes at 100 sets previousEnd to 150: a next edit at 150 is taken, one at
        // 140 refused.
        if (e.Offset < previousEnd || e.Cut < e.Replacement.size() || e.Offset + e.Cut > head.length)
            return Error{EINVAL, QStringLiteral("%1: a change past the folder's end or out of order").arg(folder)};
        previousEnd = e.Offset + e.Cut;
        head.edits.push_back({e.Offset, e.Cut, e.Replacement.size(), 0});
    }
    const QByteArray text = headText(head);
    placeData(head, text.size());
    ShiftProgress progress;
    progress.end = head.length;
    // Nothing moves before the first range that changes the folder's length.
    progress.reach = head.length;
    // With a same-length edit at 100 and a cut at 300, the reach is 300; with same-length edits
    // only, it stays the folder's length.
    for (const EditRecord& e : head.edits)
        if (e.replacement < e.cut) {
            progress.reach = e.offset;
            break;
        }
    auto firstReach = reachDigest(file->fd(), progress, folder);
    if (!firstReach)
        return firstReach.error();
    progress.reachDigest = *firstReach;
    auto written = writeJournal(journal, [&](int jfd, const QString& name) -> Status {
        kvn::platform::Sha256 hash;
        qint64 at = 0;
        // Hashes what it writes, in order, so the digest covers the head, the replacements and the
        // removed ranges' digests, but not itself.
        const auto put = [&](const char* data, qint64 n) -> Status {
            hash.add(QByteArrayView(data, n));
            if (Status done = putAll(jfd, data, n, at, name); !done)
                return done;
            at += n;
            return {};
        };
        if (Status done = put(text.constData(), text.size()); !done)
            return done;
        // Each removed range by its digest only: what a move removes is in its target already.
        for (const TMboxEdit& e : edits) {
            if (Status done = put(e.Replacement.constData(), e.Replacement.size()); !done)
                return done;
            auto removed = digestOfRange(file->fd(), e.Offset, e.Cut, folder);
            if (!removed)
                return removed.error();
            if (Status hook = seam("write", name); !hook)
                return hook;
            if (Status done = put(removed->constData(), removed->size()); !done)
                return done;
        }
        const QByteArray digest = hash.result();
        if (digest.isEmpty())
            return Error{EIO, name + QStringLiteral(": the digest could not be made")};
        if (Status done = putAll(jfd, digest.constData(), digest.size(), at, name); !done)
            return done;
        progress.seq = 1;
        const QByteArray slot = slotBytes(progress);
        return putAll(jfd, slot.constData(), slot.size(), head.slotsAt() + kProgressSlot, name);
    });
    if (!written)
        return written.error();
    if (decided)
        *decided = true;
    // The append's journal goes before anything is cut here: while it exists the copies could
    // still be taken back, and the mails would then be in neither folder.
    if (!settles.isEmpty())
        if (Status settled = removeJournal(settles); !settled)
            return settled;
    ShiftPass shift(file->fd(), folder, written->fd(), journal, head, progress, &edits);
    if (Status changed = shift.run(); !changed)
        return changed;
    // A failed pass returns before this and leaves the journal, from which the change can be
    // completed.
    return removeJournal(journal);
}

} // namespace kvn::mail
