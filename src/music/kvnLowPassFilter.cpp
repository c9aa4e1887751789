#include "music/kvnLowPassFilter.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kCutoffHz = TLowPassFilter::kTargetRate / 2.0;

// A Hamming-windowed sinc of `taps` coefficients with its -6 dB point at the cutoff.
std::vector<float> windowedSinc(int taps, double rate)
{
    const double fc = kCutoffHz / rate; // cycles per sample
    const double centre = (taps - 1) / 2.0;
    std::vector<float> h(size_t(taps), 0.0f);
    for (int k = 0; k < taps; ++k) {
        const double x = k - centre;
        const double sinc =
            x == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * k / (taps - 1));
        h[size_t(k)] = float(sinc * window);
    }
    return h;
}

// Output j is the sum of input(factor*j + k) * taps(k); terms past the input's end are left out.
std::vector<float> decimate(const std::vector<float>& in, int factor, const std::vector<float>& taps,
                            size_t count)
{
    std::vector<float> out(count, 0.0f);
    const size_t n = in.size();
    for (size_t j = 0; j < count; ++j) {
        const size_t base = j * size_t(factor);
        const size_t end = std::min(taps.size(), n > base ? n - base : 0);
        float sum = 0;
        for (size_t k = 0; k < end; ++k)
            sum += in[base + k] * taps[k];
        out[j] = sum;
    }
    return out;
}

// As decimate over the input stretched by `up` with zeros between its samples (no gain
// correction): only every up-th term of the stretched signal is non-zero, so only those are summed.
std::vector<float> upDecimate(const std::vector<float>& in, int up, int factor,
                              const std::vector<float>& taps, qint64 count)
{
    if (count <= 0)
        return {};
    std::vector<float> out(size_t(count), 0.0f);
    const size_t stretched = in.size() * size_t(up);
    for (size_t j = 0; j < size_t(count); ++j) {
        const size_t base = j * size_t(factor);
        const size_t first = (size_t(up) - base % size_t(up)) % size_t(up);
        float sum = 0;
        for (size_t k = first; k < taps.size() && base + k < stretched; k += size_t(up))
            sum += in[(base + k) / size_t(up)] * taps[k];
        out[j] = sum;
    }
    return out;
}

} // namespace

TLowPassFilter::TLowPassFilter()
    : LpFilter72KHz64(windowedSinc(63, 72000)), LpFilter336KHz128(windowedSinc(127, 336000)),
      LpFilter44(windowedSinc(31, 44100)), LpFilter22(windowedSinc(31, 22050)),
      LpFilter11(windowedSinc(31, 11025))
{}

bool TLowPassFilter::SupportsRate(int sourceRate)
{
    switch (sourceRate) {
    case 5512:
    case 8000:
    case 11025:
    case 16000:
    case 22050:
    case 44100:
    case 48000:
        return true;
    default:
        return false;
    }
}

kvn::Result<std::vector<float>> TLowPassFilter::Resample(const std::vector<float>& samples, int sourceRate,
                                                         int targetRate) const
{
    if (targetRate != kTargetRate)
        return kvn::Error{0, QStringLiteral("Target sample rate not supported")};
    const auto n = qint64(samples.size());
    switch (sourceRate) {
    case 5512:
        return samples;
    case 11025:
        return decimate(samples, 2, LpFilter11, size_t(n / 2));
    case 22050:
        return decimate(samples, 4, LpFilter22, size_t(n / 4));
    case 44100:
        return decimate(samples, 8, LpFilter44, size_t(n / 8));
    case 8000:
        return upDecimate(samples, 9, 13, LpFilter72KHz64, 9 * n / 13 - 63);
    case 16000:
        return upDecimate(samples, 21, 61, LpFilter336KHz128, 21 * n / 61 - 127);
    case 48000:
        return upDecimate(samples, 7, 61, LpFilter336KHz128, 7 * n / 61 - 127);
    default:
        return kvn::Error{0, QStringLiteral("Not supported sample rate %1").arg(sourceRate)};
    }
}

double TLowPassFilter::Response(const std::vector<float>& taps, double frequency, double rate)
{
    double re = 0, im = 0;
    for (size_t k = 0; k < taps.size(); ++k) {
        const double phase = 2 * std::numbers::pi * frequency / rate * double(k);
        re += taps[k] * std::cos(phase);
        im -= taps[k] * std::sin(phase);
    }
    return std::hypot(re, im);
}
