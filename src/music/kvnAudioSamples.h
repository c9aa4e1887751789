#pragma once

#include <QString>
#include <vector>

// Mono samples in -1..1, prepared for fingerprinting, with where they came from.
struct TAudioSamples
{
    qint32 FSampleRate = 0;
    float FBitRate = 0; // the decoder's bit rate, kbit/s
    std::vector<float> FSamples;
    QString FOrigin;

    static TAudioSamples Create(std::vector<float> samples, const QString& origin, qint32 sampleRate,
                                float bitRate);
};

// Brings a clip to a common level, so that a quiet and a loud copy of a song look alike.
class TAudioSamplesNormalizer
{
public:
    // Divides by ten times the RMS (kept within 0.1..3, so silence stays silence and a very
    // quiet clip is raised at most tenfold), then limits to -1..1.
    void Normalize(std::vector<float>& samples) const;
};
