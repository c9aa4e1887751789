#pragma once

#include <vector>

// The discrete Fourier transform of a real signal whose length is a power of two: a complex
// radix-2 transform of n/2 points over the even and odd samples, then the unpacking of the real
// transform. Unscaled, with the positive exponent: X(k) = sum of x(j) e^(+2 pi i jk/n).
// Layout of the in-place result: [0] X(0), [1] X(n/2) (both real), then re and im of X(k) at
// [2k], [2k+1].
// The twiddle tables are made once for the length; after that the object is read only and may be
// shared by threads.
class TLomontFFT
{
public:
    explicit TLomontFFT(int length = 2048);

    int Length() const { return m_length; }
    // values must hold Length() numbers.
    void FFTForwardInPlace(float* values) const;
    void FFTForwardInPlace(std::vector<float>& values) const { FFTForwardInPlace(values.data()); }

    // Floats of scratch space that PowerSpectrum needs.
    int WorkSize() const { return 2 * m_length; }
    // The power of bins first..last (0 <= first <= last < Length() / 2) of the Length() samples
    // weighted by window: power[k - first] = (re / s)^2 + (im / s)^2 with s = Length() / 2, worked
    // out in double precision and rounded once. The same numbers as FFTForwardInPlace on the
    // windowed samples, without the copy, the interleaving and the bins outside the range.
    void PowerSpectrum(const float* samples, const float* window, int first, int last, float* power,
                       float* work) const;

private:
    // Complex transform of the n/2 points (samples[2j], samples[2j+1]) times the window (none:
    // unweighted) into the split arrays re and im.
    void ComplexTransform(const float* samples, const float* window, float* re, float* im) const;
    // The real transform's bins from the complex one, for the pairs k, n/2 - k with k in lo..hi:
    // xr, xi receive X(k) and X(n/2 - k) at those indexes.
    void Unpack(const float* re, const float* im, int lo, int hi, float* xr, float* xi) const;

    int m_length;
    // Twiddles of the complex stages: for each stage size m = 1, 2, 4, … the m values
    // e^(i pi k/m), one after the other (stage m starts at m - 1).
    std::vector<float> cosTable, sinTable;
    std::vector<int> m_bitReverse;
    // e^(i 2 pi k/n) for the unpacking, k = 0..n/4.
    std::vector<float> m_unpackCos, m_unpackSin;
};
