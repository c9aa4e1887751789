#pragma once

#include "platform/FileUrl.h"
#include "platform/stores/ITunesLibraryDocument.h"
#include "platform/Result.h"
#include "platform/WholeFile.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace kvn::platform {

// A track of the library as the editor sees it.
struct ITunesTrack
{
    qint64 id = -1;    // "Track ID"
    QString trackType; // "Track Type": "File" for a file track, "URL" for a stream, ...
    QString name;      // "Name"
    QString location;  // "Location" as stored (a URL), empty when the track has none
    QString path;      // the local file the location names; empty when it names none

    bool isFile() const { return trackType == QLatin1String("File"); }
};

// A playlist with its rows; a track listed twice has two rows.
struct ITunesPlaylist
{
    QString name;
    qint64 playlistId = -1;
    QString persistentId;
    bool master = false;
    QList<qint64> trackIds;
};

// Editor of an iTunes library file ("iTunes/iTunes Music Library.xml", a property list). On Linux
// there is no iTunes to ask, so library entries are changed by editing that file directly.
//
// Contract:
// - It edits library entries only. It never opens, deletes, moves or renames a media file; paths
//   are compared as text, exactly (letter case included).
// - Everything an edit does not change is written back byte for byte: other keys of a track,
//   playlists and their order, indentation, unknown elements.
// - Parsing is bounded: files above kMaxBytes and texts that declare entities are refused, and
//   a file that is not a library (no <plist><dict>) is an error; nothing is changed then.
// - Locations are written in the form the library's own entries use ("file://localhost/" or
//   "file:///", the same characters escaped).
// - Edits stay in memory until save(), which writes the file in one step (a new file renamed over
//   the old one) and writes nothing when the text would not change. Saves of one file from this
//   process are serialised. When another program wrote the file since it was read (its identity,
//   size and times checked right before the rename), the file is read again and this object's
//   edits are made again on the new content instead of overwriting it. A track added meanwhile may then get another Track ID; addTrack() answers
//   the ID as it stands in memory and lastSaveIds() maps it to the written one.
//
// Typical use: load(), trackIdsAt(path), removeTrack(id) (keeping the returned playlist names),
// later addTrack() + restorePlaylistRow(name, id) for each name to undo, save().
class ITunesLibraryFile
{
public:
    // A library of 100,000 tracks is about 80 MB of text; this leaves room and bounds the memory.
    static constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;

    explicit ITunesLibraryFile(QString path);

    const QString& path() const { return m_path; }
    Status load();
    bool isLoaded() const { return m_doc.has_value(); }
    bool isModified() const { return !m_edits.empty(); }

    // Live tracks in file order (Count/Item 1..Count of the library's track collection).
    QList<ITunesTrack> tracks() const;
    std::optional<ITunesTrack> track(qint64 id) const;
    QList<ITunesPlaylist> playlists() const;
    // The tracks whose location names exactly this local path, in file order.
    QList<qint64> trackIdsAt(const QString& path) const;
    // One name per row that holds the track, in playlist order (a list holding it twice: twice).
    QStringList playlistNamesOf(qint64 trackId) const;

    // Removes the track entry and every playlist row naming it; answers one playlist name per
    // removed row. Empty list and no change when the ID is unknown. `removed` receives the entry
    // and its rows as the file held them.
    QStringList removeTrack(qint64 id, ITunesLibraryDocument::RemovedTrack* removed = nullptr);
    // Puts a removed track back as it was, at its old place and with its rows at theirs; at
    // `path` (in the library's form) when that is not where it was. Answers its Track ID, -1 when
    // it could not be put back.
    qint64 restoreTrack(const ITunesLibraryDocument::RemovedTrack& removed, const QString& path);
    // removeTrack() for every track at this path; the names of all of them, in order.
    QStringList removeTracksAt(const QString& path);
    // Removes only the rows (the track stays in the library).
    QStringList removePlaylistRows(qint64 trackId);
    // Appends a row for the track to the first playlist of that exact name; false when none.
    bool restorePlaylistRow(const QString& playlistName, qint64 trackId);
    // Points the track at another local file; false when the ID is unknown or it has no location.
    bool relocateTrack(qint64 id, const QString& newPath);
    // relocateTrack() for every track at oldPath; answers how many were changed.
    int relocateTracksAt(const QString& oldPath, const QString& newPath);
    // Adds a file track for fields.path with the next free Track ID; -1 when the library has no
    // track list.
    qint64 addTrack(const ITunesTrackFields& fields);

    Status save();
    // IDs of tracks added in this session that the last save had to renumber (in-memory ID ->
    // written); an ID not in the map was written as it is. Use value(id, id).
    const QHash<qint64, qint64>& lastSaveIds() const { return m_savedIds; }

private:
    using Edit = std::function<void(ITunesLibraryDocument&, QHash<qint64, qint64>&)>;
    ITunesTrack toTrack(const ITunesLibraryDocument::Track& track) const;
    void record(Edit edit);
    Status parseBytes(const QByteArray& bytes);
    // Reads and parses the file, keeping its bytes and stamp as the ones a save checks against.
    Status readFile();
    // Whether the text as it stands is the one the file holds (read, or written by our last save).
    bool writtenAsItIs() const;
    void indexPaths();

    // Local path -> IDs of the live tracks there, so that a batch of edits does not decode every
    // location for every file it touches.
    QMultiHash<QString, qint64> m_byPath;

    QString m_path;
    std::optional<ITunesLibraryDocument> m_doc;
    QByteArray m_loadedBytes;
    fs::FileStamp m_loadedStamp;
    FileUrlStyle m_style;
    std::vector<Edit> m_edits;
    QHash<qint64, qint64> m_savedIds;
};

} // namespace kvn::platform
