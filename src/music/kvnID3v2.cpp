#include "music/kvnID3v2.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

#include <array>

using namespace kvn::tags;

namespace {

constexpr qint64 kHeader = 10;
constexpr qint64 kFrameBytes = 500; // only the start of a frame is read: texts are short

enum Slot
{
    kTitle,
    kArtist,
    kAlbum,
    kTrack,
    kYear,
    kGenre,
    kDate,
    kOrigArtist,
    kContentGroup,
    kOrigAlbum,
    kSlots
};

// Frame names by slot: versions 2.3 and 2.4, then version 2.2.
constexpr std::array<std::array<const char*, 2>, kSlots> kFrames = {{{"TIT2", "TT2"},
                                                                     {"TPE1", "TP1"},
                                                                     {"TALB", "TAL"},
                                                                     {"TRCK", "TRK"},
                                                                     {"TYER", "TYE"},
                                                                     {"TCON", "TCO"},
                                                                     {"TDRC", "TOR"},
                                                                     {"TOPE", "TOA"},
                                                                     {"TIT1", "TT1"},
                                                                     {"TOAL", "TOT"}}};

// Undoes the unsynchronisation scheme: every $FF $00 pair stands for $FF.
QByteArray resynchronised(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        if (quint8(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0')
            ++i;
    }
    return out;
}

// The text of a text frame's data: an encoding byte, then the text.
QString frameText(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    const QByteArray body = data.mid(1);
    switch (quint8(data[0])) {
    case 0:
        return text8(body);
    case 1: // UTF-16 with a byte-order mark; little-endian without one
        if (body.startsWith("\xFE\xFF"))
            return textUtf16(body.mid(2), true);
        return textUtf16(body.startsWith("\xFF\xFE") ? body.mid(2) : body, false);
    case 2:
        return textUtf16(body, true);
    case 3:
        return textUtf8(body);
    default:
        return {};
    }
}

bool upperLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

} // namespace

qint64 TID3v2::TagSizeOf(kvn::fs::BoundedFile& file)
{
    QByteArray header;
    if (!file.readExact(0, kHeader, header) || !header.startsWith("ID3"))
        return 0;
    qint64 size = qint64(syncsafe32(header, 6)) + kHeader;
    if (quint8(header[5]) & 0x10)
        size += kHeader;
    return size > file.size() ? 0 : size;
}

bool TID3v2::ReadFromFile(kvn::fs::BoundedFile& file)
{
    ResetData();
    QByteArray header;
    if (!file.readExact(0, kHeader, header))
        return false;
    if (!header.startsWith("ID3"))
        return true;
    Exists = true;
    VersionID = quint8(header[3]);
    Size = TagSizeOf(file);
    if (VersionID < 2 || VersionID > 4 || Size == 0)
        return true;
    const quint8 flags = quint8(header[5]);
    const qint64 end = qint64(syncsafe32(header, 6)) + kHeader;
    qint64 pos = kHeader;
    if ((flags & 0x40) && VersionID > 2) {
        // An extended header: its size counts itself in version 2.4, not in version 2.3.
        QByteArray ext;
        if (!file.readExact(pos, 4, ext))
            return true;
        pos += VersionID == 4 ? qint64(syncsafe32(ext, 0)) : 4 + qint64(be32(ext, 0));
    }
    if ((flags & 0x80) && VersionID < 4) {
        // Before version 2.4 the unsynchronisation covers the whole tag, frame headers included.
        auto body = kvn::fs::BoundedFile::fromBytes(resynchronised(file.readAt(pos, end - pos)));
        readFrames(body, 0, body.size(), false);
    } else {
        readFrames(file, pos, end, flags & 0x80);
    }
    return true;
}

void TID3v2::readFrames(kvn::fs::BoundedFile& source, qint64 pos, qint64 end, bool tagUnsynchronised)
{
    const bool v22 = VersionID == 2;
    const qint64 frameHeader = v22 ? 6 : 10;
    std::array<QString, kSlots> texts;
    std::array<bool, kSlots> filled{};
    end = std::min(end, source.size());
    while (pos + frameHeader <= end) {
        const QByteArray chunk = source.readAt(pos, frameHeader);
        if (chunk.size() < frameHeader || !upperLetter(chunk[0]))
            break;
        const QByteArray id = chunk.left(v22 ? 3 : 4);
        qint64 size = 0;
        quint8 format = 0;
        if (v22) {
            size = be24(chunk, 3);
        } else if (VersionID == 3) {
            size = be32(chunk, 4);
            format = quint8(chunk[9]);
        } else {
            // Version 2.4 sizes are syncsafe; some writers stored plain numbers, which show a high
            // bit in one of the bytes.
            const bool plain = (be32(chunk, 4) & 0x80808080u) != 0;
            size = plain ? be32(chunk, 4) : syncsafe32(chunk, 4);
            format = quint8(chunk[9]);
        }
        const qint64 next = pos + frameHeader + size;
        if (next > end)
            break; // a frame that reaches past its tag is broken, and so is all after it
        qint64 skip = 0;
        bool unreadable = false, unsync = false;
        if (VersionID == 3) {
            unreadable = format & 0xC0;     // compressed or encrypted
            skip = (format & 0x20) ? 1 : 0; // group byte
        } else if (VersionID == 4) {
            unreadable = format & 0x0C;
            skip = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
            unsync = (format & 0x02) || tagUnsynchronised;
        }
        for (int slot = 0; slot < kSlots && !unreadable; ++slot) {
            if (filled[size_t(slot)] || id != kFrames[size_t(slot)][v22 ? 1 : 0])
                continue;
            // The start of the data: twice the text bytes, as the unsynchronisation may double them.
            QByteArray data =
                source.readAt(pos + frameHeader + skip, std::min(size - skip, 2 * kFrameBytes));
            if (unsync)
                data = resynchronised(data);
            texts[size_t(slot)] = frameText(data.left(kFrameBytes));
            filled[size_t(slot)] = true;
            break;
        }
        pos = next;
    }
    Title = !texts[kTitle].isEmpty() ? texts[kTitle] : texts[kContentGroup];
    Artist = !texts[kArtist].isEmpty() ? texts[kArtist] : texts[kOrigArtist];
    Album = !texts[kAlbum].isEmpty() ? texts[kAlbum] : texts[kOrigAlbum];
    TrackString = texts[kTrack];
    Track = quint16(std::min<quint32>(leadingNumber(TrackString), 0xFFFF));
    Year = !texts[kYear].isEmpty() ? texts[kYear] : texts[kDate].left(4);
    Genre = texts[kGenre];
    const qsizetype close = Genre.lastIndexOf(QLatin1Char(')'));
    if (close >= 0)
        Genre = trimmed(Genre.mid(close + 1));
}
