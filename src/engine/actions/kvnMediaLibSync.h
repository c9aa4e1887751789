#pragma once

#include "engine/results/kvnFileItem.h"

#include <memory>
#include <QList>
#include <QString>

// Media-library synchronisation as the file actions and undo drive it. The engine knows no
// library: the media-library code installs an IMediaLibrarySync at start-up, and without one every
// call below does nothing (tests and the scan bench run that way).

enum TPlayListOrigin
{
    ploWMP, // the desktop player's library
    ploITunes,
    ploIPhoto
};

struct TPlaylistInfo
{
    QString Name;
    TPlayListOrigin Origin = ploWMP;
    bool operator==(const TPlaylistInfo&) const = default;
};

// What a library held of a file it no longer lists (its entry and playlist rows as the library
// wrote them), kept so that undo and a move put them back as they were. Each library keeps its
// own kind and finds it again by its type.
class TRemovedLibraryEntry
{
public:
    virtual ~TRemovedLibraryEntry() = default;
};

// The playlists that held a file, in the order they were found; a name may repeat.
struct TPlaylistInfoList : QList<TPlaylistInfo>
{
    QList<std::shared_ptr<const TRemovedLibraryEntry>> RemovedEntries;
};

// One action batch: Init at its start, per-item calls, Done at its end (main thread).
class IMediaLibrarySync
{
public:
    virtual ~IMediaLibrarySync() = default;
    virtual bool Init() = 0;
    // Removes the file from the library and appends one record per playlist row it left.
    virtual void DeleteWMP(const QString& FileName, TPlaylistInfoList& PlayLists) = 0;
    virtual void DeleteITunes(const QString& FileName, TPlaylistInfoList& PlayLists) = 0;
    // Adds the file, then to each playlist of that library named in the list (may be null).
    virtual void AddNewWMP(const QString& FileName, const TPlaylistInfoList* PlayLists) = 0;
    virtual void AddNewITunes(const QString& FileName, const TPlaylistInfoList* PlayLists) = 0;
    virtual void RenameITunes(const QString& OldFileName, const QString& NewFileName) = 0;
    virtual void Done() = 0;
};

void SetMediaLibrarySync(std::shared_ptr<IMediaLibrarySync> sync);
std::shared_ptr<IMediaLibrarySync> MediaLibrarySync();

bool MediaLibSyncInit();
void MediaLibSyncDeleteWMP(const QString& FileName, PFileItem Item);
void MediaLibSyncDeleteITunes(const QString& FileName, PFileItem Item);
// Adds the file to each library the item belongs to whose synchronisation is on.
void MediaLibSyncAddNew(const QString& FileName, PFileItem Item);
void MediaLibSyncAddNewWMP(const QString& FileName, PFileItem Item);
void MediaLibSyncRenameITunes(const QString& OldFileName, const QString& NewFileName);
void MediaLibSyncDone();

// The media steps around one file action of an item (delete, recycle, move, rename), shared by the
// actions and their undo. `started` is the batch's flag: the first library item starts the batch
// (and the batch is ended with MediaLibSyncDone also when that start failed).
namespace KvnMediaSteps {
// Before a file leaves `from`: deletion (`deleting`) or a move/rename.
void Before(PFileItem Item, const QString& from, bool deleting, bool& started);
// After it: `to` is where a moved or renamed file went (empty for a deletion).
void After(PFileItem Item, const QString& from, const QString& to, bool deleting, bool done);
} // namespace KvnMediaSteps
