#pragma once

#include <QByteArray>
#include <QString>

// Small helpers shared by the tag readers: numbers at a position of a byte buffer (the caller has
// checked that the bytes are there), tag text decoding and trimming, and the genre names.
namespace kvn::tags {

inline quint32 byteAt(const QByteArray& b, qsizetype i)
{
    return quint8(b[i]);
}
inline quint32 be16(const QByteArray& b, qsizetype i)
{
    return byteAt(b, i) << 8 | byteAt(b, i + 1);
}
inline quint32 be24(const QByteArray& b, qsizetype i)
{
    return byteAt(b, i) << 16 | be16(b, i + 1);
}
inline quint32 be32(const QByteArray& b, qsizetype i)
{
    return byteAt(b, i) << 24 | be24(b, i + 1);
}
inline quint64 be64(const QByteArray& b, qsizetype i)
{
    return quint64(be32(b, i)) << 32 | be32(b, i + 4);
}
inline quint32 le16(const QByteArray& b, qsizetype i)
{
    return byteAt(b, i) | byteAt(b, i + 1) << 8;
}
inline quint32 le32(const QByteArray& b, qsizetype i)
{
    return le16(b, i) | le16(b, i + 2) << 16;
}
inline quint64 le64(const QByteArray& b, qsizetype i)
{
    return le32(b, i) | quint64(le32(b, i + 4)) << 32;
}
// Four 7-bit bytes, most significant first (ID3v2 sizes).
inline quint32 syncsafe32(const QByteArray& b, qsizetype i)
{
    return (byteAt(b, i) & 0x7F) << 21 | (byteAt(b, i + 1) & 0x7F) << 14 | (byteAt(b, i + 2) & 0x7F) << 7 |
           (byteAt(b, i + 3) & 0x7F);
}

// Without the characters of code 32 or below at both ends.
QString trimmed(const QString& text);
QByteArray trimmedBytes(const QByteArray& bytes);
// 8-bit tag text up to its first zero byte: UTF-8 where valid, else Windows-1252; trimmed.
QString text8(const QByteArray& bytes);
// UTF-8 text up to its first zero byte, trimmed; invalid sequences become U+FFFD.
QString textUtf8(const QByteArray& bytes);
// UTF-16 text up to its first zero code unit; an odd last byte is dropped; trimmed.
QString textUtf16(const QByteArray& bytes, bool bigEndian);
// The leading decimal number of a text (up to a "/" or the end); 0 when there is none or it is
// larger than 2^31 - 1.
quint32 leadingNumber(const QString& text);
// The shortest text of a duration in seconds, up to 15 significant digits.
QString secondsText(double seconds);
// The genre name of an ID3v1 genre number; empty for 148 and above.
QString genreName(quint32 index);

} // namespace kvn::tags
