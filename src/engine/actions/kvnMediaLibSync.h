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
    // After an Init that answered false: the user kept a running player open (or it would not
    // close). The action must then touch no file, or files and libraries would part.
    virtual bool Declined() const { return false; }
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

// The state of one action's media-library batch: started by its first library item (and ended with
// MediaLibSyncDone also when that start failed), declined when the user kept the player open.
struct TMediaSyncBatch
{
    bool Started = false;
    bool Declined = false;
};

// The media steps around one file action of an item (delete, recycle, move, rename), shared by the
// actions and their undo.
namespace KvnMediaSteps {
// Starts the batch before the first of `items` is touched, when one of them is in a media
// library (the start may ask to close the player). False when the batch was declined: the action
// must then touch none of its files.
bool Start(const QList<PFileItem>& items, TMediaSyncBatch& batch);
// Before a file leaves `from`: deletion (`deleting`) or a move/rename. False when the batch was
// declined: the file must stay where it is.
bool Before(PFileItem Item, const QString& from, bool deleting, TMediaSyncBatch& batch);
// After it: `to` is where a moved or renamed file went (empty for a deletion).
void After(PFileItem Item, const QString& from, const QString& to, bool deleting, bool done);
} // namespace KvnMediaSteps
