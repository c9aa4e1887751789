#include "music/kvnAudioService.h"

#include "music/kvnAudioFormat.h"
#include "platform/FileName.h"
#include "platform/VectorState.h"

#include <cmath>

namespace {

// The decoded block stays below 256 MB, whatever length is asked for.
constexpr qint64 kMaxDecodedBytes = 0x0FFFFFFF;

} // namespace

TAudioService::TAudioService()
    : FLowPassFilter(std::make_shared<TLowPassFilter>()),
      FAudioSamplesNormalizer(std::make_shared<TAudioSamplesNormalizer>())
{}

TAudioService::TAudioService(std::shared_ptr<const TLowPassFilter> filter,
                             std::shared_ptr<const TAudioSamplesNormalizer> normalizer)
    : FLowPassFilter(std::move(filter)), FAudioSamplesNormalizer(std::move(normalizer))
{}

std::vector<float> TAudioService::ToFloat(const std::vector<qint16>& pcm)
{
    std::vector<float> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
        out[i] = std::min(float(pcm[i]) / 32767.0f, 1.0f);
    return out;
}

std::vector<float> TAudioService::MonoFloat(const std::vector<qint16>& pcm, int channels)
{
    if (channels != 2)
        return ToFloat(pcm);
    // ToFloat and PairAverage in one pass, without the stereo floats in between.
    std::vector<float> mono(pcm.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        const float left = std::min(float(pcm[2 * i]) / 32767.0f, 1.0f);
        const float right = std::min(float(pcm[2 * i + 1]) / 32767.0f, 1.0f);
        mono[i] = (left + right) / 2;
    }
    return mono;
}

std::vector<float> TAudioService::PairAverage(const std::vector<float>& stereo)
{
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
    return mono;
}

kvn::Result<TAudioSamples> TAudioService::LoadMonoSamples(const QString& fileName, int targetRate,
                                                          double start, double length,
                                                          const std::atomic<bool>* cancel) const
{
    std::unique_ptr<TWaveFormat> opened;
    if (!TFormat::FromFile(fileName, opened, cancel))
        return kvn::Error{EIO, QStringLiteral("Unsupported file type: ") +
                                   kvn::platform::displayFileName(fileName)};
    auto* format = static_cast<TFormat*>(opened.get());
    const int rate = TLowPassFilter::SupportsRate(format->FSampleRate) ? format->FSampleRate : 44100;
    const int channels = format->FChannels == 1 ? 1 : 2;
    start = std::abs(start);
    const qint64 maxFrames = kMaxDecodedBytes / (2 * channels);
    if (std::abs(length) < 0.001) {
        // To the end; a stream that does not state its length is read as far as the block allows.
        const double rest = format->LengthInSeconds() - start;
        length = format->LengthInSeconds() > 0 ? rest : double(maxFrames) / rate;
    }
    const double wanted = std::floor(std::max(0.0, length) * rate);
    const qint64 frames = wanted < double(maxFrames) ? qint64(wanted) : maxFrames;
    std::vector<qint16> pcm;
    if (!format->DecodeS16(rate, channels, qint64(start * rate), frames, pcm))
        return kvn::Error{EIO, QStringLiteral("FFmpeg: no decoder for file ") +
                                   kvn::platform::displayFileName(fileName)};
    // The decoder's vector routines may leave the vector registers in a state that slows every
    // instruction of the arithmetic below.
    kvn::platform::clearUpperVectorState();
    std::vector<float> samples = MonoFloat(pcm, channels);
    pcm = {};
    auto resampled = FLowPassFilter->Resample(samples, rate, targetRate);
    if (!resampled)
        return resampled.error();
    FAudioSamplesNormalizer->Normalize(*resampled);
    return TAudioSamples::Create(std::move(*resampled), fileName, targetRate, format->FBitRate);
}
