#include "platform/stores/ITunesLibraryDocument.h"

#include "platform/stores/PlistXmlReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <QByteArrayView>
#include <utility>
#include <vector>

namespace kvn::platform {

namespace {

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

} // namespace kvn::platform
