#include "music/kvnLomontFFT.h"

#include "music/kvnFloat4.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace {

// The samples in bit-reversed order, each weighted as it is read, with the first two stages (twiddles
// 1 and i) done at once: one pass of four-point butterflies.
template <bool Weighted>
KVN_VECTOR_INLINE void loadFirstStages(const float* x, const float* w, const int* rev, int n,
                                       float* __restrict re, float* __restrict im)
{
    const auto at = [&](int i, float& r, float& m) {
        const int j = 2 * rev[i];
        r = Weighted ? x[j] * w[j] : x[j];
        m = Weighted ? x[j + 1] * w[j + 1] : x[j + 1];
    };
    if (n < 4) {
        for (int i = 0; i < n; ++i)
            at(i, re[i], im[i]);
        if (n == 2) {
            const float r0 = re[0], i0 = im[0];
            re[0] = r0 + re[1];
            im[0] = i0 + im[1];
            re[1] = r0 - re[1];
            im[1] = i0 - im[1];
        }
        return;
    }
    for (int s = 0; s < n; s += 4) {
        float a[4], b[4];
        for (int t = 0; t < 4; ++t)
            at(s + t, a[t], b[t]);
        const float r0 = a[0] + a[1], i0 = b[0] + b[1];
        const float r1 = a[0] - a[1], i1 = b[0] - b[1];
        const float r2 = a[2] + a[3], i2 = b[2] + b[3];
        const float r3 = a[2] - a[3], i3 = b[2] - b[3];
        // times i for the second pair's odd member: (r3, i3) -> (-i3, r3)
        re[s] = r0 + r2;
        im[s] = i0 + i2;
        re[s + 2] = r0 - r2;
        im[s + 2] = i0 - i2;
        re[s + 1] = r1 - i3;
        im[s + 1] = i1 + r3;
        re[s + 3] = r1 + i3;
        im[s + 3] = i1 - r3;
    }
}

// z(j), …, z(j+7), weighted, real and imaginary parts apart, in the lane order of j + kLaneOrder[l]:
// the order that separating them within the two halves of the vector leaves.
constexpr int kLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

template <bool Weighted>
KVN_VECTOR_INLINE void loadComplex8(const float* x, const float* w, int j, TFloat8& re, TFloat8& im)
{
    TFloat8 lo = load8(x + 2 * j), hi = load8(x + 2 * j + 8);
    if (Weighted) {
        lo *= load8(w + 2 * j);
        hi *= load8(w + 2 * j + 8);
    }
    deinterleave8(lo, hi, re, im);
}

// What loadFirstStages does, eight groups at a time, for n of 32 and more. The group that lands at
// the bit-reversed position s = rev(j) holds z(j), z(j + n/2), z(j + n/4) and z(j + 3n/4): for
// consecutive j these are read as vectors, go through the butterflies lane by lane, and each
// group's four results are stored together, taken from its half of a transposed vector. The lanes
// stay in the order the loads leave them. Every value is worked out as there.
template <bool Weighted>
KVN_VECTOR_INLINE void loadFirstStagesWide(const float* x, const float* w, const int* rev, int n, float* re,
                                           float* im)
{
    const int quarter = n / 4;
    for (int j = 0; j < quarter; j += 8) {
        TFloat8 ar[4], ai[4];
        loadComplex8<Weighted>(x, w, j, ar[0], ai[0]);
        loadComplex8<Weighted>(x, w, j + 2 * quarter, ar[1], ai[1]);
        loadComplex8<Weighted>(x, w, j + quarter, ar[2], ai[2]);
        loadComplex8<Weighted>(x, w, j + 3 * quarter, ar[3], ai[3]);
        const TFloat8 r0 = ar[0] + ar[1], i0 = ai[0] + ai[1];
        const TFloat8 r1 = ar[0] - ar[1], i1 = ai[0] - ai[1];
        const TFloat8 r2 = ar[2] + ar[3], i2 = ai[2] + ai[3];
        const TFloat8 r3 = ar[2] - ar[3], i3 = ai[2] - ai[3];
        TFloat8 outR[4] = {r0 + r2, r1 - i3, r0 - r2, r1 + i3};
        TFloat8 outI[4] = {i0 + i2, i1 + r3, i0 - i2, i1 - r3};
        transposeHalves(outR);
        transposeHalves(outI);
        for (int lane = 0; lane < 8; ++lane) {
            const int s = rev[j + kLaneOrder[lane]];
            const int half = lane / 4;
            __builtin_memcpy(re + s, reinterpret_cast<const float*>(&outR[lane % 4]) + 4 * half,
                             4 * sizeof(float));
            __builtin_memcpy(im + s, reinterpret_cast<const float*>(&outI[lane % 4]) + 4 * half,
                             4 * sizeof(float));
        }
    }
}

// One radix-2 stage of size m: pairs (k, k + m) in each block of 2m.
KVN_VECTOR_INLINE void stage(float* re, float* im, int n, int m, const float* __restrict wr,
                             const float* __restrict wi)
{
    for (int start = 0; start < n; start += 2 * m) {
        float* __restrict ar = re + start;
        float* __restrict ai = im + start;
        float* __restrict br = ar + m;
        float* __restrict bi = ai + m;
        for (int k = 0; k < m; ++k) {
            const float tr = br[k] * wr[k] - bi[k] * wi[k];
            const float ti = br[k] * wi[k] + bi[k] * wr[k];
            br[k] = ar[k] - tr;
            bi[k] = ai[k] - ti;
            ar[k] += tr;
            ai[k] += ti;
        }
    }
}

// The radix-2 stages of sizes m and 2m over one block of 4m values, seen as the quarters a, b, c and
// d: each group of four values is read once, goes through both butterflies in registers, and is
// written once. The arithmetic of every value is that of the two stages one after the other. (The
// quarters are parameters so that the compiler knows they do not overlap.)
KVN_VECTOR_INLINE void butterflyPairs(int m, float* __restrict ar, float* __restrict ai,
                                      float* __restrict br, float* __restrict bi, float* __restrict cr,
                                      float* __restrict ci, float* __restrict dr, float* __restrict di,
                                      const float* __restrict w1r, const float* __restrict w1i,
                                      const float* __restrict w2r, const float* __restrict w2i,
                                      const float* __restrict w3r, const float* __restrict w3i)
{
    for (int k = 0; k < m; ++k) {
        // Stage m: (a, b) and (c, d), both with the twiddle k of the stage.
        float tr = br[k] * w1r[k] - bi[k] * w1i[k];
        float ti = br[k] * w1i[k] + bi[k] * w1r[k];
        const float Br = ar[k] - tr, Bi = ai[k] - ti, Ar = ar[k] + tr, Ai = ai[k] + ti;
        tr = dr[k] * w1r[k] - di[k] * w1i[k];
        ti = dr[k] * w1i[k] + di[k] * w1r[k];
        const float Dr = cr[k] - tr, Di = ci[k] - ti, Cr = cr[k] + tr, Ci = ci[k] + ti;
        // Stage 2m: (a, c) with its twiddle k, (b, d) with its twiddle k + m.
        tr = Cr * w2r[k] - Ci * w2i[k];
        ti = Cr * w2i[k] + Ci * w2r[k];
        cr[k] = Ar - tr;
        ci[k] = Ai - ti;
        ar[k] = Ar + tr;
        ai[k] = Ai + ti;
        tr = Dr * w3r[k] - Di * w3i[k];
        ti = Dr * w3i[k] + Di * w3r[k];
        dr[k] = Br - tr;
        di[k] = Bi - ti;
        br[k] = Br + tr;
        bi[k] = Bi + ti;
    }
}

// stagePair for m = 4, over eight lanes: a block of 16 is the quarters a, b, c, d of four values;
// [a|c] and [b|d] meet in the first stage with the same four twiddles in both halves, its results
// [A|C] and [B|D] are regrouped as [A|B] and [C|D] for the second, with the twiddles k and k + 4,
// and that second stage's results [a|b] and [c|d] are the block as it is stored. Every value gets
// the arithmetic of the stages one after the other.
KVN_VECTOR_INLINE void stagePairOf4(float* re, float* im, int n, const float* w1r, const float* w1i,
                                    const float* w2r, const float* w2i)
{
    const TFloat8 c1 = {w1r[0], w1r[1], w1r[2], w1r[3], w1r[0], w1r[1], w1r[2], w1r[3]};
    const TFloat8 s1 = {w1i[0], w1i[1], w1i[2], w1i[3], w1i[0], w1i[1], w1i[2], w1i[3]};
    const TFloat8 c2 = load8(w2r), s2 = load8(w2i);
    for (int start = 0; start < n; start += 16) {
        float* r = re + start;
        float* i = im + start;
        const TFloat8 r1 = load8(r), r2 = load8(r + 8), i1 = load8(i), i2 = load8(i + 8);
        const TFloat8 acr = lowHalves8(r1, r2), aci = lowHalves8(i1, i2);
        const TFloat8 bdr = highHalves8(r1, r2), bdi = highHalves8(i1, i2);
        TFloat8 tr = bdr * c1 - bdi * s1;
        TFloat8 ti = bdr * s1 + bdi * c1;
        const TFloat8 ACr = acr + tr, ACi = aci + ti, BDr = acr - tr, BDi = aci - ti;
        const TFloat8 ABr = lowHalves8(ACr, BDr), ABi = lowHalves8(ACi, BDi);
        const TFloat8 CDr = highHalves8(ACr, BDr), CDi = highHalves8(ACi, BDi);
        tr = CDr * c2 - CDi * s2;
        ti = CDr * s2 + CDi * c2;
        store8(r, ABr + tr);
        store8(i, ABi + ti);
        store8(r + 8, ABr - tr);
        store8(i + 8, ABi - ti);
    }
}

KVN_VECTOR_INLINE void stagePair(float* re, float* im, int n, int m, const float* w1r, const float* w1i,
                                 const float* w2r, const float* w2i)
{
    if (m == 4) {
        stagePairOf4(re, im, n, w1r, w1i, w2r, w2i);
        return;
    }
    for (int start = 0; start < n; start += 4 * m) {
        float* ar = re + start;
        float* ai = im + start;
        butterflyPairs(m, ar, ai, ar + m, ai + m, ar + 2 * m, ai + 2 * m, ar + 3 * m, ai + 3 * m, w1r, w1i,
                       w2r, w2i, w2r + m, w2i + m);
    }
}

} // namespace

TLomontFFT::TLomontFFT(int length) : m_length(length)
{
    assert(length >= 4 && (length & (length - 1)) == 0);
    const int half = length / 2;
    for (int m = 1; m < half; m *= 2) {
        for (int k = 0; k < m; ++k) {
            const double angle = std::numbers::pi * k / m;
            cosTable.push_back(float(std::cos(angle)));
            sinTable.push_back(float(std::sin(angle)));
        }
    }
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    m_bitReverse.resize(size_t(half));
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        m_bitReverse[size_t(i)] = r;
    }
    for (int k = 0; k <= length / 4; ++k) {
        const double angle = 2 * std::numbers::pi * k / length;
        m_unpackCos.push_back(float(std::cos(angle)));
        m_unpackSin.push_back(float(std::sin(angle)));
    }
}

KVN_VECTOR_CLONES void TLomontFFT::ComplexTransform(const float* samples, const float* window, float* re,
                                                    float* im) const
{
    // Real and imaginary parts in separate arrays, so that every stage runs over contiguous
    // numbers (which the compiler turns into vector instructions; the results stay the same).
    const int n = m_length / 2;
    if (n >= 32 && window)
        loadFirstStagesWide<true>(samples, window, m_bitReverse.data(), n, re, im);
    else if (n >= 32)
        loadFirstStagesWide<false>(samples, nullptr, m_bitReverse.data(), n, re, im);
    else if (window)
        loadFirstStages<true>(samples, window, m_bitReverse.data(), n, re, im);
    else
        loadFirstStages<false>(samples, nullptr, m_bitReverse.data(), n, re, im);
    const float* wr = cosTable.data();
    const float* wi = sinTable.data();
    int m = 4;
    for (; 2 * m < n; m *= 4)
        stagePair(re, im, n, m, wr + m - 1, wi + m - 1, wr + 2 * m - 1, wi + 2 * m - 1);
    if (m < n)
        stage(re, im, n, m, wr + m - 1, wi + m - 1);
}

KVN_VECTOR_CLONES void TLomontFFT::Unpack(const float* __restrict re, const float* __restrict im, int lo,
                                          int hi, float* __restrict xr, float* __restrict xi) const
{
    // X(k) = E(k) + w^k O(k), with E(k) = (Z(k) + conj Z(h-k)) / 2, O(k) = (Z(k) - conj Z(h-k)) / 2i,
    // w = e^(2 pi i/n). k and h-k are done together.
    const int half = m_length / 2;
    const auto pair = [&](int k, int q, float& xkr, float& xki, float& xqr, float& xqi) {
        const float ar = re[k], ai = im[k];
        const float br = re[q], bi = im[q];
        const float er = (ar + br) / 2, ei = (ai - bi) / 2;
        const float orr = (ai + bi) / 2, oi = -(ar - br) / 2;
        // w^k and w^q = -conj(w^k) for the pair's second member.
        const float c = m_unpackCos[size_t(k)], s = m_unpackSin[size_t(k)];
        const float tr = orr * c - oi * s, ti = orr * s + oi * c;
        xkr = er + tr;
        xki = ei + ti;
        // X(q) = conj(E(k)) - conj(w^k O(k))
        xqr = er - tr;
        xqi = -ei + ti;
    };
    const int below = std::min(hi, half / 2 - 1);
    int k = lo;
    // Eight pairs at a time: k..k+7 read forwards, their partners half-k-7..half-k backwards, with
    // the arithmetic of pair lane by lane (halving is multiplying by 0.5, the same number).
    for (; k + 7 <= below; k += 8) {
        const int q = half - k - 7;
        const TFloat8 ar = load8(re + k), ai = load8(im + k);
        const TFloat8 br = reversed8(load8(re + q));
        const TFloat8 bi = reversed8(load8(im + q));
        const TFloat8 er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
        const TFloat8 orr = (ai + bi) * 0.5f, oi = -(ar - br) * 0.5f;
        const TFloat8 c = load8(m_unpackCos.data() + k), s = load8(m_unpackSin.data() + k);
        const TFloat8 tr = orr * c - oi * s, ti = orr * s + oi * c;
        store8(xr + k, er + tr);
        store8(xi + k, ei + ti);
        store8(xr + q, reversed8(er - tr));
        store8(xi + q, reversed8(-ei + ti));
    }
    for (; k <= below; ++k)
        pair(k, half - k, xr[k], xi[k], xr[half - k], xi[half - k]);
    if (hi == half / 2 && lo <= hi) {
        // k = q: of the two forms, the second is the one kept.
        float r, i;
        pair(hi, hi, r, i, xr[hi], xi[hi]);
    }
}

void TLomontFFT::FFTForwardInPlace(float* x) const
{
    // z(j) = x(2j) + i x(2j+1) is transformed as it lies in memory.
    const int half = m_length / 2;
    thread_local std::vector<float> scratch;
    scratch.resize(size_t(2 * m_length));
    float* re = scratch.data();
    float* im = re + half;
    float* xr = im + half;
    float* xi = xr + half;
    ComplexTransform(x, nullptr, re, im);
    Unpack(re, im, 1, half / 2, xr, xi);
    x[0] = re[0] + im[0];
    x[1] = re[0] - im[0];
    for (int k = 1; k < half; ++k) {
        x[2 * k] = xr[k];
        x[2 * k + 1] = xi[k];
    }
}

KVN_VECTOR_CLONES void TLomontFFT::PowerSpectrum(const float* samples, const float* window, int first,
                                                 int last, float* __restrict power, float* work) const
{
    const int half = m_length / 2;
    assert(0 <= first && first <= last && last < half);
    float* re = work;
    float* im = re + half;
    float* __restrict xr = im + half;
    float* __restrict xi = xr + half;
    ComplexTransform(samples, window, re, im);
    // The pairs (k, half - k) that hold a bin of the range.
    const int lo = std::max(1, std::min(first, half - last));
    const int hi = std::min(half / 2, std::max(last, half - first));
    if (lo <= hi)
        Unpack(re, im, lo, hi, xr, xi);
    if (first == 0) {
        xr[0] = re[0] + im[0];
        xi[0] = 0;
    }
    // (re / s)^2 + (im / s)^2 in double precision. The squares of floats are exact in double, and
    // s is a power of two, so scaling the rounded sum once gives the same number.
    const double inverseSquare = 1.0 / (double(half) * half);
    for (int k = first; k <= last; ++k) {
        const double r = xr[k], i = xi[k];
        power[k - first] = float((r * r + i * i) * inverseSquare);
    }
}
