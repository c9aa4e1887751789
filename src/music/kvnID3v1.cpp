#include "music/kvnID3v1.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

using namespace kvn::tags;

namespace {

constexpr qint64 kTag = 128;
constexpr qint64 kLyricsFooter = 15;
constexpr qint64 kLyricsBegin = 11;

// A fixed-width decimal field; -1 when any character is not a digit.
qint64 digits(const QByteArray& bytes)
{
    qint64 value = 0;
    for (const char c : bytes) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return bytes.isEmpty() ? -1 : value;
}

QString lyricsText(const QByteArray& data)
{
    QString text = text8(data);
    text.replace(QLatin1String("\r"), QLatin1String("\r\n"));
    text.replace(QLatin1String("\r\n\n"), QLatin1String("\r\n"));
    return text;
}

} // namespace

QString TID3v1::Genre() const
{
    return genreName(GenreID);
}

bool TID3v1::ReadFromFile(kvn::fs::BoundedFile& file)
{
    ResetData();
    if (file.size() >= kTag) {
        QByteArray tag;
        if (!file.readExact(file.size() - kTag, kTag, tag))
            return false;
        if (tag.startsWith("TAG")) {
            Exists = true;
            const quint8 b125 = quint8(tag[125]), b126 = quint8(tag[126]);
            if ((b125 == 0 && b126 != 0) || (b125 == 32 && b126 != 32))
                VersionID = 2;
            Title = text8(tag.mid(3, 30));
            Artist = text8(tag.mid(33, 30));
            Album = text8(tag.mid(63, 30));
            Year = text8(tag.mid(93, 4));
            Comment = text8(tag.mid(97, VersionID == 2 ? 28 : 30));
            if (VersionID == 2)
                Track = b126;
            GenreID = quint8(tag[127]);
        }
    }
    readLyrics3(file);
    return !file.failed();
}

void TID3v1::readLyrics3(kvn::fs::BoundedFile& file)
{
    const qint64 end = file.size() - (Exists ? kTag : 0);
    QByteArray footer;
    if (end < kLyricsFooter || !file.readExact(end - kLyricsFooter, kLyricsFooter, footer))
        return;
    if (footer.mid(6) != "LYRICS200")
        return;
    const qint64 size = digits(footer.left(6));
    // A size that reaches before the start of the file, or no marker where it points: no block.
    const qint64 begin = end - kLyricsFooter - size;
    QByteArray marker;
    if (size < kLyricsBegin || begin < 0 || !file.readExact(begin, kLyricsBegin, marker) ||
        marker != "LYRICSBEGIN")
        return;
    FLyrics2Size = size;
    ExistsLyrics2 = true;
    // The fields lie between the marker and the footer; nothing outside that range is read.
    const QByteArray block = file.readAt(begin + kLyricsBegin, size - kLyricsBegin);
    qsizetype pos = 0;
    while (pos + 8 <= block.size()) {
        const QByteArray id = block.mid(pos, 3);
        const qint64 length = digits(block.mid(pos + 3, 5));
        if (length < 0 || length > block.size() - pos - 8)
            break;
        const QByteArray data = block.mid(pos + 8, length);
        pos += 8 + length;
        if (id == "IND")
            continue;
        if (id == "LYR")
            Lyrics = lyricsText(data);
        else if (id == "INF")
            Comment = text8(data);
        else if (id == "AUT")
            Writer = text8(data);
        else if (id == "EAL")
            Album = text8(data);
        else if (id == "EAR")
            Artist = text8(data);
        else if (id == "ETT")
            Title = text8(data);
        else if (id == "IMG")
            FIMG = data;
        else
            break;
    }
}
