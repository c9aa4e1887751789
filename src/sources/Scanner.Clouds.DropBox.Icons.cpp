#include "sources/Scanner.Clouds.DropBox.Icons.h"

#include <zlib.h>

namespace Scanner::Clouds::DropBox {

namespace {

quint32 U16(const QByteArray& A, qint64 AAt)
{
    const auto* p = reinterpret_cast<const uchar*>(A.constData()) + AAt;
    return p[0] | (p[1] << 8);
}

quint32 U32(const QByteArray& A, qint64 AAt)
{
    return U16(A, AAt) | (U16(A, AAt + 2) << 16);
}

bool IsPicture(const QByteArray& AData)
{
    return AData.startsWith("\x89PNG\r\n\x1a\n") || AData.startsWith("GIF8") ||
           AData.startsWith("\xff\xd8\xff");
}

// Raw deflate into at most AExpected bytes; false when the data is broken or gives more or less.
bool Inflate(const QByteArray& AIn, qint64 AExpected, QByteArray& AOut)
{
    AOut.resize(AExpected);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AIn.constData()));
    z.avail_in = static_cast<uInt>(AIn.size());
    z.next_out = reinterpret_cast<Bytef*>(AOut.data());
    z.avail_out = static_cast<uInt>(AExpected);
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && static_cast<qint64>(z.total_out) == AExpected;
    inflateEnd(&z);
    return ok;
}

} // namespace

QString TIconArchive::KeyOf(const QString& AEntryName)
{
    QString key = AEntryName;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    key = key.mid(std::max(key.lastIndexOf(QLatin1Char('/')), key.lastIndexOf(QLatin1Char(':'))) + 1);
    const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        key.remove(key.mid(dot)); // every occurrence of the extension, as the archive's names expect
    return key;
}

QMap<QString, QByteArray> TIconArchive::Read(const QByteArray& AArchive, QString& AError)
{
    QMap<QString, QByteArray> icons;
    const qint64 size = AArchive.size();
    if (size > kMaxArchiveBytes) {
        AError = QStringLiteral("the icon archive is larger than %1 bytes").arg(kMaxArchiveBytes);
        return {};
    }
    // The end record sits in the last 22 bytes plus a comment of at most 65535.
    qint64 end = -1;
    for (qint64 at = size - 22; at >= 0 && at >= size - 22 - 65535; --at)
        if (U32(AArchive, at) == 0x06054b50) {
            end = at;
            break;
        }
    if (end < 0) {
        AError = QStringLiteral("the icon archive is no ZIP archive");
        return {};
    }
    const quint32 count = U16(AArchive, end + 10);
    qint64 at = U32(AArchive, end + 16);
    if (count > kMaxEntries) {
        AError = QStringLiteral("the icon archive lists %1 entries").arg(count);
        return {};
    }
    qint64 total = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (at < 0 || at + 46 > end || U32(AArchive, at) != 0x02014b50) {
            AError = QStringLiteral("the icon archive's directory is broken");
            return {};
        }
        const quint32 method = U16(AArchive, at + 10);
        const qint64 packed = U32(AArchive, at + 20);
        const qint64 unpacked = U32(AArchive, at + 24);
        const qint64 nameLength = U16(AArchive, at + 28);
        const qint64 next = at + 46 + nameLength + U16(AArchive, at + 30) + U16(AArchive, at + 32);
        const qint64 local = U32(AArchive, at + 42);
        if (next > end) {
            AError = QStringLiteral("the icon archive's directory is broken");
            return {};
        }
        const QByteArray rawName = AArchive.mid(at + 46, nameLength);
        at = next;
        if (rawName.isEmpty() || rawName.contains('\0') || unpacked > kMaxEntryBytes ||
            (method != 0 && method != 8))
            continue;
        if (local + 30 > size || U32(AArchive, local) != 0x04034b50)
            continue;
        const qint64 data = local + 30 + U16(AArchive, local + 26) + U16(AArchive, local + 28);
        if (data + packed > size)
            continue;
        total += unpacked;
        if (total > kMaxTotalBytes) {
            AError = QStringLiteral("the icon archive inflates to more than %1 bytes").arg(kMaxTotalBytes);
            return {};
        }
        QByteArray content;
        if (method == 0) {
            if (packed != unpacked)
                continue;
            content = AArchive.mid(data, packed);
        } else if (!Inflate(AArchive.mid(data, packed), unpacked, content)) {
            continue;
        }
        const QString key = KeyOf(QString::fromUtf8(rawName));
        if (!key.isEmpty() && IsPicture(content))
            icons.insert(key, content);
    }
    return icons;
}

} // namespace Scanner::Clouds::DropBox
