// MP3 songs read from their ID3v2 tag and their first frames, with the values the decoder gives:
// the tag texts as its ID3v2 reader stores and renames them, the length from the Xing or Info
// frame, the bit rate from that frame (variable rate) or from the first audio frame, the rate and
// channels from the first audio frame. Every shape where the decoder could read otherwise is left
// to it: no Xing or Info frame (it then estimates the length), a tag with flags or a version
// other than 2.3 and 2.4, a frame with flags, a v2.4 frame size the decoder guesses at, a cover,
// chapters, a genre given as a number, a ReplayGain text, an ID3v1 or APE tag it might read, junk
// before the audio, a frame of free format, a VBRI frame.
#include "music/kvnAudioHeaderTagsParts.h"
#include "music/kvnMPEGaudio.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace kvn::headertags {

namespace {

// An ID3v2 tag reaching further than this (a large cover) is left to the decoder.
constexpr qint64 kMaxId3Bytes = 1 << 20;
// Enough for the Xing frame and the header of the frame after it at any rate and bit rate
// (the longest Layer III frame holds 1,441 bytes).
constexpr qint64 kFramesWindow = 4096;
// The decoder's time base for MP3 streams: the least common multiple of all MPEG audio rates.
constexpr qint64 kMp3TimeBase = 14112000;
// Header bits that must agree between the first two audio frames (sync, version, layer, rate,
// channel mode, copyright, original, emphasis), as the decoder's resync asks.
constexpr quint32 kFrameMask = 0xFFFE0CCF;

// A Layer I-III frame header: its figures and length.
struct TFrame
{
    bool lsf = false; // MPEG-2 or 2.5
    bool mono = false;
    int layer = 0; // 1..3
    int sampleRate = 0;
    int kbps = 0;
    qint64 length = 0;
};

// None for what is not a frame header, or that of a free-format stream.
std::optional<TFrame> frameAt(const uchar* h)
{
    const quint32 v = be32(h);
    const int version = (v >> 19) & 3, layerBits = (v >> 17) & 3, index = (v >> 12) & 15,
              rate = (v >> 10) & 3;
    if ((v & 0xFFE00000) != 0xFFE00000 || version == 1 || layerBits == 0 || index == 0 || index == 15 ||
        rate == 3)
        return std::nullopt;
    TFrame f;
    f.layer = 4 - layerBits;
    f.lsf = version != 3;
    f.mono = ((v >> 6) & 3) == 3;
    f.sampleRate = int(MpegSampleRate(quint8(version), quint8(rate)));
    f.kbps = int(MpegBitRate(quint8(version), quint8(layerBits), quint8(index)));
    const int padding = (v >> 9) & 1;
    if (f.sampleRate <= 0 || f.kbps <= 0)
        return std::nullopt;
    if (f.layer == 1)
        f.length = (qint64(f.kbps) * 12000 / f.sampleRate + padding) * 4;
    else if (f.layer == 2 || !f.lsf)
        f.length = qint64(f.kbps) * 144000 / f.sampleRate + padding;
    else
        f.length = qint64(f.kbps) * 144000 / (qint64(f.sampleRate) << 1) + padding;
    return f;
}

// ---- the ID3v2 tag ----

// The decoder's renaming of frame names, in the order it applies its three tables, limited to the
// names that matter here (the others are renamed to names no one asks for).
struct TRename
{
    const char* native;
    const char* generic;
};
constexpr TRename kId3v23Names[] = {{"TALB", "album"},     {"TCOM", "composer"},   {"TCON", "genre"},
                                    {"TCOP", "copyright"}, {"TENC", "encoded_by"}, {"TIT2", "title"},
                                    {"TLAN", "language"},  {"TPE1", "artist"},     {"TPE2", "album_artist"},
                                    {"TPE3", "performer"}, {"TPOS", "disc"},       {"TPUB", "publisher"},
                                    {"TRCK", "track"},     {"TSSE", "encoder"},    {"USLT", "lyrics"}};
constexpr TRename kId3v22Names[] = {{"TAL", "album"},        {"TCO", "genre"},      {"TCP", "compilation"},
                                    {"TT2", "title"},        {"TEN", "encoded_by"}, {"TP1", "artist"},
                                    {"TP2", "album_artist"}, {"TP3", "performer"},  {"TRK", "track"}};
constexpr TRename kId3v24Names[] = {
    {"TCMP", "compilation"}, {"TDRC", "date"},        {"TDRL", "date"},       {"TDEN", "creation_time"},
    {"TSOA", "album-sort"},  {"TSOP", "artist-sort"}, {"TSOT", "title-sort"}, {"TIT1", "grouping"}};

template <size_t N> void rename(TDecoderDictionary& dictionary, const TRename (&table)[N])
{
    TDecoderDictionary renamed;
    for (const auto& [key, value] : dictionary.entries()) {
        QByteArray name = key;
        for (const TRename& r : table)
            if (key.compare(QByteArray(r.native), Qt::CaseInsensitive) == 0) {
                name = r.generic;
                break;
            }
        renamed.set(name, value);
    }
    dictionary = std::move(renamed);
}

bool fourDigits(const QByteArray* text)
{
    return text && text->size() == 4 &&
           std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decoder's joining of TYER and TDAT into "date" (only the year is asked for).
void mergeDate(TDecoderDictionary& dictionary)
{
    const QByteArray* year = dictionary.get("TYER");
    if (!fourDigits(year)) {
        year = dictionary.get("TYE");
        if (!fourDigits(year))
            return;
    }
    QByteArray date = *year;
    dictionary.erase("TYER");
    dictionary.erase("TYE");
    for (const char* name : {"TDAT", "TDA"})
        if (const QByteArray* day = dictionary.get(name); fourDigits(day)) {
            date += '-' + day->mid(2, 2) + '-' + day->left(2);
            break;
        }
    dictionary.set("date", date);
}

// Text in one of the four ID3v2 encodings, as the decoder turns it into UTF-8: up to the first
// zero character. None where the decoder would refuse or cut it otherwise.
std::optional<QByteArray> id3Text(int encoding, const uchar* p, qint64 size, qint64& used)
{
    used = 0;
    switch (encoding) {
    case 0:   // ISO-8859-1
    case 3: { // UTF-8, kept as it stands
        const void* zero = std::memchr(p, 0, size_t(size));
        const qint64 length = zero ? static_cast<const uchar*>(zero) - p : size;
        used = zero ? length + 1 : length;
        const auto* text = reinterpret_cast<const char*>(p);
        if (encoding == 3)
            return QByteArray(text, length);
        return QString::fromLatin1(text, length).toUtf8();
    }
    case 1: // UTF-16 after a byte order mark
    case 2: {
        bool little = false;
        if (encoding == 1) {
            if (size < 2)
                return std::nullopt;
            if (p[0] == 0xFF && p[1] == 0xFE)
                little = true;
            else if (!(p[0] == 0xFE && p[1] == 0xFF))
                return std::nullopt;
            used = 2;
        }
        QString text;
        for (; size - used >= 2; used += 2) {
            const char16_t unit =
                little ? char16_t(p[used] | p[used + 1] << 8) : char16_t(p[used] << 8 | p[used + 1]);
            if (unit == 0) {
                used += 2;
                return text.toUtf8();
            }
            text += QChar(unit);
        }
        // An odd byte or a lone surrogate: the decoder stops otherwise than here.
        if (size - used != 0)
            return std::nullopt;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            else if (text[i].isSurrogate())
                return std::nullopt;
        }
        return text.toUtf8();
    }
    default:
        return std::nullopt;
    }
}

// Whether sscanf's "%d" or "(%d)" would read a number at the start of a genre: the decoder then
// puts a name of its own genre list in its place.
bool numberedGenre(const QByteArray& text)
{
    qsizetype i = 0;
    if (text.startsWith('('))
        i = 1;
    while (i < text.size() && std::isspace(uchar(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The frames of a tag of version 3 or 4 (without flags), as the decoder keeps them; false where it
// could read them otherwise.
bool readId3v2(const uchar* p, qint64 size, int version, TDecoderDictionary& into)
{
    constexpr qint64 kFrameHeader = 10;
    qint64 at = 0;
    while (size - at >= kFrameHeader) {
        if (p[at] == 0)
            return true; // padding
        const QByteArray id(reinterpret_cast<const char*>(p + at), 4);
        const quint32 raw = be32(p + at + 4);
        const int flags = p[at + 8] << 8 | p[at + 9];
        // A v2.4 size beyond seven bits: the decoder looks at what follows to choose how to read it.
        if ((version == 4 && raw > 0x7F) || flags != 0)
            return false;
        const qint64 length = qint64(raw);
        if (length > size - at - kFrameHeader)
            return false;
        const uchar* body = p + at + kFrameHeader;
        at += kFrameHeader + length;
        if (length == 0)
            continue;
        // Pictures become a stream and chapters chapters of their own.
        if (id == "APIC" || id == "CHAP")
            return false;
        if (id[0] != 'T')
            continue;
        const int encoding = body[0];
        qint64 used = 0;
        auto text = id3Text(encoding, body + 1, length - 1, used);
        if (!text)
            return false;
        QByteArray key = id;
        if (id == "TXXX") {
            key = *text;
            qint64 valueUsed = 0;
            text = id3Text(encoding, body + 1 + used, length - 1 - used, valueUsed);
            if (!text)
                return false;
        } else if (text->isEmpty()) {
            continue;
        } else if (id == "TCON" && numberedGenre(*text)) {
            return false;
        }
        into.set(key, *text, false);
    }
    return true;
}

} // namespace

std::optional<TTagsInfo> mp3Tags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize)
{
    const auto b = [&] { return reinterpret_cast<const uchar*>(head.constData()); };
    TDecoderDictionary tags;
    qint64 audio = 0;
    if (head.startsWith("ID3")) {
        if (head.size() < 10)
            return std::nullopt;
        const int version = b()[3];
        if ((version != 3 && version != 4) || b()[4] == 0xFF || b()[5] != 0 ||
            ((b()[6] | b()[7] | b()[8] | b()[9]) & 0x80))
            return std::nullopt;
        const qint64 length = qint64(b()[6]) << 21 | qint64(b()[7]) << 14 | qint64(b()[8]) << 7 | b()[9];
        audio = 10 + length;
        if (audio > kMaxId3Bytes || audio >= fileSize)
            return std::nullopt;
        if (audio > head.size()) {
            auto more = readAt(file, 0, audio);
            if (!more || more->size() < audio)
                return std::nullopt;
            head = std::move(*more);
        }
        if (!readId3v2(b() + 10, length, version, tags))
            return std::nullopt;
        rename(tags, kId3v23Names);
        rename(tags, kId3v22Names);
        rename(tags, kId3v24Names);
        mergeDate(tags);
    }
    for (const auto& entry : tags.entries())
        if (entry.first.toUpper().startsWith("REPLAYGAIN_"))
            return std::nullopt;
    // An ID3v1 tag (read where the ID3v2 tag gave nothing) or an APE tag at the end.
    if (fileSize >= 128 + 32) {
        const auto tail = readAt(file, fileSize - 128 - 32, 128 + 32);
        if (!tail || tail->size() != 128 + 32)
            return std::nullopt;
        if ((tags.empty() && tail->mid(32, 3) == "TAG") || tail->contains("APETAGEX"))
            return std::nullopt;
    } else if (tags.empty()) {
        return std::nullopt;
    }

    // The first read holds the first frames of most songs.
    const auto frames = audio + kFramesWindow <= head.size() ? std::optional(head.mid(audio, kFramesWindow))
                                                             : readAt(file, audio, kFramesWindow);
    if (!frames || frames->size() < 4)
        return std::nullopt;
    const auto* f = reinterpret_cast<const uchar*>(frames->constData());
    const qint64 window = frames->size();
    const auto xing = frameAt(f);
    if (!xing || xing->layer != 3)
        return std::nullopt;
    // The Xing or Info frame: after the side information, whose size depends on version and channels.
    const qint64 xingAt = 4 + (xing->lsf ? (xing->mono ? 9 : 17) : (xing->mono ? 17 : 32));
    if (window < 36 + 4 || window < xingAt + 16)
        return std::nullopt;
    if (QByteArrayView(frames->constData() + 36, 4) == "VBRI")
        return std::nullopt;
    const QByteArrayView tag(frames->constData() + xingAt, 4);
    const bool cbr = tag == "Info";
    if (!cbr && tag != "Xing")
        return std::nullopt;
    const quint32 xingFlags = be32(f + xingAt + 4);
    qint64 at = xingAt + 8;
    quint32 frameCount = 0, byteCount = 0;
    if (xingFlags & 1) {
        frameCount = be32(f + at);
        at += 4;
    }
    if (xingFlags & 2)
        byteCount = be32(f + at);
    if (frameCount == 0)
        return std::nullopt;
    // A stated size far below the file's: the decoder takes the file for two joined ones.
    const qint64 after = fileSize - (audio + 4);
    if (byteCount > 0 && after > 0 && after > qint64(byteCount) &&
        after - qint64(byteCount) > qint64(byteCount) >> 4)
        return std::nullopt;
    // The first audio frame must follow at once, and the next agree with it.
    const qint64 first = xing->length;
    if (first + 4 > window)
        return std::nullopt;
    const auto audioFrame = frameAt(f + first);
    // As the decoder's choice of the demuxer asks of the first two frames.
    if (f[1] != f[first + 1] || (f[2] & 0x0C) != (f[first + 2] & 0x0C))
        return std::nullopt;
    if (!audioFrame || first + audioFrame->length + 4 > window ||
        audio + first + audioFrame->length + 4 > fileSize)
        return std::nullopt;
    const auto second = frameAt(f + first + audioFrame->length);
    if (!second || (be32(f + first) & kFrameMask) != (be32(f + first + audioFrame->length) & kFrameMask))
        return std::nullopt;

    const qint64 spf = xing->lsf ? 576 : 1152;
    const qint64 ticks = qint64(frameCount) * spf * (kMp3TimeBase / xing->sampleRate);
    const double seconds = double(ticks) * (1 / double(kMp3TimeBase));
    qint64 bitRate = qint64(audioFrame->kbps) * 1000;
    if (!cbr && byteCount > 0) {
        const qint64 divisor = qint64(frameCount) * spf;
        bitRate = (qint64(byteCount) * 8 * xing->sampleRate + divisor / 2) / divisor;
    }
    return tagsOf(tags, audioFrame->sampleRate, audioFrame->mono ? 1 : 2, seconds, bitRate, fileSize);
}

} // namespace kvn::headertags
