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
    const int n = m_length / 2; // complex points, interleaved re, im
    for (int i = 0; i < n; ++i) {
        const int j = m_bitReverse[size_t(i)];
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    size_t table = 0;
    for (int m = 1; m < n; m *= 2) {
        const float* wr = cosTable.data() + table;
        const float* wi = sinTable.data() + table;
        for (int start = 0; start < n; start += 2 * m) {
            float* a = data + 2 * start;
            float* b = a + 2 * m;
            for (int k = 0; k < m; ++k) {
                const float br = b[2 * k], bi = b[2 * k + 1];
                const float tr = br * wr[k] - bi * wi[k];
                const float ti = br * wi[k] + bi * wr[k];
                b[2 * k] = a[2 * k] - tr;
                b[2 * k + 1] = a[2 * k + 1] - ti;
                a[2 * k] += tr;
                a[2 * k + 1] += ti;
            }
        }
        table += size_t(m);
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
