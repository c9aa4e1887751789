// FLAC and Ogg Vorbis songs state everything the tag pass needs in their first and (Ogg) last
// pages: the comments, the rate and channels, the length. Reading them here spares a scan of such
// songs the loading of the audio library (a hundred and more shared libraries, 0.07 s on a quiet
// machine and several times that on a busy one) and the library's own opening of each file, which
// for Ogg reads the whole file. The values are those the decoder gives, figure for figure: the
// figures and the tag texts go through the same routines (SetStreamFigures, TagsOf); every shape
// the decoder could read otherwise is handed to it. MP3 and M4A songs are read likewise
// (kvnAudioHeaderTagsMpeg.cpp, kvnAudioHeaderTagsMp4.cpp).
#include "music/kvnAudioHeaderTags.h"

#include "music/kvnAudioHeaderTagsParts.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>

namespace kvn::headertags {

namespace {

// FLAC metadata reaching further than this (a large padding block) is left to the decoder.
constexpr qint64 kMaxFlacMetadata = 1 << 20;

// Up to the first zero byte, as the decoder keeps the text.
QByteArray cString(const char* p, qsizetype size)
{
    const void* zero = std::memchr(p, 0, size_t(size));
    return QByteArray(p, zero ? static_cast<const char*>(zero) - p : size);
}

} // namespace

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

namespace {

std::optional<TTagsInfo> tagsOfFigures(const std::function<const char*(const char* key)>& tag,
                                       int sampleRate, int channels, double seconds, qint64 bitRate,
                                       qint64 fileSize)
{
    struct TFigures final : TWaveFormat
    {
        TTagsInfo Tags() override { return FTags; }
    } figures;
    if (!SetStreamFigures(figures, sampleRate, channels, seconds, bitRate, fileSize))
        return std::nullopt;
    return TagsOf(tag, figures);
}

} // namespace

std::optional<TTagsInfo> tagsOf(const TComments& comments, int sampleRate, int channels, double seconds,
                                qint64 bitRate, qint64 fileSize)
{
    return tagsOfFigures([&](const char* key) { return comments.value(key); }, sampleRate, channels, seconds,
                         bitRate, fileSize);
}

std::optional<TTagsInfo> tagsOf(const TDecoderDictionary& dictionary, int sampleRate, int channels,
                                double seconds, qint64 bitRate, qint64 fileSize)
{
    return tagsOfFigures(
        [&](const char* key) {
            const QByteArray* value = dictionary.get(key);
            return value ? value->constData() : nullptr;
        },
        sampleRate, channels, seconds, bitRate, fileSize);
}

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

} // namespace kvn::headertags

namespace {

// What is read first: the metadata of most songs lies within it (more is read where it does not).
constexpr qint64 kHeadBytes = 16 * 1024;

} // namespace

namespace {

enum class THeaderKind
{
    None,
    FlacOrOgg,
    Mp3,
    Mp4
};

THeaderKind kindByName(const QString& fileName)
{
    static const struct
    {
        QLatin1String suffix;
        THeaderKind kind;
    } kSuffixes[] = {{QLatin1String(".flac"), THeaderKind::FlacOrOgg},
                     {QLatin1String(".ogg"), THeaderKind::FlacOrOgg},
                     {QLatin1String(".oga"), THeaderKind::FlacOrOgg},
                     {QLatin1String(".mp3"), THeaderKind::Mp3},
                     {QLatin1String(".m4a"), THeaderKind::Mp4}};
    for (const auto& s : kSuffixes)
        if (fileName.endsWith(s.suffix, Qt::CaseInsensitive))
            return s.kind;
    return THeaderKind::None;
}

// An MP4 file of a brand the decoder's MP4 reader is chosen for without a probe.
bool mp4Brand(const QByteArray& head)
{
    static const char* const kBrands[] = {"M4A ", "M4B ", "mp41", "mp42", "isom", "iso2"};
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return false;
    for (const char* brand : kBrands)
        if (head.mid(8, 4) == brand)
            return true;
    return false;
}

} // namespace

bool NamedAsHeaderTagged(const QString& fileName)
{
    return kindByName(fileName) != THeaderKind::None;
}

std::optional<TTagsInfo> TagsFromHeaders(const QString& fileName)
{
    // Other songs would only be opened twice.
    const THeaderKind kind = kindByName(fileName);
    if (kind == THeaderKind::None)
        return std::nullopt;
    // As the decoder opens it: a FIFO or device in the file's place is not read.
    auto file =
        kvn::fs::FileHandle::openRegularAt(AT_FDCWD, kvn::platform::encodeFileName(fileName), fileName);
    if (!file)
        return std::nullopt;
    const auto st = file->stat();
    if (!st || !st->isRegular())
        return std::nullopt;
    auto head = kvn::headertags::readAt(*file, 0, std::min<qint64>(st->size, kHeadBytes));
    if (!head || head->size() < 4)
        return std::nullopt;
    switch (kind) {
    case THeaderKind::FlacOrOgg:
        if (head->startsWith("fLaC"))
            return kvn::headertags::flacTags(*file, std::move(*head), st->size);
        if (head->startsWith("OggS"))
            return kvn::headertags::oggVorbisTags(*file, std::move(*head), st->size);
        break;
    case THeaderKind::Mp3:
        if (head->startsWith("ID3") || uchar(head->at(0)) == 0xFF)
            return kvn::headertags::mp3Tags(*file, std::move(*head), st->size);
        break;
    case THeaderKind::Mp4:
        if (mp4Brand(*head))
            return kvn::headertags::mp4Tags(*file, std::move(*head), st->size);
        break;
    case THeaderKind::None:
        break;
    }
    return std::nullopt;
}
