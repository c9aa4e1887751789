#include "music/kvnLomontFFT.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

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

void TLomontFFT::ComplexInPlace(float* data) const
{
    // Real and imaginary parts in separate arrays, so that every stage runs over contiguous
    // numbers (which the compiler turns into vector instructions; the results stay the same).
    const int n = m_length / 2;
    thread_local std::vector<float> scratch;
    scratch.resize(size_t(2 * n));
    float* __restrict re = scratch.data();
    float* __restrict im = re + n;
    for (int i = 0; i < n; ++i) {
        const int j = m_bitReverse[size_t(i)];
        re[j] = data[2 * i];
        im[j] = data[2 * i + 1];
    }
    // Stage sizes 1 and 2 have the twiddles 1 and i: one pass of four-point butterflies.
    for (int s = 0; s + 3 < n; s += 4) {
        const float r0 = re[s] + re[s + 1], i0 = im[s] + im[s + 1];
        const float r1 = re[s] - re[s + 1], i1 = im[s] - im[s + 1];
        const float r2 = re[s + 2] + re[s + 3], i2 = im[s + 2] + im[s + 3];
        const float r3 = re[s + 2] - re[s + 3], i3 = im[s + 2] - im[s + 3];
        // b * i for the second pair's odd member: (r3, i3) -> (-i3, r3)
        re[s] = r0 + r2;
        im[s] = i0 + i2;
        re[s + 2] = r0 - r2;
        im[s + 2] = i0 - i2;
        re[s + 1] = r1 - i3;
        im[s + 1] = i1 + r3;
        re[s + 3] = r1 + i3;
        im[s + 3] = i1 - r3;
    }
    size_t table = 1 + 2;
    for (int m = 4; m < n; m *= 2) {
        const float* __restrict wr = cosTable.data() + table;
        const float* __restrict wi = sinTable.data() + table;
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
        table += size_t(m);
    }
    for (int i = 0; i < n; ++i) {
        data[2 * i] = re[i];
        data[2 * i + 1] = im[i];
    }
}

void TLomontFFT::FFTForwardInPlace(float* x) const
{
    // z(j) = x(2j) + i x(2j+1) is transformed as it lies in memory.
    ComplexInPlace(x);
    const int n = m_length;
    const int half = n / 2;
    // X(k) = E(k) + w^k O(k), with E(k) = (Z(k) + conj Z(h-k)) / 2, O(k) = (Z(k) - conj Z(h-k)) / 2i,
    // w = e^(2 pi i/n). k and h-k are done together.
    const float z0r = x[0], z0i = x[1];
    x[0] = z0r + z0i;
    x[1] = z0r - z0i;
    for (int k = 1; k <= half / 2; ++k) {
        const int q = half - k;
        const float ar = x[2 * k], ai = x[2 * k + 1];
        const float br = x[2 * q], bi = x[2 * q + 1];
        const float er = (ar + br) / 2, ei = (ai - bi) / 2;
        const float orr = (ai + bi) / 2, oi = -(ar - br) / 2;
        // w^k and w^q = -conj(w^k) for the pair's second member.
        const float c = m_unpackCos[size_t(k)], s = m_unpackSin[size_t(k)];
        const float tr = orr * c - oi * s, ti = orr * s + oi * c;
        x[2 * k] = er + tr;
        x[2 * k + 1] = ei + ti;
        // X(q) = conj(E(k)) - conj(w^k O(k))
        x[2 * q] = er - tr;
        x[2 * q + 1] = -ei + ti;
    }
}
