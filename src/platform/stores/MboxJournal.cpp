#include "platform/stores/MboxJournal.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kvn::mail {

namespace {

// Folders are read, compared and hashed in blocks of this size: memory stays flat for any folder.
constexpr qint64 kJournalBlock = 1024 * 1024;
// One step of the pass that moves the folder's bytes down. A step whose source and destination
// overlap saves its bytes in the journal first, kShiftDirect at most (the journal's largest part);
// where the bytes move down by at least kShiftDirect, a step moves no more than that and needs no
// saving.
constexpr qint64 kShiftStep = 16 * 1024 * 1024;
constexpr qint64 kShiftDirect = 4 * 1024 * 1024;
// How far past the last mark the pass may write before it marks again: what lies beyond is the
// folder as it was, which tells a folder copied by another program from one changed by it. A
// quarter of what the pass has written, within these bounds: few marks in a large folder.
constexpr qint64 kReachAheadLeast = 4 * 1024 * 1024;
constexpr qint64 kReachAheadMost = 64 * 1024 * 1024;
// The target bytes right below a mark are remembered by their digest.
constexpr qint64 kFrontWindow = 64 * 1024;
// The record's text: a few lines per range; a longer one is no journal of ours.
constexpr qint64 kMaxJournalHead = 64 * 1024 * 1024;
constexpr qint64 kDigestSize = 32;
constexpr qint64 kProgressSlot = 256;
const QByteArray kJournalMagicPrefix = "korvane mbox journal ";
// Version 3 keeps the digest of each removed range, version 2 kept its bytes: the removed mails of a
// move are safe in the other folder then, and a journal never holds a second copy of them.
const QByteArray kJournalMagic = "korvane mbox journal 3";
const QByteArray kJournalMagicWithRemovedBytes = "korvane mbox journal 2";
const QByteArray kProgressTag = "KVP2";
const QString kJournalTag = QStringLiteral(".korvane-");
const QString kPartSuffix = QStringLiteral(".part");
constexpr int kJournalUnusable = EUCLEAN;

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

// Writes the pieces one after another from `at`, as few calls as the kernel takes.
Status putGathered(int fd, const std::vector<QByteArray>& pieces, qint64 at, const QString& path)
{
    std::vector<struct ::iovec> parts;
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

QByteArray journalDigest(const char* data, qint64 size)
{
    return kvn::platform::Sha256::of(QByteArrayView(data, size));
}

// The digest of the file's bytes [at, at + size).
Result<QByteArray> digestOfRange(int fd, qint64 at, qint64 size, const QString& path)
{
    kvn::platform::Sha256 hash;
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

enum class JournalKind
{
    None,
    Change,
    Append,
};

// The kind a journal's name says, from what follows ".korvane-": "change-" or "append-", the
// number of the process that wrote it and a random number in hex (newJournalName).
JournalKind journalKind(const QString& rest)
{
    static const QRegularExpression pattern(QStringLiteral("^(change|append)-[0-9]+-[0-9a-f]+$"));
    const QRegularExpressionMatch match = pattern.match(rest);
    if (!match.hasMatch())
        return JournalKind::None;
    return match.capturedView(1) == QLatin1String("append") ? JournalKind::Append : JournalKind::Change;
}

// What a file that bears a journal's name is: ours when it starts with our marker; ours but damaged
// when it cannot be read, is a symbolic link (we never make one), or was cut short inside the
// marker; else a file of the user's.
struct Classified
{
    bool ours = false;
    QString damage; // why a file taken for ours cannot be applied
};

Classified classify(const QString& path)
{
    const QByteArray name = kvn::platform::encodeFileName(path);
    struct ::stat st = {};
    if (::lstat(name.constData(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return {true, QStringLiteral("is a symbolic link, which this program never writes")};
    if (!S_ISREG(st.st_mode))
        return {};
    int fd = -1;
    if (const int fault = kvn::fs::faultBeforeCall("open", path))
        errno = fault;
    else
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {true, QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)))};
    kvn::fs::FileHandle file(fd);
    QByteArray head(kJournalMagicPrefix.size(), Qt::Uninitialized);
    auto got = file.readFullyAt(head.data(), head.size(), 0);
    if (!got)
        return {true, QStringLiteral("cannot be read (%1)").arg(got.error().message)};
    head.truncate(*got);
    if (head == kJournalMagicPrefix)
        return {true, {}};
    // Shorter than the marker and a beginning of it: a journal of ours cut short.
    if (kJournalMagicPrefix.startsWith(head))
        return {true, QStringLiteral("is cut short")};
    return {};
}

struct EditRecord
{
    qint64 offset = 0;
    qint64 cut = 0;
    qint64 replacement = 0;
    qint64 dataAt = 0; // where its replacement lies in the journal; the removed bytes' digest follows
};

// What a journal holds. An append records the folder's old length and the digest of what it added;
// a change its ranges, each with its replacement and the bytes it removes.
struct JournalHead
{
    bool append = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 length = 0; // of the folder before the change
    QString partner;   // the other half of a move, or empty
    qint64 appended = 0;
    QByteArray appendedDigest;
    std::vector<EditRecord> edits;
    bool removedBytes = false; // an earlier version's journal: each range's removed bytes, not their digest
    qint64 dataEnd = 0; // where the digest of the record starts

    qint64 slotsAt() const { return dataEnd + kDigestSize; }
    qint64 scratchAt() const { return slotsAt() + 2 * kProgressSlot; }
    qint64 base() const { return edits.front().offset; }
};

QByteArray headText(const JournalHead& h)
{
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
    qint64 at = headSize;
    for (EditRecord& e : h.edits) {
        e.dataAt = at;
        at += e.replacement + (h.removedBytes ? e.cut : kDigestSize);
    }
    h.dataEnd = at;
}

// How far a run of ours got: the first `written` bytes of the changed folder from the first range
// on are in place and synced. Two slots, written in turn, each with its own check: a torn write of
// one leaves the other.
struct ShiftProgress
{
    quint64 seq = 0;
    qint64 written = 0;
    qint64 end = 0;     // where the folder's bytes end that the pass moves (grows when others append)
    qint64 reach = 0;   // no byte at or past this offset was moved since the mark
    qint64 scratch = 0; // bytes of the next step saved in the journal, not yet all written
    QByteArray scratchDigest = QByteArray(kDigestSize, '\0');
    QByteArray frontDigest = QByteArray(kDigestSize, '\0'); // of the target bytes right below the mark
    QByteArray reachDigest = QByteArray(kDigestSize, '\0'); // of the folder's bytes from `reach` on
};

QByteArray slotBytes(const ShiftProgress& p)
{
    QByteArray out = kProgressTag;
    for (qint64 v : {qint64(p.seq), p.written, p.end, p.reach, p.scratch})
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    out += p.scratchDigest + p.frontDigest + p.reachDigest;
    out += journalDigest(out.constData(), out.size()).left(8);
    out.resize(kProgressSlot, '\0');
    return out;
}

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

Status writeProgress(int journal, const JournalHead& h, ShiftProgress& p, const QString& journalPath)
{
    ++p.seq;
    if (Status hook = seam("write", journalPath); !hook)
        return hook;
    const QByteArray slot = slotBytes(p);
    if (Status put = putAll(journal, slot.constData(), slot.size(), h.slotsAt() + qint64(p.seq % 2) * kProgressSlot,
                            journalPath);
        !put)
        return put;
    return syncFd(journal, journalPath);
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

// Reads and checks a journal: its marker, its record and the record's digest.
Result<JournalHead> readHead(int fd, const QString& path)
{
    const auto bad = [](const QString& why) { return Error{kJournalUnusable, why}; };
    struct ::stat st = {};
    if (::fstat(fd, &st) != 0)
        return ioError(errno, path);
    QByteArray text;
    qsizetype end = -1;
    while (end < 0 && text.size() < std::min<qint64>(kMaxJournalHead, st.st_size)) {
        const qint64 n = std::min<qint64>(kJournalBlock, std::min<qint64>(kMaxJournalHead, st.st_size) - text.size());
        const qsizetype from = text.size();
        text.resize(from + n);
        if (Status got = getAll(fd, text.data() + from, n, from, path); !got)
            return got.error();
        end = text.indexOf("\n\n", std::max<qsizetype>(0, from - 1));
    }
    if (!text.startsWith(kJournalMagicPrefix))
        return bad(QStringLiteral("is not a journal of this program"));
    const bool removedBytes = text.startsWith(kJournalMagicWithRemovedBytes + '\n');
    if (!text.startsWith(kJournalMagic + '\n') && !removedBytes)
        return bad(QStringLiteral("was written by an older version of this program, which this one does "
                                  "not apply"));
    if (end < 0)
        return bad(QStringLiteral("is cut short"));
    const QList<QByteArray> lines = text.left(end).split('\n');
    JournalHead h;
    h.removedBytes = removedBytes;
    const auto value = [&](qsizetype line, const char* key) {
        const QByteArray prefix = QByteArray(key) + ' ';
        return line < lines.size() && lines[line].startsWith(prefix) ? lines[line].mid(prefix.size())
                                                                     : QByteArray();
    };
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
        h.appendedDigest = QByteArray::fromHex(parts[1]);
        h.dataEnd = end + 2;
        if (h.appendedDigest.size() != kDigestSize)
            return bad(QStringLiteral("has a damaged record"));
    } else {
        qint64 count = 0;
        if (!number(value(5, "edits"), count) || count < 1 || lines.size() != 6 + count)
            return bad(QStringLiteral("has a damaged record"));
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
    const qint64 least = h.append ? h.slotsAt() : h.scratchAt();
    if (st.st_size < least)
        return bad(QStringLiteral("is cut short"));
    auto digest = digestOfRange(fd, 0, h.dataEnd, path);
    if (!digest)
        return digest.error();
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
    int fd = ::open(kvn::platform::encodeFileName(folderOfPath(path)).constData(),
                    O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        unnamed = false;
        fd = ::open(partName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        return ioError(errno, unnamed ? path : part);
    kvn::fs::FileHandle handle(fd);
    const auto fail = [&](Error e) {
        if (!unnamed)
            ::unlink(partName.constData());
        return e;
    };
    if (Status written = content(fd, path); !written)
        return fail(written.error());
    if (Status synced = syncFd(fd, path); !synced)
        return fail(synced.error());
    if (Status hook = seam("rename", path); !hook)
        return fail(hook.error());
    const QByteArray name = kvn::platform::encodeFileName(path);
    if (unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
            return ioError(errno, path);
    } else if (::rename(partName.constData(), name.constData()) != 0) {
        return fail(ioError(errno, path));
    }
    syncDirectoryOf(path);
    return handle;
}

QString newJournalName(const QString& folder, const char* kind)
{
    return kvn::fs::joinPath(folderOfPath(folder),
                             QLatin1Char('.') + baseOfPath(folder) + kJournalTag + QLatin1String(kind) +
                                 QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') +
                                 QString::number(QRandomGenerator::global()->generate64(), 16));
}

Error unusableJournal(const QString& folder, const QString& journal, const QString& why)
{
    return Error{kJournalUnusable,
                 QStringLiteral("%1: a change of this folder that was cut short cannot be finished: its journal "
                                "%2 %3. The journal was kept and the folder is offered for no action. Close "
                                "every mail program and start Korvane again; if this message stays, keep a "
                                "copy of both files, restore the folder from a backup if it misses mail, and "
                                "remove the journal.")
                     .arg(folder, journal, why)};
}

// The changed folder from the first range on, piece by piece: kept runs of the folder and the
// ranges' replacements, which lie in the journal (or in memory during the run that makes it).
struct ShiftPiece
{
    bool literal = false;
    qint64 source = 0; // in the folder; for a replacement the index of its range
    qint64 length = 0;
};

std::vector<ShiftPiece> shiftPlan(const JournalHead& h, qint64 end)
{
    std::vector<ShiftPiece> out;
    for (size_t i = 0; i < h.edits.size(); ++i) {
        const EditRecord& e = h.edits[i];
        if (i > 0) {
            const qint64 from = h.edits[i - 1].offset + h.edits[i - 1].cut;
            if (e.offset > from)
                out.push_back({false, from, e.offset - from});
        }
        if (e.replacement > 0)
            out.push_back({true, qint64(i), e.replacement});
    }
    const qint64 from = h.edits.back().offset + h.edits.back().cut;
    if (end > from)
        out.push_back({false, from, end - from});
    return out;
}

qint64 shiftTotal(const std::vector<ShiftPiece>& plan)
{
    qint64 total = 0;
    for (const ShiftPiece& p : plan)
        total += p.length;
    return total;
}

// The digest of the folder's bytes right at the reach of a mark, which no step has moved yet.
Result<QByteArray> reachDigest(int fd, const ShiftProgress& p, const QString& path)
{
    const qint64 window = std::clamp<qint64>(p.end - p.reach, 0, kFrontWindow);
    return digestOfRange(fd, p.reach, window, path);
}

// The pass that brings the folder to its changed state from the progress mark on.
class ShiftPass
{
public:
    ShiftPass(int folderFd, QString folder, int journalFd, QString journal, const JournalHead& head,
          ShiftProgress& progress, const std::vector<TMboxEdit>* inMemory)
        : m_fd(folderFd), m_folder(std::move(folder)), m_journal(journalFd), m_journalPath(std::move(journal)),
          m_h(head), m_p(progress), m_inMemory(inMemory)
    {}

    Status run()
    {
        const qint64 base = m_h.base();
        if (m_p.scratch > 0)
            if (Status redone = writeScratch(); !redone)
                return redone;
        for (;;) {
            const std::vector<ShiftPiece> plan = shiftPlan(m_h, m_p.end);
            const qint64 total = shiftTotal(plan);
            if (m_p.written >= total) {
                // The mark before the cut remembers the bytes right behind the changed folder:
                // found again, the folder was not cut yet, whatever was appended since.
                m_p.reach = base + total;
                if (Status marked = mark(); !marked)
                    return marked;
                // A program that ignores the locks may have appended meanwhile: its mail follows.
                if (Status hook = seam("replace", m_folder); !hook)
                    return hook;
                struct ::stat st = {};
                if (::fstat(m_fd, &st) != 0)
                    return ioError(errno, m_folder);
                if (st.st_size > m_p.end) {
                    m_p.end = st.st_size;
                    continue;
                }
                if (st.st_size == m_p.end && base + total != st.st_size &&
                    ::ftruncate(m_fd, base + total) != 0)
                    return ioError(errno, m_folder);
                return syncFd(m_fd, m_folder);
            }
            qint64 at = 0;
            size_t index = 0;
            while (at + plan[index].length <= m_p.written)
                at += plan[index++].length;
            const ShiftPiece& piece = plan[index];
            const qint64 within = m_p.written - at;
            const qint64 dest = base + m_p.written;
            if (piece.literal) {
                // A replacement of the same length where nothing moved yet is written over its
                // own range, which holds its old bytes or its new ones at any moment.
                const EditRecord& edit = m_h.edits[size_t(piece.source)];
                if (dest == edit.offset && edit.replacement == edit.cut) {
                    QByteArray bytes(piece.length - within, Qt::Uninitialized);
                    if (Status got = readReplacement(size_t(piece.source), within, bytes.data(), bytes.size()); !got)
                        return got;
                    if (Status put = writeFolder(dest, bytes, std::numeric_limits<qint64>::max(), true); !put)
                        return put;
                    continue;
                }
            } else if (piece.source + within == dest) {
                m_p.written += piece.length - within; // already where it belongs
                continue;
            }
            // From here on every byte moves down, the later ones at least as far as the first:
            // a step reads only bytes at or past its destination's end when it moves no more than
            // that distance; a longer one goes through the journal first.
            qint64 delta = std::numeric_limits<qint64>::max();
            qint64 startOf = at; // where piece i starts in the changed folder
            for (size_t i = index; i < plan.size(); startOf += plan[i].length, ++i)
                if (!plan[i].literal) {
                    delta = plan[i].source - (base + startOf);
                    break;
                }
            const bool direct = delta >= kShiftDirect;
            const qint64 n = std::min({total - m_p.written, direct ? std::min(kShiftStep, delta) : kShiftDirect});
            // One buffer for every step: a fresh one would be faulted in page by page each time.
            QByteArray& bytes = m_buffer;
            bytes.resize(n);
            qint64 lowest = std::numeric_limits<qint64>::max();
            if (Status got = gather(plan, index, within, bytes, lowest); !got)
                return got;
            if (Status put = direct ? writeFolder(dest, bytes, lowest) : scratchStep(bytes); !put)
                return put;
        }
    }

private:
    Status readReplacement(size_t edit, qint64 at, char* out, qint64 n) const
    {
        if (m_inMemory) {
            std::copy_n((*m_inMemory)[edit].Replacement.constData() + at, n, out);
            return {};
        }
        return getAll(m_journal, out, n, m_h.edits[edit].dataAt + at, m_journalPath);
    }

    // Writes target bytes at `dest`, whose source (when they come from the folder) starts at
    // `source`. Bytes read since the last mark must not be written over before a mark: a pass
    // taken up again from it reads them again.
    Status writeFolder(qint64 dest, const QByteArray& bytes, qint64 source, bool inPlace = false)
    {
        const qint64 n = bytes.size();
        if (dest + n > m_lowestRead || (!inPlace && dest + n > m_p.reach)) {
            m_p.reach = std::max(m_p.reach, dest + n + reachAhead());
            if (Status marked = mark(); !marked)
                return marked;
        }
        m_lowestRead = std::min(m_lowestRead, source);
        if (Status hook = seam("write", m_folder); !hook)
            return hook;
        if (Status put = putAll(m_fd, bytes.constData(), n, dest, m_folder); !put)
            return put;
        m_dirty = true;
        m_p.written += n;
        return {};
    }

    // Reads the changed folder's next bytes from piece `index` on, `within` bytes into it; `lowest`
    // is where the first of them that come from the folder lie.
    Status gather(const std::vector<ShiftPiece>& plan, size_t index, qint64 within, QByteArray& out,
                  qint64& lowest) const
    {
        for (qint64 done = 0; done < out.size(); ++index, within = 0) {
            const ShiftPiece& piece = plan[index];
            const qint64 n = std::min(piece.length - within, out.size() - done);
            if (piece.literal) {
                if (Status got = readReplacement(size_t(piece.source), within, out.data() + done, n); !got)
                    return got;
            } else {
                lowest = std::min(lowest, piece.source + within);
                if (Status got = getAll(m_fd, out.data() + done, n, piece.source + within, m_folder); !got)
                    return got;
            }
            done += n;
        }
        return {};
    }

    // A step whose destination overlaps its source: the bytes go to the journal first.
    Status scratchStep(const QByteArray& bytes)
    {
        const qint64 dest = m_h.base() + m_p.written;
        const qint64 n = bytes.size();
        m_p.reach = std::max(m_p.reach, dest + n + reachAhead());
        if (Status marked = mark(); !marked)
            return marked;
        if (Status hook = seam("write", m_journalPath); !hook)
            return hook;
        if (Status put = putAll(m_journal, bytes.constData(), n, m_h.scratchAt(), m_journalPath); !put)
            return put;
        if (Status synced = syncFd(m_journal, m_journalPath); !synced)
            return synced;
        m_p.scratch = n;
        m_p.scratchDigest = journalDigest(bytes.constData(), n);
        if (Status saved = writeProgress(m_journal, m_h, m_p, m_journalPath); !saved)
            return saved;
        return writeScratch(&bytes);
    }

    // Writes the saved step into the folder and marks it done.
    Status writeScratch(const QByteArray* bytes = nullptr)
    {
        QByteArray saved;
        if (!bytes) {
            saved.resize(m_p.scratch);
            if (Status got = getAll(m_journal, saved.data(), m_p.scratch, m_h.scratchAt(), m_journalPath); !got)
                return got;
            if (journalDigest(saved.constData(), saved.size()) != m_p.scratchDigest)
                return Error{kJournalUnusable, QStringLiteral("holds saved bytes that do not match their checksum")};
            bytes = &saved;
        }
        if (Status hook = seam("write", m_folder); !hook)
            return hook;
        if (Status put = putAll(m_fd, bytes->constData(), bytes->size(), m_h.base() + m_p.written, m_folder);
            !put)
            return put;
        m_p.written += bytes->size();
        m_p.scratch = 0;
        m_dirty = true;
        return mark();
    }

    qint64 reachAhead() const { return std::clamp(m_p.written / 4, kReachAheadLeast, kReachAheadMost); }

    // Syncs what was written and records how far the pass got.
    Status mark()
    {
        if (m_dirty) {
            if (Status synced = syncFd(m_fd, m_folder); !synced)
                return synced;
            m_dirty = false;
        }
        const qint64 window = std::min(kFrontWindow, m_p.written);
        auto front = digestOfRange(m_fd, m_h.base() + m_p.written - window, window, m_folder);
        if (!front)
            return front.error();
        m_p.frontDigest = *front;
        auto reach = reachDigest(m_fd, m_p, m_folder);
        if (!reach)
            return reach.error();
        m_p.reachDigest = *reach;
        if (Status saved = writeProgress(m_journal, m_h, m_p, m_journalPath); !saved)
            return saved;
        m_lowestRead = std::numeric_limits<qint64>::max();
        return {};
    }

    int m_fd;
    QString m_folder;
    int m_journal;
    QString m_journalPath;
    const JournalHead& m_h;
    ShiftProgress& m_p;
    const std::vector<TMboxEdit>* m_inMemory;
    qint64 m_lowestRead = std::numeric_limits<qint64>::max();
    bool m_dirty = false;
    QByteArray m_buffer;
};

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

bool TMboxJournal::Pending(const QString& folder)
{
    const QString dir = folderOfPath(folder);
    auto entries = kvn::fs::listDirectory(dir);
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
    const qsizetype tag = name.lastIndexOf(kJournalTag);
    if (!name.startsWith(QLatin1Char('.')) || tag <= 1 ||
        journalKind(name.mid(tag + kJournalTag.size())) == JournalKind::None)
        return {};
    return name.mid(1, tag - 1);
}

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
        removeJournal(journal);
        return Error{EAGAIN, QStringLiteral("%1: written by another program meanwhile").arg(folder)};
    }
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

Status TMboxJournal::Edit(const QString& folder, const std::vector<TMboxEdit>& edits, const QString& journal,
                          const QString& settles, bool* decided)
{
    if (decided)
        *decided = false;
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
    if (!settles.isEmpty())
        if (Status settled = removeJournal(settles); !settled)
            return settled;
    ShiftPass shift(file->fd(), folder, written->fd(), journal, head, progress, &edits);
    if (Status changed = shift.run(); !changed)
        return changed;
    return removeJournal(journal);
}

} // namespace kvn::mail
