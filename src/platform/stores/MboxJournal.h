#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// Changes of an mbox folder written in place and journalled, so that a run killed at any moment
// leaves the folder whole.
//
// The folder is never replaced by a new file: a program that opened it before a change and waits
// on one of its locks, or holds it open to append, must find its mail in the live folder and not in
// an unlinked copy. So a change is written over the folder itself, from the first byte it changes
// on. First the journal, a hidden file beside the folder (".<name>.korvane-change-<pid>-<n>",
// written under a ".part" name, synced, then renamed), holds the bytes the folder had from that
// offset on and the change; then the folder is written and cut to its new length; then the journal
// goes. Whoever next takes the folder's lock and finds the journal of a run that died completes the
// change from it, and keeps what other programs appended meanwhile.
//
// An append (".<name>.korvane-append-<pid>-<n>") records the folder's length and the bytes added;
// one that was not finished is taken back. As the first half of a move it names the journal of the
// move's second half, the change of the source folder: once that journal exists the move is
// decided and the copy stays; until then it is taken back. Both folders end as before or as after.
//
// Every call expects the caller to hold the folder's lock (TMboxLock).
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

class TMboxJournal
{
public:
    // Completes or takes back what a run that died left half done in the folder and removes the
    // files it left. In the usual case this is one listing of the folder's directory.
    static Status Recover(const QString& folder);

    // A fresh name for the journal of a change of the folder (no file is made).
    static QString NewChangeName(const QString& folder);

    // Appends `bytes` to the open folder `fd`, which is `oldSize` long. With an empty `decidedBy`
    // the append is finished when this returns; with the name of a change's journal, its own
    // journal stays until that change is made (Edit) or the append is taken back (TakeBack).
    static Result<TMboxPendingAppend> Append(const QString& folder, int fd, qint64 oldSize,
                                             const QByteArray& bytes, const QString& decidedBy);
    // Takes back an append whose move failed before it was decided, keeping what others added.
    static Status TakeBack(const TMboxPendingAppend& append);

    // Makes the edit under the journal name `journal` (NewChangeName). `settles`, when not empty,
    // is the journal of a pending append that this edit decides. On failure `decided` tells
    // whether the journal was written: the change is then completed by the next Recover.
    static Status Edit(const QString& folder, const TMboxEdit& edit, const QString& journal,
                       const QString& settles, bool* decided = nullptr);
};

} // namespace kvn::mail
