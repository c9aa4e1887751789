// FLAC and Ogg Vorbis songs state everything the tag pass needs in their first and (Ogg) last
// pages: the comments, the rate and channels, the length. Reading them here spares a scan of such
// songs the loading of the audio library (a hundred and more shared libraries, 0.07 s on a quiet
// machine and several times that on a busy one) and the library's own opening of each file, which
// for Ogg reads the whole file. The values are those the decoder gives, figure for figure: the
// figures and the tag texts go through the same routines (SetStreamFigures, TagsOf); every shape
// the decoder could read otherwise is handed to it.
#include "music/kvnAudioHeaderTags.h"

#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

// What is read first: the metadata of most songs lies within it (more is read where it does not).
constexpr qint64 kHeadBytes = 16 * 1024;
// Ogg headers reaching further than this (a cover picture in the comments) are left to the decoder.
constexpr qint64 kMaxOggHeaders = 1 << 20;
// FLAC metadata reaching further than this (a large padding block) is left to the decoder.
constexpr qint64 kMaxFlacMetadata = 1 << 20;
// The longest Ogg page: 27 header bytes, 255 lacing values and 255 segments of 255 bytes. The
// decoder looks for the last page within this many bytes from the end.
constexpr qint64 kMaxOggPage = 65307;

// The tags Tags() asks the container for, by their lower-case names.
constexpr std::array<const char*, 7> kAskedKeys = {"title", "artist", "author", "album",
                                                   "track", "date",   "genre"};

class TComments
{
public:
    // Keeps `value` under `key` (upper-case, as a comment names it). False when that tag is given
    // twice: which one the decoder keeps depends on the order it stores them in.
    bool add(QByteArray key, const QByteArray& value)
    {
        // The decoder's names for the Vorbis comment fields the tags are asked by.
        if (key == "TRACKNUMBER")
            key = "TRACK";
        const QByteArray lower = key.toLower();
        for (size_t i = 0; i < kAskedKeys.size(); ++i) {
            if (lower != kAskedKeys[i])
                continue;
            if (m_values[i])
                return false;
            m_values[i] = value;
        }
        return true;
    }

    const char* value(const char* key) const
    {
        for (size_t i = 0; i < kAskedKeys.size(); ++i)
            if (std::strcmp(key, kAskedKeys[i]) == 0)
                return m_values[i] ? m_values[i]->constData() : nullptr;
        return nullptr;
    }

private:
    std::array<std::optional<QByteArray>, kAskedKeys.size()> m_values;
};

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Up to the first zero byte, as the decoder keeps the text.
QByteArray cString(const char* p, qsizetype size)
{
    const void* zero = std::memchr(p, 0, size_t(size));
    return QByteArray(p, zero ? static_cast<const char*>(zero) - p : size);
}

// A Vorbis comment block (vendor, then "NAME=value" entries). False where the decoder could read
// it otherwise: a malformed or cut block, a tag given twice, a cover picture (which the decoder
// turns into a stream of its own).
bool readComments(const uchar* p, qint64 size, TComments& into)
{
    if (size < 8)
        return false;
    const qint64 vendor = qint32(le32(p));
    if (vendor < 0 || size - 8 < vendor)
        return false;
    qint64 at = 4 + vendor;
    quint32 count = le32(p + at);
    at += 4;
    for (; count > 0 && size - at >= 4; --count) {
        const qint64 length = qint32(le32(p + at));
        at += 4;
        if (length < 0 || size - at < length)
            return false;
        const char* entry = reinterpret_cast<const char*>(p + at);
        at += length;
        const void* equals = std::memchr(entry, '=', size_t(length));
        if (!equals)
            continue;
        const qint64 keyLength = static_cast<const char*>(equals) - entry;
        const qint64 valueLength = length - keyLength - 1;
        // An empty name or value is not kept as a tag.
        if (keyLength == 0 || valueLength == 0)
            continue;
        QByteArray key = cString(entry, keyLength);
        for (char& c : key)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        if (key == "METADATA_BLOCK_PICTURE" || !into.add(key, cString(entry + keyLength + 1, valueLength)))
            return false;
    }
    return count == 0 && at == size;
}

// The values, as Tags() of the decoder gives them for these figures and comments; none when the
// length is not one the decoder would keep.
std::optional<TTagsInfo> tagsOf(const TComments& comments, int sampleRate, int channels, double seconds,
                                qint64 bitRate, qint64 fileSize)
{
    struct TFigures final : TWaveFormat
    {
        TTagsInfo Tags() override { return FTags; }
    } figures;
    if (!SetStreamFigures(figures, sampleRate, channels, seconds, bitRate, fileSize))
        return std::nullopt;
    return TagsOf([&](const char* key) { return comments.value(key); }, figures);
}

// The file's bytes from `offset`, as many as there are up to `size`.
std::optional<QByteArray> readAt(kvn::fs::FileHandle& file, qint64 offset, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    const auto got = file.readFullyAt(bytes.data(), size, offset);
    if (!got)
        return std::nullopt;
    bytes.truncate(*got);
    return bytes;
}

// ---- FLAC ----

std::optional<TTagsInfo> flacTags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize)
{
    enum : int
    {
        kStreamInfo = 0,
        kPadding = 1,
        kApplication = 2,
        kSeekTable = 3,
        kComments = 4
    };
    const auto b = [&] { return reinterpret_cast<const uchar*>(head.constData()); };
    qint64 at = 4; // after "fLaC"
    bool last = false, haveInfo = false, haveComments = false;
    int sampleRate = 0, channels = 0;
    quint64 samples = 0;
    TComments comments;
    while (!last) {
        if (at + 4 > fileSize)
            return std::nullopt;
        // What was read reaches past each block's header (below), up to kMaxFlacMetadata.
        if (at + 4 > head.size())
            return std::nullopt;
        const int type = b()[at] & 0x7F;
        last = b()[at] & 0x80;
        const qint64 length = qint64(b()[at + 1]) << 16 | qint64(b()[at + 2]) << 8 | b()[at + 3];
        const qint64 end = at + 4 + length;
        // The first frame's header follows the metadata: read with it.
        if (end + 4 > kMaxFlacMetadata || end > fileSize)
            return std::nullopt;
        if (end + 4 > head.size()) {
            auto more = readAt(file, 0, std::min(fileSize, std::max(end + 4, 2 * head.size())));
            // A file cut short since its size was taken is not read on.
            if (!more || more->size() < end)
                return std::nullopt;
            head = std::move(*more);
        }
        // Every block but STREAMINFO must come after it; pictures and cue sheets are the decoder's.
        if (type == kStreamInfo) {
            if (haveInfo || length != 34)
                return std::nullopt;
            const uchar* s = b() + at + 4;
            sampleRate = int(quint32(s[10]) << 12 | quint32(s[11]) << 4 | s[12] >> 4);
            channels = ((s[12] >> 1) & 7) + 1;
            samples = quint64(s[13] & 0x0F) << 32 | quint64(s[14]) << 24 | quint64(s[15]) << 16 |
                      quint64(s[16]) << 8 | s[17];
            haveInfo = true;
        } else if (!haveInfo) {
            return std::nullopt;
        } else if (type == kComments) {
            if (haveComments || !readComments(b() + at + 4, length, comments))
                return std::nullopt;
            haveComments = true;
        } else if (type != kPadding && type != kApplication && type != kSeekTable) {
            return std::nullopt;
        }
        at = end;
    }
    // Without a stated length, or where the first frame says otherwise than STREAMINFO, the
    // decoder decodes the first frames to find out.
    if (sampleRate <= 0 || samples == 0 || at + 4 > head.size() ||
        !FlacFrameAgrees(b() + at, sampleRate, channels))
        return std::nullopt;
    // The decoder's length: the sample count in its time base of one sample.
    const double seconds = double(samples) * (1 / double(sampleRate));
    // FLAC states no bit rate: the file's average.
    return tagsOf(comments, sampleRate, channels, seconds, 0, fileSize);
}

// ---- Ogg Vorbis ----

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

} // namespace

bool NamedAsHeaderTagged(const QString& fileName)
{
    static const QLatin1String kSuffixes[] = {QLatin1String(".flac"), QLatin1String(".ogg"),
                                              QLatin1String(".oga")};
    for (const QLatin1String& suffix : kSuffixes)
        if (fileName.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    return false;
}

std::optional<TTagsInfo> TagsFromHeaders(const QString& fileName)
{
    // Other songs would only be opened twice.
    if (!NamedAsHeaderTagged(fileName))
        return std::nullopt;
    // As the decoder opens it: a FIFO or device in the file's place is not read.
    auto file =
        kvn::fs::FileHandle::openRegularAt(AT_FDCWD, kvn::platform::encodeFileName(fileName), fileName);
    if (!file)
        return std::nullopt;
    const auto st = file->stat();
    if (!st || !st->isRegular())
        return std::nullopt;
    auto head = readAt(*file, 0, std::min<qint64>(st->size, kHeadBytes));
    if (!head || head->size() < 4)
        return std::nullopt;
    if (head->startsWith("fLaC"))
        return flacTags(*file, std::move(*head), st->size);
    if (head->startsWith("OggS"))
        return oggVorbisTags(*file, std::move(*head), st->size);
    return std::nullopt;
}
