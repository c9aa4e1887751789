#pragma once

#include "music/kvnFingerprintEncoding.h"
#include "music/kvnHashedFingerprint.h"

#include <array>
#include <memory>
#include <vector>

struct THashingConfig;

// The fixed permutation table of the min-hash: 200 rows of 255 indexes into the 8192-bit schema.
class TMaxEntropyPermutations
{
public:
    static constexpr int kRows = 200;
    static constexpr int kColumns = 255;
    static constexpr int kSchemaBits = 8192;

    TMaxEntropyPermutations();
    const std::vector<std::array<quint16, kColumns>>& Permutations() const { return FPermutations; }
    // FNV-1a 64 over the entries as 16-bit little-endian numbers, row by row.
    quint64 Checksum() const;

private:
    std::vector<std::array<quint16, kColumns>> FPermutations;
};

// For each of the first n rows: the first position whose index is set in the schema, or 255.
class TMinHashService
{
public:
    explicit TMinHashService(std::shared_ptr<const TMaxEntropyPermutations> permutations);
    std::vector<quint8> ComputeMinHash(const TTinyFingerprintSchema& schema, int n) const;

private:
    std::shared_ptr<const TMaxEntropyPermutations> FPermutations;
};

class THashConverter
{
public:
    // Little-endian groups of bytes.size() / count bytes (at most 8); empty when that is not whole.
    std::vector<qint64> BytesToInts(const std::vector<quint8>& bytes, int count) const;
};

// An encoded image with where it starts.
struct TFingerprint
{
    float FStartAt = 0;
    std::shared_ptr<const TTinyFingerprintSchema> FSignature;
    quint32 FSequenceNumber = 0;
};

class TLocalitySensitiveHashingAlgorithm
{
public:
    TLocalitySensitiveHashingAlgorithm(std::shared_ptr<const TMinHashService> minHash,
                                       std::shared_ptr<const THashConverter> converter);
    THashedFingerprint HashFingerprint(const TFingerprint& fingerprint, const THashingConfig& config) const;

private:
    std::shared_ptr<const TMinHashService> FMinHashService;
    std::shared_ptr<const THashConverter> FHashConverter;
};
