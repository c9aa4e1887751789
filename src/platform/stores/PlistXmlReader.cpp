/*
 * Splits the text of an XML property list into tokens, one per call of next(), and checks on the
 * way that the markup is well formed. next() hands a run without "<" to readText() and the rest to
 * readMarkup(), which picks a method by the opening characters. Tokens are kept as offsets into
 * the text, and text() decodes a run when it is asked for. The stack of open names ties the
 * methods together: start tags push, end tags compare and pop, and skipElement() watches its
 * depth. Broken UTF-8 and raw control characters are not looked for while tokens are read;
 * plistFirstBadCharacter() is the separate pass that finds them.
 */
#include "platform/stores/PlistXmlReader.h"

#include <cctype>
#include <QStringDecoder>

namespace kvn::platform {

namespace {

// The gaps between the ranges are deliberate limits of XML 1.0: control characters other than tab,
// line feed and carriage return, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF. Zero is
// refused too, so "&#0;" is a bad reference.
bool plistIsXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82 AC.
// The range is not checked here; text() passes values that checkReference() has accepted.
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

} // namespace

// Returns the offset of the first byte or sequence that may not stand in the text, or -1.
// `notUtf8` tells broken encoding (true) from a well-formed but forbidden character (false); it
// has a meaning only when an offset is returned, since a valid multi-byte character sets it as
// well.
qsizetype plistFirstBadCharacter(const char* data, qsizetype size, bool* notUtf8)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    qsizetype at = 0;
    while (at < size) {
        // Eight ASCII bytes at a time: flags any byte with its top bit set or below 0x20.
        if (size - at >= 8) {
            quint64 word;
            // Copied rather than read through a cast pointer, because `at` need not be a multiple
            // of eight.
            std::memcpy(&word, bytes + at, sizeof(word));
            const quint64 high = word & 0x8080808080808080ULL;
            // Subtracting 0x20 from a byte below it sets the top bit: 0x0A gives 0xEA, while 0x41
            // gives 0x21. A borrow can start only at such a byte, so a zero result proves that the
            // block has none. Tabs and line ends are flagged too and are sorted out by the
            // single-byte path below.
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
        // A byte from 0x80 to 0xBF gets length 0: it can continue a character but not begin one.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        *notUtf8 = true;
        // Lead bytes above 0xF4 could only encode values past 0x10FFFF. The size test comes before
        // the loop so that a sequence cut off by the end of the data is not read beyond it.
        if (length == 0 || c > 0xF4 || size - at < length)
            return at;
        // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four.
        uint code = c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((bytes[at + k] & 0xC0) != 0x80)
                return at;
            code = (code << 6) | (bytes[at + k] & 0x3F);
        }
        // The smallest value that needs this many bytes. Anything lower is an overlong form: C0 80
        // decodes to 0, which is below 0x80, and is refused.
        const uint least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return at;
        // These two are correct UTF-8 but no XML characters, hence the other kind of error.
        if (code == 0xFFFE || code == 0xFFFF) {
            *notUtf8 = false;
            return at;
        }
        at += length;
    }
    return -1;
}

// Moves on by one token and returns it. Invalid and EndDocument are final: further calls return
// them again without reading.
PlistXmlReader::Token PlistXmlReader::next()
{
    if (m_token == Token::Invalid || m_token == Token::EndDocument)
        return m_token;
    if (m_pendingEnd) {
        // "<name/>" is a start and an end at the same place.
        m_pendingEnd = false;
        m_start = m_end;
        // readStartTag() pushed the name although the tag closed itself. Popping it here makes the
        // depth shrink together with the EndElement token, which skipElement() relies on.
        m_open.pop_back();
        return m_token = Token::EndElement;
    }
    m_start = m_pos;
    // Running out of text is a proper end only when no element is open and a root was seen; "<a>"
    // alone fails here instead of giving EndDocument.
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

// Checks the run up to the next "<" or the end of the text, but decodes nothing: it records the
// offsets and whether text() has work to do. Every reference is validated here, which lets text()
// decode without error handling.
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
            // A carriage return counts as blank, but text() has to turn it into a line feed, so
            // the run cannot be handed out as it stands.
            plain = false;
            continue;
        }
        // A reference makes the run count as more than blanks even when it stands for one, as
        // "&#32;" does.
        blank = false;
        if (c == '&') {
            plain = false;
            const qsizetype end = checkReference(at);
            if (end < 0)
                return m_token;
            // checkReference() returns the offset behind the semicolon; one less makes up for the
            // loop's own step.
            at = end - 1;
        } else if (c == ']' && to - at >= 3 && m_data[at + 1] == ']' && m_data[at + 2] == '>') {
            return fail(QStringLiteral("\"]]>\" in text"), at);
        }
    }
    m_whitespace = blank;
    m_plain = plain;
    // Blanks outside the root still come out as a Text token, with m_whitespace set; other text
    // there is an error.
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

// Checks the reference whose "&" is at `at` and returns the offset behind its semicolon, or -1
// after reporting the error through fail(). `character` may be null when the caller wants
// validation alone.
qsizetype PlistXmlReader::checkReference(qsizetype at, uint* character)
{
    const qsizetype semicolon = find(at + 1, ";");
    if (at + 1 < m_size && m_data[at + 1] == '#') {
        // Only a lower-case "x" marks hexadecimal. In "&#X41;" the "X" is then no digit, and the
        // reference is refused.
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
            // Once past 0x10FFFF the value stops growing, so a long row of digits cannot wrap
            // around to a valid character. Otherwise "&#x41;" goes 4, then 4 * 16 + 1 = 65, the
            // letter A.
            value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + uint(digit);
        }
        // Comparing with digitsFrom catches a reference without digits, such as "&#;", whose value
        // would be 0.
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
    // The five entities XML predefines. Names declared in a document type are not recorded, so a
    // reference to one of them fails below.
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

// Returns a view, not a copy: into the text itself for a plain run, otherwise into m_decoded,
// which the next run that needs decoding overwrites. "a\r\nb&amp;c" comes out as "a\nb&c".
QByteArrayView PlistXmlReader::text()
{
    const QByteArrayView run(m_data + m_textFrom, m_textTo - m_textFrom);
    if (m_plain)
        return run;
    // Line ends become "\n" (a character reference to a carriage return stays one).
    m_decoded.resize(0);
    // The run's size is enough: a reference is at least as long as the UTF-8 it stands for, and
    // line ends can only shrink.
    m_decoded.reserve(run.size());
    for (qsizetype at = 0; at < run.size(); ++at) {
        const char c = run[at];
        if (c == '\r') {
            m_decoded += '\n';
            if (at + 1 < run.size() && run[at + 1] == '\n')
                ++at;
        } else if (c == '&' && !m_cdata) {
            uint character = 0;
            // The result is not tested because readText() has already accepted this reference.
            // Offsets here count from the run, those of checkReference() from the whole text,
            // hence the conversion both ways.
            const qsizetype end = checkReference(m_textFrom + at, &character);
            plistAppendUtf8(m_decoded, character);
            at = end - m_textFrom - 1;
        } else {
            m_decoded += c;
        }
    }
    return m_decoded;
}

// Chooses by the characters after "<", with start tags tried first. The general "<!" test has to
// follow the comment, CDATA and document type tests, which begin with the same two characters.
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
    // What is left is a "<" that no name start follows; readStartTag() is where that gets its
    // error message.
    return readStartTag();
}

// Checks the whole tag before touching the reader's element state. Attribute names are gathered
// only to refuse duplicates, and the values are checked but not kept.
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
        // Remembers where the blanks began. If skipBlanks() does not move, the attribute touches
        // what stands before it, as b does in a="1"b="2", and the tag is refused.
        const qsizetype blank = at;
        at = skipBlanks(at);
        if (at >= m_size)
            return fail(QStringLiteral("the text ends inside a tag"), m_pos);
        if (m_data[at] == '>' || (m_data[at] == '/' && at + 1 < m_size && m_data[at + 1] == '>')) {
            m_selfClosing = m_data[at] == '/';
            at += m_selfClosing ? 2 : 1;
            break;
        }
        // A "/" as the very last character is a tag cut short, not a wrong character in it.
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
    // A self-closing tag is pushed as well; m_pendingEnd makes the following next() pop it and
    // report its end.
    m_open.emplace_back(nameFrom, nameTo - nameFrom);
    m_pendingEnd = m_selfClosing;
    m_end = m_pos = at;
    return m_token = Token::StartElement;
}

// Takes the offset of the opening quote and returns the one behind the matching quote, or -1 after
// fail(). The other kind of quote and ">" may stand inside the value; "<" may not.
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

// The end tag must repeat the innermost open name byte for byte. Blanks are accepted before the
// ">" but not between "</" and the name.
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
    // This test has to come before back(), which must not be called on an empty stack.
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
    // The search starts behind "<!--", so the opening dashes cannot also serve as the closing
    // ones: "<!-->" is not a whole comment. The first "--" found must belong to "-->".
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
    // With nothing between the name and "?>" there is no blank to ask for; otherwise the name must
    // end at one.
    if (targetTo < close && !isBlank(m_data[targetTo]))
        return fail(QStringLiteral("a broken instruction"), m_pos);
    const QByteArrayView target(m_data + m_pos + 2, targetTo - m_pos - 2);
    // The name is reserved in every mix of cases: "<?XML" is refused even at the start, and
    // "<?xml" anywhere but at offset 0, so a single blank before it is an error.
    if (target.size() == 3 && QByteArrayView("xml").compare(target, Qt::CaseInsensitive) == 0) {
        if (m_pos != 0 || target != "xml")
            return fail(QStringLiteral("an XML declaration not at the start"), m_pos);
        if (!checkDeclaration(targetTo, close))
            return fail(QStringLiteral("a broken XML declaration"), m_pos);
    }
    m_end = m_pos = close + 2;
    return m_token = Token::Instruction;
}

// `from` is the offset behind the target's name and `to` that of "?>". It returns false without
// calling fail(); readInstruction() reports the error.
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
        // find() is not bounded by `to`, so a quote found further on belongs to later text and
        // means that this value is not closed.
        if (valueTo < 0 || valueTo >= to)
            return false;
        const QByteArrayView value(m_data + at + 1, valueTo - at - 1);
        if (which == 0 && value != "1.0")
            return false;
        // Checks the form of the encoding's name: a letter first, then letters, digits, ".", "_"
        // or "-", as in "UTF-8". The name is not used to choose a decoder here.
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
    // The version is required, and nothing but blanks may remain before "?>".
    return (seen & 1) != 0 && skipBlanks(at) == to;
}

// Gives a Text token like readText() does, but with m_cdata set, so that text() leaves "&" as it
// is. The first "]]>" ends the section.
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
    // A section is not treated as ignorable blanks, even when it is empty or holds nothing else.
    m_whitespace = false;
    // References are not decoded in a section, so only a carriage return calls for work in text().
    m_plain = QByteArrayView(m_data + m_textFrom, m_textTo - m_textFrom).indexOf('\r') < 0;
    m_end = m_pos = close + 3;
    return m_token = Token::Text;
}

// Accepts one document type, before the root element, and steps over its contents without
// interpreting the declarations. Both ways out of the main loop leave `at` on the closing ">",
// which the last step relies on.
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
        // `from` is at the opening quote, and its own character is what the search looks for, so
        // the other kind of quote may stand inside the literal.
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
                    // The declaration is scanned to its ">", with quoted literals skipped whole:
                    // in <!ATTLIST a b CDATA ">"> the quoted ">" does not end it.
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

// To be called right after a StartElement, whose name is then on the stack. In "<a><b/></a>" the
// depth after "<a>" is 1; the end of b brings it back to 1, which is not less, and the end of a
// gives 0 and true. False means that atEnd() came first.
bool PlistXmlReader::skipElement()
{
    const std::size_t depth = m_open.size();
    while (!atEnd()) {
        if (next() == Token::EndElement && m_open.size() < depth)
            return true;
    }
    return false;
}

QString plistText(QByteArrayView utf8)
{
    // By default the decoder drops a leading U+FEFF as a byte order mark. With this flag it stays,
    // since here it is a character of the value.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

} // namespace kvn::platform
