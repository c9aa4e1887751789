// Ogg Vorbis songs read from their headers (kvnAudioHeaderTags.h): the identification, comment and
// setup headers on the first pages, the first audio page for where the stream starts, and the
// last page for its length, each checked as the decoder would read it.
#include "music/kvnAudioHeaderTagsParts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace kvn::headertags {

namespace {

// Ogg headers reaching further than this (a cover picture in the comments) are left to the decoder.
constexpr qint64 kMaxOggHeaders = 1 << 20;
// The longest Ogg page: 27 header bytes, 255 lacing values and 255 segments of 255 bytes. The
// decoder looks for the last page within this many bytes from the end.
constexpr qint64 kMaxOggPage = 65307;

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, unreflected, starting from 0. Four
// tables take four bytes a step (a page is up to 64 KiB, and the tag pass sums a few per song).
using TCrcTables = std::array<std::array<quint32, 256>, 4>;
constexpr TCrcTables kOggCrc = [] {
    TCrcTables t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[0][i] = r;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (quint32 i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}();

quint32 oggCrc(quint32 crc, const uchar* p, qint64 size)
{
    for (; size >= 4; p += 4, size -= 4) {
        crc ^= quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
        crc = kOggCrc[3][crc >> 24] ^ kOggCrc[2][(crc >> 16) & 0xFF] ^ kOggCrc[1][(crc >> 8) & 0xFF] ^
              kOggCrc[0][crc & 0xFF];
    }
    for (; size > 0; ++p, --size)
        crc = (crc << 8) ^ kOggCrc[0][((crc >> 24) ^ *p) & 0xFF];
    return crc;
}

struct TOggPage
{
    qint64 end = 0; // offset just past the page in the buffer
    quint8 flags = 0;
    qint64 granule = 0;
    quint32 serial = 0;
    const uchar* lacing = nullptr;
    int segments = 0;
    const uchar* body = nullptr;
};

enum : quint8
{
    kContinued = 1,
    kFirst = 2,
    kLast = 4
};

enum class TCheck
{
    Sum,
    LayoutOnly
};

// The page at `at` of `buf`; none unless it is whole, of version 0 and (unless only its layout is
// asked for) its checksum holds.
std::optional<TOggPage> oggPage(const QByteArray& buf, qint64 at, TCheck check = TCheck::Sum)
{
    const auto* p = reinterpret_cast<const uchar*>(buf.constData()) + at;
    const qint64 left = buf.size() - at;
    if (left < 27 || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || left < 27 + p[26])
        return std::nullopt;
    TOggPage page;
    page.flags = p[5];
    page.granule = qint64(le32(p + 6) | quint64(le32(p + 10)) << 32);
    page.serial = le32(p + 14);
    page.segments = p[26];
    page.lacing = p + 27;
    qint64 size = 27 + page.segments;
    for (int i = 0; i < page.segments; ++i)
        size += page.lacing[i];
    if (left < size)
        return std::nullopt;
    page.body = p + 27 + page.segments;
    page.end = at + size;
    if (check == TCheck::LayoutOnly)
        return page;
    // Summed with the checksum's own four bytes taken as zeros.
    static constexpr uchar kZeros[4] = {};
    const quint32 crc = oggCrc(oggCrc(oggCrc(0, p, 22), kZeros, 4), p + 26, size - 26);
    if (crc != le32(p + 22))
        return std::nullopt;
    return page;
}

// The packets that end on a page, each as its start in the page's body and its size.
struct TPacketSpan
{
    qint64 start, size;
};
std::vector<TPacketSpan> packetsOf(const TOggPage& page, bool& endsWithPartial)
{
    std::vector<TPacketSpan> packets;
    qint64 start = 0, size = 0;
    for (int i = 0; i < page.segments; ++i) {
        size += page.lacing[i];
        if (page.lacing[i] < 255) {
            packets.push_back({start, size});
            start += size;
            size = 0;
        }
    }
    endsWithPartial = page.segments > 0 && page.lacing[page.segments - 1] == 255;
    return packets;
}

// What the decoder's packet-length parser takes from the setup header: the modes' block flags,
// found from the end of the header (the modes come last), and a check that it is well formed.
struct TVorbisModes
{
    int count = 0;
    std::array<bool, 64> longBlock{};
};

std::optional<TVorbisModes> vorbisModes(const QByteArray& setup)
{
    const qsizetype n = setup.size();
    if (n < 7 || setup[0] != 5 || !setup.startsWith("\x05vorbis"))
        return std::nullopt;
    // Bit k counted from the end of the header, the last bit written first.
    const auto bit = [&](qint64 k) { return (quint8(setup[n - 1 - k / 8]) >> (7 - k % 8)) & 1; };
    const qint64 total = qint64(n) * 8;
    const auto bits = [&](qint64& k, int count) {
        quint32 v = 0;
        for (int i = 0; i < count; ++i)
            v = v << 1 | bit(k++);
        return v;
    };
    qint64 k = 0, framing = 0;
    while (total - k > 97)
        if (bit(k++)) {
            framing = k;
            break;
        }
    if (!framing)
        return std::nullopt;
    int modes = 0, lastCount = 0;
    while (total - k >= 97) {
        if (bits(k, 8) > 63 || bits(k, 16) || bits(k, 16))
            break;
        ++k;
        if (++modes > 64)
            break;
        qint64 peek = k;
        if (int(bits(peek, 6)) + 1 == modes)
            lastCount = modes;
    }
    if (lastCount == 0 || lastCount > 63)
        return std::nullopt;
    TVorbisModes m;
    m.count = lastCount;
    k = framing;
    for (int i = lastCount - 1; i >= 0; --i) {
        k += 40;
        m.longBlock[size_t(i)] = bit(k++);
    }
    return m;
}

// The page at `at` of the file whose first bytes `head` holds, reading more of the file when the
// page reaches past them.
std::optional<TOggPage> oggPageFrom(kvn::fs::FileHandle& file, QByteArray& head, qint64 at, qint64 fileSize)
{
    const qint64 whole = at + kMaxOggPage;
    if (head.size() < std::min(fileSize, whole) && head.size() < kMaxOggHeaders) {
        auto more = readAt(file, 0, std::min({fileSize, whole, kMaxOggHeaders}));
        if (!more)
            return std::nullopt;
        head = std::move(*more);
    }
    return oggPage(head, at);
}

} // namespace

std::optional<TTagsInfo> oggVorbisTags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize)
{
    // The identification header, alone on the first page.
    auto page = oggPage(head, 0);
    if (!page || page->flags != kFirst || page->granule != 0 || page->segments != 1 || page->lacing[0] != 30)
        return std::nullopt;
    const quint32 serial = page->serial;
    const uchar* id = page->body;
    if (std::memcmp(id, "\x01vorbis", 7) != 0 || le32(id + 7) != 0 || id[29] != 1)
        return std::nullopt;
    const int channels = id[11];
    const qint64 sampleRate = qint32(le32(id + 12));
    const quint32 nominal = le32(id + 20);
    const int shortExp = id[28] & 15, longExp = id[28] >> 4;
    // An unstated bit rate (0, or -1 read as a large number) is left to the decoder.
    if (channels < 1 || channels > 64 || sampleRate <= 0 || nominal == 0 || nominal > 0x7FFFFFFFu ||
        shortExp < 6 || shortExp > longExp || longExp > 13)
        return std::nullopt;

    // The comment and setup headers, alone on the pages that follow; the setup header ends a page.
    QByteArray packet;
    std::vector<QByteArray> headers;
    qint64 at = page->end;
    while (headers.size() < 2) {
        page = oggPage(head, at);
        if (!page)
            page = oggPageFrom(file, head, at, fileSize);
        if (!page || page->serial != serial || (page->flags & (kFirst | kLast)) ||
            bool(page->flags & kContinued) != !packet.isEmpty())
            return std::nullopt;
        bool partial = false;
        for (const TPacketSpan& span : packetsOf(*page, partial)) {
            packet.append(reinterpret_cast<const char*>(page->body + span.start), span.size);
            headers.push_back(std::move(packet));
            packet.clear();
        }
        if (partial) {
            qint64 tail = 0;
            for (int i = page->segments - 1; i >= 0 && page->lacing[i] == 255; --i)
                tail += 255;
            qint64 body = 0;
            for (int i = 0; i < page->segments; ++i)
                body += page->lacing[i];
            packet.append(reinterpret_cast<const char*>(page->body + body - tail), tail);
        }
        at = page->end;
    }
    if (headers.size() != 2 || !packet.isEmpty())
        return std::nullopt;
    const QByteArray& comment = headers[0];
    TComments comments;
    // The decoder reads the comments between the packet's signature and its framing byte.
    if (comment.size() <= 8 || !comment.startsWith("\x03vorbis") ||
        !readComments(reinterpret_cast<const uchar*>(comment.constData()) + 7, comment.size() - 8, comments))
        return std::nullopt;
    const auto modes = vorbisModes(headers[1]);
    if (!modes)
        return std::nullopt;

    // The first audio page: the decoder starts the stream at its granule less the length of its
    // packets, and a stream that starts later than its first sample is left to it.
    page = oggPage(head, at);
    if (!page)
        page = oggPageFrom(file, head, at, fileSize);
    if (!page || page->serial != serial || page->flags != 0 || page->granule < 0)
        return std::nullopt;
    bool partial = false;
    const auto packets = packetsOf(*page, partial);
    if (packets.empty())
        return std::nullopt;
    const int shortBlock = 1 << shortExp, longBlock = 1 << longExp;
    // As the decoder's parser masks them: the mode's bits after the packet type bit (at least one),
    // and the previous window's flag after those.
    const int modeBits = std::max(1, int(std::bit_width(unsigned(modes->count - 1))));
    const int modeMask = ((1 << modeBits) - 1) << 1;
    const int previousMask = (modeMask | 1) + 1;
    int previous = shortBlock;
    qint64 lengths = 0;
    for (const TPacketSpan& span : packets) {
        if (span.size == 0)
            return std::nullopt;
        const uchar first = page->body[span.start];
        const int mode = modes->count == 1 ? 0 : (first & modeMask) >> 1;
        if ((first & 1) || mode >= modes->count)
            return std::nullopt;
        const bool isLong = modes->longBlock[size_t(mode)];
        if (isLong)
            previous = (first & previousMask) ? longBlock : shortBlock;
        const int current = isLong ? longBlock : shortBlock;
        lengths += (previous + current) >> 2;
        previous = current;
    }
    if (page->granule > lengths)
        return std::nullopt;

    // The last page: the pages of the last kMaxOggPage bytes must follow one another to the end of
    // the file, all of this stream, and the last one be whole; its granule is then the stream's
    // length. The decoder reads the same pages from there: when it checks sums, a damaged page on
    // the way only makes it look for the next one, which it finds where this chain says.
    const qint64 from = fileSize > kMaxOggPage ? fileSize - kMaxOggPage : 0;
    std::optional<QByteArray> tailBytes;
    if (fileSize <= head.size())
        tailBytes = head.mid(from);
    else
        tailBytes = readAt(file, from, fileSize - from);
    if (!tailBytes || tailBytes->size() != fileSize - from)
        return std::nullopt;
    const qsizetype sync = tailBytes->indexOf("OggS");
    if (sync < 0)
        return std::nullopt;
    qint64 granule = -1;
    for (qint64 pos = sync; pos < tailBytes->size();) {
        auto p = oggPage(*tailBytes, pos, TCheck::LayoutOnly);
        if (p && p->end == tailBytes->size())
            p = oggPage(*tailBytes, pos);
        // A stream that starts again (chained songs) is the decoder's, even under the same serial.
        const bool restarts = p && (p->flags & kFirst) && from + pos != 0;
        if (!p || p->serial != serial || restarts)
            return std::nullopt;
        granule = p->granule;
        pos = p->end;
    }
    if (granule <= 0)
        return std::nullopt;
    const double seconds = double(granule) * (1 / double(sampleRate));
    return tagsOf(comments, int(sampleRate), channels, seconds, nominal, fileSize);
}

} // namespace kvn::headertags
