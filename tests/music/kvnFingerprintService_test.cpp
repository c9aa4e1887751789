/*
 * Checks audio fingerprinting from its smallest step to the whole service, on synthetic input
 * only. The order of the tests follows the data: a fixed permutation table, Haar wavelet
 * decomposition of an image, selection of the strongest coefficients as a bit schema, min-hash
 * bytes from that schema and the table, then hash bins and complete fingerprints from samples.
 * Each test builds its own objects, and the random ones use fixed seeds, so a failure repeats
 * exactly. Several compare a fast path with a plain reference computation and demand equal
 * results, because a small difference would change stored hashes.
 */
#include "music/kvnFingerprintConfig.h"
#include "music/kvnFingerprintService.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <set>

namespace {

// The committed table is what every fingerprint is made with: a changed entry would part every
// copy of a song from fingerprints taken before. scripts/make-permutation-table prints this sum.
TEST(PermutationTable, IsTheCommittedTable)
{
    const TMaxEntropyPermutations table;
    EXPECT_EQ(table.Checksum(), 0x65E188BC12C6A4CDull);
    ASSERT_EQ(table.Permutations().size(), 200u);
    for (const auto& row : table.Permutations()) {
        const std::set<quint16> distinct(row.begin(), row.end());
        // A min-hash byte is a position in a row, so 255 entries use positions 0 to 254 and leave
        // the value 255 free to mean that no entry was set.
        EXPECT_EQ(distinct.size(), 255u);
        // The entries address schema bits: 4096 coefficients with two bits each give positions 0
        // to 8191.
        EXPECT_LT(*distinct.rbegin(), 8192);
    }
}

TEST(HaarWavelets, DecomposesFully)
{
    // Each level replaces pairs by sum and difference over the root of two. Level one gives 3/√2,
    // 7/√2, then -1/√2, -1/√2; level two works on the first half only and gives (3+7)/2 = 5 and
    // (3-7)/2 = -2.
    float a[4] = {1, 2, 3, 4};
    TStandardHaarWaveletDecomposition::DecomposeArray(a, 4, std::numbers::sqrt2);
    EXPECT_NEAR(a[0], 5, 1e-5);
    EXPECT_NEAR(a[1], -2, 1e-5);
    EXPECT_NEAR(a[2], -std::numbers::sqrt2 / 2, 1e-5);
    EXPECT_NEAR(a[3], -std::numbers::sqrt2 / 2, 1e-5);

    // An even image keeps one coefficient: the average scaled by the norms (128 x 32 ones: 64).
    std::vector<float> ones(4096, 1.0f);
    TStandardHaarWaveletDecomposition().DecomposeImage(ones, 128, std::numbers::sqrt2, 32);
    EXPECT_NEAR(ones[0], 64, 1e-3);
    for (size_t i = 1; i < ones.size(); ++i)
        ASSERT_NEAR(ones[i], 0, 1e-5) << i;
    std::vector<int> indexes(4096);
    std::iota(indexes.begin(), indexes.end(), 0);
    const TTinyFingerprintSchema schema = TFingerprintDescriptor().SelectTopWavelets(ones, 200, indexes);
    const auto bits = schema.ToBooleans();
    // Stricter than the tolerance above: a rest that is not exactly zero would take one of the 200
    // places and set a bit of its own.
    EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 1);
    EXPECT_TRUE(schema.IsTrueAt(0));
}

// The image's decomposition is that of every column on its own, then of every row.
TEST(HaarWavelets, ImageIsColumnsThenRows)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0, 1);
    // No shape is square, so a mix-up of rows and columns shows up.
    for (const auto& [rows, cols] : {std::pair{128, 32}, std::pair{4, 16}, std::pair{16, 2}}) {
        std::vector<float> image(size_t(rows * cols));
        for (float& v : image)
            v = value(random);
        std::vector<float> expected = image;
        std::vector<float> column(static_cast<size_t>(rows));
        // The image lies row after row, while DecomposeArray needs adjacent values, so each column
        // is gathered into a buffer and written back.
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r)
                column[size_t(r)] = expected[size_t(r * cols + c)];
            TStandardHaarWaveletDecomposition::DecomposeArray(column.data(), rows, std::numbers::sqrt2);
            for (int r = 0; r < rows; ++r)
                expected[size_t(r * cols + c)] = column[size_t(r)];
        }
        for (int r = 0; r < rows; ++r)
            TStandardHaarWaveletDecomposition::DecomposeArray(expected.data() + r * cols, cols,
                                                              std::numbers::sqrt2);
        TStandardHaarWaveletDecomposition().DecomposeImage(image, rows, std::numbers::sqrt2, cols);
        // Exact float equality on purpose: an image routine that adds or scales in another order
        // would round differently and fail here.
        EXPECT_EQ(image, expected) << rows << " x " << cols;
    }
}

TEST(TopWavelets, SortByMagnitudeCarriesIndexes)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<float> v(4096);
    for (float& x : v)
        x = std::round(value(random) * 50) / 50; // many equal magnitudes
    const std::vector<float> original = v;
    std::vector<int> idx(v.size());
    std::iota(idx.begin(), idx.end(), 0);
    TFingerprintDescriptor::SortByMagnitude(v, idx);
    for (size_t i = 0; i < v.size(); ++i) {
        // The index must travel with its value: after the sort, idx[i] still names the place the
        // value came from.
        ASSERT_EQ(v[i], original[size_t(idx[i])]) << i;
        if (i > 0) {
            ASSERT_GE(std::abs(v[i - 1]), std::abs(v[i])) << i;
        }
    }
    // No index may be lost or doubled, which the value check alone would miss among equal values.
    EXPECT_EQ(std::set<int>(idx.begin(), idx.end()).size(), idx.size());
}

// Sorting only as far as the first positions need must leave them exactly as the whole sort does,
// ties included: which of equal magnitudes enter the top decides the fingerprint.
TEST(TopWavelets, PartialSortPlacesTheFirstAsTheWholeSort)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<float> ties(4096);
    for (float& x : ties)
        x = std::round(value(random) * 8) / 8; // 17 magnitudes over 4096 values
    std::vector<float> spread(4096);
    for (float& x : spread)
        x = value(random);
    for (const auto& input : {ties, spread}) {
        std::vector<float> whole = input;
        std::vector<int> wholeIdx(input.size());
        std::iota(wholeIdx.begin(), wholeIdx.end(), 0);
        TFingerprintDescriptor::SortByMagnitude(whole, wholeIdx);
        // The edges matter: 0 asks for no sorted place, 4095 leaves a single value over, and 4096
        // is the full sort.
        for (const size_t placed : {size_t(0), size_t(1), size_t(200), size_t(4095), size_t(4096)}) {
            std::vector<float> part = input;
            std::vector<int> partIdx(input.size());
            std::iota(partIdx.begin(), partIdx.end(), 0);
            TFingerprintDescriptor::SortByMagnitude(part, partIdx, placed);
            for (size_t i = 0; i < placed; ++i) {
                ASSERT_EQ(partIdx[i], wholeIdx[i]) << "placed " << placed << " position " << i;
                ASSERT_EQ(part[i], whole[i]) << "placed " << placed << " position " << i;
            }
            // Behind the placed positions the order is free, but the values must still be those of
            // the input, none overwritten or repeated.
            EXPECT_EQ(std::multiset<float>(part.begin(), part.end()),
                      std::multiset<float>(input.begin(), input.end()));
        }
    }
}

// The selection skips the sort where the values alone decide the strongest; its bits must be those
// of the sort then the encoding for every kind of input, ties, zeros, infinities and NaN included.
TEST(TopWavelets, SelectionGivesTheBitsOfTheSort)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<float> value(-1, 1);
    const auto make = [&](size_t n, auto&& draw) {
        std::vector<float> v(n);
        for (float& x : v)
            x = draw();
        return v;
    };
    const auto spread = [&] { return value(random); };
    const auto coarse = [&] { return std::round(value(random) * 8) / 8; }; // 17 magnitudes
    // About one draw in twenty gets past 0.9; the rest are negative zeros, which must set no bit
    // despite their sign.
    const auto mostlyZero = [&] { return value(random) > 0.9f ? value(random) : -0.0f; };
    // Exponents stay within about 120 either way, so magnitudes differ enormously yet none
    // overflows a float to infinity.
    const auto wide = [&] { return std::ldexp(value(random), int(value(random) * 120)); };
    std::vector<std::pair<const char*, std::vector<float>>> inputs = {
        {"spread", make(4096, spread)},
        {"coarse", make(4096, coarse)},
        {"mostly zero", make(4096, mostlyZero)},
        {"wide exponents", make(4096, wide)},
        {"short", make(150, spread)},
        {"one", {0.25f}},
        {"zeros", std::vector<float>(300, 0.0f)},
    };
    // A tie exactly at the last place: 199 strong values, then three equal ones of both signs.
    std::vector<float> straddle = make(4096, [&] { return value(random) / 4; });
    // The strong values sit at 0, 20, up to 3960 and run from 2.0 to about 2.77, while the
    // background stays within 0.25. With top 200 just one of the three ties gets in, with 201 two,
    // so the choice among equals becomes visible.
    for (size_t i = 0; i < 199; ++i)
        straddle[i * 20] = 2.0f + float(i) / 256;
    straddle[7] = 1.0f;
    straddle[1001] = -1.0f;
    straddle[3333] = 1.0f;
    inputs.emplace_back("tie at the last place", straddle);
    std::vector<float> special = make(4096, spread);
    special[5] = std::numeric_limits<float>::infinity();
    special[6] = -std::numeric_limits<float>::infinity();
    inputs.emplace_back("infinities", special);
    // The infinities stay in, so this last input mixes them with NaN; the entry added before holds
    // its own copy and has no NaN.
    special[9] = std::numeric_limits<float>::quiet_NaN();
    inputs.emplace_back("NaN", special);

    for (const auto& [name, input] : inputs) {
        // 199 to 201 surround the tie, and 5000 exceeds every input, so asking for more values
        // than there are is covered too.
        for (const int top : {0, 1, 2, 199, 200, 201, 4095, 5000}) {
            std::vector<int> order(input.size());
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random); // indexes need not follow positions
            std::vector<float> sorted = input;
            std::vector<int> sortedIdx = order;
            // The reference path: sort as far as needed, then encode. Both paths start from the
            // same values and the same shuffled indexes.
            TFingerprintDescriptor::SortByMagnitude(sorted, sortedIdx, size_t(top));
            const auto expected = TFingerprintDescriptor::EncodeTopWavelets(sorted, sortedIdx, top);
            std::vector<float> values = input;
            std::vector<int> indexes = order;
            const auto got = TFingerprintDescriptor().SelectTopWavelets(values, top, indexes);
            EXPECT_EQ(got.ToBooleans(), expected.ToBooleans()) << name << ", top " << top;
            EXPECT_EQ(got.IsSilence(), expected.IsSilence()) << name << ", top " << top;
        }
    }
}

TEST(TopWavelets, EncodesSignsOfTheStrongest)
{
    const std::vector<float> sorted = {-5, 4, 0, 3};
    const std::vector<int> indexes = {10, 2, 7, 1};
    const auto schema = TFingerprintDescriptor::EncodeTopWavelets(sorted, indexes, 3);
    // Two bits for each of the four values; index i owns bits 2i and 2i + 1, so index 10 would
    // need bits 20 and 21.
    EXPECT_EQ(schema.Length(), 8);
    const auto bits = schema.ToBooleans();
    EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 1); // index 10 lies beyond: ignored
    EXPECT_TRUE(schema.IsTrueAt(4));                          // +4 at index 2
    EXPECT_FALSE(schema.IsTrueAt(14) || schema.IsTrueAt(15)); // 0 sets nothing
    EXPECT_FALSE(schema.IsTrueAt(2));                         // the fourth is not among the top 3
    EXPECT_FALSE(schema.IsSilence());
    const auto none = TFingerprintDescriptor::EncodeTopWavelets({0, 0}, {0, 1}, 2);
    EXPECT_TRUE(none.IsSilence());
}

TEST(MinHash, FirstSetPositionPerRow)
{
    auto table = std::make_shared<TMaxEntropyPermutations>();
    const TMinHashService minHash(table);
    TTinyFingerprintSchema schema(8192);
    // With no bit set, each row answers 255.
    EXPECT_EQ(minHash.ComputeMinHash(schema, 100), std::vector<quint8>(100, 255));
    const auto& rows = table->Permutations();
    // Row 0 has two set entries and must answer the earlier, 5 rather than 9. The bit taken from
    // row 1 must not occur among the first five entries of row 0, which the fixed table settles.
    schema.SetTrueAt(rows[0][5]);
    schema.SetTrueAt(rows[0][9]);
    schema.SetTrueAt(rows[1][0]);
    const auto bytes = minHash.ComputeMinHash(schema, 100);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(minHash.ComputeMinHash(schema, 500).size(), 200u); // no more rows than the table has

    const THashConverter converter;
    // The first byte is the lowest: 1 + 2·256 and so on gives 0x04030201.
    EXPECT_EQ(converter.BytesToInts({1, 2, 3, 4}, 1), std::vector<qint64>{0x04030201});
    // Three bytes cannot be split evenly into two integers, so the answer is empty.
    EXPECT_TRUE(converter.BytesToInts({1, 2, 3}, 2).empty());
    EXPECT_TRUE(converter.BytesToInts(std::vector<quint8>(18, 1), 2).empty()); // 9 bytes an integer

    const TLocalitySensitiveHashingAlgorithm lsh(std::make_shared<TMinHashService>(table),
                                                 std::make_shared<THashConverter>());
    const TFingerprint fp{1.5f, std::make_shared<TTinyFingerprintSchema>(schema), 3};
    const THashedFingerprint hashed = lsh.HashFingerprint(fp, THashingConfig::Default());
    ASSERT_EQ(hashed.FHashBins.size(), 25u);
    // The low half of the first bin is made of min-hash bytes 0 and 1, here 5 and 0, lowest first.
    EXPECT_EQ(hashed.FHashBins[0] & 0xFFFF, 0x0005);
    EXPECT_EQ(hashed.FSequenceNumber, 3u);
    EXPECT_EQ(hashed.FStartsAt, 1.5f);
    THashingConfig buckets = THashingConfig::Default();
    buckets.FHashBuckets = -1; // a remainder by -1 of the smallest integer must not trap
    // Any integer leaves remainder 0 when divided by -1.
    for (const qint32 bin : lsh.HashFingerprint(fp, buckets).FHashBins)
        EXPECT_EQ(bin, 0);
}

std::vector<float> music(size_t n, int song)
{
    std::vector<float> x(n);
    for (size_t j = 0; j < n; ++j) {
        const double t = double(j) / 5512;
        // The note changes four times a second and wraps within one octave above 220 Hz. Song 1
        // steps by 4 from 5, giving 5, 9, 1; song 2 steps by 5 from 10, giving 10, 3, 8. Equal
        // arguments give equal samples.
        const int note = int(t * 4) * (3 + song) + song * 5;
        const double f = 220 * std::pow(2, (note % 12) / 12.0);
        x[j] = float(0.5 * std::sin(2 * std::numbers::pi * f * t));
    }
    return x;
}

TEST(FingerprintService, TwentySecondsGiveTwelveFingerprints)
{
    const TFingerprintService service;
    const auto cfg = TFingerprintConfiguration::Default();
    // 110240 samples at 5512 per second are exactly 20 seconds.
    const auto a = service.FingerprintSamples(TAudioSamples::Create(music(110240, 1), "a", 5512, 128), cfg);
    ASSERT_EQ(a.size(), 12u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].FSequenceNumber, i);
        EXPECT_EQ(a[i].FHashBins.size(), 25u);
    }
    const auto again =
        service.FingerprintSamples(TAudioSamples::Create(music(110240, 1), "a", 5512, 128), cfg);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].FHashBins, again[i].FHashBins);
    const auto other =
        service.FingerprintSamples(TAudioSamples::Create(music(110240, 2), "b", 5512, 128), cfg);
    ASSERT_EQ(other.size(), 12u);
    EXPECT_NE(a[3].FHashBins, other[3].FHashBins);
}

TEST(FingerprintService, SilenceAndShortClipsGiveNone)
{
    const TFingerprintService service;
    const auto cfg = TFingerprintConfiguration::Default();
    EXPECT_TRUE(
        service
            .FingerprintSamples(TAudioSamples::Create(std::vector<float>(110240, 0.0f), "s", 5512, 0), cfg)
            .empty());
    // 8268 samples are 1.5 seconds, too short for one image; the 11025 below are just over two
    // seconds and give one.
    EXPECT_TRUE(
        service.FingerprintSamples(TAudioSamples::Create(music(8268, 1), "s", 5512, 0), cfg).empty());
    EXPECT_EQ(service.FingerprintSamples(TAudioSamples::Create(music(11025, 1), "s", 5512, 0), cfg).size(),
              1u);
    // Silence first, then music: only the images with sound count, numbered as they lie.
    std::vector<float> late(110240, 0.0f);
    // The sound starts about 10.9 seconds in. Silent images yield no fingerprint but still use up
    // their sequence numbers, so the first one kept has a number above 0.
    const auto tail = music(110240 - 60000, 1);
    std::copy(tail.begin(), tail.end(), late.begin() + 60000);
    const auto fps = service.FingerprintSamples(TAudioSamples::Create(late, "s", 5512, 0), cfg);
    // Must stop the test on failure, since front() below needs an element.
    ASSERT_FALSE(fps.empty());
    EXPECT_LT(fps.size(), 12u);
    EXPECT_GT(fps.front().FSequenceNumber, 0u);
}

} // namespace
