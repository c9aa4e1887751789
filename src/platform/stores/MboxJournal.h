#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <functional>
#include <QString>
#include <vector>

// Changes of an mbox folder written in place and journalled, so that a run killed at any moment
// leaves the folder whole once the journal is applied.
//
// The folder is never replaced by a new file: a program that opened it before a change and waits
// on one of its locks, or holds it open to append, must find its mail in the live folder and not in
// an unlinked copy. So a change is written over the folder itself, from the first byte it changes
// on: every byte behind a removed range moves down once, front to back, in one pass however many
// ranges go. Each write lands below the bytes still to be read, so the folder itself keeps
// everything not yet moved, and the journal needs only a small record: the ranges, the digest of
// their removed bytes (never the bytes: the mails a move removes are in its target already), and how
// far the pass got. Where a step's source and destination overlap (little removed
// so far), the step's bytes are first saved in the journal. The progress mark is written only
// after the bytes it covers are synced; a killed pass is finished forward from it.
//
// A journal is a hidden file beside the folder, ".<name>.korvane-change-<pid>-<n>", written whole
// (as an unnamed file, or under a ".part" name) and synced before it gets its name. It begins with
// a marker line and carries a SHA-256 of its record: a journal that does not check out is never
// applied and never removed, and its folder is refused until the user has seen to it.
//
// An append (".<name>.korvane-append-<pid>-<n>") records the folder's length and the digest of the
// bytes added; one that was not finished is taken back. As the first half of a move it names the
// journal of the move's second half, the change of the source folder: once that journal exists
// the move is decided and the copy stays; until then it is taken back. Both folders end as before
// or as after.
//
// Every call expects the caller to hold the folder's lock (TMboxLock), but for Pending.
namespace kvn::mail {

// Replaces `Cut` bytes at `Offset` by `Replacement`, which is not longer than `Cut`.
struct TMboxEdit
{
    qint64 Offset = 0;
    qint64 Cut = 0;
    QByteArray Replacement;
};

// An append whose journal stays until the move it belongs to is decided.
struct TMboxPendingAppend
{
    QString Folder;
    QString Journal;
    qint64 OldSize = 0;
    qint64 NewSize = 0;
};

// The bytes an append adds, piece by piece (TMboxJournal::Append).
using TMboxPieces = std::function<Result<QByteArray>(size_t index)>;

class TMboxJournal
{
public:
    // Completes or takes back what a run that died left half done in the folder, and removes the
    // files of ours it left. A journal that cannot be applied (damaged, of an older version, or
    // its folder changed by another program since) stays; the error names it, the folder and what
    // to do (code EUCLEAN). In the usual case this is one listing of the folder's directory.
    static Status Recover(const QString& folder);
    // Whether a journal of ours lies beside the folder (no lock needed): a reader must have it
    // applied, under the folder's lock, before it reads. A file that only bears a journal's name
    // is not one; one that cannot be read or was cut short inside its marker is taken for one.
    static bool Pending(const QString& folder);
    // The name of the folder a file beside it is the journal of, by the file's name alone
    // (".<folder>.korvane-change-…"); empty for any other name.
    static QString FolderOfJournal(const QString& fileName);

    // A fresh name for the journal of a change of the folder (no file is made).
    static QString NewChangeName(const QString& folder);

    // Appends `count` pieces, one after another, to the open folder `fd`, which is `oldSize` long.
    // Each piece is asked for twice (its length and digest first, then to write it) and must be the
    // same both times. With an empty `decidedBy`
    // the append is finished when this returns; with the name of a change's journal, its own
    // journal stays until that change is made (Edit) or the append is taken back (TakeBack).
    static Result<TMboxPendingAppend> Append(const QString& folder, int fd, qint64 oldSize, size_t count,
                                             const TMboxPieces& piece, const QString& decidedBy);
    // Takes back an append whose move failed before it was decided, keeping what others added.
    static Status TakeBack(const TMboxPendingAppend& append);

    // Makes the edits (sorted by offset, not overlapping) in one pass under the journal name
    // `journal` (NewChangeName). `settles`, when not empty, is the journal of a pending append that
    // this change decides. On failure `decided` tells whether the journal was written: the change
    // is then completed by the next Recover.
    static Status Edit(const QString& folder, const std::vector<TMboxEdit>& edits, const QString& journal,
                       const QString& settles, bool* decided = nullptr);
};

} // namespace kvn::mail
