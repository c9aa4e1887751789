#pragma once

#include "platform/Result.h"

#include <functional>
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace kvn::platform {

// The fields of a track that is added to the library; empty texts and zero numbers are left out.
struct ITunesTrackFields
{
    QString path;
    QString name;
    QString artist;
    QString album;
    QString genre;
    int trackNumber = 0;
    int year = 0;
    qint64 totalTimeMs = 0;
    int bitRate = 0;
    int sampleRate = 0;
    qint64 size = 0;
    QString dateModified; // "yyyy-MM-ddThh:mm:ssZ"
    QString dateAdded;
};

// A piece of a library's text: a span of the file's UTF-8 bytes as they were read (shared with the
// file's bytes, never copied), or a text of its own once an edit has made one.
class ITunesTextPiece
{
public:
    ITunesTextPiece() = default;
    ITunesTextPiece(QString text) : m_text(std::move(text)), m_own(true) {} // NOLINT: a text is a piece
    ITunesTextPiece(const QByteArray& source, qsizetype from, qsizetype size)
        : m_source(source), m_from(from), m_size(size)
    {}

    QString toString() const
    {
        return m_own ? m_text : QString::fromUtf8(m_source.constData() + m_from, m_size);
    }
    // The same piece holding its text itself, so that it keeps no file's bytes alive.
    ITunesTextPiece owned() const { return ITunesTextPiece(toString()); }
    void appendTo(QString& out) const { out += m_own ? m_text : toString(); }
    void appendTo(QByteArray& out) const
    {
        if (m_own)
            out += m_text.toUtf8();
        else
            out.append(m_source.constData() + m_from, m_size);
    }

private:
    QByteArray m_source;
    qsizetype m_from = 0;
    qsizetype m_size = 0;
    QString m_text;
    bool m_own = false;
};

// The text of an iTunes library property list, cut into the pieces that edits touch: one piece per
// track entry, per playlist and per playlist row, and raw text between them. Whatever no edit
// touches is written back exactly as it was read (key order, indentation, keys we do not know,
// comments), so the file stays what the program that made it expects.
class ITunesLibraryDocument
{
public:
    struct Track
    {
        qint64 id = -1;
        QString trackType;
        QString name;
        QString location;
        ITunesTextPiece text;        // from the whitespace before the entry's key to its </dict>
        qsizetype locationFrom = -1; // the <string> element of "Location" within `text`
        qsizetype locationTo = -1;
        bool removed = false;
    };
    struct Row
    {
        qint64 trackId = -1;
        ITunesTextPiece text;
        int block = 0; // which "Playlist Items" array holds it (a file may hold the key twice)
        bool removed = false;
    };
    struct Playlist
    {
        enum class Items
        {
            Array,
            SelfClosingArray,
            None
        };
        QString name;
        qint64 playlistId = -1;
        QString persistentId;
        bool master = false;
        Items items = Items::None;
        ITunesTextPiece head; // up to the rows (for None: up to the end of the last value)
        // Per array of rows: empty for <array>...</array>, else its original "<array/>".
        QStringList emptyItems;
        QList<ITunesTextPiece> between; // the text between one array's rows and the next one's
        QList<Row> rows;
        ITunesTextPiece tail;
        QString indent; // the whitespace in front of the playlist's own <dict>
    };

    // Parses a whole library text in UTF-8 (without a byte order mark), cut without decoding it
    // whole. Documents that declare entities are refused: nothing in a library needs them, and
    // their expansion is how a small file grows without bound.
    static Result<ITunesLibraryDocument> parseUtf8(const QByteArray& utf8);
    // The same from a decoded text.
    static Result<ITunesLibraryDocument> parse(const QString& text);
    // A document made from a reader's cuts (below the class).
    class Builder;

    QString serialize() const;
    // serialize() in UTF-8, made piece by piece: the whole text is never held twice.
    QByteArray serializeUtf8() const;
    // serializeUtf8() handed to `sink` a piece at a time (about a mebibyte each), never held whole;
    // stops at the first piece the sink fails, with its error.
    Status serializeUtf8To(const std::function<Status(QByteArrayView)>& sink) const;

    const std::vector<Track>& tracks() const { return m_tracks; }
    const std::vector<Playlist>& playlists() const { return m_playlists; }
    const Track* track(qint64 id) const;
    // The track's place in file order; -1 when the ID is unknown.
    qsizetype indexOf(qint64 id) const { return qsizetype(m_trackIndex.value(id, std::size_t(-1))); }
    bool hasTrackList() const { return m_tracksChunk >= 0; }

    // A track entry and its playlist rows as the file held them, with the neighbours (Track IDs)
    // that find their old places again.
    struct RemovedTrack
    {
        Track track;
        qint64 before = -1, after = -1;
        qsizetype index = 0;
        struct Row
        {
            QString playlist;     // its name
            QString persistentId; // its "Playlist Persistent ID", when it has one
            ITunesLibraryDocument::Row row;
            qint64 before = -1, after = -1;
            qsizetype index = 0;
        };
        QList<Row> rows;
    };

    // Takes the entry out; with `removed`, what it was (its rows are added by removeRows).
    bool removeTrack(qint64 id, RemovedTrack* removed = nullptr);
    // Removes every row of every playlist that names the track; one name per removed row, in the
    // order of the playlists and rows.
    QStringList removeRows(qint64 trackId, RemovedTrack* removed = nullptr);
    // Puts a removed track and its rows back at their old places, byte for byte but for the
    // location when `url` is not empty, and for the Track ID when another track took it
    // meanwhile. Answers the Track ID it has; -1 without a track list.
    qint64 restoreTrack(const RemovedTrack& removed, const QString& url);
    // Appends a row to the first playlist of that exact name; false when there is none.
    bool appendRow(const QString& playlistName, qint64 trackId);
    bool setLocation(qint64 id, const QString& url);
    // Appends a track entry with the next free Track ID; -1 when the file has no track list.
    qint64 addTrack(const ITunesTrackFields& fields, const QString& url);

private:
    enum class Chunk
    {
        Raw,
        Tracks,
        Playlists
    };
    class PlistParser;

    QString rowText(const Playlist& list, qint64 trackId) const;
    qint64 nextTrackId() const;
    void insertTrack(Track track, qsizetype place);
    template <typename Out> void serializeInto(Out& out) const;
    template <typename Out> void serializePlaylist(const Playlist& list, Out& out) const;

    std::vector<std::pair<Chunk, ITunesTextPiece>> m_chunks;
    int m_tracksChunk = -1;
    std::vector<Track> m_tracks;
    QHash<qint64, std::size_t> m_trackIndex;
    std::vector<Playlist> m_playlists;
    QString m_tracksIndent;
    qsizetype m_readBytes = 0; // the size of the UTF-8 text parsed, when it was given as such
};

// A document put together from a reader's cuts in file order: raw text, a list opening, its
// entries, raw text again, and the raw text after the last list. The library's own reader makes
// its documents so, and a reader elsewhere can make the same ones.
class ITunesLibraryDocument::Builder
{
public:
    // `readBytes`: the size of the UTF-8 text read, when it was given as such.
    explicit Builder(qsizetype readBytes = 0) { m_doc.m_readBytes = readBytes; }
    // Raw text up to where the track list (`tracks`) or the playlist list opens.
    void rawThenList(ITunesTextPiece raw, bool tracks);
    void track(Track track);
    void playlist(Playlist list) { m_doc.m_playlists.push_back(std::move(list)); }
    // The raw text after the last list, and the document whole.
    ITunesLibraryDocument finish(ITunesTextPiece raw) &&;

private:
    ITunesLibraryDocument m_doc;
};

} // namespace kvn::platform
