#pragma once

#include "platform/Result.h"

#include <span>
#include <vector>

// Brings prepared mono samples to the fingerprint rate of 5512 Hz with linear-phase low-pass
// filters: decimation for 11,025, 22,050 and 44,100 Hz, zero-stuffing then decimation for 8000,
// 16,000 and 48,000 Hz. The tables are windowed-sinc designs cut off at 2756 Hz (half of 5512),
// computed once when the filter is made.
class TLowPassFilter
{
public:
    static constexpr int kTargetRate = 5512;

    TLowPassFilter();

    // The rates Resample takes.
    static bool SupportsRate(int sourceRate);
    // The rates that are filtered as the samples arrive (all but 5512 Hz, which passes as it is).
    static bool FiltersAsSamplesArrive(int sourceRate)
    {
        return sourceRate != kTargetRate && SupportsRate(sourceRate);
    }
    // How many samples Resample gives for `samples` input samples at `sourceRate`: not always
    // `samples` * 5512 / `sourceRate` (decimating 44,100 Hz by 8 gives 5512.5 a second, the 9/13
    // stretch of 8000 Hz 5538.5). 0 for a rate Resample does not take.
    static qint64 OutputCount(qint64 samples, int sourceRate);
    kvn::Result<std::vector<float>> Resample(std::span<const float> samples, int sourceRate,
                                             int targetRate) const;
    kvn::Result<std::vector<float>> Resample(const std::vector<float>& samples, int sourceRate,
                                             int targetRate) const
    {
        return Resample(std::span<const float>(samples), sourceRate, targetRate);
    }

    // Resample while the samples arrive: appends to `out` the outputs that the samples so far fix (all
    // their terms within `samples`, and none that Resample leaves out near an input's end) and returns
    // how many samples those outputs step over, which the caller drops before it adds more. Resample on
    // what is left at the end then gives the last outputs: together, exactly what Resample gives on the
    // whole input. Returns 0 and appends nothing for the rates that are not filtered as they arrive.
    qint64 DecimateAvailable(std::span<const float> samples, int sourceRate, std::vector<float>& out) const;

    std::vector<float> LpFilter72KHz64;   // 63 taps, for 8000 Hz up to 72,000 Hz
    std::vector<float> LpFilter336KHz128; // 127 taps, for 16,000 and 48,000 Hz up to 336,000 Hz
    std::vector<float> LpFilter44;        // 31 taps
    std::vector<float> LpFilter22;        // 31 taps
    std::vector<float> LpFilter11;        // 31 taps

    // The gain of a table at `frequency` Hz when it runs at `rate` Hz.
    static double Response(const std::vector<float>& taps, double frequency, double rate);
};
