/*
 * Reduces a fingerprint's bit schema to a few bucket numbers, so that similar schemas tend to
 * share some of them. HashFingerprint drives the steps: ComputeMinHash gives one byte per
 * permutation row, BytesToInts packs the bytes into one integer per table, and each integer is
 * folded into a bin. The permutation table is shared and read-only, and its order decides every
 * result.
 */
#include "music/kvnMinHash.h"

#include "music/kvnFingerprintConfig.h"

#include <cstdlib>

namespace {

// Made by scripts/make-permutation-table; never changed, or fingerprints stop matching.
constexpr quint16 kPermutationTable[TMaxEntropyPermutations::kRows][TMaxEntropyPermutations::kColumns] = {
#include "music/kvnPermutationTable.inc"
};

} // namespace

TMaxEntropyPermutations::TMaxEntropyPermutations() : FPermutations(kRows)
{
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            FPermutations[size_t(r)][size_t(c)] = kPermutationTable[r][c];
}

quint64 TMaxEntropyPermutations::Checksum() const
{
    quint64 h = 0xCBF29CE484222325ull;
    for (const auto& row : FPermutations) {
        for (const quint16 v : row) {
            // Splitting by shifts makes the sum independent of the machine's byte order: 0x1234
            // feeds 0x34, then 0x12.
            for (const quint8 byte : {quint8(v & 0xFF), quint8(v >> 8)})
                h = (h ^ byte) * 0x100000001B3ull;
        }
    }
    return h;
}

TMinHashService::TMinHashService(std::shared_ptr<const TMaxEntropyPermutations> permutations)
    : FPermutations(std::move(permutations))
{}

std::vector<quint8> TMinHashService::ComputeMinHash(const TTinyFingerprintSchema& schema, int n) const
{
    const auto& rows = FPermutations->Permutations();
    n = std::clamp(n, 0, int(rows.size()));
    // Columns end at 254, so 255 cannot be mistaken for a found position.
    std::vector<quint8> out(size_t(n), 255);
    for (int j = 0; j < n; ++j) {
        const auto& row = rows[size_t(j)];
        for (int k = 0; k < TMaxEntropyPermutations::kColumns; ++k) {
            if (schema.IsTrueAt(row[size_t(k)])) {
                out[size_t(j)] = quint8(k);
                break;
            }
        }
    }
    return out;
}

std::vector<qint64> THashConverter::BytesToInts(const std::vector<quint8>& bytes, int count) const
{
    // The test for count comes first because the remainder would otherwise divide by zero.
    if (count <= 0 || bytes.size() % size_t(count) != 0)
        return {};
    const size_t per = bytes.size() / size_t(count);
    if (per > 8)
        return {};
    std::vector<qint64> out(size_t(count), 0);
    for (size_t t = 0; t < size_t(count); ++t) {
        quint64 v = 0;
        // The first byte is the lowest: bytes 1, 2, 3, 4 with count 2 give 0x0201 = 513 and 0x0403
        // = 1027.
        for (size_t b = 0; b < per; ++b)
            v |= quint64(bytes[t * per + b]) << (8 * b);
        out[t] = qint64(v);
    }
    return out;
}

TLocalitySensitiveHashingAlgorithm::TLocalitySensitiveHashingAlgorithm(
    std::shared_ptr<const TMinHashService> minHash, std::shared_ptr<const THashConverter> converter)
    : FMinHashService(std::move(minHash)), FHashConverter(std::move(converter))
{}

THashedFingerprint TLocalitySensitiveHashingAlgorithm::HashFingerprint(const TFingerprint& fingerprint,
                                                                       const THashingConfig& config) const
{
    // The product should not exceed the table's 200 rows, as ComputeMinHash clamps it; 25 tables
    // of 4 use 100 rows.
    const int n = config.FNumberOfLSHTables * config.FNumberOfMinHashesPerTable;
    const std::vector<quint8> minHash = FMinHashService->ComputeMinHash(*fingerprint.FSignature, n);
    const std::vector<qint64> ints = FHashConverter->BytesToInts(minHash, config.FNumberOfLSHTables);
    std::vector<qint32> bins(ints.size());
    for (size_t t = 0; t < ints.size(); ++t) {
        // Keeps the low 32 bits, that is, the first four min-hashes of a table.
        auto v = qint32(quint32(quint64(ints[t])));
        if (config.FHashBuckets != 0) {
            // 32-bit wrap-around product, remainder with the dividend's sign.
            const auto product = qint32(quint32(v) * 433494437u);
            // With v = 5 the product wraps to -2127495111; for 1000 buckets the remainder is -111
            // and the bin 111. Working in 64 bits keeps abs defined for every remainder.
            v = qint32(std::abs(qint64(product) % qint64(config.FHashBuckets)));
        }
        bins[t] = v;
    }
    return THashedFingerprint::Create(std::move(bins), fingerprint.FSequenceNumber, fingerprint.FStartAt);
}
