#pragma once

#include <algorithm>
#include <cstring>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace kvn::platform {

// Whether the bytes are those of the literal: sizes first, and a compare of a size known when
// compiling, which is a few instructions.
template <std::size_t N> bool plistIs(QByteArrayView bytes, const char (&literal)[N])
{
    return bytes.size() == qsizetype(N - 1) && std::memcmp(bytes.data(), literal, N - 1) == 0;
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
    static bool isNameStart(uchar c) { return uint((c | 0x20) - 'a') < 26u || c == '_' || c == ':' || c >= 0x80; }
    static bool isNameChar(uchar c) { return isNameStart(c) || uint(c - '0') < 10u || c == '-' || c == '.'; }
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

// The text of a value's UTF-8 bytes. Unlike QString::fromUtf8 this keeps a byte-order mark at the
// start: inside a value it is a character of the text (a zero-width no-break space) like any other.
QString plistText(QByteArrayView utf8);

// Whether the bytes are UTF-8 and every character is one XML allows in a document (no control
// characters but tab and line ends, no U+FFFE or U+FFFF); the offset of the first that is not, else -1.
// `notUtf8` tells which of the two it is.
qsizetype plistFirstBadCharacter(const char* data, qsizetype size, bool* notUtf8);

} // namespace kvn::platform
