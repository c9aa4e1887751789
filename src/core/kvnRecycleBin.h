#pragma once

#include "platform/Result.h"
#include "platform/Trash.h"

#include <functional>
#include <optional>
#include <QString>
#include <QStringList>
#include <QVector>

// Moves files and folders to the trash and brings back exactly the ones it moved since the last
// Activate. A file that cannot be trashed stays where it is and counts as not recycled: there is
// never a permanent deletion in its place.
class TWinRecycleFiles
{
public:
    // Called after each item: its index, a flag the callee may set to stop before the next item,
    // and the fraction of the call's items done.
    using TOnProcess = std::function<void(qint32 index, bool& cancel, float progress)>;

    // Starts a new recycle action: items recycled before it can no longer be restored here.
    static void Activate();
    // At start-up: the trash folders that a killed run of ours made on other file systems and
    // left empty go (kvn::trash::removeAbandonedTrashFolders).
    static void RemoveAbandonedTrashFolders();

    // Recycles every path; true when every one of them went to the trash (false for none).
    static bool Delete(const QStringList& AFiles, bool ASilent = true, const TOnProcess& AOnProcess = {});
    // The same for one text in which each path is followed by the character U+0001.
    static bool Delete(const QString& AFiles, bool ASilent = true, const TOnProcess& AOnProcess = {});
    // The outcome per path, in order; paths after a cancel report ECANCELED.
    static QVector<kvn::Status> DeleteEach(const QStringList& AFiles, const TOnProcess& AOnProcess = {});
    // Recycles one entry opened by the caller, which must still be the file `expected` describes;
    // `check` runs last before the move. Restorable like the others.
    static kvn::Status DeleteEntry(const kvn::fs::PlacedEntry& entry, const kvn::fs::FileIdentity& expected,
                                   const kvn::fs::LastCheck& check = {});

    // Writes the trash's info files of the recycling calls so far to disk; every call above that
    // recycles ends with it but DeleteEntry, whose caller flushes once after its batch.
    static void Flush();

    // Moves a file recycled since Activate back to its place; never replaces what is there now,
    // and a failed move leaves the file in the trash with its info file.
    static bool Restore(const QString& AFileName);
    static bool RestoreFolder(const QString& AFileName);
    // The same with the reason of a failure.
    static kvn::Status RestoreItem(const QString& AFileName, bool folder);

    // Where a path recycled since Activate went (the latest when it was recycled twice).
    static std::optional<kvn::trash::TrashedItem> RecycledItem(const QString& AFileName);

    // The user's home trash folder ($XDG_DATA_HOME/Trash).
    static QString HomeTrashFolder();
};
