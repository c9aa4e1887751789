#pragma once

#include "platform/FolderHandles.h"
#include "platform/PosixFs.h"
#include "platform/Result.h"
#include "platform/stores/MboxJournal.h"

#include <atomic>
#include <functional>
#include <optional>
#include <QByteArray>
#include <QString>
#include <vector>

// An mbox file as mail programs keep their folders: messages one after another, each behind a
// "From " line that starts the file or follows an empty line. The programs differ in the rest and
// all of it is read: LF or CR LF line ends (mixed in one file, too), "From - <date>" or
// "From <address> <date>", ">From " lines quoted once more (mboxrd), or bodies left unquoted and
// measured by a Content-Length header. The file is read by offsets in blocks, never whole.
namespace kvn::mail {

struct TMboxMessage
{
    qint64 Offset = 0;     // of the "From " line
    qint64 TextStart = 0;  // the first byte after the "From " line
    qint64 End = 0;        // one past the message's last byte (the empty line before the next is left out)
    qint64 Next = 0;       // where the next message's "From " line starts, or the file's size
    QByteArray FromLine;   // without its line end
    QByteArray Text;       // the message without its "From " line, unquoted; empty when over the limit
    bool TooLarge = false; // longer than the limit: Text was not read
    bool Measured = false; // its end was set by a Content-Length header: its body is not quoted
    // Found by Locate: Text holds the header section only, and Identity the digest of the whole
    // text, which stays in the folder and is read from it where the mail is copied or compared.
    bool HeaderOnly = false;
    QByteArray Identity;
};

// How a folder writes its messages, taken from its first "From " line and first message.
struct TMboxFormat
{
    QByteArray LineEnd = "\n";    // "\r\n" in the desktop program's folders
    bool AnonymousSender = false; // "From - <date>" rather than "From <address> <date>"
    bool Measured = false;        // bodies unquoted behind a Content-Length header
    bool Known = false;           // false for an empty or missing folder
};

// The status flags the mail program writes into each message (X-Mozilla-Status, four hex digits).
constexpr quint32 kMozillaExpunged = 0x0008;

// What one message appended to a folder changed: the folder's size before and after.
struct TMboxAppended
{
    qint64 OldSize = 0;
    qint64 NewSize = 0;
};

// A mail to be found again before a change: where it was read, and the digest of its text
// (TMboxFile::Identity).
struct TMboxWanted
{
    qint64 Offset = 0;
    QByteArray Identity;
};

// The mails found by a search made before the lock was taken, and the folder they were found in:
// a change since shows in its identity.
struct TMboxFound
{
    std::vector<std::optional<TMboxMessage>> Messages;
    kvn::fs::FileIdentity State;
};

// One mail of a move: the message as read, and the status flags to set on it where it was (0: it is
// cut out of its folder).
struct TMboxMove
{
    TMboxMessage Message;
    quint32 StatusFlags = 0;
};

class TMboxFile
{
public:
    explicit TMboxFile(QString path) : m_path(std::move(path)) {}
    const QString& Path() const { return m_path; }

    // True for an empty file and for one that starts with a "From " line.
    bool LooksLikeMbox() const;
    // Calls `each` for every message in file order; `each` answers false to stop. Messages longer
    // than maxBytes are reported with TooLarge and without text. A folder with a journal of ours
    // beside it is first brought whole under its lock; one whose journal cannot be applied is
    // refused with the lock's reason and not read.
    Status ForEach(qint64 maxBytes, const std::function<bool(TMboxMessage&&)>& each,
                   const std::atomic<bool>* stop = nullptr) const;
    // The message at a "From " offset, found by reading the whole folder afresh (to check that it
    // is still what was scanned, with the same bounds).
    Result<TMboxMessage> ReadAt(qint64 offset, qint64 maxBytes) const;
    // How the folder writes its messages; not Known for an empty or missing one.
    TMboxFormat Format() const;
    // Finds each wanted mail in one reading of the folder: at its offset when it is still there,
    // else by its content anywhere in the folder (a change finished since moved it), each message
    // given to one wanted mail at most. Not found: no value. The mails found are HeaderOnly: their
    // texts are read through one buffer and hashed, never held.
    Result<std::vector<std::optional<TMboxMessage>>> Locate(const std::vector<TMboxWanted>& wanted,
                                                           qint64 maxBytes) const;
    // Locate without the folder's lock, so that the lock is held only for the change: the search
    // and the state the folder was in throughout it. Refused (EAGAIN) when the folder changed while
    // it was read, when it changed so lately that another change in the same tick of the file
    // system's clock would leave its times as they are, or when a change of ours is pending on it.
    Result<TMboxFound> LocateAhead(const std::vector<TMboxWanted>& wanted, qint64 maxBytes) const;
    // Whether the folder is still as a LocateAhead found it: asked under the lock, where a false
    // answer means searching again there.
    bool Unchanged(const kvn::fs::FileIdentity& state) const;
    // The digest a mail is known by: SHA-256 of its text.
    static QByteArray Identity(const QByteArray& text);

    // The caller holds the folder's lock (TMboxLock) for every change below. Each is written in
    // place (the folder keeps its inode, so programs that hold it open write into the live
    // folder) under a journal that completes or takes it back after a run that was killed
    // (MboxJournal.h).
    // Appends a message (without "From " line) in the folder's own form, or in `fallback` when the
    // folder is empty: its separator, its line end, and its quoting, so that no line of the message
    // can be read as a separator.
    Result<TMboxAppended> Append(const QByteArray& fromLine, const QByteArray& text,
                                 const TMboxFormat& fallback) const;
    // Takes an appended message back, when the folder has not grown since.
    Status TakeBack(const TMboxAppended& appended) const;
    // Sets flags in the message's X-Mozilla-Status in place, the file's length unchanged. Fails when
    // the header is missing or its value is not four hex digits.
    Status SetStatusFlagInPlace(const TMboxMessage& message, quint32 flags) const;
    // Removes the messages, which must still be where they were read, with the same text, in one
    // pass over the folder from the first of them on. What other programs append meanwhile stays.
    Status RemoveAll(const std::vector<TMboxMessage>& messages) const;
    Status RemoveByRewrite(const TMboxMessage& message) const { return RemoveAll({message}); }
    // Moves the messages into `target` (the caller holds both folders' locks; `target` may be
    // this folder): appends their copies there in one write, in that folder's form (`fallback` for
    // an empty one), then sets each one's flags in its status here, or removes it here when they
    // are 0, in one pass. However the run ends, both folders end as before or both as after once
    // they are locked again.
    Status MoveAllTo(const std::vector<TMboxMove>& moves, const TMboxFile& target,
                     const TMboxFormat& fallback) const;
    Status MoveTo(const TMboxMessage& message, const TMboxFile& target, const TMboxFormat& fallback,
                  quint32 statusFlags) const
    {
        return MoveAllTo({TMboxMove{message, statusFlags}}, target, fallback);
    }

    // The bytes of one message as a folder of `format` stores it, from its separator line to the
    // empty line after it.
    static QByteArray EntryBytes(const QByteArray& fromLine, const QByteArray& text,
                                 const TMboxFormat& format);
    // The X-Mozilla-Status value of a message's header section; -1 when absent or bad.
    static qint64 MozillaStatus(const QByteArray& text);
    static QByteArray Quote(const QByteArray& text);
    static QByteArray Unquote(const QByteArray& text);
    // Whether a line (with or without its line end) is a "From " line that a mail program wrote
    // as a separator: "From ", a sender or "-", and a date with its time and year.
    static bool IsEnvelopeLine(const QByteArray& line);

private:
    // What sets appended entries apart from the folder's last bytes, `oldSize` long.
    Result<QByteArray> appendLead(int fd, qint64 oldSize, const TMboxFormat& format) const;
    // Appends the messages' entries under a journal; the text of a HeaderOnly one is read from the
    // folder `source`.
    Result<TMboxPendingAppend> appendJournalled(const std::vector<const TMboxMessage*>& messages,
                                                const TMboxFormat& fallback, const QString& decidedBy,
                                                const QString& source = {}) const;
    // The edit that sets `flags` in a message's status, read through `folder`, open on this file.
    Result<TMboxEdit> statusEdit(kvn::fs::FileHandle& folder, const TMboxMessage& message,
                                 quint32 flags) const;
    Result<std::vector<TMboxEdit>> editsFor(const std::vector<TMboxMove>& moves) const;

    QString m_path;
};

// A folder's lock, taken as mail programs take it: the dot-lock file "<folder>.lock" made with
// O_EXCL and holding this process's number, then an fcntl write lock and a flock on the folder
// itself. Released when destroyed. Taking it completes what a killed run left half done, and is
// refused (naming the journal) while a journal beside the folder cannot be applied.
class TMboxLock
{
public:
    // Waits a little for another program's lock to go, then refuses with the reason. A folder
    // that does not exist yet is created empty.
    static Result<TMboxLock> Acquire(const QString& folder);
    // Whether the folder's lock file was left by a process of this machine that has ended (a run
    // killed while it held the folder): the next Acquire removes it.
    static bool Abandoned(const QString& folder);
    TMboxLock(TMboxLock&& other) noexcept;
    TMboxLock& operator=(TMboxLock&&) = delete;
    TMboxLock(const TMboxLock&) = delete;
    ~TMboxLock();

private:
    TMboxLock() = default;
    kvn::fs::FileHandle m_file;
    QString m_dotLock;      // empty when the folder's directory takes no lock files
    quint64 m_dotInode = 0; // of the lock file made, so that only that one is removed
};

} // namespace kvn::mail
