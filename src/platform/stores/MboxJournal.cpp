#include "platform/stores/MboxJournal.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <QRandomGenerator>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail {

namespace {

// Folders are copied and compared in blocks of this size: memory stays flat for any folder.
constexpr qint64 kJournalBlock = 1024 * 1024;
// The header is a few short lines and one path in hex: a longer one is no journal of ours.
constexpr qint64 kMaxJournalHead = 64 * 1024;
const QByteArray kJournalMagic = "korvane mbox journal 1";
const QString kJournalTag = QStringLiteral(".korvane-");
const QString kPartSuffix = QStringLiteral(".part");

Error ioError(int code, const QString& path)
{
    return kvn::fs::systemError(code ? code : EIO, path);
}

// Every step that writes asks the test seam first, so a test can fail it or end the process there.
Status seam(const char* operation, const QString& path)
{
    if (const int fault = kvn::fs::faultBeforeCall(operation, path))
        return ioError(fault, path);
    return {};
}

Status putAll(int fd, const char* data, qint64 size, qint64 at, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ioError(n < 0 ? errno : EIO, path);
        done += n;
    }
    return {};
}

Status getAll(int fd, char* data, qint64 size, qint64 at, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::pread(fd, data + done, size_t(size - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ioError(errno, path);
        if (n == 0)
            return Error{EIO, QStringLiteral("%1: shorter than expected").arg(path)};
        done += n;
    }
    return {};
}

Status syncFd(int fd, const QString& path)
{
    return ::fsync(fd) == 0 ? Status{} : Status{ioError(errno, path)};
}

QString folderOfPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString baseOfPath(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A new or removed name lasts only once its directory is synced.
void syncDirectoryOf(const QString& path)
{
    if (auto dir = kvn::fs::FileHandle::openRead(folderOfPath(path)))
        ::fsync(dir->fd());
}

Status removeJournal(const QString& path)
{
    if (Status hook = seam("unlink", path); !hook)
        return hook;
    if (::unlink(kvn::platform::encodeFileName(path).constData()) != 0 && errno != ENOENT)
        return ioError(errno, path);
    syncDirectoryOf(path);
    return {};
}

bool fileExists(const QString& path)
{
    struct ::stat st = {};
    return ::lstat(kvn::platform::encodeFileName(path).constData(), &st) == 0;
}

// What a journal says. An append is a change at the folder's old end that cuts nothing and has no
// saved bytes.
struct JournalHead
{
    bool append = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 offset = 0;
    qint64 length = 0;      // of the folder before the change
    qint64 cut = 0;         // bytes removed at offset
    qint64 replacement = 0; // bytes written in their place (the appended bytes of an append)
    qint64 original = 0;    // saved bytes of the folder from offset on
    QString partner;        // the other half of a move, or empty
    qint64 dataStart = 0;   // where the replacement starts in the journal; the saved bytes follow

    // The folder's length once the change is made.
    qint64 newLength() const { return length - cut + replacement; }
};

QByteArray headBytes(const JournalHead& h)
{
    const QByteArray partner =
        h.partner.isEmpty() ? QByteArray("-") : kvn::platform::encodeFileName(h.partner).toHex();
    QByteArray out = kJournalMagic + '\n';
    out += "kind " + QByteArray(h.append ? "append" : "change") + '\n';
    out += "folder " + QByteArray::number(h.device) + ' ' + QByteArray::number(h.inode) + '\n';
    out += "offset " + QByteArray::number(h.offset) + '\n';
    out += "length " + QByteArray::number(h.length) + '\n';
    out += "cut " + QByteArray::number(h.cut) + '\n';
    out += "replacement " + QByteArray::number(h.replacement) + '\n';
    out += "original " + QByteArray::number(h.original) + '\n';
    out += "partner " + partner + "\n\n";
    return out;
}

Result<JournalHead> readHead(int fd, const QString& path)
{
    const Error bad{EINVAL, QStringLiteral("%1: not a readable mail folder journal").arg(path)};
    struct ::stat st = {};
    if (::fstat(fd, &st) != 0)
        return ioError(errno, path);
    QByteArray text(std::min<qint64>(kMaxJournalHead, st.st_size), Qt::Uninitialized);
    if (Status got = getAll(fd, text.data(), text.size(), 0, path); !got)
        return got.error();
    const qsizetype end = text.indexOf("\n\n");
    if (end < 0)
        return bad;
    const QList<QByteArray> lines = text.left(end).split('\n');
    if (lines.size() != 9 || lines[0] != kJournalMagic)
        return bad;
    JournalHead h;
    const auto value = [&](int line, const char* key) {
        const QByteArray prefix = QByteArray(key) + ' ';
        return lines[line].startsWith(prefix) ? lines[line].mid(prefix.size()) : QByteArray();
    };
    const auto number = [&](int line, const char* key, qint64& out) {
        bool ok = false;
        out = value(line, key).toLongLong(&ok);
        return ok && out >= 0;
    };
    const QByteArray kind = value(1, "kind");
    h.append = kind == "append";
    const QList<QByteArray> id = value(2, "folder").split(' ');
    bool devOk = false, inoOk = false;
    if (id.size() == 2) {
        h.device = id[0].toULongLong(&devOk);
        h.inode = id[1].toULongLong(&inoOk);
    }
    if ((!h.append && kind != "change") || !devOk || !inoOk || !number(3, "offset", h.offset) ||
        !number(4, "length", h.length) || !number(5, "cut", h.cut) ||
        !number(6, "replacement", h.replacement) || !number(7, "original", h.original))
        return bad;
    const QByteArray partner = value(8, "partner");
    if (partner.isEmpty())
        return bad;
    if (partner != "-")
        h.partner = kvn::platform::decodeFileName(QByteArray::fromHex(partner));
    h.dataStart = end + 2;
    // The numbers must describe a change this program makes, and the file must hold all of it.
    const bool shape = h.append ? h.offset == h.length && h.cut == 0 && h.original == 0
                                : h.replacement <= h.cut && h.cut <= h.original &&
                                      h.offset + h.original <= h.length &&
                                      (h.replacement == h.cut || h.offset + h.original == h.length);
    if (!shape || st.st_size != h.dataStart + h.replacement + h.original)
        return bad;
    return h;
}

// What the folder holds from the change's offset on once it is made: the replacement (in memory
// or in the journal) followed by the saved bytes after the cut.
struct Target
{
    const QByteArray* replacement = nullptr; // in memory, when the caller has it
    int journal = -1;
    const JournalHead* head = nullptr;
    QString journalPath;

    qint64 size() const { return head->replacement + head->original - head->cut; }
    Status read(qint64 at, char* out, qint64 n) const
    {
        while (n > 0) {
            qint64 take = 0;
            if (at < head->replacement) {
                take = std::min(n, head->replacement - at);
                if (replacement)
                    std::copy_n(replacement->constData() + at, take, out);
                else if (Status got = getAll(journal, out, take, head->dataStart + at, journalPath); !got)
                    return got;
            } else {
                take = n;
                const qint64 from =
                    head->dataStart + head->replacement + head->cut + (at - head->replacement);
                if (Status got = getAll(journal, out, take, from, journalPath); !got)
                    return got;
            }
            at += take;
            out += take;
            n -= take;
        }
        return {};
    }
    // The saved bytes of the folder as they were.
    Status readOriginal(qint64 at, char* out, qint64 n) const
    {
        return getAll(journal, out, n, head->dataStart + head->replacement + at, journalPath);
    }
};

// How many bytes of the folder from `at` on equal what `expected` reads from 0 on, up to `limit`.
template <typename Reader>
Result<qint64> matching(int fd, qint64 at, qint64 limit, const Reader& expected, const QString& path)
{
    QByteArray mine(std::min(kJournalBlock, std::max<qint64>(limit, 1)), Qt::Uninitialized);
    QByteArray theirs(mine.size(), Qt::Uninitialized);
    for (qint64 done = 0; done < limit;) {
        const qint64 n = std::min<qint64>(mine.size(), limit - done);
        if (Status got = getAll(fd, mine.data(), n, at + done, path); !got)
            return got.error();
        if (Status got = expected(done, theirs.data(), n); !got)
            return got.error();
        const auto diff = std::mismatch(mine.constData(), mine.constData() + n, theirs.constData());
        if (diff.first != mine.constData() + n)
            return done + (diff.first - mine.constData());
        done += n;
    }
    return limit;
}

// Copies the folder's bytes [from, to) down to `dest` (dest < from), front to back, block by block.
Status moveDown(int fd, qint64 from, qint64 to, qint64 dest, const QString& path)
{
    QByteArray block(std::min(kJournalBlock, std::max<qint64>(to - from, 1)), Qt::Uninitialized);
    for (qint64 at = from; at < to;) {
        const qint64 n = std::min<qint64>(block.size(), to - at);
        if (Status got = getAll(fd, block.data(), n, at, path); !got)
            return got;
        if (Status hook = seam("write", path); !hook)
            return hook;
        if (Status put = putAll(fd, block.constData(), n, dest + (at - from), path); !put)
            return put;
        at += n;
    }
    return {};
}

// Brings the folder to its changed state. `written` bytes of the target are known to be in place
// already; `others` is where what other programs appended after the folder's old end begins.
// Their bytes move down behind the changed folder.
Status finishChange(int fd, const Target& target, qint64 written, qint64 othersFrom, const QString& path)
{
    const JournalHead& h = *target.head;
    QByteArray block(std::min(kJournalBlock, std::max<qint64>(target.size() - written, 1)),
                     Qt::Uninitialized);
    for (qint64 at = written; at < target.size();) {
        const qint64 n = std::min<qint64>(block.size(), target.size() - at);
        if (Status got = target.read(at, block.data(), n); !got)
            return got;
        if (Status hook = seam("write", path); !hook)
            return hook;
        if (Status put = putAll(fd, block.constData(), n, h.offset + at, path); !put)
            return put;
        at += n;
    }
    // A program that ignores the locks may have appended meanwhile: its mail follows the folder.
    if (Status hook = seam("replace", path); !hook)
        return hook;
    struct ::stat st = {};
    if (::fstat(fd, &st) != 0)
        return ioError(errno, path);
    const qint64 newLength = h.newLength();
    qint64 end = newLength;
    if (st.st_size > othersFrom) {
        if (othersFrom != newLength)
            if (Status moved = moveDown(fd, othersFrom, st.st_size, newLength, path); !moved)
                return moved;
        end += st.st_size - othersFrom;
    }
    if (end != st.st_size && ::ftruncate(fd, end) != 0)
        return ioError(errno, path);
    return syncFd(fd, path);
}

Result<kvn::fs::FileHandle> openFolder(const QString& path, struct ::stat& st)
{
    const int fd = ::open(kvn::platform::encodeFileName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return ioError(errno, path);
    kvn::fs::FileHandle handle(fd);
    if (::fstat(fd, &st) != 0)
        return ioError(errno, path);
    if (!S_ISREG(st.st_mode))
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    return handle;
}

// Writes a journal under its ".part" name, syncs it, then gives it its name: a journal that
// exists under its name is whole.
Status writeJournal(const QString& path, const JournalHead& head, const QByteArray& replacement,
                    int folderFd, const QString& folderPath)
{
    const QString part = path + kPartSuffix;
    const QByteArray partName = kvn::platform::encodeFileName(part);
    if (Status hook = seam("write", part); !hook)
        return hook;
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return ioError(errno, part);
    kvn::fs::FileHandle handle(fd);
    const auto fail = [&](Error e) {
        ::unlink(partName.constData());
        return e;
    };
    const QByteArray text = headBytes(head);
    if (Status put = putAll(fd, text.constData(), text.size(), 0, part); !put)
        return fail(put.error());
    if (Status put = putAll(fd, replacement.constData(), replacement.size(), text.size(), part); !put)
        return fail(put.error());
    QByteArray block(std::min(kJournalBlock, std::max<qint64>(head.original, 1)), Qt::Uninitialized);
    const qint64 base = text.size() + replacement.size();
    for (qint64 at = 0; at < head.original;) {
        const qint64 n = std::min<qint64>(block.size(), head.original - at);
        if (Status got = getAll(folderFd, block.data(), n, head.offset + at, folderPath); !got)
            return fail(got.error());
        if (Status hook = seam("write", part); !hook)
            return fail(hook.error());
        if (Status put = putAll(fd, block.constData(), n, base + at, part); !put)
            return fail(put.error());
        at += n;
    }
    if (Status synced = syncFd(fd, part); !synced)
        return fail(synced.error());
    if (Status hook = seam("rename", path); !hook)
        return fail(hook.error());
    if (::rename(partName.constData(), kvn::platform::encodeFileName(path).constData()) != 0)
        return fail(ioError(errno, path));
    syncDirectoryOf(path);
    return {};
}

QString newJournalName(const QString& folder, const char* kind)
{
    return kvn::fs::joinPath(folderOfPath(folder),
                             QLatin1Char('.') + baseOfPath(folder) + kJournalTag + QLatin1String(kind) +
                                 QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') +
                                 QString::number(QRandomGenerator::global()->generate64(), 16));
}

Error foreignChange(const QString& folder, const QString& journal)
{
    return Error{ESTALE, QStringLiteral("%1 was changed by another program after an ended run of ours "
                                        "left %2; it is left as it is")
                             .arg(folder, journal)};
}

// An append that no move decided: its bytes go, what others appended after them stays.
Status rollBackAppend(const QString& folder, const JournalHead& h, int journal, const QString& journalPath,
                      const QByteArray* bytes)
{
    struct ::stat st = {};
    auto file = openFolder(folder, st);
    if (!file)
        return file.error().code == ENOENT ? Status{} : Status{file.error()};
    if (quint64(st.st_dev) != h.device || quint64(st.st_ino) != h.inode || st.st_size < h.length)
        return foreignChange(folder, journalPath);
    // The append first made room for all its bytes, then wrote them: the room holds a part of them
    // and zeros. Anything else at the old end is another program's, appended before the room was
    // made, and stays.
    const Target appended{bytes, journal, &h, journalPath};
    qint64 othersFrom = h.length;
    if (st.st_size >= h.length + h.replacement) {
        auto ours = matching(
            file->fd(), h.length, h.replacement,
            [&](qint64 at, char* out, qint64 n) { return appended.read(at, out, n); }, folder);
        if (!ours)
            return ours.error();
        auto zeros = matching(
            file->fd(), h.length + *ours, h.replacement - *ours,
            [](qint64, char* out, qint64 n) {
                std::fill_n(out, n, '\0');
                return Status{};
            },
            folder);
        if (!zeros)
            return zeros.error();
        if (*ours + *zeros == h.replacement)
            othersFrom = h.length + h.replacement;
    }
    if (st.st_size > othersFrom)
        if (Status moved = moveDown(file->fd(), othersFrom, st.st_size, h.length, folder); !moved)
            return moved;
    if (::ftruncate(file->fd(), h.length + (st.st_size - othersFrom)) != 0)
        return ioError(errno, folder);
    return syncFd(file->fd(), folder);
}

// A change whose journal was written: the folder holds, from the offset on, a part of the new bytes
// followed by the old ones, cut to the new length or not yet, and maybe other programs' mail behind.
Status completeChange(const QString& folder, const JournalHead& h, int journal, const QString& journalPath)
{
    struct ::stat st = {};
    auto file = openFolder(folder, st);
    if (!file)
        return file.error();
    const int fd = file->fd();
    // Other programs only ever add to the folder; an edit of the same length leaves its length.
    const bool sameLength = h.replacement == h.cut;
    if (quint64(st.st_dev) != h.device || quint64(st.st_ino) != h.inode || st.st_size < h.offset ||
        (sameLength && st.st_size < h.length))
        return foreignChange(folder, journalPath);
    const Target target{nullptr, journal, &h, journalPath};
    const auto wanted = [&](qint64 at, char* out, qint64 n) { return target.read(at, out, n); };
    auto written = matching(fd, h.offset, std::min(target.size(), st.st_size - h.offset), wanted, folder);
    if (!written)
        return written.error();
    // Is the rest the old bytes, in their old places? Then the folder was not cut yet.
    const auto old = [&](qint64 from) {
        return [&, from](qint64 at, char* out, qint64 n) { return target.readOriginal(from + at, out, n); };
    };
    const qint64 restFrom = *written;
    bool uncut = st.st_size >= h.length;
    if (uncut && restFrom < h.original) {
        auto same = matching(fd, h.offset + restFrom, h.original - restFrom, old(restFrom), folder);
        if (!same)
            return same.error();
        uncut = *same == h.original - restFrom;
    }
    if (!uncut && *written < target.size())
        return foreignChange(folder, journalPath);
    return finishChange(fd, target, *written, uncut ? h.length : h.newLength(), folder);
}

struct Found
{
    QString path;
    bool append = false;
};

} // namespace

QString TMboxJournal::NewChangeName(const QString& folder)
{
    return newJournalName(folder, "change");
}

Status TMboxJournal::Recover(const QString& folder)
{
    const QString dir = folderOfPath(folder);
    auto entries = kvn::fs::listDirectory(dir);
    if (!entries)
        return entries.error().code == ENOENT ? Status{} : Status{entries.error()};
    const QString mine = QLatin1Char('.') + baseOfPath(folder) + kJournalTag;
    const QString legacy = QLatin1Char('.') + baseOfPath(folder) + QLatin1Char('.');
    std::vector<Found> journals;
    for (const kvn::fs::DirEntry& e : *entries) {
        const QString path = kvn::fs::joinPath(dir, e.name);
        if (e.name.startsWith(mine)) {
            const QString rest = e.name.mid(mine.size());
            if (rest.startsWith(QLatin1String("lock-"))) {
                // The file a lock is linked from, left by a run killed while it took the lock.
                const qint64 pid = rest.mid(5).section(QLatin1Char('-'), 0, 0).toLongLong();
                if (pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                    ::unlink(kvn::platform::encodeFileName(path).constData());
                continue;
            }
            const bool append = rest.startsWith(QLatin1String("append-"));
            if (!append && !rest.startsWith(QLatin1String("change-")))
                continue;
            if (rest.endsWith(kPartSuffix)) {
                // Never given its name: the run died before it touched the folder.
                if (Status removed = removeJournal(path); !removed)
                    return removed;
                continue;
            }
            journals.push_back({path, append});
        } else if (e.name.size() == legacy.size() + 6 && e.name.startsWith(legacy) &&
                   e.kind == kvn::fs::FileKind::Regular) {
            // Earlier versions wrote a folder anew into ".<name>.XXXXXX" and renamed it over the
            // folder: one left behind is an unfinished copy, never the folder.
            const QString suffix = e.name.mid(legacy.size());
            if (std::all_of(suffix.begin(), suffix.end(),
                            [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
                ::unlink(kvn::platform::encodeFileName(path).constData());
        }
    }
    // Appends first: whether each stays depends on a change's journal that is still there.
    std::stable_partition(journals.begin(), journals.end(), [](const Found& f) { return f.append; });
    for (const Found& found : journals) {
        auto journal = kvn::fs::FileHandle::openRead(found.path);
        if (!journal) {
            if (journal.error().code == ENOENT)
                continue; // completed meanwhile by the other half of its move
            return journal.error();
        }
        auto head = readHead(journal->fd(), found.path);
        if (!head)
            return head.error();
        Status done;
        if (found.append) {
            const bool decided = !head->partner.isEmpty() && fileExists(head->partner);
            // The change that decides it removes this journal before its own: when neither is
            // there any more, the move was completed meanwhile.
            if (!decided && fileExists(found.path))
                done = rollBackAppend(folder, *head, journal->fd(), found.path, nullptr);
        } else {
            if (!head->partner.isEmpty())
                if (Status settled = removeJournal(head->partner); !settled)
                    return settled;
            done = completeChange(folder, *head, journal->fd(), found.path);
        }
        if (!done && done.error().code != ESTALE)
            return done;
        // A folder another program rewrote since keeps that program's content.
        if (Status removed = removeJournal(found.path); !removed)
            return removed;
    }
    return {};
}

Result<TMboxPendingAppend> TMboxJournal::Append(const QString& folder, int fd, qint64 oldSize,
                                                const QByteArray& bytes, const QString& decidedBy)
{
    struct ::stat st = {};
    if (::fstat(fd, &st) != 0)
        return ioError(errno, folder);
    JournalHead head;
    head.append = true;
    head.device = quint64(st.st_dev);
    head.inode = quint64(st.st_ino);
    head.offset = head.length = oldSize;
    head.replacement = bytes.size();
    head.partner = decidedBy;
    const QString journal = newJournalName(folder, "append");
    if (Status written = writeJournal(journal, head, bytes, fd, folder); !written)
        return written.error();
    TMboxPendingAppend pending{folder, journal, oldSize, oldSize + bytes.size()};
    // Room first: what a program waiting on the folder's lock appends after a kill lands behind it.
    // A program that ignores the lock may have appended since the bytes were made for this end.
    Status appended = seam("write", folder);
    if (appended && (::fstat(fd, &st) != 0 || st.st_size != oldSize)) {
        removeJournal(journal);
        return Error{EAGAIN, QStringLiteral("%1: written by another program meanwhile").arg(folder)};
    }
    if (appended && ::ftruncate(fd, oldSize + bytes.size()) != 0)
        appended = ioError(errno, folder);
    for (qint64 at = 0; at < bytes.size() && appended;) {
        const qint64 n = std::min<qint64>(kJournalBlock, bytes.size() - at);
        appended = seam("write", folder);
        if (appended)
            appended = putAll(fd, bytes.constData() + at, n, oldSize + at, folder);
        at += n;
    }
    if (appended)
        appended = syncFd(fd, folder);
    if (!appended) {
        // Half a message would be read as a damaged one: the folder goes back to its old length.
        if (rollBackAppend(folder, head, -1, journal, &bytes))
            removeJournal(journal);
        return appended.error();
    }
    if (decidedBy.isEmpty())
        if (Status removed = removeJournal(journal); !removed)
            return removed.error();
    return pending;
}

Status TMboxJournal::TakeBack(const TMboxPendingAppend& append)
{
    auto journal = kvn::fs::FileHandle::openRead(append.Journal);
    if (!journal)
        return journal.error();
    auto head = readHead(journal->fd(), append.Journal);
    if (!head)
        return head.error();
    if (Status back = rollBackAppend(append.Folder, *head, journal->fd(), append.Journal, nullptr); !back)
        return back;
    return removeJournal(append.Journal);
}

Status TMboxJournal::Edit(const QString& folder, const TMboxEdit& edit, const QString& journal,
                          const QString& settles, bool* decided)
{
    if (decided)
        *decided = false;
    struct ::stat st = {};
    auto file = openFolder(folder, st);
    if (!file)
        return file.error();
    JournalHead head;
    head.device = quint64(st.st_dev);
    head.inode = quint64(st.st_ino);
    head.offset = edit.Offset;
    head.length = st.st_size;
    head.cut = edit.Cut;
    head.replacement = edit.Replacement.size();
    // A change of the length moves every byte behind it; one of the same length only its own.
    head.original = head.replacement == head.cut ? head.cut : head.length - head.offset;
    head.partner = settles;
    if (edit.Offset < 0 || edit.Cut < head.replacement || edit.Offset + edit.Cut > head.length)
        return Error{EINVAL, QStringLiteral("%1: a change past the folder's end").arg(folder)};
    if (Status written = writeJournal(journal, head, edit.Replacement, file->fd(), folder); !written)
        return written;
    head.dataStart = headBytes(head).size();
    if (decided)
        *decided = true;
    if (!settles.isEmpty())
        if (Status settled = removeJournal(settles); !settled)
            return settled;
    auto reopened = kvn::fs::FileHandle::openRead(journal);
    if (!reopened)
        return reopened.error();
    const Target target{&edit.Replacement, reopened->fd(), &head, journal};
    if (Status changed = finishChange(file->fd(), target, 0, head.length, folder); !changed)
        return changed;
    return removeJournal(journal);
}

} // namespace kvn::mail
