#pragma once

#include "music/kvnAudioSamples.h"
#include "music/kvnLowPassFilter.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <QString>

// Reads the start of a song as mono samples at the fingerprint rate: decoded to 16-bit, mixed to
// mono, resampled and normalised. Files at rates the filters do not take (24, 32, 88.2, 96 kHz, …)
// are brought to 44,100 Hz by the decoder first, and files of more than two channels are mixed
// down there, so every decodable file gives samples. Holds no state between calls but the memory
// each thread keeps for the next song (see Recycle): one service serves any number of threads.
class TAudioService
{
public:
    TAudioService();
    TAudioService(std::shared_ptr<const TLowPassFilter> filter,
                  std::shared_ptr<const TAudioSamplesNormalizer> normalizer);

    // Seconds read from the start by the short form.
    static constexpr double kDefaultSeconds = 20;

    // The samples of `length` seconds from `start` (a length of 0: to the end). An error when the
    // file cannot be opened or decoded (the decoder has logged why) or the rate is not served.
    kvn::Result<TAudioSamples> LoadMonoSamples(const QString& fileName, int targetRate, double start,
                                               double length,
                                               const std::atomic<bool>* cancel = nullptr) const;
    kvn::Result<TAudioSamples> LoadMonoSamples(const QString& fileName, int targetRate,
                                               const std::atomic<bool>* cancel = nullptr) const
    {
        return LoadMonoSamples(fileName, targetRate, 0, kDefaultSeconds, cancel);
    }

    // Gives the memory of a song's samples back once they are used: the next song this thread
    // prepares fills it. The scan gives every large block a mapping of its own, so a song's samples
    // would otherwise land on fresh pages each time, and every first touch of a page costs a fault.
    static void Recycle(std::vector<float>&& samples);

    // Step by step, for tests: 16-bit samples to -1..1 (only the top is clamped), and the
    // average of each pair of a stereo signal.
    static std::vector<float> ToFloat(const std::vector<qint16>& pcm);
    static std::vector<float> PairAverage(const std::vector<float>& stereo);
    // Both steps at once: the mono floats of 16-bit samples of one or two channels.
    static std::vector<float> MonoFloat(const std::vector<qint16>& pcm, int channels);

private:
    std::shared_ptr<const TLowPassFilter> FLowPassFilter;
    std::shared_ptr<const TAudioSamplesNormalizer> FAudioSamplesNormalizer;
};
