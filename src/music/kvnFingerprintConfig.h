#pragma once

#include "music/kvnSpectrumService.h"

#include <QtGlobal>

// The band of interest in Hz.
struct TFrequencyRange
{
    quint16 FMax = 2000;
    quint16 FMin = 318;
    static TFrequencyRange Create(quint16 min, quint16 max) { return {max, min}; }
};

// How samples become spectral images. The program uses only the defaults.
struct TSpectrogramConfig
{
    TFrequencyRange FFrequencyRange;
    double FLogBase = 2.0; // unused while the base follows from the range
    quint16 FWdftSize = 2048;
    TIncrementalStaticStride FStride{512};
    bool FUseDynamicLogBase = true;
    quint16 FImageLength = 128;
    quint16 FOverlap = 64;
    TWindowFunction FWindow;
    quint8 FLogBins = 32;

    static TSpectrogramConfig Default() { return {}; }
};

// Min-hash bytes and how they are packed into hash bins.
struct THashingConfig
{
    qint32 FHashBuckets = 0; // 0: no reduction
    qint32 FNumberOfMinHashesPerTable = 4;
    qint32 FNumberOfLSHTables = 25;

    static THashingConfig Default() { return {}; }
};

// The whole fingerprint pipeline's settings.
struct TFingerprintConfiguration
{
    TSpectrogramConfig FSpectrogramConfig;
    qint32 FSampleRate = 5512;
    double FHaarWaveletNorm = 1.4142135623730951;
    qint32 FTopWavelets = 200;
    THashingConfig FHashingConfig;

    static TFingerprintConfiguration Default() { return {}; }
};
