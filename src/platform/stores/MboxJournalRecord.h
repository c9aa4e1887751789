#pragma once

// What the files of the mbox journal share (MboxJournal.h says what a journal is): the journal's
// record and its I/O (MboxJournalRecord.cpp), the pass that moves the folder's bytes
// (MboxJournalShift.cpp) and the taking back of an append (MboxJournalRecovery.cpp). Included by
// those files and MboxJournal.cpp only; no part of TMboxJournal's public face.
#include "platform/PosixFs.h"
#include "platform/Result.h"
#include "platform/stores/MboxJournal.h"

#include <cerrno>
#include <functional>
#include <limits>
#include <QByteArray>
#include <QString>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace kvn::mail::journal {

// Folders are read, compared and hashed in blocks of this size: memory stays flat for any folder.
inline constexpr qint64 kJournalBlock = 1024 * 1024;
// One step of the pass that moves the folder's bytes down. A step whose source and destination
// overlap saves its bytes in the journal first, kShiftDirect at most (the journal's largest part);
// where the bytes move down by at least kShiftDirect, a step moves no more than that and needs no
// saving.
inline constexpr qint64 kShiftStep = 16 * 1024 * 1024;
inline constexpr qint64 kShiftDirect = 4 * 1024 * 1024;
// The target bytes right below a mark are remembered by their digest.
inline constexpr qint64 kFrontWindow = 64 * 1024;
inline constexpr qint64 kDigestSize = 32;
inline constexpr qint64 kProgressSlot = 256;
inline const QByteArray kJournalMagicPrefix = "korvane mbox journal ";
inline const QString kJournalTag = QStringLiteral(".korvane-");
inline const QString kPartSuffix = QStringLiteral(".part");
inline constexpr int kJournalUnusable = EUCLEAN;

// The record and its I/O (MboxJournalRecord.cpp).
Error ioError(int code, const QString& path);
Status seam(const char* operation, const QString& path);
Status putAll(int fd, const char* data, qint64 size, qint64 at, const QString& path);
Status getAll(int fd, char* data, qint64 size, qint64 at, const QString& path);
Status syncFd(int fd, const QString& path);
QString folderOfPath(const QString& path);
QString baseOfPath(const QString& path);
QByteArray journalDigest(const char* data, qint64 size);
Result<QByteArray> digestOfRange(int fd, qint64 at, qint64 size, const QString& path);
Status removeJournal(const QString& path);

enum class JournalKind
{
    None,
    Change,
    Append,
};

JournalKind journalKind(const QString& rest);

// What a file that bears a journal's name is: ours when it starts with our marker; ours but damaged
// when it cannot be read, is a symbolic link (we never make one), or was cut short inside the
// marker; else a file of the user's.
struct Classified
{
    bool ours = false;
    QString damage; // why a file taken for ours cannot be applied
};

Classified classify(const QString& path);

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

QByteArray headText(const JournalHead& h);
void placeData(JournalHead& h, qint64 headSize);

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

QByteArray slotBytes(const ShiftProgress& p);
bool parseSlot(const QByteArray& bytes, ShiftProgress& p);
Result<JournalHead> readHead(int fd, const QString& path);
Result<kvn::fs::FileHandle> openReadWrite(const QString& path, struct ::stat& st);
Result<kvn::fs::FileHandle> writeJournal(const QString& path,
                                         const std::function<Status(int fd, const QString& name)>& content);
QString newJournalName(const QString& folder, const char* kind);
Error unusableJournal(const QString& folder, const QString& journal, const QString& why);

// The pass that moves the folder's bytes (MboxJournalShift.cpp).

// The changed folder from the first range on, piece by piece: kept runs of the folder and the
// ranges' replacements, which lie in the journal (or in memory during the run that makes it).
struct ShiftPiece
{
    bool literal = false;
    qint64 source = 0; // in the folder; for a replacement the index of its range
    qint64 length = 0;
};

std::vector<ShiftPiece> shiftPlan(const JournalHead& h, qint64 end);
qint64 shiftTotal(const std::vector<ShiftPiece>& plan);
Result<QByteArray> reachDigest(int fd, const ShiftProgress& p, const QString& path);

// The pass that brings the folder to its changed state from the progress mark on.
class ShiftPass
{
public:
    ShiftPass(int folderFd, QString folder, int journalFd, QString journal, const JournalHead& head,
          ShiftProgress& progress, const std::vector<TMboxEdit>* inMemory)
        : m_fd(folderFd), m_folder(std::move(folder)), m_journal(journalFd), m_journalPath(std::move(journal)),
          m_h(head), m_p(progress), m_inMemory(inMemory)
    {}

    Status run();

private:
    Status readReplacement(size_t edit, qint64 at, char* out, qint64 n) const;
    Status writeFolder(qint64 dest, const QByteArray& bytes, qint64 source, bool inPlace = false);
    Status gather(const std::vector<ShiftPiece>& plan, size_t index, qint64 within, QByteArray& out,
                  qint64& lowest) const;
    Status scratchStep(const QByteArray& bytes);
    Status writeScratch(const QByteArray* bytes = nullptr);
    qint64 reachAhead() const;
    Status mark();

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

// The recovery of a run that was killed (MboxJournalRecovery.cpp): takes back an append that no
// move decided, keeping what others appended after it.
Status rollBackAppend(const QString& folder, const JournalHead& h, int journal, const QString& journalPath);

} // namespace kvn::mail::journal
