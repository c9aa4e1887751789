/*
 * Holds a library as pieces of its own text and rewrites only the pieces an edit touches, so the
 * rest is saved from the text it was read from. The Builder lines up raw text with slots for the
 * tracks and the playlists, and the serializers walk that same sequence to fill the slots.
 * Removing only flags an entry or a row, which keeps positions stable, and can fill a record from
 * which restoreTrack puts both back. m_trackIndex maps a track's id to its position in m_tracks,
 * so code that inserts or removes a track has to keep the two in step.
 */
#include "platform/stores/ITunesLibraryDocument.h"

#include "platform/WholeFile.h"
#include "platform/stores/PlistXmlReader.h"
#include "platform/stores/XmlRecordFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <QByteArrayView>
#include <QRegularExpression>
#include <utility>
#include <vector>

namespace kvn::platform {

namespace {

// Escapes text for use between tags; quotes stay as they are, so the result does not suit an
// attribute value. The ampersand has to go first: done last, it would turn the "&lt;" made from
// "<" into "&amp;lt;".
QString escapeText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

// The result includes line breaks, so an indent taken from an entry also starts the new line for
// whatever is put behind it.
QString leadingWhitespace(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].isSpace())
        ++n;
    return text.left(n);
}

} // namespace

void ITunesLibraryDocument::Builder::rawThenList(ITunesTextPiece raw, bool tracks)
{
    m_doc.m_chunks.emplace_back(Chunk::Raw, std::move(raw));
    // Taken after the raw piece went in and before the slot does, so the size is the index the
    // slot is about to get. While m_tracksChunk is negative, addTrack and restoreTrack refuse to
    // work, as their entry would have no place in the output.
    if (tracks)
        m_doc.m_tracksChunk = int(m_doc.m_chunks.size());
    m_doc.m_chunks.emplace_back(tracks ? Chunk::Tracks : Chunk::Playlists, ITunesTextPiece());
}

void ITunesLibraryDocument::Builder::track(Track track)
{
    // New entries take the indentation of the first one.
    if (m_doc.m_tracksIndent.isNull())
        m_doc.m_tracksIndent = leadingWhitespace(track.text.toString());
    // Of several entries with one id the first is the one that lookups find; the others, and those
    // with an id of zero or less, are still kept and written out.
    if (track.id > 0 && !m_doc.m_trackIndex.contains(track.id))
        m_doc.m_trackIndex.insert(track.id, m_doc.m_tracks.size());
    m_doc.m_tracks.push_back(std::move(track));
}

ITunesLibraryDocument ITunesLibraryDocument::Builder::finish(ITunesTextPiece raw) &&
{
    m_doc.m_chunks.emplace_back(Chunk::Raw, std::move(raw));
    return std::move(m_doc);
}


namespace {

// The overloads for the Qt types must stand above the templates that call them: a later one in
// this unnamed namespace would not be found through its arguments.
void appendText(QString& out, const QString& text)
{
    out += text;
}

void appendText(QByteArray& out, const QString& text)
{
    out += text.toUtf8();
}

template <typename Out> void appendPiece(Out& out, const ITunesTextPiece& piece)
{
    piece.appendTo(out);
}

// The library's text in UTF-8, handed on a mebibyte at a time: a save never holds it whole.
struct ITunesChunkedText
{
    static constexpr qsizetype kChunk = qsizetype(1) << 20;
    const std::function<Status(QByteArrayView)>& sink;
    QByteArray buffer;
    Status status;

    // Pieces are not split, so the sink can get more than kChunk: 1,048,000 bytes waiting and a
    // piece of 2,000 go out together as 1,050,000. With `all`, the sink is called even when the
    // buffer is empty, unless it failed before.
    void pass(bool all = false)
    {
        // Once the sink has failed, the rest is dropped as it comes.
        if (!status || all || buffer.size() >= kChunk) {
            if (status)
                status = sink(buffer);
            // Unlike clear(), this keeps the reserved memory for the next round.
            buffer.resize(0);
        }
    }
};

void appendText(ITunesChunkedText& out, const QString& text)
{
    out.buffer += text.toUtf8();
    out.pass();
}

// Being no template, this overload wins over the general appendPiece; without it the buffer would
// grow by whole pieces with no check of its size.
void appendPiece(ITunesChunkedText& out, const ITunesTextPiece& piece)
{
    piece.appendTo(out.buffer);
    out.pass();
}

} // namespace

// Writes one playlist from its head, its rows grouped by block, the text between the blocks, and
// its tail. A block is one array of items, and a row belongs to the array its `block` names. Rows
// flagged as removed are left out here, which is what makes a removal take effect in the saved
// text.
template <typename Out> void ITunesLibraryDocument::serializePlaylist(const Playlist& list, Out& out) const
{
    appendPiece(out, list.head);
    const QString inner = list.indent + QLatin1Char('\t');
    auto hasRows = [&](int block) {
        return std::any_of(list.rows.begin(), list.rows.end(),
                           [&](const Row& row) { return !row.removed && row.block == block; });
    };
    auto rowsOf = [&](int block) {
        for (const Row& row : list.rows) {
            if (!row.removed && row.block == block)
                appendPiece(out, row.text);
        }
    };
    // A playlist without an items key gets the key and an array only once it has a live row; its
    // rows are all looked for in block 0, the block that appendRow gives them.
    if (list.items == Playlist::Items::None) {
        if (hasRows(0)) {
            appendText(out, inner + QLatin1String("<key>Playlist Items</key>") + inner +
                                QLatin1String("<array>"));
            rowsOf(0);
            appendText(out, inner + QLatin1String("</array>"));
        }
        appendPiece(out, list.tail);
        return;
    }
    for (int block = 0; block < list.emptyItems.size(); ++block) {
        const QString& empty = list.emptyItems[block];
        // An empty string means that the array's tags are already part of the surrounding text, so
        // only the rows are written. Otherwise the string is the array element as it stood without
        // rows: it is repeated as it is, or opened into a start and an end tag when rows have come
        // in.
        if (empty.isEmpty()) {
            rowsOf(block);
        } else if (!hasRows(block)) {
            appendText(out, empty);
        } else {
            appendText(out, QStringLiteral("<array>"));
            rowsOf(block);
            appendText(out, inner + QLatin1String("</array>"));
        }
        if (block < list.between.size())
            appendPiece(out, list.between[block]);
    }
    appendPiece(out, list.tail);
}

// Serves all three outputs; only the appendText and appendPiece overloads differ.
template <typename Out> void ITunesLibraryDocument::serializeInto(Out& out) const
{
    for (const auto& [kind, raw] : m_chunks) {
        if (kind == Chunk::Raw) {
            appendPiece(out, raw);
        } else if (kind == Chunk::Tracks) {
            for (const Track& track : m_tracks) {
                if (!track.removed)
                    appendPiece(out, track.text);
            }
        } else {
            for (const Playlist& list : m_playlists)
                serializePlaylist(list, out);
        }
    }
}

QString ITunesLibraryDocument::serialize() const
{
    QString out;
    serializeInto(out);
    return out;
}

QByteArray ITunesLibraryDocument::serializeUtf8() const
{
    QByteArray out;
    // About the size that was read: the text grows once, not by doubling through its size.
    out.reserve(m_readBytes + m_readBytes / 16 + 4096);
    // The capacity is passed because the size is still zero here.
    fs::adviseLargeBuffer(out.data(), out.capacity());
    serializeInto(out);
    return out;
}

// Returns the sink's first failure. The sink is not called again after it, though the walk over
// the document still runs to its end.
Status ITunesLibraryDocument::serializeUtf8To(const std::function<Status(QByteArrayView)>& sink) const
{
    ITunesChunkedText out{sink, {}, {}};
    // The extra 64 KiB leave room for the piece that carries the buffer past kChunk before it is
    // handed on.
    out.buffer.reserve(ITunesChunkedText::kChunk + 64 * 1024);
    serializeInto(out);
    // Hands on the remainder that never filled a chunk; without it the end of the library would be
    // lost.
    out.pass(true);
    return out.status;
}

// Gives null for an unknown id and for a removed track, whose index entry is gone. The pointer
// leads into m_tracks, so do not keep it across addTrack or restoreTrack, which may move the
// entries.
const ITunesLibraryDocument::Track* ITunesLibraryDocument::track(qint64 id) const
{
    const auto it = m_trackIndex.constFind(id);
    return it == m_trackIndex.constEnd() ? nullptr : &m_tracks[*it];
}

// Leaves the playlists alone: removeRows takes out the rows, and given the same record it adds
// them for restoreTrack. The entry itself stays in m_tracks, so the positions in m_trackIndex
// remain right.
bool ITunesLibraryDocument::removeTrack(qint64 id, RemovedTrack* removed)
{
    const auto it = m_trackIndex.constFind(id);
    if (it == m_trackIndex.constEnd())
        return false;
    const std::size_t at = *it;
    if (removed) {
        removed->track = m_tracks[at];
        // An undo record may outlive this document: it keeps its own text, not the file's bytes.
        removed->track.text = removed->track.text.owned();
        // The neighbours and the index count entries removed earlier too; -1 stands for no
        // neighbour on that side.
        removed->before = at > 0 ? m_tracks[at - 1].id : -1;
        removed->after = at + 1 < m_tracks.size() ? m_tracks[at + 1].id : -1;
        removed->index = qsizetype(at);
    }
    m_tracks[at].removed = true;
    m_trackIndex.erase(it);
    return true;
}

// Returns one name for each row taken out, so a playlist that held the track twice is named twice.
QStringList ITunesLibraryDocument::removeRows(qint64 trackId, RemovedTrack* removed)
{
    QStringList names;
    for (Playlist& list : m_playlists) {
        for (qsizetype i = 0; i < list.rows.size(); ++i) {
            Row& row = list.rows[i];
            if (row.removed || row.trackId != trackId)
                continue;
            if (removed) {
                // Neighbours as the file held them, rows taken out in this session included.
                removed->rows.append(RemovedTrack::Row{
                    list.name, list.persistentId, row, i > 0 ? list.rows[i - 1].trackId : -1,
                    i + 1 < list.rows.size() ? list.rows[i + 1].trackId : -1, i});
                removed->rows.last().row.text = row.text.owned();
            }
            row.removed = true;
            names.append(list.name);
        }
    }
    return names;
}

namespace {

// Turns the -1 of a missing neighbour into an empty key.
QString idKey(qint64 id)
{
    return id < 0 ? QString() : QString::number(id);
}

// "<key>Track ID</key><integer>7</integer>" and the entry's own "<key>7</key>" with another number.
QString renumbered(QString text, qint64 from, qint64 to)
{
    const QString old = QString::number(from);
    const QString now = QString::number(to);
    // The closing tag right behind the number keeps 7 from matching in 70. The new number follows
    // "\1" directly, which works because there are only two groups: for 12, Qt reads "\112" as
    // group 1 and then the text "12".
    text.replace(
        QRegularExpression(QStringLiteral("(<key>Track ID</key>\\s*<integer>)%1(</integer>)").arg(old)),
        QStringLiteral("\\1%1\\2").arg(now));
    // Anchored to the start of the text, so it changes a track entry's own key and leaves a
    // playlist row, which starts with its dict, as it is.
    text.replace(QRegularExpression(QStringLiteral("^(\\s*<key>)%1(</key>)").arg(old)),
                 QStringLiteral("\\1%1\\2").arg(now));
    return text;
}

} // namespace

// Removed tracks count as well, so their ids stay free for an undo: with 3, 5 and a removed 9 the
// result is 10. An empty library starts at 1.
qint64 ITunesLibraryDocument::nextTrackId() const
{
    qint64 id = 0;
    for (const Track& track : m_tracks)
        id = std::max(id, track.id);
    return id + 1;
}

// `place` counts live entries only and is turned into a position among all of them. With A, a
// removed B and C, place 1 gives position 2, just before C. A place beyond the live entries
// appends.
void ITunesLibraryDocument::insertTrack(Track track, qsizetype place)
{
    std::size_t at = m_tracks.size();
    qsizetype live = 0;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks[i].removed)
            continue;
        if (live++ == place) {
            at = i;
            break;
        }
    }
    // Everything from the insertion point on moves up by one. This has to happen before the new id
    // is added, or its own position would be shifted too.
    for (auto it = m_trackIndex.begin(); it != m_trackIndex.end(); ++it) {
        if (*it >= at)
            ++*it;
    }
    m_trackIndex.insert(track.id, at);
    m_tracks.insert(m_tracks.begin() + qsizetype(at), std::move(track));
}

// Puts a removed track and its playlist rows back and returns the id it has now, which differs
// from the recorded one when that id has been taken meanwhile. A non-empty `url` replaces the
// recorded location. Returns -1, with nothing changed, when the library has no slot for tracks.
qint64 ITunesLibraryDocument::restoreTrack(const RemovedTrack& removed, const QString& url)
{
    if (m_tracksChunk < 0)
        return -1;
    Track track = removed.track;
    track.removed = false;
    const qint64 id = m_trackIndex.contains(track.id) ? nextTrackId() : track.id;
    if (id != track.id) {
        track.text = renumbered(track.text.toString(), track.id, id);
        // The new number may have more or fewer digits, so the recorded offsets no longer hold.
        track.locationFrom = -1;
        track.id = id;
    }
    if (!url.isEmpty() && url != track.location) {
        QString text = track.text.toString();
        if (track.locationFrom < 0) {
            // Renumbering moved the text: find the location's element again.
            const QString key = QStringLiteral("<key>Location</key>");
            const qsizetype k = text.indexOf(key);
            track.locationFrom = k < 0 ? -1 : text.indexOf(QLatin1Char('<'), k + key.size());
            track.locationTo = track.locationFrom < 0
                                   ? -1
                                   : text.indexOf(QLatin1String("</string>"), track.locationFrom) + 9;
        }
        if (track.locationFrom >= 0) {
            const QString element = QLatin1String("<string>") + escapeText(url) + QLatin1String("</string>");
            text.replace(track.locationFrom, track.locationTo - track.locationFrom, element);
            track.text = text;
            track.locationTo = track.locationFrom + element.size();
            track.location = url;
        }
    }
    // Only live tracks are listed, so the place found among them is the live count that
    // insertTrack expects.
    QStringList keys;
    for (const Track& t : m_tracks) {
        if (!t.removed)
            keys.append(idKey(t.id));
    }
    insertTrack(std::move(track),
                XmlRecordFile::placeFor(keys, idKey(removed.before), idKey(removed.after), removed.index));
    for (const auto& kept : removed.rows) {
        // The persistent id decides when one was recorded, so a renamed playlist is still found;
        // the name is used only without it.
        auto list = std::find_if(m_playlists.begin(), m_playlists.end(), [&](const Playlist& p) {
            return kept.persistentId.isEmpty() ? p.name == kept.playlist
                                               : p.persistentId == kept.persistentId;
        });
        if (list == m_playlists.end())
            continue; // the playlist is gone
        Row row = kept.row;
        row.removed = false;
        // Compared with the record, as `track` has been moved from by now. A row left with the old
        // number would point to the track that took it.
        if (id != removed.track.id) {
            row.text = renumbered(row.text.toString(), removed.track.id, id);
            row.trackId = id;
        }
        QStringList rowKeys;
        // Maps a place among the live rows back to an index among all rows. For rows 4, a removed
        // 5 and 6 it holds 0 and 2, so place 1 inserts at index 2; a place past its end appends.
        std::vector<qsizetype> positions;
        for (qsizetype i = 0; i < list->rows.size(); ++i) {
            if (!list->rows[i].removed) {
                rowKeys.append(idKey(list->rows[i].trackId));
                positions.push_back(i);
            }
        }
        const qsizetype place =
            XmlRecordFile::placeFor(rowKeys, idKey(kept.before), idKey(kept.after), kept.index);
        const qsizetype at =
            std::size_t(place) < positions.size() ? positions[std::size_t(place)] : list->rows.size();
        // It goes back into its own array (rows are written array by array).
        row.block = std::clamp(row.block, 0, std::max<int>(0, int(list->emptyItems.size()) - 1));
        list->rows.insert(at, std::move(row));
    }
    return id;
}

QString ITunesLibraryDocument::rowText(const Playlist& list, qint64 trackId) const
{
    // A new row copies the layout of the list's existing rows; a first row indents one step below
    // the array that holds it.
    const QString entry = list.rows.isEmpty() ? list.indent + QStringLiteral("\t\t")
                                              : leadingWhitespace(list.rows.front().text.toString());
    return entry + QLatin1String("<dict>") + entry + QLatin1String("\t<key>Track ID</key><integer>") +
           QString::number(trackId) + QLatin1String("</integer>") + entry + QLatin1String("</dict>");
}

// Adds to the first playlist of that name, at the end of its last array: with two arrays the block
// is 1, with one or none it is 0. Whether the track exists is not checked; false means only that
// no playlist has the name.
bool ITunesLibraryDocument::appendRow(const QString& playlistName, qint64 trackId)
{
    for (Playlist& list : m_playlists) {
        if (list.name == playlistName) {
            const int block = std::max<int>(0, int(list.emptyItems.size()) - 1);
            list.rows.append(Row{trackId, rowText(list, trackId), block, false});
            return true;
        }
    }
    return false;
}

// Fails for an unknown or removed track and for one whose text has no known location element.
// `url` comes unescaped: it is escaped for the text and kept as given in `location`.
bool ITunesLibraryDocument::setLocation(qint64 id, const QString& url)
{
    const auto it = m_trackIndex.constFind(id);
    if (it == m_trackIndex.constEnd())
        return false;
    Track& track = m_tracks[*it];
    if (track.locationFrom < 0)
        return false;
    const QString element = QLatin1String("<string>") + escapeText(url) + QLatin1String("</string>");
    QString text = track.text.toString();
    text.replace(track.locationFrom, track.locationTo - track.locationFrom, element);
    track.text = text;
    // The end moves with the length of the new element; with the old end, the next change would
    // cut into the text behind it or leave a part of this element.
    track.locationTo = track.locationFrom + element.size();
    track.location = url;
    return true;
}

// Builds the entry's text from the fields and appends it as the last track. It joins no playlist;
// that takes appendRow with the returned id.
qint64 ITunesLibraryDocument::addTrack(const ITunesTrackFields& fields, const QString& url)
{
    if (m_tracksChunk < 0)
        return -1;
    const qint64 id = nextTrackId();
    // The fallback, for a library without tracks to copy from, carries its own line break just as
    // a copied indent does.
    const QString entry = m_tracksIndent.isNull() ? QStringLiteral("\n\t\t") : m_tracksIndent;
    const QString inner = entry + QLatin1Char('\t');
    QString text = entry + QLatin1String("<key>") + QString::number(id) + QLatin1String("</key>") + entry +
                   QLatin1String("<dict>");
    auto add = [&](const char* key, const char* type, const QString& value) {
        text += inner + QLatin1String("<key>") + QLatin1String(key) + QLatin1String("</key><") +
                QLatin1String(type) + QLatin1Char('>') + escapeText(value) + QLatin1String("</") +
                QLatin1String(type) + QLatin1Char('>');
    };
    auto addText = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            add(key, "string", value);
    };
    // Zero and negative values count as unknown and get no key, as empty strings do in addText.
    auto addNumber = [&](const char* key, qint64 value) {
        if (value > 0)
            add(key, "integer", QString::number(value));
    };
    addNumber("Track ID", id);
    addText("Name", fields.name);
    addText("Artist", fields.artist);
    addText("Album", fields.album);
    addText("Genre", fields.genre);
    addNumber("Size", fields.size);
    addNumber("Total Time", fields.totalTimeMs);
    addNumber("Track Number", fields.trackNumber);
    addNumber("Year", fields.year);
    if (!fields.dateModified.isEmpty())
        add("Date Modified", "date", fields.dateModified);
    if (!fields.dateAdded.isEmpty())
        add("Date Added", "date", fields.dateAdded);
    addNumber("Bit Rate", fields.bitRate);
    addNumber("Sample Rate", fields.sampleRate);
    addText("Track Type", QStringLiteral("File"));
    addText("Location", url);
    text += entry + QLatin1String("</dict>");

    Track track;
    track.id = id;
    track.trackType = QStringLiteral("File");
    track.name = fields.name;
    track.location = url;
    const QString locationKey = QLatin1String("<key>Location</key>");
    track.locationFrom = text.lastIndexOf(locationKey) + locationKey.size();
    track.locationTo = text.lastIndexOf(QLatin1String("</string>")) + 9;
    track.text = std::move(text);
    // Must come before the push_back, while the size is still the position the new track will get.
    m_trackIndex.insert(id, m_tracks.size());
    m_tracks.push_back(std::move(track));
    return id;
}

} // namespace kvn::platform
