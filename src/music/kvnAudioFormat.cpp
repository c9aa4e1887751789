#include "music/kvnAudioFormat.h"

#include "core/kvnScanLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "music/kvnAudioFormatState.h"
#include "music/kvnAvLibrary.h"
#include "music/kvnMPEGaudio.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <QStringDecoder>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

std::atomic<bool> gUsable{true};
// What made the last FromFile of this thread fail.
thread_local QString tLastFailure;

// The demuxers of audio files. Anything else (playlists, concat scripts, images, subtitle and
// network formats) is refused even when its probe recognises the file.
constexpr char kAudioDemuxers[] = "mp3,flac,ogg,mov,mp4,m4a,3gp,3g2,mj2,asf,rm,wav,aac,ape,aiff,au,wv,"
                                  "mpc,mpc8,tta,dsf,caf,matroska,webm";
// Read buffer of the own reader: big enough for a tag block in one or two calls.
constexpr int kIoBufferSize = 32 * 1024;
// A stream longer than this is taken for a broken length field: about 115 days.
constexpr double kMaxSeconds = 1e7;

// Windows-1252 at 0x80..0x9F; the rest of the code page is Latin-1. 0 marks the unused codes,
// which are kept as their Latin-1 control characters.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::number(code) + QStringLiteral(" (") + QString::fromUtf8(text) + QLatin1Char(')');
}

void logOpenFailure(const QString& what, int code, const QString& path)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    tLastFailure = what + QStringLiteral(": ") + QString::fromUtf8(text);
    Logger().WriteLog(QStringLiteral("FFmpeg: ") + what + QStringLiteral(" #") + errorText(code) +
                      QStringLiteral(" for file ") + kvn::platform::displayFileName(path));
}

void quietLibrary()
{
    // FFmpeg writes its complaints about broken files to stderr; the program logs its own.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A nested open (an HLS segment, a concat entry, a reference in a QuickTime file) is refused.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// The number at the start of a track text ("3/12", "03"), else the text as it stands.
QString trackText(const QString& raw)
{
    const QString number = raw.section(QLatin1Char('/'), 0, 0).trimmed();
    bool ok = false;
    const uint value = number.toUInt(&ok);
    return ok ? QString::number(value) : raw;
}

QString roundedText(double value)
{
    // Halves go to the even neighbour (the default rounding of nearbyint).
    return QString::number(qint64(std::nearbyint(value)));
}

// Seconds of the stream as its header states them; 0 when unknown.
double durationOf(const AVFormatContext* format, const AVStream* stream)
{
    if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    if (format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    return 0;
}

// The headers name an audio stream with its rate, channels and length.
bool headersSuffice(const AVFormatContext* format)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 &&
            par->ch_layout.nb_channels > 0 && durationOf(format, st) > 0)
            return true;
    }
    return false;
}

// Rate, channels and bit rate of a stream as its own header states them, for the streams whose
// demuxer leaves them to be found by decoding (FLAC, MPEG audio).
struct THeaderFigures
{
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0; // bit/s; 0 when the header does not say
};

// FLAC keeps its STREAMINFO block as the stream's extra data: 20 bits of rate and 3 of channels
// minus one, 10 bytes in.
std::optional<THeaderFigures> flacFigures(const AVCodecParameters* par)
{
    if (par->extradata_size < 34 || !par->extradata)
        return std::nullopt;
    const uint8_t* b = par->extradata;
    THeaderFigures f;
    f.sampleRate = int((uint32_t(b[10]) << 12) | (uint32_t(b[11]) << 4) | (b[12] >> 4));
    f.channels = ((b[12] >> 1) & 7) + 1;
    return f;
}

// The first FLAC frame's header names its rate (unless it refers to STREAMINFO's or states one
// further on) and its channels; the decoder goes by the frame, so a STREAMINFO block that says
// otherwise (a damaged one) is not taken.
bool flacFrameAgrees(const uint8_t h[4], const THeaderFigures& f)
{
    return FlacFrameAgrees(h, f.sampleRate, f.channels);
}

} // namespace

bool FlacFrameAgrees(const quint8 h[4], int sampleRate, int channels)
{
    static constexpr int kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                       22050, 24000, 32000,  44100,  48000, 96000};
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8)
        return false;
    const int rateCode = h[2] & 0x0F, channelCode = h[3] >> 4;
    if (rateCode >= 12 || (rateCode > 0 && kRates[rateCode] != sampleRate))
        return false;
    const int frameChannels = channelCode < 8 ? channelCode + 1 : channelCode <= 10 ? 2 : 0;
    return frameChannels == channels;
}

namespace {

// The four bytes of an MPEG audio frame header: its rate, channels and bit rate. None for a header
// that is not one, or that of a free-format stream (no bit rate stated).
std::optional<THeaderFigures> mpegFrameFigures(const uint8_t h[4])
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, index = h[2] >> 4, rate = (h[2] >> 2) & 3;
    if (version == 1 || layer == 0 || index == 0 || index == 15 || rate == 3)
        return std::nullopt;
    THeaderFigures f;
    f.sampleRate = int(MpegSampleRate(quint8(version), quint8(rate)));
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    f.bitRate = int64_t(MpegBitRate(quint8(version), quint8(layer), quint8(index))) * 1000;
    return f;
}

// The length of the MPEG audio frame whose header is `h`; 0 when it is not one.
qint64 mpegFrameLength(const uint8_t h[4])
{
    const auto f = mpegFrameFigures(h);
    if (!f)
        return 0;
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const bool padded = (h[2] >> 1) & 1;
    if (layer == 3) // layer I: slots of four bytes
        return (12 * f->bitRate / f->sampleRate + padded) * 4;
    const int samples = layer == 1 && version != 3 ? 576 : 1152;
    return samples / 8 * f->bitRate / f->sampleRate + padded;
}

// An MPEG audio frame at `at` followed by another of the same version, layer and rate.
bool mpegFramesAt(kvn::fs::FileHandle& file, qint64 at)
{
    uint8_t first[4], second[4];
    const auto got = file.readFullyAt(reinterpret_cast<char*>(first), 4, at);
    const qint64 length = got && *got == 4 ? mpegFrameLength(first) : 0;
    if (length < 4)
        return false;
    const auto next = file.readFullyAt(reinterpret_cast<char*>(second), 4, at + length);
    return next && *next == 4 && mpegFrameLength(second) > 0 && first[1] == second[1] &&
           (first[2] & 0x0C) == (second[2] & 0x0C);
}

// The demuxer that a song's first bytes name beyond doubt; null when they do not, and the library's
// probe decides. The probe asks every format the library knows over ever larger reads of the file
// (most of the opening of a tagged MP3), and it names these same demuxers for these signatures.
const char* evidentDemuxer(kvn::fs::FileHandle& file)
{
    char head[16] = {};
    const auto got = file.readFullyAt(head, sizeof head, 0);
    if (!got || *got != qint64(sizeof head))
        return nullptr;
    const QByteArrayView h(head, sizeof head);
    if (h.startsWith("OggS"))
        return "ogg";
    if (h.startsWith("fLaC"))
        return "flac";
    if (h.sliced(4, 4) == "ftyp") {
        static const char* const kBrands[] = {"M4A ", "M4B ", "mp41", "mp42", "isom", "iso2", "qt  "};
        for (const char* brand : kBrands)
            if (h.sliced(8, 4) == brand)
                return "mov";
        return nullptr;
    }
    qint64 audio = 0;
    if (h.startsWith("ID3")) {
        const auto b = [&](int i) { return quint8(head[i]); };
        if ((b(6) | b(7) | b(8) | b(9)) & 0x80)
            return nullptr;
        audio = 10 + ((qint64(b(6)) << 21) | (b(7) << 14) | (b(8) << 7) | b(9)) + ((b(5) & 0x10) ? 10 : 0);
    }
    return mpegFramesAt(file, audio) ? "mp3" : nullptr;
}

// The figures of a FLAC or MPEG audio stream from its header alone, without decoding a frame.
// The MPEG demuxer leaves the stream at its first frame once it has opened the file.
std::optional<THeaderFigures> headerFigures(TFormat::TState& s, const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || durationOf(s.format, stream) <= 0)
        return std::nullopt;
    const bool flac = par->codec_id == AV_CODEC_ID_FLAC;
    if (!flac && par->codec_id != AV_CODEC_ID_MP3 && par->codec_id != AV_CODEC_ID_MP2 &&
        par->codec_id != AV_CODEC_ID_MP1)
        return std::nullopt;
    // The demuxer stops at the first audio frame once it has read the headers.
    const AVIOContext* pb = s.format->pb;
    const qint64 at = qint64(pb->pos) - (pb->buf_end - pb->buf_ptr);
    uint8_t header[4];
    if (pb->buf_end - pb->buf_ptr >= 4)
        std::memcpy(header, pb->buf_ptr, 4);
    else if (auto got = s.file.readFullyAt(reinterpret_cast<char*>(header), 4, at);
             at < 0 || !got || *got != 4)
        return std::nullopt;
    if (flac) {
        auto f = flacFigures(par);
        return f && flacFrameAgrees(header, *f) ? f : std::nullopt;
    }
    auto f = mpegFrameFigures(header);
    // A variable rate stream states its average in its Xing or VBRI frame, which the demuxer took.
    if (f && par->bit_rate > 0)
        f->bitRate = par->bit_rate;
    return f;
}

} // namespace

double TWaveFormat::LengthInSeconds() const
{
    const double bytesPerSecond = double(FBitsPerSample) / 8 * FSampleRate * FChannels;
    return FLength > 0 && bytesPerSecond > 0 ? double(FLength) / bytesPerSecond : 0;
}

TFormat::TFormat() : m_state(std::make_unique<TState>()) {}

TFormat::~TFormat() = default;

bool TFormat::FromFile(const QString& fileName, std::unique_ptr<TWaveFormat>& format,
                       const std::atomic<bool>* cancel)
{
    format.reset();
    tLastFailure.clear();
    if (!AudioLibraryUsable()) {
        tLastFailure = QStringLiteral("the audio library cannot be used");
        return false;
    }
    if (!AvLibraryLoaded()) {
        tLastFailure = QStringLiteral("the audio library cannot be loaded: ") + AvLibraryError();
        Logger().WriteLog(QStringLiteral("FFmpeg: ") + tLastFailure);
        return false;
    }
    if (avformat_version() >> 16 != LIBAVFORMAT_VERSION_MAJOR) {
        tLastFailure = QStringLiteral("Wrong library version");
        Logger().WriteLog(QStringLiteral("FFmpeg: Wrong library version"));
        return false;
    }
    quietLibrary();
    std::unique_ptr<TFormat> f(new TFormat());
    TState& s = *f->m_state;
    s.cancel = cancel;
    // A FIFO or device put in the file's place must not block the scan or be read as a song.
    auto file =
        kvn::fs::FileHandle::openRegularAt(AT_FDCWD, kvn::platform::encodeFileName(fileName), fileName);
    if (!file) {
        logOpenFailure(QStringLiteral("stream create error"), AVERROR(EIO), fileName);
        return false;
    }
    auto st = file->stat();
    if (!st || !st->isRegular()) {
        logOpenFailure(QStringLiteral("stream create error"), AVERROR(st ? EINVAL : EIO), fileName);
        return false;
    }
    s.file = std::move(*file);
    s.size = st->size;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    s.io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, &s, &TState::Read, nullptr, &TState::Seek)
                  : nullptr;
    s.format = avformat_alloc_context();
    if (!s.io || !s.format) {
        if (!s.io)
            av_free(buffer);
        logOpenFailure(QStringLiteral("stream create error"), AVERROR(ENOMEM), fileName);
        return false;
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->interrupt_callback = {&TState::Interrupted, &s};
    s.format->io_open = &refuseNestedOpen;
    s.format->format_whitelist = av_strdup(kAudioDemuxers);
    s.format->protocol_whitelist = av_strdup("none");
    // The name goes along only for the probe's look at the extension; nothing is opened by it.
    const QByteArray url = kvn::platform::encodeFileName(fileName);
    const char* demuxer = evidentDemuxer(s.file);
    const AVInputFormat* known = demuxer ? av_find_input_format(demuxer) : nullptr;
    if (int rc = avformat_open_input(&s.format, url.constData(), known, nullptr); rc < 0) {
        // avformat_open_input frees the context on failure.
        s.format = nullptr;
        logOpenFailure(QStringLiteral("stream create error"), rc, fileName);
        return false;
    }
    // The headers of most songs state rate, channels and length; FLAC and MPEG audio state rate
    // and channels in a header of their own stream, read here. Only when neither does are the first
    // frames decoded to find out (which costs more than everything else here together).
    std::optional<THeaderFigures> figures;
    if (!headersSuffice(s.format)) {
        if (s.format->nb_streams == 1)
            figures = headerFigures(s, s.format->streams[0]);
        if (figures && figures->sampleRate > 0 && figures->channels > 0) {
            // Set as the decoding of the first frames would set them, for the choice of the
            // stream below and for a decoder opened on this stream later.
            AVCodecParameters* par = s.format->streams[0]->codecpar;
            par->sample_rate = figures->sampleRate;
            av_channel_layout_default(&par->ch_layout, figures->channels);
        } else {
            figures.reset();
            if (int rc = avformat_find_stream_info(s.format, nullptr); rc < 0) {
                logOpenFailure(QStringLiteral("failed to get stream info with error"), rc, fileName);
                return false;
            }
        }
    }
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s.stream < 0) {
        logOpenFailure(QStringLiteral("failed to get stream info with error"), s.stream, fileName);
        return false;
    }
    const AVStream* stream = s.format->streams[s.stream];
    const AVCodecParameters* par = stream->codecpar;
    const int channels = figures ? figures->channels : par->ch_layout.nb_channels;
    const int sampleRate = figures ? figures->sampleRate : par->sample_rate;
    if (sampleRate <= 0 || channels <= 0 || channels > 64) {
        logOpenFailure(QStringLiteral("failed to get stream attributes with error"), AVERROR_INVALIDDATA,
                       fileName);
        return false;
    }
    // FLAC states no bit rate on its stream; the container's average serves then.
    const int64_t stated = figures ? figures->bitRate : par->bit_rate;
    if (!SetStreamFigures(*f, sampleRate, channels, durationOf(s.format, stream),
                          stated > 0 ? stated : s.format->bit_rate, s.size))
        Logger().WriteLog(QStringLiteral("FFmpeg: failed to get stream length for file ") +
                          kvn::platform::displayFileName(fileName));
    format = std::move(f);
    return true;
}

bool SetStreamFigures(TWaveFormat& format, int sampleRate, int channels, double seconds, qint64 bitRate,
                      qint64 fileSize)
{
    format.FSampleRate = sampleRate;
    format.FChannels = qint16(channels);
    format.FBitsPerSample = 16; // the decoder hands out 16-bit samples
    const bool lengthKnown = seconds > 0 && seconds <= kMaxSeconds;
    if (bitRate > 0)
        format.FBitRate = float(double(bitRate) / 1000);
    else if (lengthKnown)
        format.FBitRate = float(double(fileSize) * 8 / seconds / 1000); // the file's average
    if (lengthKnown)
        format.FLength =
            qint64(seconds * format.FSampleRate) * format.FChannels * (format.FBitsPerSample / 8);
    return lengthKnown;
}

QString TFormat::LastFailure()
{
    return tLastFailure;
}

TTagsInfo TFormat::Tags()
{
    if (FTagsWereRead)
        return FTags;
    const TState& s = *m_state;
    if (!s.format || s.stream < 0) {
        FTags = {};
        return FTags;
    }
    // Most containers keep the tags on the file; Ogg keeps its comments on the audio stream.
    FTags = TagsOf(
        [&](const char* key) {
            const AVDictionaryEntry* e = av_dict_get(s.format->metadata, key, nullptr, 0);
            if (!e)
                e = av_dict_get(s.format->streams[s.stream]->metadata, key, nullptr, 0);
            return e ? e->value : nullptr;
        },
        *this);
    FTagsWereRead = true;
    return FTags;
}

TTagsInfo TagsOf(const std::function<const char*(const char* key)>& tag, const TWaveFormat& figures)
{
    const auto text = [&](const char* key) { return DecodeTagText(tag(key)); };
    TTagsInfo tags;
    tags.Title = text("title");
    // RealMedia names the artist "author".
    tags.Artist = text("artist");
    if (tags.Artist.isEmpty())
        tags.Artist = text("author");
    tags.Album = text("album");
    const QString track = text("track");
    tags.Track = track.isEmpty() ? track : trackText(track);
    // Only the year of a full date ("2004-05-01").
    tags.Year = text("date").left(4);
    tags.Genre = text("genre");
    const double seconds = figures.LengthInSeconds();
    tags.Duration = seconds > 0 ? roundedText(seconds) : QString();
    tags.BitRate = figures.FBitRate > 0 ? roundedText(figures.FBitRate) : QString();
    return tags;
}

bool AudioLibraryUsable()
{
    return gUsable.load(std::memory_order_relaxed);
}

void SetAudioLibraryUsable(bool usable)
{
    gUsable.store(usable, std::memory_order_relaxed);
}

QString DecodeTagText(const char* text)
{
    if (!text)
        return {};
    const QByteArray bytes(text);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(bytes);
    if (!utf8.hasError())
        return decoded;
    decoded.clear();
    decoded.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const char16_t high = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : 0;
        decoded += QChar(high ? high : char16_t(b));
    }
    return decoded;
}
