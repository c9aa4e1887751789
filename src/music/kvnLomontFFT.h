#pragma once

#include <vector>

// The discrete Fourier transform of a real signal whose length is a power of two, in place: a
// complex radix-2 transform of n/2 points over the even and odd samples, then the unpacking of the
// real transform. Unscaled, with the positive exponent: X(k) = sum of x(j) e^(+2 pi i jk/n).
// Layout of the result: [0] X(0), [1] X(n/2) (both real), then re and im of X(k) at [2k], [2k+1].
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

private:
    void ComplexInPlace(float* data) const;

    int m_length;
    // Twiddles of the complex stages: for each stage size m = 1, 2, 4, … the m values
    // e^(i pi k/m), one after the other.
    std::vector<float> cosTable, sinTable;
    std::vector<int> m_bitReverse;
    // e^(i 2 pi k/n) for the unpacking, k = 0..n/4.
    std::vector<float> m_unpackCos, m_unpackSin;
};
