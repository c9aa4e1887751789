#pragma once

#include <QtGlobal>
#include <vector>

// One fingerprint ready for comparison: 25 hash bins, each packing four min-hash bytes (the first
// in the lowest byte), with the number and start time of the spectral image it describes.
struct THashedFingerprint
{
    std::vector<qint32> FHashBins;
    float FStartsAt = 0;
    quint32 FSequenceNumber = 0;

    static THashedFingerprint Create(std::vector<qint32> bins, quint32 sequenceNumber, float startsAt)
    {
        return {std::move(bins), startsAt, sequenceNumber};
    }
};
