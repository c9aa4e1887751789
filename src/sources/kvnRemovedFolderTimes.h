#pragma once

#include "platform/PosixFs.h"

#include <optional>
#include <QHash>
#include <QMutex>
#include <QString>

// The mode and times of folders the program removed, so that a folder made anew on undo gets them
// back; and each parent's times from before the first of its sub-folders went, so that the parent
// gets them back too when nothing else changed it in between. One record for the whole process:
// a removal and its undo may be far apart.
class TRemovedFolderTimes
{
public:
    // What a removal notes right before the folder goes.
    struct TRemoval
    {
        QString folder;
        std::optional<kvn::fs::FileStat> self;
        std::optional<kvn::fs::FileStat> parentBefore;
    };

    static TRemovedFolderTimes& Instance();

    static TRemoval Before(const QString& AFolder);
    // The folder is gone: keep what Before noted, and the parent's time now.
    void Removed(const TRemoval& ARemoval);
    // Asked right before the folder comes back: whether its parent is as the removals left it (or
    // as an earlier restore set it).
    bool ParentUntouched(const QString& AFolder);
    // The folder is back: its mode and times, and its parent's times when ParentUntouched said so.
    // A courtesy: the folder is there whether or not they can be set.
    void Restored(const QString& AFolder, bool AParentUntouched);

private:
    struct TFolderTimes
    {
        quint32 mode = 0;
        qint64 accessedNs = 0;
        qint64 modifiedNs = 0;
    };
    struct TParentTimes
    {
        qint64 accessedNs = 0;
        qint64 modifiedNs = 0; // before the first sub-folder went
        qint64 afterNs = 0;    // right after the last one went
    };

    QMutex FLock;
    QHash<QString, TFolderTimes> FFolders;
    QHash<QString, TParentTimes> FParents;
};
