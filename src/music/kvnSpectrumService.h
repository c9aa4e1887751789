#pragma once

#include "music/kvnAudioSamples.h"
#include "music/kvnLomontFFT.h"

#include <memory>
#include <QtGlobal>
#include <vector>

struct TSpectrogramConfig;

// One spectral image: FRows frames of FCols logarithmic bands, frame by frame, scaled to 0..1.
struct TSpectralImage
{
    quint16 FCols = 0;
    quint16 FRows = 0;
    float FStartsAt = 0; // seconds from the start of the samples to the first frame
    quint32 FSequenceNumber = 0;
    std::vector<float> Image;
    // The strongest band value before scaling: 0 for an image of digital silence.
    float FPeak = 0;

    static TSpectralImage Create(std::vector<float> image, quint32 sequenceNumber, float startsAt,
                                 quint16 cols, quint16 rows);
};

// Samples before the first image and between consecutive images.
class TStaticStride
{
public:
    explicit TStaticStride(int nextStride) : FFirstStride(0), FNextStride(nextStride) {}
    TStaticStride(int firstStride, int nextStride) : FFirstStride(firstStride), FNextStride(nextStride) {}
    virtual ~TStaticStride() = default;
    int FirstStride() const { return FFirstStride; }
    int NextStride() const { return FNextStride; }

protected:
    int FFirstStride;
    int FNextStride;
};

// A stride given as the distance between image starts: the next stride is that increment less the
// samples of one image.
class TIncrementalStaticStride : public TStaticStride
{
public:
    using TStaticStride::TStaticStride;
    static TIncrementalStaticStride FromIncrement(int incrementBy, int samplesPerImage = 8192);
    int IncrementBy() const { return FIncrementBy; }

private:
    int FIncrementBy = 0;
};

// The symmetric Hann window.
class TWindowFunction
{
public:
    std::vector<float> GetWindow(int n) const;
    void ApplyWindow(float* values, const std::vector<float>& window) const;
};

// The edges of the logarithmic bands as FFT bin indexes.
class TLogUtility
{
public:
    std::vector<quint16> GetLogBinIndexes(int sampleRate, const TSpectrogramConfig& config) const;
};

// Cuts prepared samples into frames, transforms them and gathers logarithmic bands into images.
// Read only after it is made: one service serves any number of threads.
class TSpectrumService
{
public:
    TSpectrumService(std::shared_ptr<const TLomontFFT> fft, std::shared_ptr<const TLogUtility> logUtility);

    std::vector<TSpectralImage> BuildSpectralImages(const TAudioSamples& samples,
                                                    const TSpectrogramConfig& config) const;
    // The fewest samples from which BuildSpectralImages makes one image.
    static qint64 SamplesForOneImage(const TSpectrogramConfig& config);
    // Logarithmic scaling against the image's strongest value: 0 stays 0, the strongest becomes 1.
    static void ScaleSpectrum(TSpectralImage& image);

private:
    std::shared_ptr<const TLomontFFT> FFftServiceUnsafe;
    std::shared_ptr<const TLogUtility> FLogUtility;
};
