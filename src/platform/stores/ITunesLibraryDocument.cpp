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

QString escapeText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

QString leadingWhitespace(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].isSpace())
        ++n;
    return text.left(n);
}

Error formatError(const QString& why)
{
    return Error{EINVAL, QStringLiteral("not an iTunes library: %1").arg(why)};
}

// A number as QString::toLongLong() reads it (blanks around it, a sign); 0 when it is none.
qint64 plistToLongLong(QByteArrayView text)
{
    if (!text.isEmpty() && text.size() <= 18 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        qint64 value = 0;
        for (char c : text)
            value = value * 10 + (c - '0');
        return value;
    }
    if (std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; }))
        return QByteArray::fromRawData(text.data(), text.size()).toLongLong();
    // Decoded with a leading U+FEFF kept, as every other value is read: it makes the text no number.
    return plistText(text).toLongLong();
}

} // namespace

void ITunesLibraryDocument::Builder::rawThenList(ITunesTextPiece raw, bool tracks)
{
    m_doc.m_chunks.emplace_back(Chunk::Raw, std::move(raw));
    if (tracks)
        m_doc.m_tracksChunk = int(m_doc.m_chunks.size());
    m_doc.m_chunks.emplace_back(tracks ? Chunk::Tracks : Chunk::Playlists, ITunesTextPiece());
}

void ITunesLibraryDocument::Builder::track(Track track)
{
    // New entries take the indentation of the first one.
    if (m_doc.m_tracksIndent.isNull())
        m_doc.m_tracksIndent = leadingWhitespace(track.text.toString());
    if (track.id > 0 && !m_doc.m_trackIndex.contains(track.id))
        m_doc.m_trackIndex.insert(track.id, m_doc.m_tracks.size());
    m_doc.m_tracks.push_back(std::move(track));
}

ITunesLibraryDocument ITunesLibraryDocument::Builder::finish(ITunesTextPiece raw) &&
{
    m_doc.m_chunks.emplace_back(Chunk::Raw, std::move(raw));
    return std::move(m_doc);
}

// The library's own reader at work: the same cuts and values as the stream reader's pass, in
// bytes. Keys and values are compared as bytes and decoded only for the fields the editor keeps.
class ITunesLibraryDocument::PlistParser
{
public:
    explicit PlistParser(const QByteArray& utf8)
        : m_bytes(utf8), m_reader(utf8.constData(), utf8.size()), m_build(utf8.size())
    {}

    Result<ITunesLibraryDocument> run() &&
    {
        bool notUtf8 = false;
        if (const qsizetype bad = plistFirstBadCharacter(m_bytes.constData(), m_bytes.size(), &notUtf8);
            bad >= 0) {
            const qsizetype line = 1 + std::count(m_bytes.constData(), m_bytes.constData() + bad, '\n');
            if (notUtf8)
                return Error{
                    EILSEQ,
                    QStringLiteral("not an iTunes library: the text is not UTF-8 (line %1)").arg(line)};
            return formatError(QStringLiteral("a character that XML does not allow (line %1)").arg(line));
        }
        if (!toRoot())
            return failure(QStringLiteral("no <plist> with a <dict>"));
        // A second list of either kind would be read into the first and written back there.
        bool tracksSeen = false, playlistsSeen = false;
        while (nextChild()) {
            if (!m_reader.isStart("key"))
                return failure(QStringLiteral("a value without its key"));
            QByteArray keyBuffer;
            const QByteArrayView key = elementText(keyBuffer);
            if (!nextChild())
                return failure(QStringLiteral("the key \"%1\" has no value").arg(QString::fromUtf8(key)));
            if (plistIs(key, "Tracks") && m_reader.isStart("dict")) {
                if (std::exchange(tracksSeen, true))
                    return failure(QStringLiteral("a second track list"));
                cutRaw(m_end, Chunk::Tracks);
                if (!parseTracks())
                    return failure(QStringLiteral("a broken track list"));
            } else if (plistIs(key, "Playlists") && m_reader.isStart("array")) {
                if (std::exchange(playlistsSeen, true))
                    return failure(QStringLiteral("a second playlist list"));
                cutRaw(m_end, Chunk::Playlists);
                if (!parsePlaylists())
                    return failure(QStringLiteral("a broken playlist list"));
            } else {
                skip();
            }
            if (m_failed)
                return failure(QStringLiteral("unreadable text"));
        }
        while (!m_reader.atEnd())
            step();
        if (m_reader.hasError() || m_failed)
            return failure(QStringLiteral("unreadable text"));
        return std::move(m_build).finish(piece(m_rawFrom, m_bytes.size()));
    }

private:
    Error failure(const QString& why) const
    {
        if (m_reader.hasError())
            return formatError(
                QStringLiteral("%1 (line %2)").arg(m_reader.errorString()).arg(m_reader.lineNumber()));
        return formatError(m_why.isEmpty() ? why : m_why);
    }

    // Marks the parse failed; the first reason is the one reported.
    void refuse(const QString& why)
    {
        if (!m_failed)
            m_why = why;
        m_failed = true;
    }

    ITunesTextPiece piece(qsizetype from, qsizetype to) const
    {
        return ITunesTextPiece(m_bytes, from, std::max<qsizetype>(0, to - from));
    }

    // One token; refuses a document type that declares entities.
    PlistXmlReader::Token step()
    {
        const auto type = m_reader.next();
        m_start = m_reader.start();
        m_end = m_reader.end();
        if (type == PlistXmlReader::Token::Doctype && m_reader.declaresEntities())
            refuse(QStringLiteral("a document type that declares entities"));
        return type;
    }

    void skip()
    {
        m_reader.skipElement();
        m_start = m_end;
        m_end = m_reader.end();
    }

    // Moves to the next child element of the current element; false at its end tag.
    bool nextChild()
    {
        while (!m_reader.atEnd() && !m_failed) {
            const auto type = step();
            if (type == PlistXmlReader::Token::StartElement)
                return true;
            if (type == PlistXmlReader::Token::EndElement || type == PlistXmlReader::Token::Invalid)
                return false;
            if (type == PlistXmlReader::Token::Text && !m_reader.isWhitespace())
                refuse(QStringLiteral("text where an element belongs (line %1)").arg(lineAt(m_start)));
        }
        return false;
    }

    // The text of a simple element (comments in it left out), as UTF-8: a span of the file when it
    // is one plain run, else collected in `buffer`. Anything else in the element fails the parse.
    QByteArrayView elementText(QByteArray& buffer)
    {
        QByteArrayView text;
        bool collected = false;
        while (!m_reader.atEnd() && !m_failed) {
            const auto type = step();
            if (type == PlistXmlReader::Token::Text) {
                const QByteArrayView part = m_reader.text();
                if (text.isNull() && !collected && part.data() >= m_bytes.constData() &&
                    part.data() < m_bytes.constData() + m_bytes.size()) {
                    text = part;
                    continue;
                }
                if (!collected) {
                    buffer.resize(0); // keeps its room for the next value
                    buffer.append(text);
                    collected = true;
                }
                buffer.append(part);
            } else if (type == PlistXmlReader::Token::EndElement) {
                return collected ? QByteArrayView(buffer) : text;
            } else if (type != PlistXmlReader::Token::Comment) {
                refuse(QStringLiteral("markup inside a simple value (line %1)").arg(lineAt(m_start)));
            }
        }
        refuse(QStringLiteral("unreadable text"));
        return {};
    }

    bool toRoot()
    {
        while (!m_reader.atEnd() && !m_failed) {
            if (step() == PlistXmlReader::Token::StartElement)
                return plistIs(m_reader.name(), "plist") && nextChild() && m_reader.isStart("dict");
        }
        return false;
    }

    void cutRaw(qsizetype to, Chunk next)
    {
        m_build.rawThenList(piece(m_rawFrom, to), next == Chunk::Tracks);
        m_rawFrom = to;
    }

    static bool noNested(QByteArrayView) { return false; }

    // The values of a flat dict: simple values as text, true/false as "true"/"false", anything
    // nested skipped unless `onNested` takes it. `onValue` sees each key with the value's span.
    template <typename OnValue, typename OnNested> bool parseFlatDict(OnValue onValue, OnNested onNested)
    {
        while (nextChild()) {
            if (!m_reader.isStart("key"))
                return false;
            QByteArrayView key = elementText(m_keyBuffer);
            if (!nextChild())
                return false;
            const qsizetype from = m_start;
            const QByteArrayView name = m_reader.name();
            QByteArrayView value;
            if (plistIs(name, "true") || plistIs(name, "false")) {
                value = name;
                skip();
            } else if (plistIs(name, "string") || plistIs(name, "integer") || plistIs(name, "date") ||
                       plistIs(name, "real")) {
                value = elementText(m_valueBuffer);
            } else {
                // A nested list reads keys of its own: a key decoded into the buffer is kept apart.
                const QByteArray kept = key.data() == m_keyBuffer.constData() ? m_keyBuffer : QByteArray();
                if (!kept.isNull())
                    key = kept;
                if (!onNested(key))
                    skip();
                if (m_reader.hasError() || m_failed)
                    return false;
                onValue(key, value, from, m_end);
                continue;
            }
            if (m_reader.hasError() || m_failed)
                return false;
            onValue(key, value, from, m_end);
        }
        return !m_reader.hasError() && !m_failed;
    }

    bool parseTracks()
    {
        qsizetype entryFrom = m_end;
        QByteArray idBuffer;
        while (nextChild()) {
            if (!m_reader.isStart("key"))
                return false;
            Track track;
            track.id = plistToLongLong(elementText(idBuffer));
            if (!nextChild() || !m_reader.isStart("dict"))
                return false;
            const bool ok = parseFlatDict(
                [&](QByteArrayView key, QByteArrayView value, qsizetype from, qsizetype to) {
                    if (plistIs(key, "Track ID")) {
                        track.id = plistToLongLong(value);
                    } else if (plistIs(key, "Track Type")) {
                        // Nearly every track has one of two or three types: they share one text.
                        if (value != QByteArrayView(m_lastTrackType))
                            m_lastTrackType = value.toByteArray(),
                            m_lastTrackTypeText = plistText(value);
                        track.trackType = m_lastTrackTypeText;
                    } else if (plistIs(key, "Name")) {
                        track.name = plistText(value);
                    } else if (plistIs(key, "Location")) {
                        track.location = plistText(value);
                        track.locationFrom = utf16Length(entryFrom, from);
                        track.locationTo = track.locationFrom + utf16Length(from, to);
                    }
                },
                noNested);
            if (!ok)
                return false;
            track.text = piece(entryFrom, m_end);
            m_build.track(std::move(track));
            entryFrom = m_end;
        }
        m_rawFrom = entryFrom;
        return !m_reader.hasError() && !m_failed;
    }

    bool parsePlaylists()
    {
        qsizetype entryFrom = m_end;
        while (nextChild()) {
            if (!m_reader.isStart("dict"))
                return false;
            Playlist list;
            list.indent = leadingBlanks(entryFrom, m_start);
            qsizetype lastValueEnd = m_end;
            bool inItems = false;
            int block = -1;
            auto onItems = [&](QByteArrayView key) {
                if (!plistIs(key, "Playlist Items") || !m_reader.isStart("array"))
                    return false;
                const bool selfClosing = m_reader.selfClosing();
                const qsizetype cut = selfClosing ? m_start : m_end;
                if (!inItems) {
                    list.items = selfClosing ? Playlist::Items::SelfClosingArray : Playlist::Items::Array;
                    list.head = piece(entryFrom, cut);
                } else {
                    // The key twice: the rows of both arrays are the playlist's, the text between
                    // them stays as it was.
                    list.between.append(piece(m_tailFrom, cut));
                }
                inItems = true;
                ++block;
                list.emptyItems.append(
                    selfClosing ? QString::fromUtf8(m_bytes.constData() + m_start, m_end - m_start)
                                : QString());
                qsizetype rowFrom = m_end;
                while (nextChild()) {
                    if (!m_reader.isStart("dict"))
                        return refuse(QStringLiteral("a playlist row that is not a dict")), true;
                    Row row;
                    row.block = block;
                    const bool ok = parseFlatDict(
                        [&](QByteArrayView k, QByteArrayView v, qsizetype, qsizetype) {
                            if (plistIs(k, "Track ID"))
                                row.trackId = plistToLongLong(v);
                        },
                        noNested);
                    if (!ok)
                        return refuse(QStringLiteral("a broken playlist row")), true;
                    row.text = piece(rowFrom, m_end);
                    list.rows.push_back(std::move(row));
                    rowFrom = m_end;
                }
                m_tailFrom = selfClosing ? m_end : rowFrom;
                return true;
            };
            const bool ok = parseFlatDict(
                [&](QByteArrayView key, QByteArrayView value, qsizetype, qsizetype to) {
                    if (plistIs(key, "Name"))
                        list.name = plistText(value);
                    else if (plistIs(key, "Playlist ID"))
                        list.playlistId = plistToLongLong(value);
                    else if (plistIs(key, "Playlist Persistent ID"))
                        list.persistentId = plistText(value);
                    else if (plistIs(key, "Master"))
                        list.master = plistIs(value, "true");
                    lastValueEnd = to;
                },
                onItems);
            if (!ok)
                return false;
            if (inItems) {
                list.tail = piece(m_tailFrom, m_end);
            } else {
                list.head = piece(entryFrom, lastValueEnd);
                list.tail = piece(lastValueEnd, m_end);
            }
            m_build.playlist(std::move(list));
            entryFrom = m_end;
        }
        m_rawFrom = entryFrom;
        return !m_reader.hasError() && !m_failed;
    }

    qsizetype lineAt(qsizetype at) const
    {
        return 1 + std::count(m_bytes.constData(), m_bytes.constData() + at, '\n');
    }

    // The length in UTF-16 units of the text between two byte offsets.
    qsizetype utf16Length(qsizetype from, qsizetype to) const
    {
        qsizetype units = 0;
        for (qsizetype at = from; at < to; ++at) {
            const uchar c = uchar(m_bytes.at(at));
            units += (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1;
        }
        return units;
    }

    // The blanks a piece starts with (only blanks can stand between elements).
    QString leadingBlanks(qsizetype from, qsizetype to) const
    {
        qsizetype n = from;
        while (n < to && (m_bytes.at(n) == ' ' || m_bytes.at(n) == '\t' || m_bytes.at(n) == '\n' ||
                          m_bytes.at(n) == '\r'))
            ++n;
        QString blanks = QStringLiteral("");
        blanks += QLatin1String(m_bytes.constData() + from, n - from);
        return blanks;
    }

    const QByteArray& m_bytes;
    PlistXmlReader m_reader;
    Builder m_build;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    qsizetype m_rawFrom = 0;
    qsizetype m_tailFrom = 0;
    bool m_failed = false;
    QString m_why;
    QByteArray m_keyBuffer;
    QByteArray m_valueBuffer;
    QByteArray m_lastTrackType;
    QString m_lastTrackTypeText;
};

Result<ITunesLibraryDocument> ITunesLibraryDocument::parseUtf8(const QByteArray& utf8)
{
    // Read as UTF-8 whatever encoding the declaration names, as the player writes it.
    return PlistParser(utf8).run();
}

Result<ITunesLibraryDocument> ITunesLibraryDocument::parse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // A lone surrogate has no UTF-8 form: such a text could not be written back as it was.
    if (QString::fromUtf8(utf8) != text)
        return formatError(QStringLiteral("the text is not valid Unicode"));
    return parseUtf8(utf8);
}

namespace {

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

    void pass(bool all = false)
    {
        // Once the sink has failed, the rest is dropped as it comes.
        if (!status || all || buffer.size() >= kChunk) {
            if (status)
                status = sink(buffer);
            buffer.resize(0);
        }
    }
};

void appendText(ITunesChunkedText& out, const QString& text)
{
    out.buffer += text.toUtf8();
    out.pass();
}

void appendPiece(ITunesChunkedText& out, const ITunesTextPiece& piece)
{
    piece.appendTo(out.buffer);
    out.pass();
}

} // namespace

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
    fs::adviseLargeBuffer(out.data(), out.capacity());
    serializeInto(out);
    return out;
}

Status ITunesLibraryDocument::serializeUtf8To(const std::function<Status(QByteArrayView)>& sink) const
{
    ITunesChunkedText out{sink, {}, {}};
    out.buffer.reserve(ITunesChunkedText::kChunk + 64 * 1024);
    serializeInto(out);
    out.pass(true);
    return out.status;
}

const ITunesLibraryDocument::Track* ITunesLibraryDocument::track(qint64 id) const
{
    const auto it = m_trackIndex.constFind(id);
    return it == m_trackIndex.constEnd() ? nullptr : &m_tracks[*it];
}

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
        removed->before = at > 0 ? m_tracks[at - 1].id : -1;
        removed->after = at + 1 < m_tracks.size() ? m_tracks[at + 1].id : -1;
        removed->index = qsizetype(at);
    }
    m_tracks[at].removed = true;
    m_trackIndex.erase(it);
    return true;
}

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

QString idKey(qint64 id)
{
    return id < 0 ? QString() : QString::number(id);
}

// "<key>Track ID</key><integer>7</integer>" and the entry's own "<key>7</key>" with another number.
QString renumbered(QString text, qint64 from, qint64 to)
{
    const QString old = QString::number(from);
    const QString now = QString::number(to);
    text.replace(
        QRegularExpression(QStringLiteral("(<key>Track ID</key>\\s*<integer>)%1(</integer>)").arg(old)),
        QStringLiteral("\\1%1\\2").arg(now));
    text.replace(QRegularExpression(QStringLiteral("^(\\s*<key>)%1(</key>)").arg(old)),
                 QStringLiteral("\\1%1\\2").arg(now));
    return text;
}

} // namespace

qint64 ITunesLibraryDocument::nextTrackId() const
{
    qint64 id = 0;
    for (const Track& track : m_tracks)
        id = std::max(id, track.id);
    return id + 1;
}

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
    for (auto it = m_trackIndex.begin(); it != m_trackIndex.end(); ++it) {
        if (*it >= at)
            ++*it;
    }
    m_trackIndex.insert(track.id, at);
    m_tracks.insert(m_tracks.begin() + qsizetype(at), std::move(track));
}

qint64 ITunesLibraryDocument::restoreTrack(const RemovedTrack& removed, const QString& url)
{
    if (m_tracksChunk < 0)
        return -1;
    Track track = removed.track;
    track.removed = false;
    const qint64 id = m_trackIndex.contains(track.id) ? nextTrackId() : track.id;
    if (id != track.id) {
        track.text = renumbered(track.text.toString(), track.id, id);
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
    QStringList keys;
    for (const Track& t : m_tracks) {
        if (!t.removed)
            keys.append(idKey(t.id));
    }
    insertTrack(std::move(track),
                XmlRecordFile::placeFor(keys, idKey(removed.before), idKey(removed.after), removed.index));
    for (const auto& kept : removed.rows) {
        auto list = std::find_if(m_playlists.begin(), m_playlists.end(), [&](const Playlist& p) {
            return kept.persistentId.isEmpty() ? p.name == kept.playlist
                                               : p.persistentId == kept.persistentId;
        });
        if (list == m_playlists.end())
            continue; // the playlist is gone
        Row row = kept.row;
        row.removed = false;
        if (id != removed.track.id) {
            row.text = renumbered(row.text.toString(), removed.track.id, id);
            row.trackId = id;
        }
        QStringList rowKeys;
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
    track.locationTo = track.locationFrom + element.size();
    track.location = url;
    return true;
}

qint64 ITunesLibraryDocument::addTrack(const ITunesTrackFields& fields, const QString& url)
{
    if (m_tracksChunk < 0)
        return -1;
    const qint64 id = nextTrackId();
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
    m_trackIndex.insert(id, m_tracks.size());
    m_tracks.push_back(std::move(track));
    return id;
}

} // namespace kvn::platform
