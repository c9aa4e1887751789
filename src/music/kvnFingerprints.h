#pragma once

#include "music/kvnHashedFingerprint.h"
#include "platform/Result.h"

#include <atomic>
#include <QString>
#include <vector>

// The fingerprints kept with one song: those of the first 20 s, by image number, and the stream's
// bit rate in kbit/s (-1: the file could not be decoded; 0: not reported or not yet computed).
struct TFingerprints
{
    std::vector<THashedFingerprint> Data;
    float BitRate = 0;
};

// Fills `fingerprints` from the file. An error when it cannot be decoded: Data is then empty and
// BitRate -1. A file too short for one image, or silent throughout, gives no fingerprints and its
// bit rate. Each song that gives no fingerprints leaves a log line "Fingerprinting: ", the reason
// (the decoder's words, too short, silent, an unsupported sample rate) and the path. When `cancel`
// is set midway the record is left as it was and the result is an error.
kvn::Status GetFileFingerprints(const QString& fullPath, TFingerprints& fingerprints,
                                const std::atomic<bool>* cancel = nullptr);

// The similarity of two songs: the mean number of equal min-hash bytes per pair of fingerprints
// taken in order (0..100), raised by the bit-rate factor when the two rates differ and the score
// is at least kFactorFloor already. 0 when either has no fingerprints, or when one has less than
// half as many as the other (a short excerpt is not the song).
double CompareFingerprints(const TFingerprints& a, const TFingerprints& b);

// The lowest sensitivity the settings allow. Below it two songs are unrelated, and a difference in
// bit rate must not lift them: the factor is for a degraded copy of one song.
constexpr double kFactorFloor = 50;
