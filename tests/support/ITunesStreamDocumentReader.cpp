// Qt's general XML reader making the cuts of an iTunes library document: the reference that the
// library's own reader is checked against (some four times slower).
#include "support/ITunesStreamDocumentReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <QBuffer>
#include <QXmlStreamReader>

namespace kvntest {

namespace {

using kvn::platform::ITunesLibraryDocument;
using kvn::platform::ITunesTextPiece;
using Track = ITunesLibraryDocument::Track;
using Row = ITunesLibraryDocument::Row;
using Playlist = ITunesLibraryDocument::Playlist;

QString streamLeadingWhitespace(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].isSpace())
        ++n;
    return text.left(n);
}

kvn::Error streamFormatError(const QString& why)
{
    return kvn::Error{EINVAL, QStringLiteral("not an iTunes library: %1").arg(why)};
}

// The library's text as the parser cuts it: either a decoded text, or the file's UTF-8 bytes, which
// then need not be decoded whole (a library of a quarter gigabyte would take half a gigabyte more
// as a text). Positions are counted in UTF-16 code units, as the stream reader counts them; over
// the bytes a cursor moves to each position from the last one, and the parser asks for positions
// close to each other.
class ITunesStreamTextCuts
{
public:
    explicit ITunesStreamTextCuts(const QString& text) : m_text(&text) {}
    explicit ITunesStreamTextCuts(const QByteArray& utf8) : m_utf8(&utf8) {}

    QString mid(qsizetype from, qsizetype length = -1)
    {
        if (m_text)
            return m_text->mid(from, length);
        const qsizetype begin = byteAt(from);
        const qsizetype end = length < 0 ? m_utf8->size() : byteAt(from + length);
        if (end <= begin)
            return QStringLiteral("");
        return QString::fromUtf8(m_utf8->constData() + begin, end - begin);
    }

    // The same as a piece: over the bytes, a span of them.
    ITunesTextPiece piece(qsizetype from, qsizetype length = -1)
    {
        if (m_text)
            return ITunesTextPiece(m_text->mid(from, length));
        const qsizetype begin = byteAt(from);
        const qsizetype end = length < 0 ? m_utf8->size() : byteAt(from + length);
        return ITunesTextPiece(*m_utf8, begin, std::max<qsizetype>(0, end - begin));
    }

    // The last "<" at or before `from`; -1 when there is none.
    qsizetype lastTagStart(qsizetype from)
    {
        if (m_text)
            return m_text->lastIndexOf(QLatin1Char('<'), from);
        const qsizetype at = byteAt(from);
        if (at >= m_utf8->size())
            return -1;
        // No byte of a longer UTF-8 sequence is "<": step back byte by byte.
        while (m_byte > 0 && (m_byte > at || m_utf8->at(m_byte) != '<'))
            stepBack();
        return m_utf8->at(m_byte) == '<' ? m_char : -1;
    }

private:
    static qsizetype sequenceLength(uchar lead)
    {
        return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }

    void stepBack()
    {
        do
            --m_byte;
        while (m_byte > 0 && (uchar(m_utf8->at(m_byte)) & 0xC0) == 0x80);
        m_char -= sequenceLength(uchar(m_utf8->at(m_byte))) == 4 ? 2 : 1;
    }

    // The byte where the character at `position` begins; the size of the text beyond its end.
    qsizetype byteAt(qsizetype position)
    {
        const char* bytes = m_utf8->constData();
        // Eight bytes of ASCII at a time, one character each: most of a library is ASCII.
        while (position - m_char >= 8 && m_utf8->size() - m_byte >= 8) {
            quint64 word;
            std::memcpy(&word, bytes + m_byte, sizeof(word));
            if (word & 0x8080808080808080ULL)
                break;
            m_byte += 8;
            m_char += 8;
        }
        while (m_char < position && m_byte < m_utf8->size()) {
            const qsizetype length = sequenceLength(uchar(m_utf8->at(m_byte)));
            m_byte = std::min(m_byte + length, m_utf8->size());
            m_char += length == 4 ? 2 : 1;
        }
        while (m_char > position && m_byte > 0)
            stepBack();
        return m_byte;
    }

    const QString* m_text = nullptr;
    const QByteArray* m_utf8 = nullptr;
    qsizetype m_char = 0;
    qsizetype m_byte = 0;
};

// A pass over the text with Qt's general XML reader that also knows where each token starts and
// ends, so that the document can be cut into pieces of the original text.
class ITunesStreamDocumentParser
{
public:
    explicit ITunesStreamDocumentParser(const QString& text) : m_text(text), m_reader(text)
    {
        m_reader.setNamespaceProcessing(false);
    }
    // Through a device, so that the reader decodes a few kilobytes at a time: given the bytes
    // themselves, it decodes them whole into a text of twice their size first.
    explicit ITunesStreamDocumentParser(const QByteArray& utf8) : m_text(utf8), m_build(utf8.size())
    {
        m_device.setData(utf8);
        m_device.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_device);
        m_reader.setNamespaceProcessing(false);
    }

    kvn::Result<ITunesLibraryDocument> run() &&
    {
        if (!toRoot())
            return failure(QStringLiteral("no <plist> with a <dict>"));
        while (nextChild()) {
            if (!isStart(u"key"))
                return failure(QStringLiteral("a value without its key"));
            const QString key = elementText();
            if (!nextChild())
                return failure(QStringLiteral("the key \"%1\" has no value").arg(key));
            if (key == QLatin1String("Tracks") && isStart(u"dict")) {
                cutRaw(m_end, true);
                if (!parseTracks())
                    return failure(QStringLiteral("a broken track list"));
            } else if (key == QLatin1String("Playlists") && isStart(u"array")) {
                cutRaw(m_end, false);
                if (!parsePlaylists())
                    return failure(QStringLiteral("a broken playlist list"));
            } else {
                m_reader.skipCurrentElement();
                advance();
            }
            if (m_failed)
                return failure(QStringLiteral("unreadable text"));
        }
        while (!m_reader.atEnd())
            step();
        if (m_reader.hasError() || m_failed)
            return failure(m_reader.errorString());
        return std::move(m_build).finish(m_text.piece(m_rawFrom));
    }

private:
    kvn::Error failure(const QString& why) const
    {
        if (m_reader.hasError())
            return streamFormatError(
                QStringLiteral("%1 (line %2)").arg(m_reader.errorString()).arg(m_reader.lineNumber()));
        return streamFormatError(why);
    }

    // One token; refuses what a library never holds and what would expand text.
    QXmlStreamReader::TokenType step()
    {
        const auto type = m_reader.readNext();
        m_start = m_end;
        m_end = m_reader.characterOffset();
        // The reader may report text before a tag with the tag's "<" already counted; a start tag
        // begins at the last "<" before its end (no "<" can stand inside a tag).
        if (type == QXmlStreamReader::StartElement)
            m_start = m_text.lastTagStart(m_end - 1);
        if (type == QXmlStreamReader::DTD && !m_reader.entityDeclarations().isEmpty())
            m_failed = true;
        if (type == QXmlStreamReader::EntityReference)
            m_failed = true;
        return type;
    }
    void advance()
    {
        m_start = m_end;
        m_end = m_reader.characterOffset();
    }

    // Names are compared whole: without namespace processing the reader still gives "array" as
    // the name of <a:array>, which is no element of a library file.
    bool isStart(QStringView name) const
    {
        return m_reader.tokenType() == QXmlStreamReader::StartElement && m_reader.qualifiedName() == name;
    }

    // Moves to the next child element of the current element; false at its end tag.
    bool nextChild()
    {
        while (!m_reader.atEnd() && !m_failed) {
            const auto type = step();
            if (type == QXmlStreamReader::StartElement)
                return true;
            if (type == QXmlStreamReader::EndElement || type == QXmlStreamReader::Invalid)
                return false;
            if (type == QXmlStreamReader::Characters && !m_reader.isWhitespace())
                m_failed = true;
        }
        return false;
    }

    // The text of a simple element, read token by token so that an entity reference in it
    // fails the parse instead of being dropped.
    QString elementText()
    {
        QString text;
        while (!m_reader.atEnd() && !m_failed) {
            const auto type = step();
            if (type == QXmlStreamReader::Characters)
                text += m_reader.text();
            else if (type == QXmlStreamReader::EndElement)
                return text;
            else if (type != QXmlStreamReader::Comment)
                m_failed = true;
        }
        m_failed = true;
        return text;
    }

    bool toRoot()
    {
        while (!m_reader.atEnd() && !m_failed) {
            if (step() == QXmlStreamReader::StartElement)
                return m_reader.qualifiedName() == u"plist" && nextChild() && isStart(u"dict");
        }
        return false;
    }

    void cutRaw(qsizetype to, bool tracks)
    {
        m_build.rawThenList(m_text.piece(m_rawFrom, to - m_rawFrom), tracks);
        m_rawFrom = to;
    }

    // The values of a flat dict: simple values as text, true/false as "true"/"false", anything
    // nested skipped. `onValue` sees each key with the value's span in the text.
    static bool noNested(const QString&) { return false; }

    template <typename OnValue, typename OnNested> bool parseFlatDict(OnValue onValue, OnNested onNested)
    {
        while (nextChild()) {
            if (!isStart(u"key"))
                return false;
            const QString key = elementText();
            if (!nextChild())
                return false;
            const qsizetype from = m_start;
            const auto name = m_reader.qualifiedName();
            QString value;
            if (name == u"true" || name == u"false") {
                value = name.toString();
                m_reader.skipCurrentElement();
                advance();
            } else if (name == u"string" || name == u"integer" || name == u"date" || name == u"real") {
                value = elementText();
            } else if (!onNested(key)) {
                m_reader.skipCurrentElement();
                advance();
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
        while (nextChild()) {
            if (!isStart(u"key"))
                return false;
            Track track;
            track.id = elementText().toLongLong();
            if (!nextChild() || !isStart(u"dict"))
                return false;
            bool hasTrackId = false;
            const bool ok = parseFlatDict(
                [&](const QString& key, const QString& value, qsizetype from, qsizetype to) {
                    if (key == QLatin1String("Track ID"))
                        track.id = value.toLongLong(&hasTrackId);
                    else if (key == QLatin1String("Track Type"))
                        track.trackType = value;
                    else if (key == QLatin1String("Name"))
                        track.name = value;
                    else if (key == QLatin1String("Location")) {
                        track.location = value;
                        track.locationFrom = from - entryFrom;
                        track.locationTo = to - entryFrom;
                    }
                },
                noNested);
            if (!ok)
                return false;
            track.text = m_text.piece(entryFrom, m_end - entryFrom);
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
            if (!isStart(u"dict"))
                return false;
            Playlist list;
            list.indent = streamLeadingWhitespace(m_text.mid(entryFrom, m_start - entryFrom));
            qsizetype lastValueEnd = m_end;
            bool inItems = false;
            int block = -1;
            auto onItems = [&](const QString& key) {
                if (key != QLatin1String("Playlist Items") || !isStart(u"array"))
                    return false;
                const bool selfClosing = m_text.mid(m_start, m_end - m_start).endsWith(QLatin1String("/>"));
                const qsizetype cut = selfClosing ? m_start : m_end;
                if (!inItems) {
                    list.items = selfClosing ? Playlist::Items::SelfClosingArray : Playlist::Items::Array;
                    list.head = m_text.piece(entryFrom, cut - entryFrom);
                } else {
                    // The key twice: the rows of both arrays are the playlist's, the text between
                    // them stays as it was.
                    list.between.append(m_text.piece(m_tailFrom, cut - m_tailFrom));
                }
                inItems = true;
                ++block;
                list.emptyItems.append(selfClosing ? m_text.mid(m_start, m_end - m_start) : QString());
                qsizetype rowFrom = m_end;
                while (nextChild()) {
                    if (!isStart(u"dict"))
                        return m_failed = true;
                    Row row;
                    row.block = block;
                    const bool ok = parseFlatDict(
                        [&](const QString& k, const QString& v, qsizetype, qsizetype) {
                            if (k == QLatin1String("Track ID"))
                                row.trackId = v.toLongLong();
                        },
                        noNested);
                    if (!ok)
                        return m_failed = true;
                    row.text = m_text.piece(rowFrom, m_end - rowFrom);
                    list.rows.push_back(std::move(row));
                    rowFrom = m_end;
                }
                m_tailFrom = selfClosing ? m_end : rowFrom;
                return true;
            };
            const bool ok = parseFlatDict(
                [&](const QString& key, const QString& value, qsizetype, qsizetype to) {
                    if (key == QLatin1String("Name"))
                        list.name = value;
                    else if (key == QLatin1String("Playlist ID"))
                        list.playlistId = value.toLongLong();
                    else if (key == QLatin1String("Playlist Persistent ID"))
                        list.persistentId = value;
                    else if (key == QLatin1String("Master"))
                        list.master = value == QLatin1String("true");
                    lastValueEnd = to;
                },
                onItems);
            if (!ok)
                return false;
            if (inItems) {
                list.tail = m_text.piece(m_tailFrom, m_end - m_tailFrom);
            } else {
                list.head = m_text.piece(entryFrom, lastValueEnd - entryFrom);
                list.tail = m_text.piece(lastValueEnd, m_end - lastValueEnd);
            }
            m_build.playlist(std::move(list));
            entryFrom = m_end;
        }
        m_rawFrom = entryFrom;
        return !m_reader.hasError() && !m_failed;
    }

    ITunesStreamTextCuts m_text;
    QBuffer m_device;
    QXmlStreamReader m_reader;
    ITunesLibraryDocument::Builder m_build;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    qsizetype m_rawFrom = 0;
    qsizetype m_tailFrom = 0;
    bool m_failed = false;
};

} // namespace

kvn::Result<ITunesLibraryDocument> ParseDocumentWithStreamReader(const QString& text)
{
    return ITunesStreamDocumentParser(text).run();
}

kvn::Result<ITunesLibraryDocument> ParseDocumentUtf8WithStreamReader(const QByteArray& utf8)
{
    // The stream reader would follow a declared encoding other than UTF-8, where the text is
    // read as UTF-8 whatever it declares: such a file is decoded first.
    const QByteArray declaration = utf8.left(utf8.indexOf("?>") + 2).toLower();
    const qsizetype named = declaration.startsWith("<?xml") ? declaration.indexOf("encoding=") : -1;
    if (named >= 0) {
        const QByteArray rest = declaration.mid(named + 9);
        if (!rest.startsWith("\"utf-8\"") && !rest.startsWith("'utf-8'"))
            return ParseDocumentWithStreamReader(QString::fromUtf8(utf8));
    }
    return ITunesStreamDocumentParser(utf8).run();
}

} // namespace kvntest
