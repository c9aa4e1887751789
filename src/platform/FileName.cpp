#include "platform/FileName.h"

namespace kvn::platform {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // byte b (0x80..0xFF) is carried as U+DC00 + b

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not valid
// UTF-8 (overlong forms, encoded surrogates and values above U+10FFFF are invalid).
int validSequenceLength(const unsigned char* p, qsizetype remaining, char32_t& cp)
{
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int len = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (remaining < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if (!isContinuation(p[i]))
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

QString decodeFileName(const char* bytes, qsizetype length)
{
    QString out;
    out.reserve(length);
    appendDecodedFileName(out, bytes, length);
    return out;
}

void appendDecodedFileName(QString& out, const char* bytes, qsizetype length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype i = 0;
    while (i < length) {
        // A run of ASCII at once: most names are mostly ASCII.
        qsizetype ascii = i;
        while (ascii < length && p[ascii] < 0x80)
            ++ascii;
        if (ascii > i) {
            out.append(QLatin1StringView(bytes + i, ascii - i));
            i = ascii;
            continue;
        }
        char32_t cp = 0;
        const int len = validSequenceLength(p + i, length - i, cp);
        if (len == 0) {
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
}

QString decodeFileName(const QByteArray& bytes)
{
    return decodeFileName(bytes.constData(), bytes.size());
}

QByteArray encodeFileName(const QString& name)
{
    QByteArray out;
    appendEncodedFileName(out, name);
    return out;
}

void appendEncodedFileName(QByteArray& out, QStringView name)
{
    // Written through a pointer into room for the longest form (three bytes a code unit; a
    // surrogate pair's four bytes take two units): this runs for every file a scan opens.
    const qsizetype start = out.size();
    const qsizetype n = name.size();
    out.resize(start + 3 * n);
    char* dst = out.data() + start;
    const char16_t* src = name.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = src[i];
        if (u < 0x80) [[likely]] {
            *dst++ = char(u);
            continue;
        }
        char32_t cp = u;
        if (u >= 0xDC80 && u <= 0xDCFF) {
            *dst++ = char(u - kEscapeBase);
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(src[i + 1])) {
            cp = QChar::surrogateToUcs4(u, src[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(u)) {
            cp = 0xFFFD; // a lone surrogate outside the escape range has no byte form
        }
        if (cp < 0x800) {
            *dst++ = char(0xC0 | (cp >> 6));
            *dst++ = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *dst++ = char(0xE0 | (cp >> 12));
            *dst++ = char(0x80 | ((cp >> 6) & 0x3F));
            *dst++ = char(0x80 | (cp & 0x3F));
        } else {
            *dst++ = char(0xF0 | (cp >> 18));
            *dst++ = char(0x80 | ((cp >> 12) & 0x3F));
            *dst++ = char(0x80 | ((cp >> 6) & 0x3F));
            *dst++ = char(0x80 | (cp & 0x3F));
        }
    }
    out.truncate(dst - out.constData());
}

bool hasEscapedBytes(const QString& name)
{
    for (QChar c : name) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            return true;
    }
    return false;
}

QString displayFileName(const QString& name)
{
    if (!hasEscapedBytes(name))
        return name;
    QString out = name;
    for (QChar& c : out) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            c = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace kvn::platform
