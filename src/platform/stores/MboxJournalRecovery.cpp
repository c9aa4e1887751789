// The recovery of a change or an append that a killed run left half done.
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/stores/MboxJournalRecord.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail::journal {

namespace {

bool fileExists(const QString& path)
{
    struct ::stat st = {};
    return ::lstat(kvn::platform::encodeFileName(path).constData(), &st) == 0;
}

// Whether the file begins with the marker every journal of ours has, of any version.
bool carriesOurMarker(const QString& path)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return false;
    QByteArray head(kJournalMagicPrefix.size(), Qt::Uninitialized);
    auto got = file->readFullyAt(head.data(), head.size(), 0);
    return got && *got == head.size() && head == kJournalMagicPrefix;
}

Result<ShiftProgress> readProgress(int journal, const JournalHead& h, const QString& journalPath)
{
    ShiftProgress best;
    bool found = false;
    for (int slot = 0; slot < 2; ++slot) {
        QByteArray bytes(kProgressSlot, Qt::Uninitialized);
        if (Status got = getAll(journal, bytes.data(), kProgressSlot, h.slotsAt() + slot * kProgressSlot, journalPath); !got)
            return got.error();
        ShiftProgress p;
        if (parseSlot(bytes, p) && (!found || p.seq > best.seq)) {
            best = p;
            found = true;
        }
    }
    if (!found)
        return Error{kJournalUnusable, QStringLiteral("has a damaged progress record")};
    return best;
}

// Whether the folder's bytes of a range are still those the change removes, by their digest in the
// journal (or their copy in an earlier version's).
Result<bool> holdsRemoved(int fd, const JournalHead& h, const EditRecord& e, int journal,
                          const QString& journalPath)
{
    const qint64 at = e.dataAt + e.replacement;
    if (h.removedBytes) {
        QByteArray mine(e.cut, Qt::Uninitialized), saved(e.cut, Qt::Uninitialized);
        if (Status got = getAll(fd, mine.data(), e.cut, e.offset, QString()); !got)
            return got.error();
        if (Status got = getAll(journal, saved.data(), e.cut, at, journalPath); !got)
            return got.error();
        return mine == saved;
    }
    QByteArray saved(kDigestSize, Qt::Uninitialized);
    if (Status got = getAll(journal, saved.data(), kDigestSize, at, journalPath); !got)
        return got.error();
    auto mine = digestOfRange(fd, e.offset, e.cut, QString());
    if (!mine)
        return mine.error();
    return *mine == saved;
}

// Whether the folder is still the one the change was made in, as far as the marked progress tells:
// the target bytes right below the mark, and every range not yet reached with its old bytes. With
// the same inode the folder passes when nothing contradicts it; with another one (a mail program
// wrote the same bytes into a new file) something must have been compared.
Result<QString> whyNotOurs(int fd, const struct ::stat& st, const JournalHead& h, int journal,
                           const QString& journalPath, const ShiftProgress& p, bool cut)
{
    const bool sameFile = quint64(st.st_dev) == h.device && quint64(st.st_ino) == h.inode;
    int compared = 0;
    const qint64 window = std::min(kFrontWindow, p.written);
    if (window > 0) {
        if (h.base() + p.written > st.st_size)
            return QStringLiteral("is shorter than the change had made it");
        auto front = digestOfRange(fd, h.base() + p.written - window, window, QString());
        if (!front)
            return front.error();
        if (*front != p.frontDigest)
            return QStringLiteral("does not hold what the change had written");
        ++compared;
    }
    bool inPlace = true; // no range before this one changes the folder's length
    for (const EditRecord& e : cut ? std::vector<EditRecord>{} : h.edits) {
        const bool sameLength = e.replacement == e.cut;
        inPlace = inPlace && sameLength;
        const bool untouched = e.offset >= p.reach;
        if (e.cut == 0 || (!untouched && !(inPlace && e.offset >= h.base() + p.written)))
            continue;
        if (e.offset + e.cut > st.st_size)
            return QStringLiteral("is shorter than it was");
        auto same = holdsRemoved(fd, h, e, journal, journalPath);
        if (!same)
            return same.error();
        if (!*same && !untouched && sameLength) {
            QByteArray mine(e.cut, Qt::Uninitialized), replacement(e.replacement, Qt::Uninitialized);
            if (Status got = getAll(fd, mine.data(), e.cut, e.offset, QString()); !got)
                return got.error();
            if (Status got = getAll(journal, replacement.data(), e.replacement, e.dataAt, journalPath); !got)
                return got.error();
            *same = mine == replacement;
        }
        if (!*same)
            return QStringLiteral("no longer holds at byte %1 what the change was to remove").arg(e.offset);
        ++compared;
    }
    if (!cut && p.reach < p.end) {
        if (p.end > st.st_size)
            return QStringLiteral("is shorter than it was");
        auto reach = reachDigest(fd, p, QString());
        if (!reach)
            return reach.error();
        if (*reach != p.reachDigest)
            return QStringLiteral("no longer holds at byte %1 what it held").arg(p.reach);
        ++compared;
    }
    if (!sameFile && compared == 0)
        return QStringLiteral("was replaced by another program, and nothing is left to tell its content");
    return QString();
}

// A change whose journal was written: the pass is taken up at its mark.
Status completeChange(const QString& folder, const JournalHead& h, int journal, const QString& journalPath)
{
    struct ::stat st = {};
    auto file = openReadWrite(folder, st);
    if (!file)
        return file.error().code == ENOENT
                   ? unusableJournal(folder, journalPath, QStringLiteral("names a folder that is gone"))
                   : file.error();
    auto progress = readProgress(journal, h, journalPath);
    if (!progress)
        return unusableJournal(folder, journalPath, progress.error().message);
    ShiftProgress p = *progress;
    struct ::stat journalSt = {};
    if (::fstat(journal, &journalSt) != 0 || journalSt.st_size < h.scratchAt() + p.scratch)
        return unusableJournal(folder, journalPath, QStringLiteral("is cut short"));
    const qint64 total = shiftTotal(shiftPlan(h, p.end));
    // Cut to its new length already: what is behind was appended since. The bytes right behind
    // the changed folder are the old ones until the cut.
    bool cut = p.written >= total && p.scratch == 0 && st.st_size < p.end;
    if (p.written >= total && p.scratch == 0 && !cut && p.reach == h.base() + total) {
        auto behind = reachDigest(file->fd(), p, folder);
        if (!behind)
            return behind.error();
        cut = *behind != p.reachDigest;
    }
    if (!cut && st.st_size < p.end)
        return unusableJournal(folder, journalPath,
                               QStringLiteral("is for a longer folder: %1 was shortened by another program since")
                                   .arg(folder));
    auto why = whyNotOurs(file->fd(), st, h, journal, journalPath, p, cut);
    if (!why)
        return why.error();
    if (!why->isEmpty())
        return unusableJournal(folder, journalPath, QStringLiteral("cannot be applied: %1 %2").arg(folder, *why));
    if (cut)
        return {};
    ShiftPass shift(file->fd(), folder, journal, journalPath, h, p, nullptr);
    Status done = shift.run();
    if (!done && done.error().code == kJournalUnusable)
        return unusableJournal(folder, journalPath, done.error().message);
    return done;
}

// An append that no move decided: its bytes go, what others appended after them stays. The bytes
// are cut in one journalled change when others' mail follows them.
// Whether an append's journal records that the room for its bytes was made in the folder.
bool roomMade(int journal, const JournalHead& h, const QString& journalPath)
{
    QByteArray bytes(kProgressSlot, Qt::Uninitialized);
    ShiftProgress p;
    return getAll(journal, bytes.data(), kProgressSlot, h.slotsAt(), journalPath) && parseSlot(bytes, p) &&
           p.end == h.length + h.appended;
}

// Whether the folder's bytes [at, at + size) are all zeros.
Result<bool> zerosAt(int fd, qint64 at, qint64 size, const QString& path)
{
    QByteArray block(std::min(kJournalBlock, std::max<qint64>(size, 1)), Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (Status got = getAll(fd, block.data(), n, at + done, path); !got)
            return got.error();
        if (std::any_of(block.constData(), block.constData() + n, [](char c) { return c != 0; }))
            return false;
        done += n;
    }
    return true;
}

// The blank lines another program put before the mail it appended after an append of ours that
// was cut short: it set its mail apart from our unfinished bytes, which go. Left in place, they would
// join the last mail before ours, one or two line ends longer than it was. Counted only where the
// newlines lead straight to a "From " line, and only those the folder's end before ours does not need.
Result<qint64> othersLeadAfter(int fd, const JournalHead& h, qint64 size, const QString& path)
{
    const qint64 at = h.length + h.appended;
    char after[7] = {};
    const qint64 got = std::min<qint64>(sizeof after, size - at);
    if (Status read = getAll(fd, after, got, at, path); !read)
        return read.error();
    qint64 lead = 0;
    while (lead < 2 && lead < got && after[lead] == '\n')
        ++lead;
    if (lead == 0 || got - lead < 5 || std::memcmp(after + lead, "From ", 5) != 0)
        return qint64(0);
    // What a mail appended after the folder's old end needs before it: nothing after a blank
    // line or at the start, one line end after a line, two after an unfinished one.
    char tail[2] = {};
    const qint64 tailSize = std::min<qint64>(2, h.length);
    if (Status read = getAll(fd, tail, tailSize, h.length - tailSize, path); !read)
        return read.error();
    qint64 needed = 2;
    if (tailSize == 0 || (tailSize == 2 && tail[0] == '\n' && tail[1] == '\n'))
        needed = 0;
    else if (tail[tailSize - 1] == '\n')
        needed = 1;
    return std::max<qint64>(0, lead - needed);
}

} // namespace

Status rollBackAppend(const QString& folder, const JournalHead& h, int journal, const QString& journalPath)
{
    struct ::stat st = {};
    auto file = openReadWrite(folder, st);
    if (!file)
        return file.error().code == ENOENT ? Status{} : Status{file.error()};
    const bool sameFile = quint64(st.st_dev) == h.device && quint64(st.st_ino) == h.inode;
    if (st.st_size < h.length)
        return unusableJournal(folder, journalPath,
                        QStringLiteral("is for a longer folder: %1 was shortened by another program since").arg(folder));
    // The room for the bytes was made in one step under the lock: without it, nothing was added.
    if (st.st_size < h.length + h.appended)
        return {};
    // Without the journal's word that the room was made, what follows the old end is ours only
    // when it is that room still empty; else it is what another program appended.
    if (!roomMade(journal, h, journalPath)) {
        auto empty = zerosAt(file->fd(), h.length, h.appended, folder);
        if (!empty)
            return empty.error();
        if (!*empty)
            return {};
    }
    if (!sameFile) {
        auto digest = digestOfRange(file->fd(), h.length, h.appended, folder);
        if (!digest)
            return digest.error();
        if (*digest != h.appendedDigest)
            return unusableJournal(folder, journalPath,
                            QStringLiteral("cannot be applied: %1 was replaced by another program since").arg(folder));
    }
    if (st.st_size == h.length + h.appended) {
        if (Status hook = seam("replace", folder); !hook)
            return hook;
        if (::ftruncate(file->fd(), h.length) != 0)
            return ioError(errno, folder);
        return syncFd(file->fd(), folder);
    }
    auto separator = othersLeadAfter(file->fd(), h, st.st_size, folder);
    if (!separator)
        return separator.error();
    file = kvn::fs::FileHandle();
    return TMboxJournal::Edit(folder, {TMboxEdit{h.length, h.appended + *separator, {}}},
                              TMboxJournal::NewChangeName(folder), journalPath);
}

namespace {

struct Found
{
    QString path;
    bool append = false;
};

} // namespace

} // namespace kvn::mail::journal

namespace kvn::mail {

using namespace journal;

Status TMboxJournal::Recover(const QString& folder)
{
    const QString dir = folderOfPath(folder);
    auto entries = kvn::fs::listDirectory(dir);
    if (!entries)
        return entries.error().code == ENOENT ? Status{} : Status{entries.error()};
    const QString mine = QLatin1Char('.') + baseOfPath(folder) + kJournalTag;
    std::vector<Found> journals;
    for (const kvn::fs::DirEntry& e : *entries) {
        if (!e.name.startsWith(mine))
            continue;
        const QString path = kvn::fs::joinPath(dir, e.name);
        const QString rest = e.name.mid(mine.size());
        if (rest.startsWith(QLatin1String("lock-"))) {
            // The file a lock is linked from, left by a run killed while it took the lock: it holds
            // the number of the process that made it, which is in its name.
            const QString pidText = rest.mid(5).section(QLatin1Char('-'), 0, 0);
            const qint64 pid = pidText.toLongLong();
            if (pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
                continue;
            auto text = kvn::fs::readSmallFile(path, 64);
            if (text && *text == pidText.toLatin1() + '\n')
                ::unlink(kvn::platform::encodeFileName(path).constData());
            continue;
        }
        if (rest.endsWith(kPartSuffix)) {
            // Never given its name: the run died before it touched the folder.
            if (journalKind(rest.chopped(kPartSuffix.size())) != JournalKind::None && carriesOurMarker(path))
                if (Status removed = removeJournal(path); !removed)
                    return removed;
            continue;
        }
        const JournalKind kind = journalKind(rest);
        if (kind == JournalKind::None)
            continue;
        // Only a journal of ours is applied or refuses the folder: a file of the user's that
        // merely bears such a name is left alone. One whose marker cannot be read is taken for
        // ours, damaged: it cannot be told from one.
        const Classified what = classify(path);
        if (!what.ours)
            continue;
        if (!what.damage.isEmpty())
            return unusableJournal(folder, path, what.damage);
        journals.push_back({path, kind == JournalKind::Append});
    }
    // Changes first: each removes the journal of the append it decides before it goes on, so an
    // append still there afterwards was decided by no change and is taken back.
    std::stable_partition(journals.begin(), journals.end(), [](const Found& f) { return !f.append; });
    for (const Found& found : journals) {
        struct ::stat st = {};
        auto journal = openReadWrite(found.path, st);
        if (!journal) {
            if (journal.error().code == ENOENT)
                continue; // completed meanwhile by the other half of its move
            return unusableJournal(folder, found.path,
                                   QStringLiteral("cannot be opened (%1)").arg(journal.error().message));
        }
        // Whatever keeps the record from being read, the journal is left for the user to see to.
        auto head = readHead(journal->fd(), found.path);
        if (!head)
            return unusableJournal(folder, found.path, head.error().message);
        if (head->append != found.append)
            return unusableJournal(folder, found.path, QStringLiteral("is not of the kind its name says"));
        Status done;
        if (found.append) {
            const bool decided = !head->partner.isEmpty() && fileExists(head->partner);
            // The change that decides it removes this journal before its own: when neither is
            // there any more, the move was completed meanwhile.
            if (!decided && fileExists(found.path))
                done = rollBackAppend(folder, *head, journal->fd(), found.path);
        } else {
            if (!head->partner.isEmpty())
                if (Status settled = removeJournal(head->partner); !settled)
                    return settled;
            done = completeChange(folder, *head, journal->fd(), found.path);
        }
        // A journal goes only once its change is completed or taken back.
        if (!done)
            return done;
        if (Status removed = removeJournal(found.path); !removed)
            return removed;
    }
    return {};
}

} // namespace kvn::mail
