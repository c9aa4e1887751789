#include "music/kvnAudioFormat.h"
#include "music/kvnAudioFormatState.h"

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Compressed bytes that decoding may read beyond the headers: 20 s of 8-channel 32-bit PCM at
// 192 kHz need 123 MB, so this covers every real file while a hostile one cannot read on forever.
constexpr qint64 kMaxDecodeBytes = 256 << 20;
// Undecodable packets in a row after which the stream is taken as broken.
constexpr int kMaxBadPackets = 500;

struct TCodecFree
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TSwrFree
{
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct TFrameFree
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The samples at the start of the stream that the decoder never gives out, at the stream's own
// rate. FFmpeg's WMA v1/v2 decoder returns nothing for the first frame of a stream (it only primes
// the overlap of the next one), so every later sample comes one frame early: against the same song
// in another form the sound is shifted by 46 ms at 44.1 kHz, enough to change a fifth of the
// fingerprint's bits. The frame is 512, 1024 or 2048 samples long, by the rate, as the codec
// defines it.
qint64 framesLostAtStart(const AVCodecParameters& par)
{
    if (par.codec_id != AV_CODEC_ID_WMAV1 && par.codec_id != AV_CODEC_ID_WMAV2)
        return 0;
    const int rate = par.sample_rate;
    if (rate <= 0)
        return 0;
    const bool v1 = par.codec_id == AV_CODEC_ID_WMAV1;
    if (rate <= 16000)
        return 512;
    if (rate <= 22050 || (v1 && rate <= 32000))
        return 1024;
    return 2048;
}

// Passes converted frames on, dropping the first `skip` and keeping at most `want`.
class TSink
{
public:
    TSink(int channels, qint64 skip, qint64 want, const TFormat::TSampleBlock& take)
        : m_channels(channels), m_skip(skip), m_want(want), m_take(take)
    {}
    bool Full() const { return m_kept >= m_want; }
    void Take(const qint16* data, qint64 frames)
    {
        const qint64 skipped = std::min(frames, m_skip);
        m_skip -= skipped;
        const qint64 keep = std::min(frames - skipped, m_want - m_kept);
        if (keep <= 0)
            return;
        m_take(data + skipped * m_channels, keep);
        m_kept += keep;
    }

private:
    int m_channels;
    qint64 m_skip, m_want, m_kept = 0;
    const TFormat::TSampleBlock& m_take;
};

class TConverter
{
public:
    TConverter(int rate, int channels) : m_rate(rate), m_channels(channels) {}

    // Converts one decoded frame (or flushes the resampler when frame is none).
    bool Convert(const AVFrame* frame, TSink& sink)
    {
        if (frame && !m_swr && !Setup(frame))
            return false;
        if (!m_swr)
            return true;
        if (frame && (frame->format != m_format || frame->sample_rate != m_inRate ||
                      frame->ch_layout.nb_channels != m_inChannels))
            return false; // the stream changed its shape midway: keep what came before
        const int inFrames = frame ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(m_swr.get(), inFrames);
        if (room < 0)
            return false;
        m_buffer.resize(size_t(room + 1) * size_t(m_channels));
        auto* outPtr = reinterpret_cast<uint8_t*>(m_buffer.data());
        const int got =
            swr_convert(m_swr.get(), &outPtr, room + 1,
                        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inFrames);
        if (got < 0)
            return false;
        sink.Take(m_buffer.data(), got);
        return true;
    }

private:
    bool Setup(const AVFrame* frame)
    {
        AVChannelLayout in{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, frame->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
            return false;
        AVChannelLayout out{};
        av_channel_layout_default(&out, m_channels);
        SwrContext* swr = nullptr;
        const int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, m_rate, &in,
                                           AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (rc < 0 || !swr || swr_init(swr) < 0) {
            swr_free(&swr);
            return false;
        }
        m_swr.reset(swr);
        m_format = frame->format;
        m_inRate = frame->sample_rate;
        m_inChannels = frame->ch_layout.nb_channels;
        return true;
    }

    int m_rate, m_channels;
    std::unique_ptr<SwrContext, TSwrFree> m_swr;
    int m_format = -1, m_inRate = 0, m_inChannels = 0;
    std::vector<qint16> m_buffer;
};

} // namespace

bool TFormat::DecodeS16(int rate, int channels, qint64 skipFrames, qint64 frames, std::vector<qint16>& out)
{
    out.clear();
    if (rate > 0 && channels >= 1 && channels <= 2 && frames > 0)
        out.reserve(size_t(std::min<qint64>(frames, qint64(rate) * 30)) * size_t(channels));
    return DecodeS16(rate, channels, skipFrames, frames, [&](const qint16* samples, qint64 count) {
        out.insert(out.end(), samples, samples + count * channels);
    });
}

bool TFormat::DecodeS16(int rate, int channels, qint64 skipFrames, qint64 frames, const TSampleBlock& take)
{
    TState& s = *m_state;
    if (!s.format || s.stream < 0 || rate <= 0 || channels < 1 || channels > 2 || frames <= 0)
        return false;
    const AVCodecParameters* par = s.format->streams[s.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    std::unique_ptr<AVCodecContext, TCodecFree> ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0)
        return false;
    // The caller runs one file per thread already.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    if (!frame || !packet)
        return false;
    s.readLimit = s.bytesRead + kMaxDecodeBytes;
    // The samples the decoder leaves out are silence in their place, or come off the part to be
    // skipped: what follows lies where it lies in the song's other forms.
    const qint64 lost = (framesLostAtStart(*par) * rate + par->sample_rate / 2) / std::max(1, par->sample_rate);
    TSink sink(channels, std::max<qint64>(0, skipFrames - lost), frames, take);
    if (const qint64 silence = lost - skipFrames; silence > 0) {
        const std::vector<qint16> zeros(size_t(silence) * size_t(channels), 0);
        sink.Take(zeros.data(), silence);
    }
    TConverter converter(rate, channels);
    bool usable = true;
    const auto drain = [&] {
        while (usable && !sink.Full() && avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            usable = converter.Convert(frame.get(), sink);
            av_frame_unref(frame.get());
        }
    };
    int badPackets = 0;
    while (usable && !sink.Full() && !TState::Interrupted(&s)) {
        if (av_read_frame(s.format, packet.get()) < 0)
            break;
        if (packet->stream_index == s.stream) {
            const int rc = avcodec_send_packet(ctx.get(), packet.get());
            // A damaged frame is skipped, as players do; a stream of nothing but damage ends it.
            badPackets = rc < 0 && rc != AVERROR(EAGAIN) ? badPackets + 1 : 0;
            if (badPackets > kMaxBadPackets)
                usable = false;
            drain();
        }
        av_packet_unref(packet.get());
    }
    if (usable && !sink.Full()) {
        avcodec_send_packet(ctx.get(), nullptr);
        drain();
        if (usable && !sink.Full())
            converter.Convert(nullptr, sink);
    }
    return true;
}
