#pragma once

#include "engine/actions/kvnMediaLibSync.h"

#include <QString>

// One media library as a file action batch drives it: Init connects (and asks the user what it
// must), the per-item calls edit the library, Done writes it back. AddNew, Delete and Rename do
// nothing unless Init succeeded.
class IMediaLibraryPlugin
{
public:
    virtual ~IMediaLibraryPlugin() = default;
    virtual bool Init() = 0;
    // After an Init that answered false: the user kept the library's program open (or it would
    // not close), rather than the library being unreadable.
    virtual bool Declined() const { return false; }
    // Adds the file, then puts it into each playlist of this library named in the list (may be null).
    virtual void AddNew(const QString& AFileName, const TPlaylistInfoList* AddToPlayLists) = 0;
    // Removes the file from its playlists and the library; one record per removed row is appended.
    virtual void Delete(const QString& AFileName, TPlaylistInfoList& PlayListsAffected) = 0;
    virtual void Rename(const QString& AOldFileName, const QString& ANewFileName) = 0;
    virtual void Done() = 0;
};

// Shared by the plug-ins: the log line of one library edit, when that event is switched on.
void LogMediaLibSync(bool ok, const QString& actionText, const QString& fileName, const QString& data);
// A library that cannot be reached: its synchronisation is switched off and saved, and the user told.
void DisableMediaLibSync(bool& setting, const QString& message);

// What a new library entry says about a file: its tags (read leniently), length, size and type.
struct TMediaFileFacts
{
    QString Title, Artist, Album, Genre, MimeType;
    int Track = 0;
    int Year = 0;
    qint64 Seconds = 0;
    int KBitRate = 0;
    qint64 Size = 0;
    qint64 ModifiedSecs = 0; // since the epoch
};
TMediaFileFacts ReadMediaFileFacts(const QString& path);
