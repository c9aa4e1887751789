#include "music/kvnWMAfile.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

using namespace kvn::tags;

namespace {

constexpr qint64 kObjectHeader = 24;
// The header objects hold texts and figures; a larger one (embedded pictures) is read only in part.
constexpr qint64 kMaxObject = 1024 * 1024;
constexpr qsizetype kMaxUnits = 250;

// A GUID as it is stored: the first three groups little-endian, the rest as written.
QByteArray guid(const char* text)
{
    const QByteArray hex = QByteArray(text).replace('-', "");
    const QByteArray b = QByteArray::fromHex(hex);
    QByteArray out;
    for (const int i : {3, 2, 1, 0, 5, 4, 7, 6})
        out += b[i];
    return out + b.mid(8);
}

const QByteArray& headerId()
{
    static const QByteArray id = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
    return id;
}

QString utf16(const QByteArray& bytes)
{
    return textUtf16(bytes.left(2 * kMaxUnits), false);
}

} // namespace

bool TWMAfile::ReadFromFile(kvn::fs::BoundedFile& file)
{
    *this = TWMAfile();
    if (file.size() <= 15)
        return false;
    QByteArray head;
    if (!file.readExact(0, 30, head) || !head.startsWith(headerId()))
        return !file.failed();
    const quint32 count = le32(head, 24);
    const qint64 headerEnd = std::min<qint64>(file.size(), qint64(le64(head, 16)));
    QString tags[7];
    qint64 pos = 30;
    for (quint32 i = 0; i < count && pos + kObjectHeader <= headerEnd; ++i) {
        QByteArray objectHead;
        if (!file.readExact(pos, kObjectHeader, objectHead))
            break;
        const quint64 size = le64(objectHead, 16);
        if (size < quint64(kObjectHeader) || size > quint64(headerEnd - pos))
            break; // an object must hold its own header and stay in the header
        readObject(objectHead.left(16), file.readAt(pos, std::min<qint64>(qint64(size), kMaxObject)), tags);
        pos += qint64(size);
    }
    Valid = MaxBitRate >= 1 && MaxBitRate <= 319999 && (Channels == 1 || Channels == 2) &&
            SampleRate >= 8000 && SampleRate <= 96000 && ByteRate >= 1 && ByteRate <= 39999;
    if (Valid) {
        Duration = double(file.size()) * 8 / MaxBitRate;
        BitRate = ByteRate * 8 / 1000;
        Title = tags[0];
        Artist = tags[1];
        Album = tags[2];
        Track = leadingNumber(tags[3]);
        Year = tags[4];
        Genre = tags[5];
        Comment = tags[6];
    }
    return !file.failed();
}

void TWMAfile::readObject(const QByteArray& id, const QByteArray& o, QString tags[7])
{
    static const QByteArray fileProperties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
    static const QByteArray streamProperties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
    static const QByteArray contentDescription = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
    static const QByteArray extendedDescription = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
    if (id == fileProperties && o.size() >= 104) {
        MaxBitRate = le32(o, 100);
    } else if (id == streamProperties && o.size() >= 90) {
        Channels = quint16(le16(o, 80));
        SampleRate = le32(o, 82);
        ByteRate = le32(o, 86);
    } else if (id == contentDescription && o.size() >= 34) {
        qint64 pos = 34;
        for (int i = 0; i < 5; ++i) {
            const qint64 length = le16(o, 24 + 2 * i);
            const QString text = utf16(o.mid(pos, length));
            if (length > 0 && i == 0)
                tags[0] = text;
            else if (length > 0 && i == 1)
                tags[1] = text;
            else if (length > 0 && i == 3)
                tags[6] = text;
            pos += length;
        }
    } else if (id == extendedDescription && o.size() >= 26) {
        static const char* const kNames[7] = {"WM/TITLE", "WM/AUTHOR", "WM/ALBUMTITLE", "WM/TRACK",
                                              "WM/YEAR",  "WM/GENRE",  "WM/DESCRIPTION"};
        const quint32 count = le16(o, 24);
        qint64 pos = 26;
        // Each attribute takes six bytes at least; a length past the object ends the list.
        for (quint32 i = 0; i < count && pos + 2 <= o.size(); ++i) {
            const qint64 nameLength = le16(o, pos);
            if (pos + 2 + nameLength + 4 > o.size())
                break;
            const QString name = utf16(o.mid(pos + 2, nameLength)).toUpper();
            pos += 2 + nameLength;
            const quint32 type = le16(o, pos);
            const qint64 valueLength = le16(o, pos + 2);
            pos += 4;
            if (pos + valueLength > o.size())
                break;
            if (type == 0)
                for (int t = 0; t < 7; ++t)
                    if (name == QLatin1String(kNames[t]))
                        tags[t] = utf16(o.mid(pos, valueLength));
            pos += valueLength;
        }
    }
}
