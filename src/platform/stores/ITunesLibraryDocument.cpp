#include "platform/stores/ITunesLibraryDocument.h"

#include "platform/WholeFile.h"
#include "platform/stores/XmlRecordFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <QBuffer>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QXmlStreamReader>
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

// The library's text as the parser cuts it: either a decoded text, or the file's UTF-8 bytes, which
// then need not be decoded whole (a library of a quarter gigabyte would take half a gigabyte more
// as a text). Positions are counted in UTF-16 code units, as the stream reader counts them; over
// the bytes a cursor moves to each position from the last one, and the parser asks for positions
// close to each other.
class LibraryTextCuts
{
public:
    explicit LibraryTextCuts(const QString& text) : m_text(&text) {}
    explicit LibraryTextCuts(const QByteArray& utf8) : m_utf8(&utf8) {}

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

// Whether the bytes are those of the literal: sizes first, and a compare of a size known when
// compiling, which is a few instructions.
template <std::size_t N> bool plistIs(QByteArrayView bytes, const char (&literal)[N])
{
    return bytes.size() == qsizetype(N - 1) && std::memcmp(bytes.data(), literal, N - 1) == 0;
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
    return QString::fromUtf8(text).toLongLong();
}

// The reader of library files: a pull reader over the file's UTF-8 bytes for the plain XML a
// property list is (elements, text with the five named references and character references,
// comments, CDATA sections, processing instructions, a document type). It reads what the general
// XML reader reads, to the same values, and refuses the same malformed texts, without decoding the
// file: names and plain text stay spans of the bytes, only text with references or carriage returns
// is decoded, into a buffer of its own. Element depth is a list, never recursion, so no nesting
// exhausts the stack.
class PlistXmlReader
{
public:
    enum class Token
    {
        None,
        StartElement,
        EndElement,
        Text,
        Comment,
        Instruction,
        Doctype,
        EndDocument,
        Invalid
    };

    PlistXmlReader(const char* data, qsizetype size) : m_data(data), m_size(size) {}

    Token next();
    Token token() const { return m_token; }
    bool atEnd() const { return m_token == Token::EndDocument || m_token == Token::Invalid; }
    bool hasError() const { return m_token == Token::Invalid; }
    // Where the current token starts and ends, in bytes.
    qsizetype start() const { return m_start; }
    qsizetype end() const { return m_end; }
    // An element's name (start and end tags).
    QByteArrayView name() const { return {m_data + m_nameFrom, m_nameSize}; }
    template <std::size_t N> bool isStart(const char (&what)[N]) const
    {
        return m_token == Token::StartElement && plistIs(name(), what);
    }
    bool selfClosing() const { return m_selfClosing; }
    bool declaresEntities() const { return m_declaresEntities; }
    // Text: only literal blanks, no reference and no CDATA section (as the XML reader judges it).
    bool isWhitespace() const { return m_whitespace; }
    // The characters of a text token, decoded; valid until the next token.
    QByteArrayView text();
    // Skips to the end tag of the element just started; false on an error.
    bool skipElement();

    QString errorString() const { return m_error; }
    qsizetype lineNumber() const
    {
        return 1 + qsizetype(std::count(m_data, m_data + std::min(m_errorAt, m_size), '\n'));
    }

private:
    Token fail(const QString& why, qsizetype at)
    {
        m_error = why;
        m_errorAt = at;
        return m_token = Token::Invalid;
    }
    bool startsWith(qsizetype at, QByteArrayView what) const
    {
        return m_size - at >= what.size() && std::memcmp(m_data + at, what.data(), size_t(what.size())) == 0;
    }
    qsizetype find(qsizetype from, QByteArrayView what) const
    {
        const qsizetype at = QByteArrayView(m_data + from, m_size - from).indexOf(what);
        return at < 0 ? -1 : from + at;
    }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    qsizetype skipBlanks(qsizetype at) const
    {
        while (at < m_size && isBlank(m_data[at]))
            ++at;
        return at;
    }
    static bool isNameStart(uchar c) { return (c | 0x20) - 'a' < 26u || c == '_' || c == ':' || c >= 0x80; }
    static bool isNameChar(uchar c) { return isNameStart(c) || c - '0' < 10u || c == '-' || c == '.'; }
    // The end of the name that starts at `at`; `at` itself when there is none.
    qsizetype nameEnd(qsizetype at) const
    {
        if (at >= m_size || !isNameStart(uchar(m_data[at])))
            return at;
        while (++at < m_size && isNameChar(uchar(m_data[at]))) {
        }
        return at;
    }

    Token readText();
    Token readMarkup();
    Token readStartTag();
    Token readEndTag();
    Token readComment();
    Token readInstruction();
    Token readCData();
    Token readDoctype();
    // Checks the reference at `at` (an "&"); its end, or -1 with the error set.
    qsizetype checkReference(qsizetype at, uint* character = nullptr);
    // Checks a quoted value at `at`; its end, or -1 with the error set.
    qsizetype checkAttributeValue(qsizetype at);
    bool checkDeclaration(qsizetype from, qsizetype to);

    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    Token m_token = Token::None;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    qsizetype m_nameFrom = 0;
    qsizetype m_nameSize = 0;
    bool m_selfClosing = false;
    bool m_pendingEnd = false;
    bool m_whitespace = false;
    bool m_cdata = false;
    bool m_plain = true; // the text needs no decoding
    qsizetype m_textFrom = 0;
    qsizetype m_textTo = 0;
    QByteArray m_decoded;
    std::vector<std::pair<qsizetype, qsizetype>> m_open; // names of the open elements
    bool m_rootSeen = false;
    bool m_doctypeSeen = false;
    bool m_declaresEntities = false;
    QString m_error;
    qsizetype m_errorAt = 0;
};

// Whether the bytes are UTF-8 and every character is one XML allows in a document (no control
// characters but tab and line ends, no U+FFFE or U+FFFF); the offset of the first that is not, else -1.
// `notUtf8` tells which of the two it is.
qsizetype plistFirstBadCharacter(const char* data, qsizetype size, bool* notUtf8)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    qsizetype at = 0;
    while (at < size) {
        // Eight ASCII bytes at a time: flags any byte with its top bit set or below 0x20.
        if (size - at >= 8) {
            quint64 word;
            std::memcpy(&word, bytes + at, sizeof(word));
            const quint64 high = word & 0x8080808080808080ULL;
            const quint64 low = (word - 0x2020202020202020ULL) & ~word & 0x8080808080808080ULL;
            if ((high | low) == 0) {
                at += 8;
                continue;
            }
        }
        const uchar c = bytes[at];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                *notUtf8 = false;
                return at;
            }
            ++at;
            continue;
        }
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        *notUtf8 = true;
        if (length == 0 || c > 0xF4 || size - at < length)
            return at;
        uint code = c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((bytes[at + k] & 0xC0) != 0x80)
                return at;
            code = (code << 6) | (bytes[at + k] & 0x3F);
        }
        const uint least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return at;
        if (code == 0xFFFE || code == 0xFFFF) {
            *notUtf8 = false;
            return at;
        }
        at += length;
    }
    return -1;
}

bool plistIsXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void plistAppendUtf8(QByteArray& out, uint c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

PlistXmlReader::Token PlistXmlReader::next()
{
    if (m_token == Token::Invalid || m_token == Token::EndDocument)
        return m_token;
    if (m_pendingEnd) {
        // "<name/>" is a start and an end at the same place.
        m_pendingEnd = false;
        m_start = m_end;
        m_open.pop_back();
        return m_token = Token::EndElement;
    }
    m_start = m_pos;
    if (m_pos >= m_size) {
        m_end = m_pos;
        if (!m_open.empty())
            return fail(QStringLiteral("the text ends inside the element <%1>")
                            .arg(QString::fromUtf8(m_data + m_open.back().first, m_open.back().second)),
                        m_pos);
        if (!m_rootSeen)
            return fail(QStringLiteral("no root element"), m_pos);
        return m_token = Token::EndDocument;
    }
    return m_data[m_pos] == '<' ? readMarkup() : readText();
}

PlistXmlReader::Token PlistXmlReader::readText()
{
    const char* lt = static_cast<const char*>(std::memchr(m_data + m_pos, '<', size_t(m_size - m_pos)));
    const qsizetype to = lt ? qsizetype(lt - m_data) : m_size;
    // One pass over the run: blanks only? anything to decode? "]]>" (not allowed in text)?
    bool blank = true;
    bool plain = true;
    for (qsizetype at = m_pos; at < to; ++at) {
        const char c = m_data[at];
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        if (c == '\r') {
            plain = false;
            continue;
        }
        blank = false;
        if (c == '&') {
            plain = false;
            const qsizetype end = checkReference(at);
            if (end < 0)
                return m_token;
            at = end - 1;
        } else if (c == ']' && to - at >= 3 && m_data[at + 1] == ']' && m_data[at + 2] == '>') {
            return fail(QStringLiteral("\"]]>\" in text"), at);
        }
    }
    m_whitespace = blank;
    m_plain = plain;
    if (m_open.empty() && !m_whitespace)
        return fail(m_rootSeen ? QStringLiteral("text after the root element")
                               : QStringLiteral("text before the root element"),
                    m_pos);
    m_cdata = false;
    m_textFrom = m_pos;
    m_textTo = to;
    m_end = m_pos = to;
    return m_token = Token::Text;
}

qsizetype PlistXmlReader::checkReference(qsizetype at, uint* character)
{
    const qsizetype semicolon = find(at + 1, ";");
    if (at + 1 < m_size && m_data[at + 1] == '#') {
        const bool hex = at + 2 < m_size && m_data[at + 2] == 'x';
        const qsizetype digitsFrom = at + (hex ? 3 : 2);
        uint value = 0;
        qsizetype i = digitsFrom;
        for (; i < m_size && m_data[i] != ';'; ++i) {
            const char c = m_data[i];
            const int digit = std::isdigit(uchar(c))        ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
            if (digit < 0)
                break;
            value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + uint(digit);
        }
        if (i >= m_size || m_data[i] != ';' || i == digitsFrom || !plistIsXmlChar(value)) {
            fail(QStringLiteral("a bad character reference"), at);
            return -1;
        }
        if (character)
            *character = value;
        return i + 1;
    }
    const qsizetype nameTo = nameEnd(at + 1);
    if (nameTo == at + 1 || nameTo >= m_size || m_data[nameTo] != ';' || semicolon != nameTo) {
        fail(QStringLiteral("a bad reference"), at);
        return -1;
    }
    const QByteArrayView name(m_data + at + 1, nameTo - at - 1);
    static const std::pair<const char*, char> known[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, value] : known) {
        if (name == entity) {
            if (character)
                *character = uchar(value);
            return nameTo + 1;
        }
    }
    fail(QStringLiteral("the entity \"%1\" is not declared").arg(QString::fromUtf8(name)), at);
    return -1;
}

QByteArrayView PlistXmlReader::text()
{
    const QByteArrayView run(m_data + m_textFrom, m_textTo - m_textFrom);
    if (m_plain)
        return run;
    // Line ends become "\n" (a character reference to a carriage return stays one).
    m_decoded.resize(0);
    m_decoded.reserve(run.size());
    for (qsizetype at = 0; at < run.size(); ++at) {
        const char c = run[at];
        if (c == '\r') {
            m_decoded += '\n';
            if (at + 1 < run.size() && run[at + 1] == '\n')
                ++at;
        } else if (c == '&' && !m_cdata) {
            uint character = 0;
            const qsizetype end = checkReference(m_textFrom + at, &character);
            plistAppendUtf8(m_decoded, character);
            at = end - m_textFrom - 1;
        } else {
            m_decoded += c;
        }
    }
    return m_decoded;
}

PlistXmlReader::Token PlistXmlReader::readMarkup()
{
    if (m_pos + 1 < m_size && isNameStart(uchar(m_data[m_pos + 1])))
        return readStartTag();
    if (startsWith(m_pos, "</"))
        return readEndTag();
    if (startsWith(m_pos, "<?"))
        return readInstruction();
    if (startsWith(m_pos, "<!--"))
        return readComment();
    if (startsWith(m_pos, "<![CDATA["))
        return readCData();
    if (startsWith(m_pos, "<!DOCTYPE"))
        return readDoctype();
    if (startsWith(m_pos, "</"))
        return readEndTag();
    if (startsWith(m_pos, "<!"))
        return fail(QStringLiteral("unknown markup"), m_pos);
    return readStartTag();
}

PlistXmlReader::Token PlistXmlReader::readStartTag()
{
    const qsizetype nameFrom = m_pos + 1;
    const qsizetype nameTo = nameEnd(nameFrom);
    if (nameTo == nameFrom)
        return fail(QStringLiteral("a tag without a name"), m_pos);
    if (m_open.empty() && m_rootSeen)
        return fail(QStringLiteral("a second root element"), m_pos);
    std::vector<QByteArrayView> attributes;
    qsizetype at = nameTo;
    for (;;) {
        const qsizetype blank = at;
        at = skipBlanks(at);
        if (at >= m_size)
            return fail(QStringLiteral("the text ends inside a tag"), m_pos);
        if (m_data[at] == '>' || (m_data[at] == '/' && at + 1 < m_size && m_data[at + 1] == '>')) {
            m_selfClosing = m_data[at] == '/';
            at += m_selfClosing ? 2 : 1;
            break;
        }
        if (at + 1 >= m_size && m_data[at] == '/')
            return fail(QStringLiteral("the text ends inside a tag"), m_pos);
        const qsizetype attributeTo = nameEnd(at);
        if (at == blank || attributeTo == at)
            return fail(QStringLiteral("a broken tag"), at);
        const QByteArrayView attribute(m_data + at, attributeTo - at);
        if (std::find(attributes.begin(), attributes.end(), attribute) != attributes.end())
            return fail(QStringLiteral("the attribute \"%1\" twice").arg(QString::fromUtf8(attribute)), at);
        attributes.push_back(attribute);
        at = skipBlanks(attributeTo);
        if (at >= m_size || m_data[at] != '=')
            return fail(at >= m_size ? QStringLiteral("the text ends inside a tag")
                                     : QStringLiteral("a broken tag"),
                        at);
        at = checkAttributeValue(skipBlanks(at + 1));
        if (at < 0)
            return m_token;
    }
    m_rootSeen = true;
    m_nameFrom = nameFrom;
    m_nameSize = nameTo - nameFrom;
    m_open.emplace_back(nameFrom, nameTo - nameFrom);
    m_pendingEnd = m_selfClosing;
    m_end = m_pos = at;
    return m_token = Token::StartElement;
}

qsizetype PlistXmlReader::checkAttributeValue(qsizetype at)
{
    if (at >= m_size || (m_data[at] != '"' && m_data[at] != '\'')) {
        fail(at >= m_size ? QStringLiteral("the text ends inside a tag")
                          : QStringLiteral("an unquoted value"),
             at);
        return -1;
    }
    const char quote = m_data[at];
    for (qsizetype i = at + 1; i < m_size; ++i) {
        if (m_data[i] == quote)
            return i + 1;
        if (m_data[i] == '<') {
            fail(QStringLiteral("\"<\" in a value"), i);
            return -1;
        }
        if (m_data[i] == '&') {
            const qsizetype end = checkReference(i);
            if (end < 0)
                return -1;
            i = end - 1;
        }
    }
    fail(QStringLiteral("the text ends inside a tag"), at);
    return -1;
}

PlistXmlReader::Token PlistXmlReader::readEndTag()
{
    const qsizetype nameFrom = m_pos + 2;
    const qsizetype nameTo = nameEnd(nameFrom);
    const qsizetype close = skipBlanks(nameTo);
    if (close >= m_size)
        return fail(QStringLiteral("the text ends inside a tag"), m_pos);
    if (nameTo == nameFrom || m_data[close] != '>')
        return fail(QStringLiteral("a broken end tag"), m_pos);
    const QByteArrayView name(m_data + nameFrom, nameTo - nameFrom);
    if (m_open.empty())
        return fail(QStringLiteral("an end tag without its start"), m_pos);
    const auto [openFrom, openSize] = m_open.back();
    if (name != QByteArrayView(m_data + openFrom, openSize))
        return fail(QStringLiteral("the end tag </%1> does not close <%2>")
                        .arg(QString::fromUtf8(name), QString::fromUtf8(m_data + openFrom, openSize)),
                    m_pos);
    m_open.pop_back();
    m_nameFrom = nameFrom;
    m_nameSize = nameTo - nameFrom;
    m_end = m_pos = close + 1;
    return m_token = Token::EndElement;
}

PlistXmlReader::Token PlistXmlReader::readComment()
{
    const qsizetype dashes = find(m_pos + 4, "--");
    if (dashes < 0)
        return fail(QStringLiteral("the text ends inside a comment"), m_pos);
    if (dashes + 2 >= m_size || m_data[dashes + 2] != '>')
        return fail(QStringLiteral("\"--\" inside a comment"), dashes);
    m_end = m_pos = dashes + 3;
    return m_token = Token::Comment;
}

PlistXmlReader::Token PlistXmlReader::readInstruction()
{
    const qsizetype targetTo = nameEnd(m_pos + 2);
    if (targetTo == m_pos + 2)
        return fail(QStringLiteral("an instruction without a name"), m_pos);
    const qsizetype close = find(targetTo, "?>");
    if (close < 0)
        return fail(QStringLiteral("the text ends inside an instruction"), m_pos);
    if (targetTo < close && !isBlank(m_data[targetTo]))
        return fail(QStringLiteral("a broken instruction"), m_pos);
    const QByteArrayView target(m_data + m_pos + 2, targetTo - m_pos - 2);
    if (target.size() == 3 && QByteArrayView("xml").compare(target, Qt::CaseInsensitive) == 0) {
        if (m_pos != 0 || target != "xml")
            return fail(QStringLiteral("an XML declaration not at the start"), m_pos);
        if (!checkDeclaration(targetTo, close))
            return fail(QStringLiteral("a broken XML declaration"), m_pos);
    }
    m_end = m_pos = close + 2;
    return m_token = Token::Instruction;
}

bool PlistXmlReader::checkDeclaration(qsizetype from, qsizetype to)
{
    // version="1.0", then encoding="name" and standalone="yes|no" if given, in that order.
    const QByteArrayView names[] = {"version", "encoding", "standalone"};
    qsizetype at = from;
    int seen = 0;
    for (int which = 0; which < 3; ++which) {
        const qsizetype blank = at;
        at = skipBlanks(at);
        if (at == blank || at >= to)
            break;
        if (!startsWith(at, names[which])) {
            if (which == 0)
                return false;
            continue;
        }
        at = skipBlanks(at + names[which].size());
        if (at >= to || m_data[at] != '=')
            return false;
        at = skipBlanks(at + 1);
        if (at >= to || (m_data[at] != '"' && m_data[at] != '\''))
            return false;
        const qsizetype valueTo = find(at + 1, QByteArrayView(m_data + at, 1));
        if (valueTo < 0 || valueTo >= to)
            return false;
        const QByteArrayView value(m_data + at + 1, valueTo - at - 1);
        if (which == 0 && value != "1.0")
            return false;
        if (which == 1 && (value.isEmpty() || !std::isalpha(uchar(value[0])) ||
                           !std::all_of(value.begin(), value.end(), [](char c) {
                               return std::isalnum(uchar(c)) || c == '.' || c == '_' || c == '-';
                           })))
            return false;
        if (which == 2 && value != "yes" && value != "no")
            return false;
        at = valueTo + 1;
        seen |= 1 << which;
    }
    return (seen & 1) != 0 && skipBlanks(at) == to;
}

PlistXmlReader::Token PlistXmlReader::readCData()
{
    if (m_open.empty())
        return fail(QStringLiteral("a CDATA section outside the root element"), m_pos);
    const qsizetype close = find(m_pos + 9, "]]>");
    if (close < 0)
        return fail(QStringLiteral("the text ends inside a CDATA section"), m_pos);
    m_textFrom = m_pos + 9;
    m_textTo = close;
    m_cdata = true;
    m_whitespace = false;
    m_plain = QByteArrayView(m_data + m_textFrom, m_textTo - m_textFrom).indexOf('\r') < 0;
    m_end = m_pos = close + 3;
    return m_token = Token::Text;
}

PlistXmlReader::Token PlistXmlReader::readDoctype()
{
    if (m_rootSeen || m_doctypeSeen)
        return fail(QStringLiteral("a document type not before the root element"), m_pos);
    m_doctypeSeen = true;
    qsizetype at = m_pos + 9;
    const qsizetype nameFrom = skipBlanks(at);
    const qsizetype nameTo = nameEnd(nameFrom);
    if (nameFrom == at || nameTo == nameFrom)
        return fail(QStringLiteral("a broken document type"), m_pos);
    // The external identifier's quoted literals, then the internal subset if there is one.
    auto skipQuoted = [&](qsizetype from) -> qsizetype {
        const qsizetype close = find(from + 1, QByteArrayView(m_data + from, 1));
        return close < 0 ? -1 : close + 1;
    };
    at = nameTo;
    for (;;) {
        at = skipBlanks(at);
        if (at >= m_size)
            return fail(QStringLiteral("the text ends inside the document type"), m_pos);
        const char c = m_data[at];
        if (c == '>')
            break;
        if (c == '"' || c == '\'') {
            at = skipQuoted(at);
            if (at < 0)
                return fail(QStringLiteral("the text ends inside the document type"), m_pos);
        } else if (c == '[') {
            ++at;
            for (;;) {
                at = skipBlanks(at);
                if (at >= m_size)
                    return fail(QStringLiteral("the text ends inside the document type"), m_pos);
                if (m_data[at] == ']') {
                    at = skipBlanks(at + 1);
                    if (at >= m_size || m_data[at] != '>')
                        return fail(QStringLiteral("a broken document type"), m_pos);
                    break;
                }
                if (startsWith(at, "<!--")) {
                    const qsizetype dashes = find(at + 4, "--");
                    if (dashes < 0 || dashes + 2 >= m_size || m_data[dashes + 2] != '>')
                        return fail(QStringLiteral("a broken comment in the document type"), at);
                    at = dashes + 3;
                } else if (startsWith(at, "<?")) {
                    const qsizetype close = find(at + 2, "?>");
                    if (close < 0)
                        return fail(QStringLiteral("the text ends inside the document type"), m_pos);
                    at = close + 2;
                } else if (startsWith(at, "<!")) {
                    // Nothing in a library needs an entity, and their expansion is how a small
                    // file grows without bound: the parser refuses a text that declares one.
                    if (startsWith(at, "<!ENTITY"))
                        m_declaresEntities = true;
                    at += 2;
                    while (at < m_size && m_data[at] != '>') {
                        if (m_data[at] == '<')
                            return fail(QStringLiteral("a broken declaration in the document type"), at);
                        at = m_data[at] == '"' || m_data[at] == '\'' ? skipQuoted(at) : at + 1;
                        if (at < 0)
                            return fail(QStringLiteral("the text ends inside the document type"), m_pos);
                    }
                    if (at >= m_size)
                        return fail(QStringLiteral("the text ends inside the document type"), m_pos);
                    ++at;
                } else {
                    return fail(QStringLiteral("a broken document type"), at);
                }
            }
            break;
        } else if (std::isalpha(uchar(c))) {
            at = nameEnd(at); // SYSTEM, PUBLIC
        } else {
            return fail(QStringLiteral("a broken document type"), at);
        }
    }
    m_end = m_pos = at + 1;
    return m_token = Token::Doctype;
}

bool PlistXmlReader::skipElement()
{
    const std::size_t depth = m_open.size();
    while (!atEnd()) {
        if (next() == Token::EndElement && m_open.size() < depth)
            return true;
    }
    return false;
}

} // namespace

// A pass over the text with Qt's general XML reader that also knows where each token starts and
// ends, so that the document can be cut into pieces of the original text. The library's own reader
// (PlistParser below) is what loads files; this one stays as the reference it is checked against.
class ITunesLibraryDocument::Parser
{
public:
    Parser(const QString& text, ITunesLibraryDocument& doc) : m_text(text), m_reader(text), m_doc(doc)
    {
        m_reader.setNamespaceProcessing(false);
    }
    // Through a device, so that the reader decodes a few kilobytes at a time: given the bytes
    // themselves, it decodes them whole into a text of twice their size first.
    Parser(const QByteArray& utf8, ITunesLibraryDocument& doc) : m_text(utf8), m_doc(doc)
    {
        m_device.setData(utf8);
        m_device.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_device);
        m_reader.setNamespaceProcessing(false);
    }

    Status run()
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
                cutRaw(m_end, Chunk::Tracks);
                if (!parseTracks())
                    return failure(QStringLiteral("a broken track list"));
            } else if (key == QLatin1String("Playlists") && isStart(u"array")) {
                cutRaw(m_end, Chunk::Playlists);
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
        m_doc.m_chunks.emplace_back(Chunk::Raw, m_text.piece(m_rawFrom));
        return {};
    }

private:
    Error failure(const QString& why) const
    {
        if (m_reader.hasError())
            return formatError(
                QStringLiteral("%1 (line %2)").arg(m_reader.errorString()).arg(m_reader.lineNumber()));
        return formatError(why);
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

    bool isStart(QStringView name) const
    {
        return m_reader.tokenType() == QXmlStreamReader::StartElement && m_reader.name() == name;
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
                return m_reader.name() == u"plist" && nextChild() && isStart(u"dict");
        }
        return false;
    }

    void cutRaw(qsizetype to, Chunk next)
    {
        m_doc.m_chunks.emplace_back(Chunk::Raw, m_text.piece(m_rawFrom, to - m_rawFrom));
        if (next == Chunk::Tracks)
            m_doc.m_tracksChunk = int(m_doc.m_chunks.size());
        m_doc.m_chunks.emplace_back(next, ITunesTextPiece());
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
            const auto name = m_reader.name();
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
            if (m_doc.m_tracksIndent.isNull())
                m_doc.m_tracksIndent = leadingWhitespace(track.text.toString());
            if (track.id > 0 && !m_doc.m_trackIndex.contains(track.id))
                m_doc.m_trackIndex.insert(track.id, m_doc.m_tracks.size());
            m_doc.m_tracks.push_back(std::move(track));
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
            list.indent = leadingWhitespace(m_text.mid(entryFrom, m_start - entryFrom));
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
            m_doc.m_playlists.push_back(std::move(list));
            entryFrom = m_end;
        }
        m_rawFrom = entryFrom;
        return !m_reader.hasError() && !m_failed;
    }

    LibraryTextCuts m_text;
    QBuffer m_device;
    QXmlStreamReader m_reader;
    ITunesLibraryDocument& m_doc;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    qsizetype m_rawFrom = 0;
    qsizetype m_tailFrom = 0;
    bool m_failed = false;
};

// The library's own reader at work: the same cuts and values as the stream reader's pass, in
// bytes. Keys and values are compared as bytes and decoded only for the fields the editor keeps.
class ITunesLibraryDocument::PlistParser
{
public:
    PlistParser(const QByteArray& utf8, ITunesLibraryDocument& doc)
        : m_bytes(utf8), m_reader(utf8.constData(), utf8.size()), m_doc(doc)
    {}

    Status run()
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
        while (nextChild()) {
            if (!m_reader.isStart("key"))
                return failure(QStringLiteral("a value without its key"));
            QByteArray keyBuffer;
            const QByteArrayView key = elementText(keyBuffer);
            if (!nextChild())
                return failure(QStringLiteral("the key \"%1\" has no value").arg(QString::fromUtf8(key)));
            if (plistIs(key, "Tracks") && m_reader.isStart("dict")) {
                cutRaw(m_end, Chunk::Tracks);
                if (!parseTracks())
                    return failure(QStringLiteral("a broken track list"));
            } else if (plistIs(key, "Playlists") && m_reader.isStart("array")) {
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
        m_doc.m_chunks.emplace_back(Chunk::Raw, piece(m_rawFrom, m_bytes.size()));
        return {};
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
        m_doc.m_chunks.emplace_back(Chunk::Raw, piece(m_rawFrom, to));
        if (next == Chunk::Tracks)
            m_doc.m_tracksChunk = int(m_doc.m_chunks.size());
        m_doc.m_chunks.emplace_back(next, ITunesTextPiece());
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
                            m_lastTrackTypeText = QString::fromUtf8(value);
                        track.trackType = m_lastTrackTypeText;
                    } else if (plistIs(key, "Name")) {
                        track.name = QString::fromUtf8(value);
                    } else if (plistIs(key, "Location")) {
                        track.location = QString::fromUtf8(value);
                        track.locationFrom = utf16Length(entryFrom, from);
                        track.locationTo = track.locationFrom + utf16Length(from, to);
                    }
                },
                noNested);
            if (!ok)
                return false;
            track.text = piece(entryFrom, m_end);
            if (m_doc.m_tracksIndent.isNull())
                m_doc.m_tracksIndent = leadingBlanks(entryFrom, m_end);
            if (track.id > 0 && !m_doc.m_trackIndex.contains(track.id))
                m_doc.m_trackIndex.insert(track.id, m_doc.m_tracks.size());
            m_doc.m_tracks.push_back(std::move(track));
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
                        list.name = QString::fromUtf8(value);
                    else if (plistIs(key, "Playlist ID"))
                        list.playlistId = plistToLongLong(value);
                    else if (plistIs(key, "Playlist Persistent ID"))
                        list.persistentId = QString::fromUtf8(value);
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
            m_doc.m_playlists.push_back(std::move(list));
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
    ITunesLibraryDocument& m_doc;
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
    ITunesLibraryDocument doc;
    doc.m_readBytes = utf8.size();
    PlistParser parser(utf8, doc);
    if (auto status = parser.run(); !status)
        return status.error();
    return doc;
}

Result<ITunesLibraryDocument> ITunesLibraryDocument::parse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // A lone surrogate has no UTF-8 form: such a text could not be written back as it was.
    if (QString::fromUtf8(utf8) != text)
        return formatError(QStringLiteral("the text is not valid Unicode"));
    return parseUtf8(utf8);
}

Result<ITunesLibraryDocument> ITunesLibraryDocument::parseWithStreamReader(const QString& text)
{
    ITunesLibraryDocument doc;
    Parser parser(text, doc);
    if (auto status = parser.run(); !status)
        return status.error();
    return doc;
}

Result<ITunesLibraryDocument> ITunesLibraryDocument::parseUtf8WithStreamReader(const QByteArray& utf8)
{
    // The stream reader would follow a declared encoding other than UTF-8, where the text is
    // read as UTF-8 whatever it declares: such a file is decoded first.
    const QByteArray declaration = utf8.left(utf8.indexOf("?>") + 2).toLower();
    const qsizetype named = declaration.startsWith("<?xml") ? declaration.indexOf("encoding=") : -1;
    if (named >= 0) {
        const QByteArray rest = declaration.mid(named + 9);
        if (!rest.startsWith("\"utf-8\"") && !rest.startsWith("'utf-8'"))
            return parseWithStreamReader(QString::fromUtf8(utf8));
    }
    ITunesLibraryDocument doc;
    doc.m_readBytes = utf8.size();
    Parser parser(utf8, doc);
    if (auto status = parser.run(); !status)
        return status.error();
    return doc;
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
