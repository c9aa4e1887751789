#include "music/kvnLowPassFilter.h"

#include "music/kvnFloat4.h"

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

// Samples i..i+3 of each of the `factor` phases, from the 4 * factor consecutive samples at `from`.
template <qint64 factor> KVN_VECTOR_INLINE void splitFour(const float* from, float* const* phase, qint64 i)
{
    if constexpr (factor == 2) {
        const TFloat4 lo = load4(from), hi = load4(from + 4);
        TFloat4 even, odd;
        deinterleave4(lo, hi, even, odd);
        store4(phase[0] + i, even);
        store4(phase[1] + i, odd);
    } else {
        // Rows of four samples; transposed, row r holds phase r (and r + 4 from the second half).
        for (qint64 half = 0; half < factor / 4; ++half) {
            TFloat4 v[4];
            for (qint64 row = 0; row < 4; ++row)
                v[row] = load4(from + factor * row + 4 * half);
            transpose4(v);
            for (qint64 r = 0; r < 4; ++r)
                store4(phase[4 * half + r] + i, v[r]);
        }
    }
}

// Plain decimation (no zeros between the samples): sample factor*j + k of the input is sample
// j + k / factor of the phase k mod factor. Split into its phases, a block of the input is read
// contiguously for every tap, and each tap is applied to 32 outputs at once, in vector
// instructions: every output still adds its terms in the order of k, so the sums are those of one
// output at a time. Returns how many outputs it worked out (those whose terms all lie within the
// input).
template <qint64 factor>
KVN_VECTOR_INLINE qint64 decimateInPhases(std::span<const float> in, const std::vector<float>& taps,
                                          qint64 count, float* out)
{
    const qint64 n = qint64(in.size());
    const qint64 terms = qint64(taps.size());
    if (terms == 0 || n < terms)
        return 0;
    const qint64 full = std::min(count, (n - terms) / factor + 1);
    constexpr qint64 kBlock = 256;
    const qint64 length = kBlock + (terms - 1) / factor + 1; // of one phase of a block
    std::vector<float> phases(size_t(factor * length));
    float* phase[factor];
    for (qint64 r = 0; r < factor; ++r)
        phase[r] = phases.data() + r * length;
    for (qint64 j0 = 0; j0 < full; j0 += kBlock) {
        const qint64 block = std::min(kBlock, full - j0);
        // The block's samples that exist (all but at the input's end), the rest zeros.
        const qint64 present = std::min(length, (n - factor * j0) / factor);
        const float* from = in.data() + factor * j0;
        qint64 i = 0;
        for (; i + 4 <= present; i += 4)
            splitFour<factor>(from + factor * i, phase, i);
        for (; i < length; ++i) {
            for (qint64 r = 0; r < factor; ++r) {
                const qint64 m = factor * (j0 + i) + r;
                phase[r][i] = m < n ? in[size_t(m)] : 0.0f;
            }
        }
        float* sum = out + j0;
        qint64 j = 0;
        for (; j + 32 <= block; j += 32) {
            TFloat8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (qint64 k = 0; k < terms; ++k) {
                const float* f = phase[k % factor] + k / factor + j;
                const float t = taps[size_t(k)];
                const TFloat8 tap = {t, t, t, t, t, t, t, t};
                a0 += load8(f) * tap;
                a1 += load8(f + 8) * tap;
                a2 += load8(f + 16) * tap;
                a3 += load8(f + 24) * tap;
            }
            store8(sum + j, a0);
            store8(sum + j + 8, a1);
            store8(sum + j + 16, a2);
            store8(sum + j + 24, a3);
        }
        for (; j < block; ++j) {
            float total = 0;
            for (qint64 k = 0; k < terms; ++k)
                total += phase[k % factor][k / factor + j] * taps[size_t(k)];
            sum[j] = total;
        }
    }
    return full;
}

// Output j is the sum over k of taps(k) * s(factor*j + k), where s is the input stretched by `up`
// with zeros between its samples (no gain correction): s(m) = input(m / up) when up divides m, else
// 0. Terms past the input's end are left out. Each output adds its terms in the order of k.
//
// Only every up-th tap meets a sample, and which ones depends on j mod up alone: the outputs of one
// such class share their taps, and each reads the input `factor` samples after the one before. So
// each class is worked out in groups of outputs whose sums run side by side (one sum alone waits on
// every addition before it), with the same arithmetic per output as one at a time.
KVN_VECTOR_CLONES std::vector<float> resampleWith(std::span<const float> in, int up, int factor,
                                                  const std::vector<float>& taps, qint64 count)
{
    if (count <= 0)
        return {};
    std::vector<float> out(size_t(count), 0.0f);
    const qint64 n = qint64(in.size());
    qint64 done = 0;
    if (up == 1 && factor == 2)
        done = decimateInPhases<2>(in, taps, count, out.data());
    else if (up == 1 && factor == 4)
        done = decimateInPhases<4>(in, taps, count, out.data());
    else if (up == 1 && factor == 8)
        done = decimateInPhases<8>(in, taps, count, out.data());
    std::vector<float> classTaps;
    std::vector<qint64> offsets;
    for (int c = 0; c < up && c < count; ++c) {
        // The taps of class c and the input sample each meets for output c. A tap up places
        // further meets the next sample, so the terms of an output read a run of consecutive samples.
        const qint64 base = qint64(factor) * c;
        classTaps.clear();
        offsets.clear();
        for (qint64 k = (up - base % up) % up; k < qint64(taps.size()); k += up) {
            classTaps.push_back(taps[size_t(k)]);
            offsets.push_back((base + k) / up);
        }
        const qint64 terms = qint64(classTaps.size());
        const qint64 outputs = (count - c + up - 1) / up; // j = c + up * i
        qint64 i = done;
        if (terms > 0) {
            // Four outputs side by side, one per vector lane: their runs are read four samples at a
            // time and transposed, so that each tap multiplies one vector. Zero taps after the last
            // add nothing: a float plus a zero is that float (a sum is never a negative zero). Only
            // groups whose reads all lie within the input.
            const qint64 padded = (terms + 3) / 4 * 4;
            classTaps.resize(size_t(padded), 0.0f);
            for (; i + 4 <= outputs && offsets.front() + padded - 1 + qint64(factor) * (i + 3) < n; i += 4) {
                const float* run = in.data() + offsets.front() + qint64(factor) * i;
                TFloat4 sum = {};
                for (qint64 t = 0; t < padded; t += 4) {
                    TFloat4 v[4];
                    for (qint64 lane = 0; lane < 4; ++lane)
                        v[lane] = load4(run + qint64(factor) * lane + t);
                    transpose4(v);
                    for (qint64 q = 0; q < 4; ++q) {
                        const float tap = classTaps[size_t(t + q)];
                        sum += v[q] * TFloat4{tap, tap, tap, tap};
                    }
                }
                for (qint64 lane = 0; lane < 4; ++lane)
                    out[size_t(c + qint64(up) * (i + lane))] = sum[lane];
            }
        }
        for (; i < outputs; ++i) {
            float sum = 0;
            for (qint64 t = 0; t < terms && offsets[size_t(t)] + qint64(factor) * i < n; ++t)
                sum += in[size_t(offsets[size_t(t)] + qint64(factor) * i)] * classTaps[size_t(t)];
            out[size_t(c + qint64(up) * i)] = sum;
        }
    }
    return out;
}

// The outputs of a plain decimation whose terms all lie within `in`, appended to `out`.
KVN_VECTOR_CLONES qint64 decimateAvailable(std::span<const float> in, int factor,
                                           const std::vector<float>& taps, std::vector<float>& out)
{
    const qint64 n = qint64(in.size());
    const qint64 terms = qint64(taps.size());
    if (terms == 0 || n < terms)
        return 0;
    const qint64 outputs = (n - terms) / factor + 1;
    const size_t at = out.size();
    out.resize(at + size_t(outputs));
    qint64 done = 0;
    if (factor == 2)
        done = decimateInPhases<2>(in, taps, outputs, out.data() + at);
    else if (factor == 4)
        done = decimateInPhases<4>(in, taps, outputs, out.data() + at);
    else if (factor == 8)
        done = decimateInPhases<8>(in, taps, outputs, out.data() + at);
    out.resize(at + size_t(done));
    return done;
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

qint64 TLowPassFilter::OutputCount(qint64 samples, int sourceRate)
{
    const qint64 n = std::max<qint64>(samples, 0);
    qint64 count = 0;
    switch (sourceRate) {
    case 5512:
        count = n;
        break;
    case 11025:
        count = n / 2;
        break;
    case 22050:
        count = n / 4;
        break;
    case 44100:
        count = n / 8;
        break;
    case 8000:
        count = 9 * n / 13 - 63;
        break;
    case 16000:
        count = 21 * n / 61 - 127;
        break;
    case 48000:
        count = 7 * n / 61 - 127;
        break;
    default:
        break;
    }
    return std::max<qint64>(count, 0);
}

kvn::Result<std::vector<float>> TLowPassFilter::Resample(std::span<const float> samples, int sourceRate,
                                                         int targetRate) const
{
    if (targetRate != kTargetRate)
        return kvn::Error{0, QStringLiteral("Target sample rate not supported")};
    const qint64 count = OutputCount(qint64(samples.size()), sourceRate);
    switch (sourceRate) {
    case 5512:
        return std::vector<float>(samples.begin(), samples.end());
    case 11025:
        return resampleWith(samples, 1, 2, LpFilter11, count);
    case 22050:
        return resampleWith(samples, 1, 4, LpFilter22, count);
    case 44100:
        return resampleWith(samples, 1, 8, LpFilter44, count);
    case 8000:
        return resampleWith(samples, 9, 13, LpFilter72KHz64, count);
    case 16000:
        return resampleWith(samples, 21, 61, LpFilter336KHz128, count);
    case 48000:
        return resampleWith(samples, 7, 61, LpFilter336KHz128, count);
    default:
        return kvn::Error{0, QStringLiteral("Not supported sample rate %1").arg(sourceRate)};
    }
}

qint64 TLowPassFilter::DecimateAvailable(std::span<const float> samples, int sourceRate,
                                         std::vector<float>& out) const
{
    // The rates stretched by zero-stuffing: whole groups of `up` outputs (the group of output 0 starts
    // at input 0, so dropping `factor` samples per group shifts nothing), and no more than Resample
    // gives on these samples alone, whose count leaves out outputs near the end of an input: those
    // may not be sent before the end is known. All outputs sent have every term within the samples.
    const auto stuffed = [&](int up, int factor, const std::vector<float>& taps, qint64 dropped) -> qint64 {
        const qint64 whole = qint64(up) * qint64(samples.size()) / factor - dropped;
        if (whole < up)
            return 0;
        const qint64 count = whole / up * up;
        const std::vector<float> part = resampleWith(samples, up, factor, taps, count);
        out.insert(out.end(), part.begin(), part.end());
        return count / up * factor;
    };
    switch (sourceRate) {
    case 11025:
        return 2 * decimateAvailable(samples, 2, LpFilter11, out);
    case 22050:
        return 4 * decimateAvailable(samples, 4, LpFilter22, out);
    case 44100:
        return 8 * decimateAvailable(samples, 8, LpFilter44, out);
    case 8000:
        return stuffed(9, 13, LpFilter72KHz64, 63);
    case 16000:
        return stuffed(21, 61, LpFilter336KHz128, 127);
    case 48000:
        return stuffed(7, 61, LpFilter336KHz128, 127);
    default:
        return 0;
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
