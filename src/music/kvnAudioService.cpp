#include "music/kvnAudioService.h"

#include "music/kvnAudioFormat.h"
#include "music/kvnFloat4.h"
#include "platform/FileName.h"
#include "platform/VectorState.h"

#include <bit>
#include <cmath>
#include <memory>
#include <span>
#include <utility>

namespace {

// At most as many frames as 256 MB of 16-bit samples hold, whatever length is asked for.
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

namespace {

// One 16-bit sample to -1..1, v / 32767 rounded once; only the top is clamped (-32768 gives a
// little below -1). Without the division: v / 32767 is a + a / 32767 with a = v / 32768 (exact),
// and rounding a / 32767 through a product first leaves the rounded sum unchanged for every 16-bit
// value (the tests check all of them).
inline float toFloat(qint16 v)
{
    const float a = float(v) * (1.0f / 32768);
    return std::min(a + a * (1.0f / 32767), 1.0f);
}

// A vector whose new elements are left unset when it grows: every one is written right after.
template <class T> struct TUnsetAllocator : std::allocator<T>
{
    template <class U> struct rebind
    {
        using other = TUnsetAllocator<U>;
    };
    TUnsetAllocator() = default;
    template <class U> TUnsetAllocator(const TUnsetAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
using TSampleBuffer = std::vector<float, TUnsetAllocator<float>>;

// Frames of 16-bit samples of one or two channels, as mono floats appended to `mono`.
template <class Buffer>
KVN_VECTOR_INLINE void appendMonoTo(const qint16* pcm, qint64 frames, int channels, Buffer& mono)
{
    const size_t at = mono.size();
    mono.resize(at + size_t(frames));
    float* __restrict out = mono.data() + at;
    if (channels == 2) {
        qint64 i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Eight frames at a time, each read as one 32-bit number: the left sample is its low
            // half, the right its high half, apart by shifts instead of shuffles.
            typedef qint32 TInt8 __attribute__((vector_size(32)));
            const auto toFloat8 = [](TInt8 v) {
                const TFloat8 a = __builtin_convertvector(v, TFloat8) * (1.0f / 32768);
                const TFloat8 q = a + a * (1.0f / 32767);
                return q > 1.0f ? TFloat8{1, 1, 1, 1, 1, 1, 1, 1} : q;
            };
            for (; i + 8 <= frames; i += 8) {
                TInt8 both;
                __builtin_memcpy(&both, pcm + 2 * i, sizeof both);
                const TInt8 left = (both << 16) >> 16, right = both >> 16;
                store8(out + i, (toFloat8(left) + toFloat8(right)) * 0.5f);
            }
        }
        for (; i < frames; ++i)
            out[i] = (toFloat(pcm[2 * i]) + toFloat(pcm[2 * i + 1])) / 2;
    } else {
        for (qint64 i = 0; i < frames; ++i)
            out[i] = toFloat(pcm[i]);
    }
}

// What a thread keeps between songs: the memory of the last song's prepared samples (given back by
// Recycle) and the run of decoded samples not yet filtered. Larger blocks than these (a long part
// asked for, a decoder with huge frames) are not kept.
constexpr size_t kMaxKeptSamples = size_t(1) << 20;
constexpr size_t kMaxKeptRun = size_t(1) << 17;
thread_local std::vector<float> tSpareSamples;
thread_local TSampleBuffer tRunSamples;

KVN_VECTOR_CLONES void appendMono(const qint16* pcm, qint64 frames, int channels, std::vector<float>& mono)
{
    appendMonoTo(pcm, frames, channels, mono);
}

KVN_VECTOR_CLONES void appendMono(const qint16* pcm, qint64 frames, int channels, TSampleBuffer& mono)
{
    appendMonoTo(pcm, frames, channels, mono);
}

} // namespace

void TAudioService::Recycle(std::vector<float>&& samples)
{
    if (samples.capacity() <= kMaxKeptSamples && samples.capacity() > tSpareSamples.capacity())
        tSpareSamples = std::move(samples);
}

std::vector<float> TAudioService::ToFloat(const std::vector<qint16>& pcm)
{
    std::vector<float> out;
    appendMono(pcm.data(), qint64(pcm.size()), 1, out);
    return out;
}

std::vector<float> TAudioService::MonoFloat(const std::vector<qint16>& pcm, int channels)
{
    // ToFloat and PairAverage in one pass, without the stereo floats in between.
    std::vector<float> mono;
    appendMono(pcm.data(), qint64(pcm.size()) / (channels == 2 ? 2 : 1), channels, mono);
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
        return kvn::Error{EIO, QStringLiteral("unreadable (") + TFormat::LastFailure() + QLatin1Char(')')};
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
    // Each block of decoded frames goes to mono floats at once: the 16-bit samples are never
    // gathered. A run of samples is filtered as soon as it has gathered, and only the samples that
    // later outputs still need are kept: the samples held stay within the processor's cache.
    constexpr size_t kRun = 16384;
    const bool streamed =
        targetRate == TLowPassFilter::kTargetRate && TLowPassFilter::FiltersAsSamplesArrive(rate);
    TSampleBuffer& samples = tRunSamples;
    samples.clear();
    struct TRunRelease
    {
        TSampleBuffer& run;
        ~TRunRelease()
        {
            if (run.capacity() > kMaxKeptRun)
                TSampleBuffer().swap(run);
        }
    } runRelease{samples};
    std::vector<float> filtered;
    const qint64 expected = std::min<qint64>(frames, qint64(rate) * qint64(kDefaultSeconds + 1));
    if (streamed) {
        filtered = std::move(tSpareSamples);
        filtered.clear();
        // Room for every output at once: the last ones are appended after the decoding, and a
        // buffer grown then would copy the whole song's samples into fresh memory.
        filtered.reserve(size_t(TLowPassFilter::OutputCount(expected, rate)));
        samples.reserve(std::min(size_t(expected), 2 * kRun));
    } else {
        samples.reserve(size_t(expected));
    }
    const auto take = [&](const qint16* pcm, qint64 count) {
        // The decoder's vector routines may leave the vector registers in a state that slows
        // every instruction of the arithmetic below.
        kvn::platform::clearUpperVectorState();
        appendMono(pcm, count, channels, samples);
        if (streamed && samples.size() >= kRun) {
            const qint64 used =
                FLowPassFilter->DecimateAvailable(std::span<const float>(samples), rate, filtered);
            samples.erase(samples.begin(), samples.begin() + ptrdiff_t(used));
        }
    };
    if (!format->DecodeS16(rate, channels, qint64(start * rate), frames, take))
        return kvn::Error{EIO, QStringLiteral("unreadable (no decoder for the stream)")};
    kvn::platform::clearUpperVectorState();
    auto resampled = FLowPassFilter->Resample(std::span<const float>(samples), rate, targetRate);
    if (!resampled)
        return resampled.error();
    if (!filtered.empty()) {
        filtered.insert(filtered.end(), resampled->begin(), resampled->end());
        *resampled = std::move(filtered);
    }
    FAudioSamplesNormalizer->Normalize(*resampled);
    return TAudioSamples::Create(std::move(*resampled), fileName, targetRate, format->FBitRate);
}
