#include "music/kvnMP4Tags.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

#include <cmath>

using namespace kvn::tags;

namespace {

// A text item longer than this is not a tag the key could use.
constexpr qint64 kMaxItemValue = 4096;
constexpr qint64 kSizeChunk = 64 * 1024;

struct Box
{
    qint64 start = 0, payload = 0, end = 0;
    QByteArray type;
};

// The next box at `pos` inside [pos, end): false at the end of the range, or when the box is
// shorter than its own header or reaches past the range (the walk cannot go on from there).
bool nextBox(kvn::fs::BoundedFile& file, qint64 pos, qint64 end, Box& box)
{
    const QByteArray head = file.readAt(pos, std::min<qint64>(16, end - pos));
    if (head.size() < 8)
        return false;
    quint64 size = be32(head, 0);
    qint64 header = 8;
    if (size == 1) {
        if (head.size() < 16)
            return false;
        size = be64(head, 8);
        header = 16;
    } else if (size == 0) {
        size = quint64(end - pos); // to the end of the file
    }
    if (size < quint64(header) || size > quint64(end - pos))
        return false;
    box = {pos, pos + header, pos + qint64(size), head.mid(4, 4)};
    return true;
}

// The first box of `type` in [pos, end), walking box by box.
bool findBox(kvn::fs::BoundedFile& file, qint64 pos, qint64 end, const char* type, Box& box)
{
    while (nextBox(file, pos, end, box)) {
        if (box.type == type)
            return true;
        pos = box.end; // every box is at least its header long, so the walk moves on
    }
    return false;
}

} // namespace

bool TMP4Tags::ReadFromFile(kvn::fs::BoundedFile& file)
{
    *this = TMP4Tags();
    const qint64 size = file.size();
    Box ftyp, moov, mvhd;
    if (!nextBox(file, 0, size, ftyp) || ftyp.type != "ftyp" || !findBox(file, ftyp.end, size, "moov", moov))
        return false;
    if (findBox(file, moov.payload, moov.end, "mvhd", mvhd)) {
        // Version 1 holds 64-bit times, and the time scale four bytes later.
        const QByteArray h = file.readAt(mvhd.payload, std::min<qint64>(32, mvhd.end - mvhd.payload));
        quint64 scale = 0, duration = 0;
        if (h.size() >= 32 && h[0] == 1) {
            scale = be32(h, 20);
            duration = be64(h, 24);
        } else if (h.size() >= 20 && h[0] != 1) {
            scale = be32(h, 12);
            duration = be32(h, 16);
        }
        if (scale != 0) {
            Duration = double(duration) / double(scale);
            IsValid = true;
        }
    }
    readItems(file, moov.payload, moov.end);
    readBitRate(file, moov.payload, moov.end);
    return IsValid;
}

void TMP4Tags::readItems(kvn::fs::BoundedFile& file, qint64 moov, qint64 moovEnd)
{
    Box udta, meta, ilst, item;
    // The tags sit in moov/udta/meta/ilst; meta carries four bytes of version and flags first.
    if (!findBox(file, moov, moovEnd, "udta", udta) ||
        !findBox(file, udta.payload, udta.end, "meta", meta) ||
        !findBox(file, meta.payload + 4, meta.end, "ilst", ilst))
        return;
    for (qint64 pos = ilst.payload; nextBox(file, pos, ilst.end, item); pos = item.end) {
        Box data;
        if (!nextBox(file, item.payload, item.end, data) || data.type != "data" ||
            data.end - data.payload < 8)
            continue;
        const QByteArray value =
            file.readAt(data.payload + 8, std::min<qint64>(data.end - data.payload - 8, kMaxItemValue));
        const QByteArray type = item.type.toLower();
        if (type == "\xA9"
                    "day")
            Year = textUtf8(value);
        else if (type == "gnre" && value.size() == 2)
            Genre = be16(value, 0) > 0 ? genreName(be16(value, 0) - 1) : QString(); // 1 is the first name
        else if (type == "\xA9"
                         "gen")
            Genre = textUtf8(value);
        else if (type == "\xA9"
                         "nam")
            Title = textUtf8(value);
        else if (type == "\xA9"
                         "art")
            Artist = textUtf8(value);
        else if (type == "\xA9"
                         "alb")
            Album = textUtf8(value);
        else if (type == "trkn" && value.size() == 8)
            Track = be16(value, 2);
        else
            continue;
        IsValid = true;
    }
}

void TMP4Tags::readBitRate(kvn::fs::BoundedFile& file, qint64 moov, qint64 moovEnd)
{
    Box trak, mdia, hdlr, minf, stbl, stsz;
    for (qint64 t = moov; findBox(file, t, moovEnd, "trak", trak); t = trak.end) {
        for (qint64 m = trak.payload; findBox(file, m, trak.end, "mdia", mdia); m = mdia.end) {
            if (!findBox(file, mdia.payload, mdia.end, "hdlr", hdlr))
                continue;
            QByteArray handler;
            if (!file.readExact(hdlr.payload + 8, 4, handler) || handler != "soun" ||
                hdlr.end - hdlr.payload < 12)
                continue;
            if (!findBox(file, mdia.payload, mdia.end, "minf", minf) ||
                !findBox(file, minf.payload, minf.end, "stbl", stbl) ||
                !findBox(file, stbl.payload, stbl.end, "stsz", stsz) || Duration <= 0)
                continue;
            QByteArray head;
            if (stsz.end - stsz.payload < 12 || !file.readExact(stsz.payload, 12, head))
                continue;
            const quint64 sampleSize = be32(head, 4), count = be32(head, 8);
            quint64 total = sampleSize * count;
            if (sampleSize == 0) {
                // The table is summed in pieces, only as far as the box reaches.
                const qint64 tableEnd = std::min<qint64>(stsz.end, stsz.payload + 12 + qint64(count) * 4);
                for (qint64 p = stsz.payload + 12; p + 4 <= tableEnd; p += kSizeChunk) {
                    const QByteArray piece = file.readAt(p, std::min(kSizeChunk, tableEnd - p));
                    for (qsizetype i = 0; i + 4 <= piece.size(); i += 4)
                        total += be32(piece, i);
                    if (piece.size() < std::min(kSizeChunk, tableEnd - p))
                        break;
                }
            }
            const double rate = std::nearbyint(double(total) / 1024 / Duration) * 8;
            BitRate = rate > 0 && rate < 1e9 ? quint32(rate) : 0;
            IsValid = true;
        }
    }
}
