#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <QString>
#include <vector>

// The eight tag values of a song, as text, in this order.
struct TTagsInfo
{
    QString Title, Artist, Album, Track, Year, Genre, Duration, BitRate;
};

// An opened audio stream: what the decoder found out about it, and its tags.
class TWaveFormat
{
public:
    virtual ~TWaveFormat() = default;

    qint64 FLength = -1; // decoded length in bytes; -1 when the stream does not say
    qint32 FSampleRate = 0;
    qint16 FChannels = 0;
    qint16 FBitsPerSample = 16;
    float FBitRate = 0; // kbit/s; 0 when the stream does not say
    bool FTagsWereRead = false;
    TTagsInfo FTags;

    // Seconds of sound; 0 when the length or the stream's shape is unknown.
    double LengthInSeconds() const;
    // The eight tags, read once (Duration and BitRate from the stream's figures).
    virtual TTagsInfo Tags() = 0;
    bool TagsWereRead() const { return FTagsWereRead; }
};

// The decoder over FFmpeg. A file is opened through the program's own reader (no protocol, no
// second file: a playlist or concat text never reaches another file), only by the audio demuxers
// of a fixed list, and the opening gives up as soon as the cancel flag is set.
class TFormat : public TWaveFormat
{
public:
    ~TFormat() override;

    // Opens the file; false (and a log line) when it cannot be opened as audio. cancel: none
    // means the engine's stop request.
    static bool FromFile(const QString& fileName, std::unique_ptr<TWaveFormat>& format,
                         const std::atomic<bool>* cancel = nullptr);
    // Why the last FromFile on this thread failed, in the decoder's words ("" after a success).
    static QString LastFailure();
    TTagsInfo Tags() override;

    // Decodes the audio stream from its start into 16-bit signed samples, interleaved, at
    // `rate` Hz with `channels` channels (1 or 2; more are mixed down), leaving out the first
    // `skipFrames` frames and stopping after `frames` frames. A broken stream ends early: what was
    // decoded until then is kept. False only when no decoder can be set up for the stream.
    bool DecodeS16(int rate, int channels, qint64 skipFrames, qint64 frames, std::vector<qint16>& out);
    // The same, handing the samples over as they are decoded, a block of whole frames at a time,
    // instead of gathering them.
    using TSampleBlock = std::function<void(const qint16* samples, qint64 frames)>;
    bool DecodeS16(int rate, int channels, qint64 skipFrames, qint64 frames, const TSampleBlock& take);

    struct TState;

private:
    TFormat();
    std::unique_ptr<TState> m_state;
};

// Keeps a stream's figures as the decoder does: rate and channels, the length from `seconds`, and
// the bit rate (bit/s) given, else the file's average over its length. False when the length is
// unknown or out of range (none is kept then).
bool SetStreamFigures(TWaveFormat& format, int sampleRate, int channels, double seconds, qint64 bitRate,
                      qint64 fileSize);
// The eight values as Tags() gives them: the container's tags, looked up by their lower-case names
// (null when absent), with the track number alone and the year of a date, and Duration and BitRate
// from the stream's figures.
TTagsInfo TagsOf(const std::function<const char*(const char* key)>& tag, const TWaveFormat& figures);

// Whether the header of a FLAC stream's first frame (its first four bytes) agrees with the rate and
// channels its STREAMINFO block states: the decoder goes by the frame.
bool FlacFrameAgrees(const quint8 header[4], int sampleRate, int channels);

// Whether the audio library can be used. It is linked, so this is true unless a test switched it
// off to see what the program does without it.
bool AudioLibraryUsable();
void SetAudioLibraryUsable(bool usable);

// Tag text as the file holds it: UTF-8 where it is valid UTF-8, else Windows-1252 (the code page
// that old taggers wrote).
QString DecodeTagText(const char* text);
