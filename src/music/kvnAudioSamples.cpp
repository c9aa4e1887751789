/*
 * Bundles prepared samples with their origin and rates, and levels a clip in place by its RMS.
 */
#include "music/kvnAudioSamples.h"

#include <algorithm>
#include <cmath>

TAudioSamples TAudioSamples::Create(std::vector<float> samples, const QString& origin, qint32 sampleRate,
                                    float bitRate)
{
    TAudioSamples s;
    s.FSampleRate = sampleRate;
    s.FBitRate = bitRate;
    s.FSamples = std::move(samples);
    s.FOrigin = origin;
    return s;
}

void TAudioSamplesNormalizer::Normalize(std::vector<float>& samples) const
{
    // An empty clip has no mean; the division below would be by zero.
    if (samples.empty())
        return;
    double squares = 0;
    for (const float v : samples)
        squares += double(v) * v;
    // An RMS of 0.05 gives 0.5, so samples double, and 0.6 is limited to 1.
    float r = float(std::sqrt(squares / double(samples.size())) * 10);
    r = std::clamp(r, 0.1f, 3.0f);
    for (float& v : samples)
        v = std::clamp(v / r, -1.0f, 1.0f);
}
