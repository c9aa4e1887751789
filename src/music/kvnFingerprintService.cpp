#include "music/kvnFingerprintService.h"

#include "music/kvnFingerprintConfig.h"
#include "platform/VectorState.h"

#include <numeric>

namespace {

// The strongest band value of an image below which it is taken as digital silence. Scaling
// stretches any image to 0..1 against its own strongest value, so without this an image of
// silence becomes all ones and two songs that open with silence look alike. Far below the noise
// of the least significant bit of 16-bit audio (band values about 1e-10 after normalisation).
constexpr float kSilentPeak = 1e-12f;

} // namespace

TFingerprintService::TFingerprintService()
{
    auto logUtility = std::make_shared<TLogUtility>();
    auto fft = std::make_shared<TLomontFFT>(2048);
    FSpectrumService = std::make_shared<TSpectrumService>(fft, logUtility);
    auto converter = std::make_shared<THashConverter>();
    m_permutations = std::make_shared<TMaxEntropyPermutations>();
    auto minHash = std::make_shared<TMinHashService>(m_permutations);
    FLshAlgorithm = std::make_unique<TLocalitySensitiveHashingAlgorithm>(minHash, converter);
}

std::vector<THashedFingerprint>
TFingerprintService::FingerprintSamples(const TAudioSamples& samples,
                                        const TFingerprintConfiguration& config) const
{
    // Closing the decoder may have run its vector routines again.
    kvn::platform::clearUpperVectorState();
    const TSpectrogramConfig& spectrogram = config.FSpectrogramConfig;
    std::vector<TSpectralImage> images = FSpectrumService->BuildSpectralImages(samples, spectrogram);
    std::vector<TFingerprint> fingerprints;
    std::vector<int> indexes;
    for (TSpectralImage& image : images) {
        if (image.FPeak < kSilentPeak)
            continue;
        FWaveletDecomposition.DecomposeImage(image.Image, image.FRows, config.FHaarWaveletNorm, image.FCols);
        // Set again for every image: the selection may reorder them.
        indexes.resize(image.Image.size());
        std::iota(indexes.begin(), indexes.end(), 0);
        auto schema = std::make_shared<TTinyFingerprintSchema>(
            FFingerprintDescriptor.SelectTopWavelets(image.Image, config.FTopWavelets, indexes));
        if (schema->IsSilence())
            continue;
        fingerprints.push_back({image.FStartsAt, std::move(schema), image.FSequenceNumber});
    }
    std::vector<THashedFingerprint> hashed;
    hashed.reserve(fingerprints.size());
    for (const TFingerprint& f : fingerprints)
        hashed.push_back(FLshAlgorithm->HashFingerprint(f, config.FHashingConfig));
    return hashed;
}
