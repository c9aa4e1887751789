#pragma once

#include "platform/Result.h"
#include "platform/WholeFile.h"
#include "platform/stores/XmlRecordFile.h"

#include <functional>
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

// A song entry and its static playlist rows as the library file held them, taken out by
// removeSong() and put back by restoreSong(). The neighbours are the locations of the entry (row)
// before and after it when it was taken out; they find its old place again.
struct RhythmboxRemovedSong
{
    QString path;
    XmlRecordFile::Record entry;
    QString entryBefore, entryAfter;
    qsizetype entryIndex = 0;
    struct Row
    {
        QString playlist;
        XmlRecordFile::Field row;
        QString before, after;
        qsizetype index = 0;
    };
    QList<Row> rows;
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
// - Locations are written in the player's own form (GLib's file-name-to-URI), so that the player
//   takes an entry written here for the file it names and does not add that file a second time.
// - Edits stay in memory until save(), which writes each changed file in one step (a new file
//   renamed over the old one). When the player or another program wrote a file since it was read
//   (seen right before the rename), the files are read again and the edits made again on what is
//   there now, so that neither write is lost. A file whose text would not change is not written.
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
    // `removed` receives the entries and rows as they stood, one record per entry.
    QStringList removeSong(const QString& path, QList<RhythmboxRemovedSong>* removed = nullptr);
    // Puts a removed entry and its rows back at their old places, byte for byte but for the mark
    // of a missing file (the file is back). At another path (the file was moved or renamed) the
    // entry keeps every field but the location, and the rows name the new location. The entry is
    // not added when the path has one already (the player may have found the file meanwhile; that
    // entry loses its missing mark); the rows are. False when the library is not loaded.
    bool restoreSong(const RhythmboxRemovedSong& song, const QString& path);
    // Adds a song entry unless one exists at the path already (which then loses its mark of a
    // missing file); true when the path has an entry.
    bool addSong(const RhythmboxEntryFields& fields);
    // Appends a row for the path to the static playlist at that index of staticPlaylists().
    bool appendToPlaylist(int index, const QString& path);

    bool isModified() const { return !m_edits.empty(); }
    Status save();

private:
    struct Part
    {
        QString path;
        std::optional<XmlRecordFile> doc;
        QByteArray loaded;
        fs::FileStamp stamp;
    };
    static Status loadPart(Part& part, const QString& root, bool optional);
    // Writes the part when its text changed; false in `changedBehind` when another writer came first.
    static Status savePart(Part& part, bool& changedBehind);
    Status loadParts();
    std::vector<XmlRecordFile::Record*> staticRecords();
    void indexSongs();
    QStringList takeSong(const QString& path, QList<RhythmboxRemovedSong>* removed);
    void putBack(const RhythmboxRemovedSong& song, const QString& path);
    static void showEntry(XmlRecordFile::Record& entry);
    void showEntriesAt(const QString& path);
    bool addEntry(const RhythmboxEntryFields& fields);
    bool appendRow(int index, const QString& path);

    QString m_folder;
    Part m_songs;
    Part m_playlists;
    // Every edit since the last save, to be made again on a file another program wrote meanwhile.
    std::vector<std::function<void(RhythmboxLibrary&)>> m_edits;
    // Local path -> positions of the song entries there: a batch of edits decodes each stored
    // location once, not once per file it touches.
    QMultiHash<QString, std::size_t> m_songsByPath;
};

} // namespace kvn::platform
