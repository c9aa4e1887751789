#pragma once

#include "platform/Result.h"

#include <functional>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

// Reads the iTunes library file (an XML property list) as a stream, once, into plain records: the
// playlists with their raw parent links and track IDs, and the file tracks with their decoded
// locations. It builds no tree and writes nothing; the library source makes its playlists from the
// records. The text is read as UTF-8 whatever its declaration names, as the player writes it; a file
// whose document type declares entities is refused, and no external document is ever fetched.

// Media kinds of a playlist, from the first kind key it holds.
enum ITunesMediaTypeList : quint8
{
    itlNone = 0,
    itlMusic = 1,
    itlMovies = 2,
    itlTVShows = 3,
    itlPodcasts = 4,
    itlITunesU = 5,
    itlAudiobooks = 6,
    itlBooks = 7
};

struct TInfoPlaylists
{
    QString Name;
    QString Path;
    ITunesMediaTypeList iTunesTypeList = itlNone;
    bool isMaster = false;
    bool isFolder = false;
    QString PersistentId;       // as in the file; empty when absent
    QString ParentPersistentId; // empty at the top
    qint32 PlaylistsID = -1;
    QVector<qint32> arrTrackId; // -1 for an item whose ID is not a number
};

struct TInfoTracks
{
    qint32 TrackID = -1;
    QString FileName;   // the last component of FullPath
    QString PathToFile; // the folder of FullPath, with a trailing "/"
    QString FullPath;   // the local path, bytes that are not UTF-8 carried as escaped code units
    QString TrackName, Artist, Album;
    qint32 TrackNumber = 0;
    qint32 Year = 0;
    QString Genre;
    qint32 TotalTime = 0; // milliseconds
    qint32 BitRate = 0;   // kbit/s
    qint32 SampleRate = 0;
    qint64 Size = 0; // bytes
    QDateTime DateModified, DateAdded; // invalid when not given or not parsed
};

struct TITunesLibraryContent
{
    QList<TInfoPlaylists> Playlists; // file order
    QList<TInfoTracks> Tracks;       // file order; only tracks of local files
};

namespace kvn::itunes {

// The local path of a library location: a "file" URL on this machine ("file://localhost/…" or
// "file:///…"), percent-escapes decoded to bytes. Empty for any other URL, a relative path, a path
// holding a NUL byte, or one that ends in a folder.
QString LocalPathOfLocation(const QString& ALocation);

// Parses library text that is already in memory (the tests' fixtures use it too).
// ACancel, when given, is asked between entries; a cancelled read is an error.
using TCancelled = std::function<bool()>;
kvn::Result<TITunesLibraryContent> ParseLibrary(const QByteArray& AText, const TCancelled& ACancel = {});
// Reads and parses the file at APath (a path in the program's text form). A missing, unreadable or
// malformed file, or one that is not a property list, is an error naming the file.
kvn::Result<TITunesLibraryContent> ReadLibraryFile(const QString& APath, const TCancelled& ACancel = {});

} // namespace kvn::itunes
