#pragma once

// The decoder's state behind TFormat, shared by its opening and its decoding.
#include "core/kvnScanLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "music/kvnAudioFormat.h"
#include "platform/PosixFs.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

// What the opening of one file may read in all. Headers and tags (a cover picture included) lie
// well within it; without it a large file of zeros under a song's name kept the MP3 demuxer
// looking for a first frame through every byte (30 s for 4 GB).
inline constexpr qint64 kMaxHeaderBytes = 32 << 20;

struct TFormat::TState
{
    kvn::fs::FileHandle file;
    qint64 size = 0;
    qint64 position = 0;
    qint64 bytesRead = 0;
    // What may be read in all; decoding raises it (kvnAudioDecode.cpp).
    qint64 readLimit = kMaxHeaderBytes;
    const std::atomic<bool>* cancel = nullptr;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    int stream = -1;

    ~TState()
    {
        if (format)
            avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    static int Read(void* opaque, uint8_t* buffer, int size)
    {
        auto* s = static_cast<TState*>(opaque);
        // Every read asks, so that a stop ends even a long probe of a large file at once.
        if (Interrupted(s))
            return AVERROR_EXIT;
        const qint64 left = s->readLimit - s->bytesRead;
        if (left <= 0)
            return AVERROR_EOF;
        auto n =
            s->file.readFullyAt(reinterpret_cast<char*>(buffer), std::min<qint64>(size, left), s->position);
        if (!n)
            return AVERROR(EIO);
        if (*n == 0)
            return AVERROR_EOF;
        s->position += *n;
        s->bytesRead += *n;
        return int(*n);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* s = static_cast<TState*>(opaque);
        qint64 base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return s->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = s->position;
            break;
        case SEEK_END:
            base = s->size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        // Offsets come from the file: a sum past the 64-bit range is an error, not a wrap.
        qint64 target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0)
            return AVERROR(EINVAL);
        s->position = target;
        return target;
    }

    static int Interrupted(void* opaque)
    {
        auto* s = static_cast<TState*>(opaque);
        return s->cancel ? s->cancel->load(std::memory_order_relaxed) : IsScanCancelled();
    }
};
