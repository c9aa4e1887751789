#include "music/kvnFloat4.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

// The lane moves are compared bit for bit with where a plain loop puts each float. The inputs are
// random bit patterns, so NaNs with payloads, negative zeros, subnormals and infinities all pass
// through: a move that went through arithmetic or a conversion would change some of them.
constexpr int kFloat4Rounds = 4000;

template <int N> using TLaneBits = std::array<std::uint32_t, N>;

template <typename V, int N> TLaneBits<N> float4LaneBits(const V& v)
{
    static_assert(sizeof(V) == N * sizeof(float));
    TLaneBits<N> bits;
    std::memcpy(bits.data(), &v, sizeof v);
    return bits;
}

template <typename V, int N> V float4FromBits(const TLaneBits<N>& bits)
{
    V v;
    std::memcpy(&v, bits.data(), sizeof v);
    return v;
}

template <int N> TLaneBits<N> float4RandomBits(std::mt19937& random)
{
    TLaneBits<N> bits;
    for (auto& b : bits)
        b = static_cast<std::uint32_t>(random());
    return bits;
}

// Each helper run once per round on fresh random lanes; `check` gets the input lanes as bits and
// returns the first mismatch as text (empty when every lane landed where the plain loop puts it).
struct TFloat4LaneCase
{
    const char* name;
    void (*check)(std::mt19937& random, std::string& mismatch);
};

template <int Rows, int N> std::array<TLaneBits<N>, Rows> float4RandomRows(std::mt19937& random)
{
    std::array<TLaneBits<N>, Rows> rows;
    for (auto& r : rows)
        r = float4RandomBits<N>(random);
    return rows;
}

void float4Expect(std::string& mismatch, const char* what, int lane, std::uint32_t got,
                  std::uint32_t expected)
{
    if (mismatch.empty() && got != expected)
        mismatch = std::string(what) + " lane " + std::to_string(lane) + ": " + std::to_string(got) +
                   " for " + std::to_string(expected);
}

// A square transpose of N rows of N lanes: lane l of row r becomes lane r of row l.
template <typename V, int N, void (*Transpose)(V (&)[N])>
void float4CheckTranspose(std::mt19937& random, std::string& mismatch)
{
    const auto in = float4RandomRows<N, N>(random);
    V v[N];
    for (int r = 0; r < N; ++r)
        v[r] = float4FromBits<V, N>(in[size_t(r)]);
    Transpose(v);
    for (int r = 0; r < N; ++r) {
        const auto out = float4LaneBits<V, N>(v[r]);
        for (int l = 0; l < N; ++l)
            float4Expect(mismatch, "row", N * r + l, out[size_t(l)], in[size_t(l)][size_t(r)]);
    }
}

void float4CheckTransposeHalves(std::mt19937& random, std::string& mismatch)
{
    const auto in = float4RandomRows<4, 8>(random);
    TFloat8 v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = float4FromBits<TFloat8, 8>(in[size_t(r)]);
    transposeHalves(v);
    std::array<TLaneBits<8>, 4> out;
    for (int r = 0; r < 4; ++r)
        out[size_t(r)] = float4LaneBits<TFloat8, 8>(v[r]);
    // Lane l of row r goes to lane r of the half l / 4 of row l % 4.
    for (int r = 0; r < 4; ++r) {
        for (int l = 0; l < 8; ++l)
            float4Expect(mismatch, "input", 8 * r + l, out[size_t(l % 4)][size_t(4 * (l / 4) + r)],
                         in[size_t(r)][size_t(l)]);
    }
}

void float4CheckDeinterleave4(std::mt19937& random, std::string& mismatch)
{
    const auto in = float4RandomRows<2, 4>(random);
    TFloat4 even, odd;
    deinterleave4(float4FromBits<TFloat4, 4>(in[0]), float4FromBits<TFloat4, 4>(in[1]), even, odd);
    const auto e = float4LaneBits<TFloat4, 4>(even), o = float4LaneBits<TFloat4, 4>(odd);
    for (int k = 0; k < 4; ++k) {
        const int at = 2 * k;
        float4Expect(mismatch, "even", k, e[size_t(k)], in[size_t(at / 4)][size_t(at % 4)]);
        float4Expect(mismatch, "odd", k, o[size_t(k)], in[size_t((at + 1) / 4)][size_t((at + 1) % 4)]);
    }
}

void float4CheckDeinterleave8(std::mt19937& random, std::string& mismatch)
{
    const auto in = float4RandomRows<2, 8>(random);
    TFloat8 re, im;
    deinterleave8(float4FromBits<TFloat8, 8>(in[0]), float4FromBits<TFloat8, 8>(in[1]), re, im);
    const auto r = float4LaneBits<TFloat8, 8>(re), m = float4LaneBits<TFloat8, 8>(im);
    // Complex number c sits at floats 2c and 2c + 1 of lo followed by hi.
    const int order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (int k = 0; k < 8; ++k) {
        const int at = 2 * order[k];
        float4Expect(mismatch, "real", k, r[size_t(k)], in[size_t(at / 8)][size_t(at % 8)]);
        float4Expect(mismatch, "imaginary", k, m[size_t(k)], in[size_t((at + 1) / 8)][size_t((at + 1) % 8)]);
    }
}

void float4CheckHalvesAndReverse(std::mt19937& random, std::string& mismatch)
{
    const auto in = float4RandomRows<2, 8>(random);
    const TFloat8 a = float4FromBits<TFloat8, 8>(in[0]), b = float4FromBits<TFloat8, 8>(in[1]);
    const auto low = float4LaneBits<TFloat8, 8>(lowHalves8(a, b));
    const auto high = float4LaneBits<TFloat8, 8>(highHalves8(a, b));
    const auto reversed = float4LaneBits<TFloat8, 8>(reversed8(a));
    for (int k = 0; k < 8; ++k) {
        float4Expect(mismatch, "low", k, low[size_t(k)], in[size_t(k / 4)][size_t(k % 4)]);
        float4Expect(mismatch, "high", k, high[size_t(k)], in[size_t(k / 4)][size_t(4 + k % 4)]);
        float4Expect(mismatch, "reversed", k, reversed[size_t(k)], in[0][size_t(7 - k)]);
    }
}

const TFloat4LaneCase kFloat4LaneCases[] = {
    {"transpose4", float4CheckTranspose<TFloat4, 4, transpose4>},
    {"transpose8", float4CheckTranspose<TFloat8, 8, transpose8>},
    {"transposeHalves", float4CheckTransposeHalves},
    {"deinterleave4", float4CheckDeinterleave4},
    {"deinterleave8", float4CheckDeinterleave8},
    {"lowHalves8/highHalves8/reversed8", float4CheckHalvesAndReverse},
};

std::string float4RunCase(const TFloat4LaneCase& c)
{
    std::mt19937 random(20261213u);
    std::string mismatch;
    for (int round = 0; round < kFloat4Rounds && mismatch.empty(); ++round)
        c.check(random, mismatch);
    return mismatch;
}

} // namespace

TEST(Float4LaneMoves, EveryLaneLandsWhereThePlainLoopPutsIt)
{
    for (const auto& c : kFloat4LaneCases)
        EXPECT_EQ(float4RunCase(c), "") << c.name;
}
