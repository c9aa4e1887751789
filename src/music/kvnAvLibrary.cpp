// FFmpeg is loaded when the first audio file is opened, not when the program starts.
//
// libavformat and libavcodec bring in some hundred further shared libraries (every codec, network
// protocol and container library Debian builds them with). Loading and relocating them costs
// about 0.3 s of CPU at every start of the program and of every test process, although most
// scans never open an audio file. So the program is not linked against FFmpeg: the few FFmpeg
// routines it calls are defined here, with FFmpeg's own declarations, and each one forwards to
// the routine of the same name in the library, opened with dlopen() on first use.
//
// When the libraries cannot be opened (not installed, another major version), every routine
// fails the way FFmpeg itself reports failure: a negative error code, a null pointer, or nothing
// done; AvLibraryLoaded() tells so up front and AvLibraryError() says why.

#include "music/kvnAvLibrary.h"

#include <dlfcn.h>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace {

#define KVN_AV_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

struct TAvLibraries {
    void* util = nullptr;
    void* resample = nullptr;
    void* codec = nullptr;
    void* format = nullptr;
    std::string error;
};

void* openLibrary(const char* soname, std::string& error)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error.empty()) {
        const char* why = dlerror();
        error = why ? why : soname;
    }
    return handle;
}

const TAvLibraries& libraries()
{
    static const TAvLibraries loaded = [] {
        TAvLibraries l;
        // In the order of their dependencies, so each finds the ones it needs already open.
        l.util = openLibrary(KVN_AV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), l.error);
        l.resample = openLibrary(KVN_AV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR), l.error);
        l.codec = openLibrary(KVN_AV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), l.error);
        l.format = openLibrary(KVN_AV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), l.error);
        return l;
    }();
    return loaded;
}

enum class TAvLib { Util, Resample, Codec, Format };

void* symbolOf(TAvLib lib, const char* name)
{
    const TAvLibraries& l = libraries();
    void* handle = lib == TAvLib::Util       ? l.util
                   : lib == TAvLib::Resample ? l.resample
                   : lib == TAvLib::Codec    ? l.codec
                                             : l.format;
    return handle ? dlsym(handle, name) : nullptr;
}

// What a routine returns when its library is missing: FFmpeg's own failure values.
template <typename R>
R unavailable()
{
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, int>)
        return AVERROR(ENOSYS);
    else if constexpr (!std::is_void_v<R>)
        return R{};
}

} // namespace

// Defines the routine NAME of library LIB, returning RET, with the parameter list PARAMS and the
// argument list ARGS; its address is looked up once.
#define KVN_AV_FORWARD(LIB, RET, NAME, PARAMS, ARGS)                                               \
    extern "C" RET NAME PARAMS                                                                     \
    {                                                                                              \
        using TFn = RET(*) PARAMS;                                                                 \
        static const TFn fn = reinterpret_cast<TFn>(symbolOf(TAvLib::LIB, #NAME));                 \
        if (!fn)                                                                                   \
            return unavailable<RET>();                                                             \
        return fn ARGS;                                                                            \
    }

// libavutil
KVN_AV_FORWARD(Util, void*, av_malloc, (size_t size), (size))
KVN_AV_FORWARD(Util, void, av_free, (void* ptr), (ptr))
KVN_AV_FORWARD(Util, void, av_freep, (void* ptr), (ptr))
KVN_AV_FORWARD(Util, char*, av_strdup, (const char* s), (s))
KVN_AV_FORWARD(Util, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
               (errnum, errbuf, errbuf_size))
KVN_AV_FORWARD(Util, void, av_log_set_level, (int level), (level))
KVN_AV_FORWARD(Util, AVDictionaryEntry*, av_dict_get,
               (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags),
               (m, key, prev, flags))
KVN_AV_FORWARD(Util, AVFrame*, av_frame_alloc, (void), ())
KVN_AV_FORWARD(Util, void, av_frame_free, (AVFrame * *frame), (frame))
KVN_AV_FORWARD(Util, void, av_frame_unref, (AVFrame * frame), (frame))
KVN_AV_FORWARD(Util, void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
               (ch_layout, nb_channels))
KVN_AV_FORWARD(Util, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src),
               (dst, src))
KVN_AV_FORWARD(Util, void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout))

// libswresample
KVN_AV_FORWARD(Resample, int, swr_alloc_set_opts2,
               (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
                int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                int in_sample_rate, int log_offset, void* log_ctx),
               (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,
                log_offset, log_ctx))
KVN_AV_FORWARD(Resample, int, swr_init, (struct SwrContext * s), (s))
KVN_AV_FORWARD(Resample, void, swr_free, (struct SwrContext * *s), (s))
KVN_AV_FORWARD(Resample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
KVN_AV_FORWARD(Resample, int, swr_convert,
               (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
               (s, out, out_count, in, in_count))

// libavcodec
KVN_AV_FORWARD(Codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
KVN_AV_FORWARD(Codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KVN_AV_FORWARD(Codec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
KVN_AV_FORWARD(Codec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
               (codec, par))
KVN_AV_FORWARD(Codec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
               (avctx, codec, options))
KVN_AV_FORWARD(Codec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))
KVN_AV_FORWARD(Codec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
KVN_AV_FORWARD(Codec, AVPacket*, av_packet_alloc, (void), ())
KVN_AV_FORWARD(Codec, void, av_packet_free, (AVPacket * *pkt), (pkt))
KVN_AV_FORWARD(Codec, void, av_packet_unref, (AVPacket * pkt), (pkt))

// libavformat
KVN_AV_FORWARD(Format, unsigned, avformat_version, (void), ())
KVN_AV_FORWARD(Format, AVFormatContext*, avformat_alloc_context, (void), ())
KVN_AV_FORWARD(Format, int, avformat_open_input,
               (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
               (ps, url, fmt, options))
KVN_AV_FORWARD(Format, const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name))
KVN_AV_FORWARD(Format, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
               (ic, options))
KVN_AV_FORWARD(Format, void, avformat_close_input, (AVFormatContext * *s), (s))
KVN_AV_FORWARD(Format, int, av_find_best_stream,
               (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                const AVCodec** decoder_ret, int flags),
               (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
KVN_AV_FORWARD(Format, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
KVN_AV_FORWARD(Format, AVIOContext*, avio_alloc_context,
               (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                int64_t (*seek)(void* opaque, int64_t offset, int whence)),
               (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
KVN_AV_FORWARD(Format, void, avio_context_free, (AVIOContext * *s), (s))

bool AvLibraryLoaded()
{
    const TAvLibraries& l = libraries();
    return l.util && l.resample && l.codec && l.format;
}

void PreloadAvLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { std::thread([] { libraries(); }).detach(); });
}

QString AvLibraryError()
{
    return QString::fromStdString(libraries().error);
}
