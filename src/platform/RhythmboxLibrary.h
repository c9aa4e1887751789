#pragma once

#include "platform/Result.h"
#include "platform/XmlRecordFile.h"

#include <optional>
#include <QByteArray>
#include <QMultiHash>
#include <QString>
#include <QStringList>

namespace kvn::platform {

// What a new library entry says about its file; empty texts and zero numbers are left out.
struct RhythmboxEntryFields
{
    QString path;
    QString title;
    QString artist;
    QString album;
    QString genre;
    int trackNumber = 0;
    qint64 durationSeconds = 0;
    qint64 fileSize = 0;
    qint64 mtime = 0; // seconds since the epoch
    int bitRate = 0;  // kbit/s
    QString mediaType;
};

// Editor of the desktop music player's library: "rhythmdb.xml" (the songs) and "playlists.xml"
// (the playlists) in its data folder. The player keeps the library in memory while it runs and
// writes it back itself, so callers make sure it is not running before they edit.
//
// Contract:
// - Library entries only: it never opens, deletes, moves or renames a media file. Paths are
//   compared exactly, after decoding the stored file URLs.
// - Everything not edited is written back byte for byte (other entries, unknown fields,
//   automatic playlists, layout). Entity declarations and files above kMaxBytes are refused.
// - Edits stay in memory until save(), which writes each changed file atomically (QSaveFile). A
//   file that changed on disk since load() is not overwritten: save() fails and writes nothing.
class RhythmboxLibrary
{
public:
    static constexpr qint64 kMaxBytes = 256LL * 1024 * 1024; // tens of thousands of songs fit many times

    explicit RhythmboxLibrary(QString folder);
    // $XDG_DATA_HOME/rhythmbox (~/.local/share/rhythmbox when the variable is unset).
    static QString defaultFolder();

    // rhythmdb.xml must exist and parse; a missing playlists.xml means no playlists.
    Status load();
    const QString& folder() const { return m_folder; }

    // The local paths of all song entries, in file order.
    QStringList songPaths() const;
    int entriesAt(const QString& path) const;
    // The names of the static playlists, in file order (a name may repeat).
    QStringList staticPlaylists() const;

    // Removes every song entry at the path and every row of a static playlist naming it; one
    // playlist name per removed row, each playlist's rows walked from the last to the first.
    QStringList removeSong(const QString& path);
    // Adds a song entry unless one exists at the path already; true when the path has an entry.
    bool addSong(const RhythmboxEntryFields& fields);
    // Appends a row for the path to the static playlist at that index of staticPlaylists().
    bool appendToPlaylist(int index, const QString& path);

    bool isModified() const { return m_songsChanged || m_playlistsChanged; }
    Status save();

private:
    struct Part
    {
        QString path;
        std::optional<XmlRecordFile> doc;
        QByteArray loaded;
    };
    static Status loadPart(Part& part, const QString& root, bool optional);
    static Status savePart(Part& part);
    std::vector<XmlRecordFile::Record*> staticRecords();
    void indexSongs();

    QString m_folder;
    Part m_songs;
    Part m_playlists;
    bool m_songsChanged = false;
    bool m_playlistsChanged = false;
    // Local path -> positions of the song entries there: a batch of edits decodes each stored
    // location once, not once per file it touches.
    QMultiHash<QString, std::size_t> m_songsByPath;
};

} // namespace kvn::platform
