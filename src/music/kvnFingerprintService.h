#pragma once

#include "music/kvnAudioSamples.h"
#include "music/kvnFingerprintEncoding.h"
#include "music/kvnHashedFingerprint.h"
#include "music/kvnMinHash.h"
#include "music/kvnSpectrumService.h"

#include <memory>
#include <vector>

struct TFingerprintConfiguration;

// Prepared samples to hashed fingerprints: spectral images, Haar decomposition, the strongest
// coefficients as signs, min-hash bytes and hash bins. Read only once made, so one service serves
// every thread.
class TFingerprintService
{
public:
    TFingerprintService();

    // One fingerprint per spectral image that is neither digital silence nor without a strong
    // coefficient, in image order.
    std::vector<THashedFingerprint> FingerprintSamples(const TAudioSamples& samples,
                                                       const TFingerprintConfiguration& config) const;

    const TMaxEntropyPermutations& Permutations() const { return *m_permutations; }

private:
    std::shared_ptr<const TSpectrumService> FSpectrumService;
    TStandardHaarWaveletDecomposition FWaveletDecomposition;
    TFingerprintDescriptor FFingerprintDescriptor;
    std::shared_ptr<const TMaxEntropyPermutations> m_permutations;
    std::unique_ptr<TLocalitySensitiveHashingAlgorithm> FLshAlgorithm;
};
