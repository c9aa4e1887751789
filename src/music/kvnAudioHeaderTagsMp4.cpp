// M4A songs (AAC or ALAC in an MP4 file) read from their movie box, with the values the decoder
// gives: the tags of the iTunes item list as its MP4 reader stores them, the length as the
// shortest of the media header's, the sample table's and the edit's, the rate and channels from
// the decoder configuration (AAC) or the ALAC box, the bit rate over the samples' bytes. Every
// shape where the decoder could read otherwise is left to it: several tracks or sample
// descriptions, fragments, a QuickTime sample description or text, a cover, a genre number,
// free-form items, several or empty edits, SBR or an escaped object type, boxes not known here.
#include "music/kvnAudioHeaderTagsParts.h"

#include <algorithm>

namespace kvn::headertags {

namespace {

// A movie box larger than this (a large cover, hours of samples) is left to the decoder.
constexpr qint64 kMaxMovieBox = 4 << 20;
// Beyond any song's length in samples or bit rate in bit/s.
constexpr qint64 kMaxTicks = qint64(1) << 62;
// More samples than this (a hundred hours of AAC at 48 kHz) are left to the decoder rather than
// walked here one by one.
constexpr quint32 kMaxSamples = 1 << 24;
// The decoder's path refuses streams of more channels than this (kvnAudioFormat.cpp).
constexpr int kMaxChannels = 64;
// The top-level boxes looked at before the movie box is given up for.
constexpr int kMaxTopBoxes = 64;

quint64 be64(const uchar* p)
{
    return quint64(be32(p)) << 32 | be32(p + 4);
}

struct TBox
{
    QByteArrayView type;
    const uchar* body = nullptr;
    qint64 size = 0; // of the body
};

// The boxes inside [p, p + size); none when one of them does not fit.
std::optional<std::vector<TBox>> children(const uchar* p, qint64 size)
{
    std::vector<TBox> boxes;
    qint64 at = 0;
    while (at < size) {
        if (size - at < 8)
            return std::nullopt;
        qint64 length = be32(p + at), header = 8;
        if (length == 1) {
            if (size - at < 16)
                return std::nullopt;
            length = qint64(std::min<quint64>(be64(p + at + 8), quint64(size) + 1));
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (length < header || length > size - at)
            return std::nullopt;
        boxes.push_back({QByteArrayView(reinterpret_cast<const char*>(p + at + 4), 4), p + at + header,
                         length - header});
        at += length;
    }
    return boxes;
}

struct TTrack
{
    quint32 timeScale = 0;
    qint64 mediaDuration = 0;
    qint64 tableDuration = 0;
    std::optional<qint64> editDuration; // in the movie's time scale
    int sampleRate = 0;
    int channels = 0;
    qint64 dataSize = 0;      // the samples' bytes
    quint64 tableSamples = 0; // the samples the time table counts
    qint64 fileSize = 0;
    bool sound = false;
    bool samples = false;
    // The sample table's boxes, checked together once all are read.
    std::optional<TBox> sizes, chunks, offsets;
    bool wideOffsets = false;
};

// The AAC decoder configuration: rate and channels; false for what the decoder reads otherwise.
bool readAudioConfig(const uchar* p, qint64 size, TTrack& track)
{
    if (size < 2)
        return false;
    const auto bits = [&](qint64 from, int count) {
        quint32 v = 0;
        for (int i = 0; i < count; ++i, ++from)
            v = v << 1 | ((p[from / 8] >> (7 - from % 8)) & 1);
        return v;
    };
    const qint64 total = size * 8;
    static constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    static constexpr int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    const quint32 object = bits(0, 5);
    // SBR and PS state a second rate; 31 escapes to a longer type.
    if (object == 0 || object == 5 || object == 29 || object == 31)
        return false;
    const quint32 index = bits(5, 4);
    qint64 at = 9;
    if (index == 15) {
        if (total < 9 + 24 + 4)
            return false;
        track.sampleRate = int(bits(9, 24));
        at += 24;
    } else if (index < 13) {
        track.sampleRate = kRates[index];
    } else {
        return false;
    }
    const quint32 config = bits(at, 4);
    at += 4;
    if (config == 0 || config > 7)
        return false;
    track.channels = kChannels[config];
    // The decoder looks for a sync extension that signals SBR (and with it a second rate).
    while (total - at > 15) {
        if (bits(at, 11) == 0x2B7) {
            if (total - at < 11 + 5 + 1)
                return false;
            const quint32 extension = bits(at + 11, 5);
            if (extension == 31 || (extension == 5 && bits(at + 16, 1) == 1))
                return false;
            break;
        }
        ++at;
    }
    return track.sampleRate > 0;
}

// The length field of an MPEG-4 descriptor (one to four bytes of seven bits).
bool descriptor(const uchar* p, qint64 size, qint64& at, int& tag, qint64& length)
{
    if (at >= size)
        return false;
    tag = p[at++];
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= size)
            return false;
        const uchar c = p[at++];
        length = length << 7 | (c & 0x7F);
        if (!(c & 0x80))
            return length <= size - at;
    }
    return false;
}

bool readEsds(const uchar* p, qint64 size, TTrack& track)
{
    qint64 at = 4; // version and flags
    int tag = 0;
    qint64 length = 0;
    if (!descriptor(p, size, at, tag, length) || tag != 3 || length < 3)
        return false;
    const int flags = p[at + 2];
    at += 3;
    // Stream dependence, a URL or an OCR stream: left to the decoder.
    if (flags & 0xE0)
        return false;
    if (!descriptor(p, size, at, tag, length) || tag != 4 || length < 13)
        return false;
    // MPEG-4 audio (0x40) only: MP3 and others in MP4 take other paths in the decoder.
    if (p[at] != 0x40)
        return false;
    at += 13;
    if (!descriptor(p, size, at, tag, length) || tag != 5)
        return false;
    return readAudioConfig(p + at, length, track);
}

bool readSampleDescription(const uchar* p, qint64 size, TTrack& track)
{
    if (size < 8 || be32(p + 4) != 1)
        return false;
    const auto entries = children(p + 8, size - 8);
    if (!entries || entries->size() != 1)
        return false;
    const TBox& entry = entries->front();
    // Sample entry (8), then the audio fields of version 0 (20).
    constexpr qint64 kAudioEntry = 28;
    if (entry.size < kAudioEntry || (entry.body[8] | entry.body[9]) != 0)
        return false;
    const int entryChannels = entry.body[16] << 8 | entry.body[17];
    const int entryRate = int(be32(entry.body + 24) >> 16);
    const auto inner = children(entry.body + kAudioEntry, entry.size - kAudioEntry);
    if (!inner || inner->size() != 1)
        return false;
    const TBox& config = inner->front();
    if (entry.type == "mp4a" && config.type == "esds")
        return readEsds(config.body, config.size, track);
    if (entry.type == "alac" && config.type == "alac") {
        // The decoder takes channels and rate from a box of the usual 36 bytes, else the entry's.
        track.channels = config.size == 28 ? config.body[13] : entryChannels;
        track.sampleRate = config.size == 28 ? int(be32(config.body + 24)) : entryRate;
        return track.channels > 0 && track.sampleRate > 0;
    }
    return false;
}

bool readSampleTable(const uchar* p, qint64 size, TTrack& track)
{
    const auto boxes = children(p, size);
    if (!boxes)
        return false;
    bool described = false;
    for (const TBox& box : *boxes) {
        if (box.type == "stsd") {
            if (described || !readSampleDescription(box.body, box.size, track))
                return false;
            described = true;
        } else if (box.type == "stts") {
            if (box.size < 8 || track.tableSamples > 0)
                return false;
            const quint32 count = be32(box.body + 4);
            if (qint64(count) > (box.size - 8) / 8)
                return false;
            __int128 sum = 0;
            for (quint32 i = 0; i < count; ++i) {
                const quint32 samples = be32(box.body + 8 + 8 * i);
                const qint32 delta = qint32(be32(box.body + 12 + 8 * i));
                if (delta <= 0)
                    return false;
                // Sums past 2^62 samples are no song's: left to the decoder.
                sum += qint64(samples) * delta;
                track.tableSamples += samples;
                if (sum > kMaxTicks)
                    return false;
            }
            track.tableDuration = qint64(sum);
        } else if (box.type == "stsz" || box.type == "stsc" || box.type == "stco" || box.type == "co64") {
            std::optional<TBox>& slot = box.type == "stsz"   ? track.sizes
                                        : box.type == "stsc" ? track.chunks
                                                             : track.offsets;
            if (slot)
                return false;
            slot = box;
            track.wideOffsets = box.type == "co64" || track.wideOffsets;
        } else if (box.type != "sgpd" && box.type != "sbgp") {
            return false;
        }
    }
    return described;
}

// The sample table as the decoder builds its index from it: every sample of a sane size inside the
// file, the chunks mapping exactly the samples that the size and time tables count. A table that
// is not so (the decoder refuses it, or reads a part of it) is left to the decoder.
bool checkSampleTable(TTrack& track)
{
    const qint64 fileSize = track.fileSize;
    if (!track.sizes || !track.chunks || !track.offsets)
        return false;
    const TBox &sizes = *track.sizes, &chunks = *track.chunks, &offsets = *track.offsets;
    if (sizes.size < 12 || chunks.size < 8 || offsets.size < 8)
        return false;
    const quint32 fixed = be32(sizes.body + 4), count = be32(sizes.body + 8);
    const quint32 chunkCount = be32(offsets.body + 4), mapCount = be32(chunks.body + 4);
    const int offsetBytes = track.wideOffsets ? 8 : 4;
    if (count == 0 || count > kMaxSamples || count != track.tableSamples ||
        (fixed == 0 && qint64(count) > (sizes.size - 12) / 4) || chunkCount == 0 ||
        qint64(chunkCount) > (offsets.size - 8) / offsetBytes || mapCount == 0 ||
        qint64(mapCount) > (chunks.size - 8) / 12)
        return false;
    // The decoder refuses a sample of 2^30 bytes or more.
    constexpr quint32 kMaxSample = 0x3FFFFFFF;
    quint32 sample = 0;
    track.dataSize = 0;
    for (quint32 m = 0; m < mapCount; ++m) {
        const uchar* e = chunks.body + 8 + 12 * m;
        const quint32 first = be32(e), perChunk = be32(e + 4), description = be32(e + 8);
        const quint32 next = m + 1 < mapCount ? be32(e + 12) : chunkCount + 1;
        if ((m == 0 && first != 1) || first >= next || next > chunkCount + 1 || perChunk == 0 ||
            description != 1)
            return false;
        for (quint32 c = first; c < next; ++c) {
            const uchar* o = offsets.body + 8 + qint64(offsetBytes) * (c - 1);
            qint64 at =
                track.wideOffsets ? qint64(std::min<quint64>(be64(o), quint64(fileSize))) : qint64(be32(o));
            for (quint32 k = 0; k < perChunk; ++k, ++sample) {
                if (sample >= count)
                    return false;
                const quint32 bytes = fixed ? fixed : be32(sizes.body + 12 + 4 * qint64(sample));
                if (bytes == 0 || bytes > kMaxSample || bytes > fileSize - at)
                    return false;
                at += bytes;
                track.dataSize += bytes;
            }
        }
    }
    track.samples = sample == count;
    return track.samples;
}

// The data reference of a file that holds its own samples: one entry, a URL box flagged so. The
// decoder refuses a list it cannot read and would look for the samples of another elsewhere.
bool selfContained(const TBox& information)
{
    const auto references = children(information.body, information.size);
    if (!references || references->size() != 1 || references->front().type != "dref")
        return false;
    const TBox& list = references->front();
    if (list.size < 8 || be32(list.body + 4) != 1)
        return false;
    const auto entries = children(list.body + 8, list.size - 8);
    return entries && entries->size() == 1 && entries->front().type == "url " &&
           entries->front().size >= 4 && (entries->front().body[3] & 1);
}

bool readMedia(const uchar* p, qint64 size, TTrack& track)
{
    const auto boxes = children(p, size);
    if (!boxes)
        return false;
    for (const TBox& box : *boxes) {
        if (box.type == "mdhd") {
            const int version = box.size >= 4 ? box.body[0] : -1;
            if (version == 0 && box.size >= 20) {
                track.timeScale = be32(box.body + 12);
                const quint32 d = be32(box.body + 16);
                track.mediaDuration = d == 0xFFFFFFFF ? 0 : d;
            } else if (version == 1 && box.size >= 32) {
                track.timeScale = be32(box.body + 20);
                track.mediaDuration = qint64(std::min<quint64>(be64(box.body + 24), quint64(kMaxTicks)));
            } else {
                return false;
            }
        } else if (box.type == "hdlr") {
            track.sound =
                box.size >= 12 && QByteArrayView(reinterpret_cast<const char*>(box.body + 8), 4) == "soun";
        } else if (box.type == "minf") {
            const auto info = children(box.body, box.size);
            if (!info)
                return false;
            for (const TBox& part : *info) {
                if (part.type == "stbl") {
                    if (!readSampleTable(part.body, part.size, track) || !checkSampleTable(track))
                        return false;
                } else if (part.type == "dinf") {
                    if (!selfContained(part))
                        return false;
                } else if (part.type != "smhd") {
                    return false;
                }
            }
        } else {
            return false;
        }
    }
    return true;
}

bool readTrack(const uchar* p, qint64 size, TTrack& track)
{
    const auto boxes = children(p, size);
    if (!boxes)
        return false;
    for (const TBox& box : *boxes) {
        if (box.type == "mdia") {
            if (!readMedia(box.body, box.size, track))
                return false;
        } else if (box.type == "edts") {
            const auto edits = children(box.body, box.size);
            if (!edits || edits->size() != 1 || edits->front().type != "elst")
                return false;
            const TBox& list = edits->front();
            if (list.size < 8 || be32(list.body + 4) != 1 || track.editDuration)
                return false;
            const int version = list.body[0];
            qint64 duration = 0, mediaTime = 0;
            quint32 rate = 0;
            if (version == 0 && list.size >= 20) {
                duration = be32(list.body + 8);
                mediaTime = qint32(be32(list.body + 12));
                rate = be32(list.body + 16);
            } else if (version == 1 && list.size >= 28) {
                duration = qint64(std::min<quint64>(be64(list.body + 8), quint64(kMaxTicks)));
                mediaTime = qint64(be64(list.body + 16));
                rate = be32(list.body + 24);
            } else {
                return false;
            }
            // One edit that plays the media from a point on at its own speed.
            if (duration <= 0 || mediaTime < 0 || rate != 0x00010000)
                return false;
            track.editDuration = duration;
        } else if (box.type != "tkhd") {
            return false;
        }
    }
    return true;
}

// An item of the iTunes list: its single data box.
std::optional<TBox> itemData(const TBox& item)
{
    // Its own size stated plainly (no 0 for "to the end", no 64-bit form): the decoder skips others.
    const auto data = children(item.body, item.size);
    if (!data || data->size() != 1 || data->front().type != "data" || data->front().size < 8 ||
        be32(item.body) != quint32(item.size))
        return std::nullopt;
    return data->front();
}

bool readItems(const uchar* p, qint64 size, TDecoderDictionary& tags)
{
    struct TName
    {
        const char* item;
        const char* key;
    };
    // The items the decoder stores under the names asked for.
    static const TName kNames[] = {{"\xA9nam", "title"},
                                   {"\xA9"
                                    "ART",
                                    "artist"},
                                   {"\xA9"
                                    "aut",
                                    "artist"},
                                   {"\xA9"
                                    "alb",
                                    "album"},
                                   {"\xA9"
                                    "day",
                                    "date"},
                                   {"\xA9"
                                    "gen",
                                    "genre"},
                                   {"\xA9trk", "track"}};
    // Items the decoder turns into a stream, a genre name or a name of the file's own choosing.
    static const char* const kRefused[] = {"covr", "gnre", "----"};
    const auto items = children(p, size);
    if (!items)
        return false;
    for (const TBox& item : *items) {
        for (const char* refused : kRefused)
            if (item.type == refused)
                return false;
        if (item.type == "trkn") {
            const auto data = itemData(item);
            if (!data || data->size < 8 + 4)
                return false;
            const qint16 current = qint16(data->body[10] << 8 | data->body[11]);
            const qint16 total = data->size >= 8 + 6 ? qint16(data->body[12] << 8 | data->body[13]) : 0;
            QByteArray text = QByteArray::number(current);
            if (total)
                text += '/' + QByteArray::number(total);
            tags.set("track", text);
            continue;
        }
        for (const TName& name : kNames) {
            if (item.type != QByteArrayView(name.item, 4))
                continue;
            const auto data = itemData(item);
            // UTF-8 text (types 1 and 4); the decoder converts or leaves out the others.
            if (!data || data->body[0] != 0 || (be32(data->body) != 1 && be32(data->body) != 4))
                return false;
            const char* text = reinterpret_cast<const char*>(data->body + 8);
            const qint64 length = data->size - 8;
            const void* zero = std::memchr(text, 0, size_t(length));
            tags.set(name.key, QByteArray(text, zero ? static_cast<const char*>(zero) - text : length));
        }
    }
    return true;
}

bool readUserData(const uchar* p, qint64 size, TDecoderDictionary& tags)
{
    const auto boxes = children(p, size);
    if (!boxes)
        return false;
    for (const TBox& box : *boxes) {
        // QuickTime texts, chapters and the like are left to the decoder.
        if (box.type != "meta" || box.size < 4)
            return false;
        const auto parts = children(box.body + 4, box.size - 4);
        if (!parts || parts->empty() || parts->front().type != "hdlr" || parts->front().size < 12 ||
            QByteArrayView(reinterpret_cast<const char*>(parts->front().body + 8), 4) != "mdir")
            return false;
        for (size_t i = 1; i < parts->size(); ++i) {
            const TBox& part = (*parts)[i];
            if (part.type == "ilst") {
                if (!readItems(part.body, part.size, tags))
                    return false;
            } else if (part.type != "free") {
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::optional<TTagsInfo> mp4Tags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize)
{
    Q_UNUSED(head);
    // The top-level boxes: the decoder reads them all; the movie box once.
    std::optional<QByteArray> movie;
    qint64 at = 0;
    for (int n = 0; at < fileSize; ++n) {
        if (n == kMaxTopBoxes || fileSize - at < 8)
            return std::nullopt;
        const auto header = readAt(file, at, 16);
        if (!header || header->size() < 8)
            return std::nullopt;
        const auto* h = reinterpret_cast<const uchar*>(header->constData());
        qint64 length = be32(h), headerSize = 8;
        if (length == 1) {
            if (header->size() < 16)
                return std::nullopt;
            length = qint64(std::min<quint64>(be64(h + 8), quint64(fileSize)));
            headerSize = 16;
        } else if (length == 0) {
            length = fileSize - at;
        }
        if (length < headerSize || length > fileSize - at)
            return std::nullopt;
        const QByteArrayView type(header->constData() + 4, 4);
        if (type == "moov") {
            if (movie || length > kMaxMovieBox)
                return std::nullopt;
            movie = readAt(file, at + headerSize, length - headerSize);
            if (!movie || movie->size() != length - headerSize)
                return std::nullopt;
        } else if (type != "ftyp" && type != "free" && type != "skip" && type != "wide" && type != "mdat") {
            return std::nullopt;
        }
        at += length;
    }
    if (!movie)
        return std::nullopt;
    const auto boxes = children(reinterpret_cast<const uchar*>(movie->constData()), movie->size());
    if (!boxes)
        return std::nullopt;
    quint32 movieScale = 0;
    int tracks = 0;
    TTrack track;
    track.fileSize = fileSize;
    TDecoderDictionary tags;
    for (const TBox& box : *boxes) {
        if (box.type == "mvhd") {
            const int version = box.size >= 4 ? box.body[0] : -1;
            if (version == 0 && box.size >= 16)
                movieScale = be32(box.body + 12);
            else if (version == 1 && box.size >= 24)
                movieScale = be32(box.body + 20);
            else
                return std::nullopt;
        } else if (box.type == "trak") {
            if (++tracks > 1 || !readTrack(box.body, box.size, track))
                return std::nullopt;
        } else if (box.type == "udta") {
            if (!readUserData(box.body, box.size, tags))
                return std::nullopt;
        } else if (box.type != "iods") {
            return std::nullopt;
        }
    }
    // A media time scale other than the rate (the rate's, in every song seen) is left to the decoder.
    // The decoder reads the movie's time scale as a signed number and puts 1 for one below 1.
    if (tracks != 1 || !track.sound || !track.samples || track.timeScale == 0 || movieScale == 0 ||
        movieScale > quint32(INT32_MAX) || track.channels > kMaxChannels || track.mediaDuration <= 0 ||
        track.timeScale != quint32(track.sampleRate))
        return std::nullopt;
    // The shorter of what the media header and the sample table say; the edit may shorten it.
    qint64 unedited = track.mediaDuration;
    if (track.tableDuration > 0)
        unedited = std::min(unedited, track.tableDuration);
    qint64 duration = unedited;
    if (track.editDuration) {
        // Rounded to the nearest, as the decoder rescales.
        const auto edit =
            qint64((__int128(*track.editDuration) * track.timeScale + movieScale / 2) / movieScale);
        duration = std::min(duration, edit);
    }
    if (duration <= 0)
        return std::nullopt;
    const double seconds = double(duration) * (1 / double(track.timeScale));
    // The decoder's bit rate is the samples' bytes over the unedited length, rounded, whatever
    // the decoder configuration states.
    const __int128 scaled = __int128(track.dataSize) * 8 * track.timeScale;
    const auto bitRate = qint64(std::min<__int128>((scaled + unedited / 2) / unedited, kMaxTicks));
    return tagsOf(tags, track.sampleRate, track.channels, seconds, bitRate, fileSize);
}

} // namespace kvn::headertags
