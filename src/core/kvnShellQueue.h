#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>

// The folder queue between starts of the program. A start writes its arguments here before it
// knows whether it is the first instance; whichever main window reads the queue next takes them.
// Entries outlive the writing process, so nothing handed over is lost when the running window
// is not listening at that moment: it reads the queue when it comes up.
//
// Layout: one spool file per writing start in <runtime folder>/Korvane/Queue, named
// "<milliseconds>-<pid>-<sequence>.queue" with every number zero-padded, so that names sort oldest
// first; the file holds the exact bytes of each argument, each ended by a NUL (no argument holds one).
class TShellQueue
{
public:
    static QString QueueFolder();

    // Appends the entries as one spool file, written in full or not at all.
    static kvn::Status Write(const QStringList& entries);

    // Takes every entry in the queue, oldest spool file first, and removes them. A spool file that
    // another reader removes first is left to that reader, so no entry is taken twice.
    static QStringList TakeAll();
};
