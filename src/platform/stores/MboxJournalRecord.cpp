// The journal's record: its format on disk, its progress slots, and the I/O that writes and reads it.
#include "platform/stores/MboxJournalRecord.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail::journal {

namespace {

// The record's text: a few lines per range; a longer one is no journal of ours.
constexpr qint64 kMaxJournalHead = 64 * 1024 * 1024;
// Version 3 keeps the digest of each removed range, version 2 kept its bytes: the removed mails of a
// move are safe in the other folder then, and a journal never holds a second copy of them.
const QByteArray kJournalMagic = "korvane mbox journal 3";
// Still accepted by readHead, which then sets `removedBytes`, so that placeData steps over the
// removed bytes themselves instead of a 32-byte digest. headText never writes this marker.
const QByteArray kJournalMagicWithRemovedBytes = "korvane mbox journal 2";
// Opens every progress slot. A slot that was never filled in lacks it, so parseSlot refuses it
// instead of reading its zeros as a mark.
const QByteArray kProgressTag = "KVP2";

} // namespace

// Code 0 becomes EIO, so a failure that left no errno still yields an error with a code.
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

// Writes at an absolute offset and leaves the descriptor's own position alone. A short write
// continues behind the bytes already taken; a size of 0 succeeds without any call. On Linux a
// descriptor opened with O_APPEND would ignore `at`.
Status putAll(int fd, const char* data, qint64 size, qint64 at, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a failure, since trying again could loop forever.
        if (n <= 0)
            return ioError(n < 0 ? errno : EIO, path);
        done += n;
    }
    return {};
}

// Succeeds only when all `size` bytes were read. After an error the buffer may be partly filled
// and must not be used.
Status getAll(int fd, char* data, qint64 size, qint64 at, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::pread(fd, data + done, size_t(size - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ioError(errno, path);
        // End of file sets no errno, so it gets its own message: the file is shorter than its
        // record or its caller assumed.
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

// The result always names a directory that can be opened: "/mail/inbox" gives "/mail", "/inbox"
// gives "/", and a bare "inbox" gives ".".
QString folderOfPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
QString baseOfPath(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray journalDigest(const char* data, qint64 size)
{
    return kvn::platform::Sha256::of(QByteArrayView(data, size));
}

// The digest of the file's bytes [at, at + size).
Result<QByteArray> digestOfRange(int fd, qint64 at, qint64 size, const QString& path)
{
    kvn::platform::Sha256 hash;
    // The buffer is no larger than the range needs: 100 bytes for a range of 100, 1 MiB for one of
    // 3 MiB, which then takes three reads. An empty range still gets one byte of buffer, skips the
    // loop and yields the digest of no input.
    QByteArray block(std::min(kJournalBlock, std::max<qint64>(size, 1)), Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (Status got = getAll(fd, block.data(), n, at + done, path); !got)
            return got.error();
        hash.add(QByteArrayView(block.constData(), n));
        done += n;
    }
    QByteArray digest = hash.result();
    if (digest.isEmpty())
        return Error{EIO, path + QStringLiteral(": the digest could not be made")};
    return digest;
}

namespace {

// A new or removed name lasts only once its directory is synced.
void syncDirectoryOf(const QString& path)
{
    if (auto dir = kvn::fs::FileHandle::openRead(folderOfPath(path)))
        ::fsync(dir->fd());
}

} // namespace

Status removeJournal(const QString& path)
{
    if (Status hook = seam("unlink", path); !hook)
        return hook;
    // A journal that is already gone counts as removed, so a removal can be repeated after a run
    // that was killed in between.
    if (::unlink(kvn::platform::encodeFileName(path).constData()) != 0 && errno != ENOENT)
        return ioError(errno, path);
    syncDirectoryOf(path);
    return {};
}

// The kind a journal's name says, from what follows ".korvane-": "change-" or "append-", the
// number of the process that wrote it and a random number in hex (newJournalName).
JournalKind journalKind(const QString& rest)
{
    // Both ends are anchored, so a half-written "change-412-9f3c.part" is no journal: the dot is
    // not a hex digit.
    static const QRegularExpression pattern(QStringLiteral("^(change|append)-[0-9]+-[0-9a-f]+$"));
    const QRegularExpressionMatch match = pattern.match(rest);
    if (!match.hasMatch())
        return JournalKind::None;
    return match.capturedView(1) == QLatin1String("append") ? JournalKind::Append : JournalKind::Change;
}

Classified classify(const QString& path)
{
    const QByteArray name = kvn::platform::encodeFileName(path);
    struct ::stat st = {};
    // lstat looks at the name itself, so a symbolic link is seen as a link and not as its target.
    // A name that cannot be looked up is reported as not ours.
    if (::lstat(name.constData(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return {true, QStringLiteral("is a symbolic link, which this program never writes")};
    if (!S_ISREG(st.st_mode))
        return {};
    int fd = -1;
    // An injected fault goes through errno, so it takes the same path as a real failure to open.
    // The name may change between lstat and open: O_NOFOLLOW then refuses a link, and O_NONBLOCK
    // keeps a FIFO from blocking the call.
    if (const int fault = kvn::fs::faultBeforeCall("open", path))
        errno = fault;
    else
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {true, QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)))};
    kvn::fs::FileHandle file(fd);
    // Only the marker's beginning without the version number is read, so a journal of any version
    // counts as ours here. readHead decides whether this version can be applied.
    QByteArray head(kJournalMagicPrefix.size(), Qt::Uninitialized);
    auto got = file.readFullyAt(head.data(), head.size(), 0);
    if (!got)
        return {true, QStringLiteral("cannot be read (%1)").arg(got.error().message)};
    // Only the bytes really read are compared. An empty file leaves an empty head, which the
    // marker trivially starts with, so it is taken for a journal cut short.
    head.truncate(*got);
    if (head == kJournalMagicPrefix)
        return {true, {}};
    // Shorter than the marker and a beginning of it: a journal of ours cut short.
    if (kJournalMagicPrefix.startsWith(head))
        return {true, QStringLiteral("is cut short")};
    return {};
}

// readHead finds each line by its position as well as its key, so the order here is part of the
// format. The blank line at the end is what tells it where the text stops and the data begins.
QByteArray headText(const JournalHead& h)
{
    // In hex, a file name with a space or a newline cannot break the line apart. "-" is not hex,
    // so it cannot be confused with a name.
    const QByteArray partner =
        h.partner.isEmpty() ? QByteArray("-") : kvn::platform::encodeFileName(h.partner).toHex();
    QByteArray out = kJournalMagic + '\n';
    out += "kind " + QByteArray(h.append ? "append" : "change") + '\n';
    out += "folder " + QByteArray::number(h.device) + ' ' + QByteArray::number(h.inode) + '\n';
    out += "length " + QByteArray::number(h.length) + '\n';
    out += "partner " + partner + '\n';
    if (h.append) {
        out += "appended " + QByteArray::number(h.appended) + ' ' + h.appendedDigest.toHex() + '\n';
    } else {
        out += "edits " + QByteArray::number(qint64(h.edits.size())) + '\n';
        for (const EditRecord& e : h.edits)
            out += "edit " + QByteArray::number(e.offset) + ' ' + QByteArray::number(e.cut) + ' ' +
                   QByteArray::number(e.replacement) + '\n';
    }
    return out + '\n';
}

// Where a change's data lies once its head text is known.
void placeData(JournalHead& h, qint64 headSize)
{
    // With a head of 200 bytes and one edit that cuts 500 and puts in 10, the replacement lies at
    // 200, the removed range's digest at 210 and `dataEnd` is 242. The slots then start at 274 and
    // the scratch area at 786. With `removedBytes` the 500 bytes take the digest's place and
    // `dataEnd` is 710.
    qint64 at = headSize;
    for (EditRecord& e : h.edits) {
        e.dataAt = at;
        at += e.replacement + (h.removedBytes ? e.cut : kDigestSize);
    }
    h.dataEnd = at;
}

// Tag, five numbers and three digests make 4 + 40 + 96 = 140 bytes, the check adds 8, and zeros
// fill the slot to 256. The numbers are copied in the machine's own byte order, and parseSlot
// reads them back the same way.
QByteArray slotBytes(const ShiftProgress& p)
{
    QByteArray out = kProgressTag;
    for (qint64 v : {qint64(p.seq), p.written, p.end, p.reach, p.scratch})
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    // parseSlot cuts these apart at fixed offsets, so each must be exactly kDigestSize long, even
    // when it is unused; hence the zero-filled defaults in ShiftProgress.
    out += p.scratchDigest + p.frontDigest + p.reachDigest;
    // The check covers everything before it, but not the padding added next.
    out += journalDigest(out.constData(), out.size()).left(8);
    out.resize(kProgressSlot, '\0');
    return out;
}

// `p` counts only when this returns true: the range test at the end can still refuse a slot after
// `p` was filled.
bool parseSlot(const QByteArray& bytes, ShiftProgress& p)
{
    const qsizetype body = kProgressTag.size() + 5 * 8 + 3 * kDigestSize;
    if (bytes.size() < body + 8 || !bytes.startsWith(kProgressTag) ||
        journalDigest(bytes.constData(), body).left(8) != bytes.mid(body, 8))
        return false;
    qint64 v[5];
    std::memcpy(v, bytes.constData() + kProgressTag.size(), sizeof v);
    p.seq = quint64(v[0]);
    p.written = v[1];
    p.end = v[2];
    p.reach = v[3];
    p.scratch = v[4];
    p.scratchDigest = bytes.mid(kProgressTag.size() + 40, kDigestSize);
    p.frontDigest = bytes.mid(kProgressTag.size() + 40 + kDigestSize, kDigestSize);
    p.reachDigest = bytes.mid(kProgressTag.size() + 40 + 2 * kDigestSize, kDigestSize);
    return p.written >= 0 && p.end >= 0 && p.scratch >= 0 && p.scratch <= kShiftStep;
}

// Reads and checks a journal: its marker, its record and the record's digest.
Result<JournalHead> readHead(int fd, const QString& path)
{
    // Damage gets the code kJournalUnusable, while a failed read keeps its own error, so a caller
    // can tell the two apart. `why` is only the end of a sentence; unusableJournal puts it behind
    // the journal's name.
    const auto bad = [](const QString& why) { return Error{kJournalUnusable, why}; };
    struct ::stat st = {};
    if (::fstat(fd, &st) != 0)
        return ioError(errno, path);
    QByteArray text;
    qsizetype end = -1;
    // Reads block by block until the blank line that ends the text, up to the file's size or
    // kMaxJournalHead, whichever is less.
    while (end < 0 && text.size() < std::min<qint64>(kMaxJournalHead, st.st_size)) {
        const qint64 n = std::min<qint64>(kJournalBlock, std::min<qint64>(kMaxJournalHead, st.st_size) - text.size());
        const qsizetype from = text.size();
        text.resize(from + n);
        if (Status got = getAll(fd, text.data() + from, n, from, path); !got)
            return got.error();
        // The search starts one byte before the new block, because the two newlines may be split
        // between blocks: one at 1048575 and the next at 1048576 are still found.
        end = text.indexOf("\n\n", std::max<qsizetype>(0, from - 1));
    }
    if (!text.startsWith(kJournalMagicPrefix))
        return bad(QStringLiteral("is not a journal of this program"));
    // The newline belongs to the comparison; without it a marker ending in "20" would pass for
    // version 2.
    const bool removedBytes = text.startsWith(kJournalMagicWithRemovedBytes + '\n');
    if (!text.startsWith(kJournalMagic + '\n') && !removedBytes)
        return bad(QStringLiteral("was written by an older version of this program, which this one does "
                                  "not apply"));
    if (end < 0)
        return bad(QStringLiteral("is cut short"));
    const QList<QByteArray> lines = text.left(end).split('\n');
    JournalHead h;
    h.removedBytes = removedBytes;
    // Gives an empty value when the line is missing or bears another key. The checks below refuse
    // an empty value, so no separate test for a missing line is needed.
    const auto value = [&](qsizetype line, const char* key) {
        const QByteArray prefix = QByteArray(key) + ' ';
        return line < lines.size() && lines[line].startsWith(prefix) ? lines[line].mid(prefix.size())
                                                                     : QByteArray();
    };
    // Text that is empty, not a number or too large for 64 bits fails here, and so does a negative
    // number.
    const auto number = [](const QByteArray& text, qint64& out) {
        bool ok = false;
        out = text.toLongLong(&ok);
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
    const QByteArray partner = value(4, "partner");
    if ((!h.append && kind != "change") || !devOk || !inoOk || !number(value(3, "length"), h.length) ||
        partner.isEmpty())
        return bad(QStringLiteral("has a damaged record"));
    if (partner != "-")
        h.partner = kvn::platform::decodeFileName(QByteArray::fromHex(partner));
    if (h.append) {
        const QList<QByteArray> parts = value(5, "appended").split(' ');
        if (lines.size() != 6 || parts.size() != 2 || !number(parts[0], h.appended))
            return bad(QStringLiteral("has a damaged record"));
        // fromHex skips characters that are not hex digits, so damaged text may come out short;
        // the size test below catches that.
        h.appendedDigest = QByteArray::fromHex(parts[1]);
        h.dataEnd = end + 2;
        if (h.appendedDigest.size() != kDigestSize)
            return bad(QStringLiteral("has a damaged record"));
    } else {
        qint64 count = 0;
        // At least one range is required, as JournalHead::base() reads the first one unasked. The
        // line count must fit exactly, so extra lines are refused too.
        if (!number(value(5, "edits"), count) || count < 1 || lines.size() != 6 + count)
            return bad(QStringLiteral("has a damaged record"));
        // Ranges must be sorted, must not overlap and must lie within the old length; they may
        // touch. After a range at 100 that cuts 200, the next may start at 300 but not at 299. No
        // replacement may exceed its cut, since the pass only ever moves bytes down.
        qint64 previousEnd = 0;
        for (qint64 i = 0; i < count; ++i) {
            const QList<QByteArray> parts = value(6 + i, "edit").split(' ');
            EditRecord e;
            if (parts.size() != 3 || !number(parts[0], e.offset) || !number(parts[1], e.cut) ||
                !number(parts[2], e.replacement) || e.replacement > e.cut || e.offset < previousEnd ||
                e.offset + e.cut > h.length)
                return bad(QStringLiteral("has a damaged record"));
            previousEnd = e.offset + e.cut;
            h.edits.push_back(e);
        }
        placeData(h, end + 2);
    }
    // Checked before the digest is read, so a truncated journal is reported as cut short and not
    // as a failed read. A change must also hold both progress slots; the scratch area behind them
    // is not required.
    const qint64 least = h.append ? h.slotsAt() : h.scratchAt();
    if (st.st_size < least)
        return bad(QStringLiteral("is cut short"));
    auto digest = digestOfRange(fd, 0, h.dataEnd, path);
    if (!digest)
        return digest.error();
    // The digest covers the text and the data up to `dataEnd`. The slots and the scratch area lie
    // behind it because they change while the pass runs, and they carry checks of their own.
    QByteArray stored(kDigestSize, Qt::Uninitialized);
    if (Status got = getAll(fd, stored.data(), kDigestSize, h.dataEnd, path); !got)
        return got.error();
    if (*digest != stored)
        return bad(QStringLiteral("does not match its checksum (it was damaged)"));
    return h;
}

Result<kvn::fs::FileHandle> openReadWrite(const QString& path, struct ::stat& st)
{
    const int fd = ::open(kvn::platform::encodeFileName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return ioError(errno, path);
    kvn::fs::FileHandle handle(fd);
    // Taken from the open descriptor and not from the path, so `st` describes the very file the
    // handle refers to, even if the name is given to another file meanwhile.
    if (::fstat(fd, &st) != 0)
        return ioError(errno, path);
    if (!S_ISREG(st.st_mode))
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    return handle;
}

// Writes a journal whole and synced before it gets its name: as an unnamed file linked in at the
// end, or, where the file system makes no unnamed files, under a ".part" name renamed at the end.
// `content` writes the bytes through the sink it is given. Returns the journal, open to write.
Result<kvn::fs::FileHandle> writeJournal(const QString& path,
                                         const std::function<Status(int fd, const QString& name)>& content)
{
    const QString part = path + kPartSuffix;
    const QByteArray partName = kvn::platform::encodeFileName(part);
    if (Status hook = seam("write", path); !hook)
        return hook.error();
    bool unnamed = true;
    // The unnamed file is made in the journal's own directory because a link cannot cross file
    // systems. O_EXCL must stay out of these flags: with O_TMPFILE it would forbid linking the
    // file in later.
    int fd = ::open(kvn::platform::encodeFileName(folderOfPath(path)).constData(),
                    O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        unnamed = false;
        // Here O_EXCL refuses a ".part" file that already exists instead of writing into it.
        fd = ::open(partName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        return ioError(errno, unnamed ? path : part);
    kvn::fs::FileHandle handle(fd);
    // Only the named file has to be removed; an unnamed one disappears when its last descriptor is
    // closed.
    const auto fail = [&](Error e) {
        if (!unnamed)
            ::unlink(partName.constData());
        return e;
    };
    if (Status written = content(fd, path); !written)
        return fail(written.error());
    // Must come before the name is given: otherwise a crash could leave a journal under its final
    // name with bytes missing.
    if (Status synced = syncFd(fd, path); !synced)
        return fail(synced.error());
    if (Status hook = seam("rename", path); !hook)
        return fail(hook.error());
    const QByteArray name = kvn::platform::encodeFileName(path);
    if (unnamed) {
        // linkat follows the /proc link to the open file, which needs no special privilege but
        // does need /proc mounted. It fails if the name is already taken, whereas the rename below
        // would replace that file.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
            return ioError(errno, path);
    } else if (::rename(partName.constData(), name.constData()) != 0) {
        return fail(ioError(errno, path));
    }
    syncDirectoryOf(path);
    return handle;
}

// For "/mail/inbox" and "change", process 412 and random number 0x9f3c give
// "/mail/.inbox.korvane-change-412-9f3c". The part after the tag must keep matching the pattern in
// journalKind, or recovery would not know the file as a journal.
QString newJournalName(const QString& folder, const char* kind)
{
    return kvn::fs::joinPath(folderOfPath(folder),
                             QLatin1Char('.') + baseOfPath(folder) + kJournalTag + QLatin1String(kind) +
                                 QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') +
                                 QString::number(QRandomGenerator::global()->generate64(), 16));
}

Error unusableJournal(const QString& folder, const QString& journal, const QString& why)
{
    // The three texts are filled in by one arg call, so a "%2" inside a folder's name is not taken
    // for a placeholder.
    return Error{kJournalUnusable,
                 QStringLiteral("%1: a change of this folder that was cut short cannot be finished: its journal "
                                "%2 %3. The journal was kept and the folder is offered for no action. Close "
                                "every mail program and start Korvane again; if this message stays, keep a "
                                "copy of both files, restore the folder from a backup if it misses mail, and "
                                "remove the journal.")
                     .arg(folder, journal, why)};
}

} // namespace kvn::mail::journal
