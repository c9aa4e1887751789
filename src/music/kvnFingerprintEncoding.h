#pragma once

#include <QtGlobal>
#include <vector>

// The encoded form of one spectral image: two bits per image value, the first set when the value
// is among the strongest and positive, the second when it is among the strongest and negative.
class TTinyFingerprintSchema
{
public:
    explicit TTinyFingerprintSchema(int length) : FBitArray(size_t(std::max(length, 0)), false) {}
    bool IsTrueAt(int index) const
    {
        return index >= 0 && size_t(index) < FBitArray.size() && FBitArray[size_t(index)];
    }
    bool IsSilence() const { return FIsSilence; }
    void SetTrueAt(int index);
    std::vector<bool> ToBooleans() const { return FBitArray; }
    int Length() const { return int(FBitArray.size()); }

private:
    std::vector<bool> FBitArray;
    bool FIsSilence = true;
};

// The full two-dimensional Haar decomposition: every column, then every row.
class TStandardHaarWaveletDecomposition
{
public:
    // image: rows x cols values, row by row; both counts powers of two.
    void DecomposeImage(std::vector<float>& image, int rows, double norm, int cols) const;
    // The full decomposition of n values in place.
    static void DecomposeArray(float* values, int n, double norm);
};

// Keeps the strongest coefficients of a decomposed image as signs.
class TFingerprintDescriptor
{
public:
    // The encoding of the first topWavelets after sorting values by magnitude, largest first, with
    // indexes moved along (a quicksort on the whole range whose treatment of equal magnitudes fixes
    // the order among them). The sort runs only when equal magnitudes straddle the last place
    // taken: otherwise the strongest are found without it. values and indexes may be reordered.
    TTinyFingerprintSchema SelectTopWavelets(std::vector<float>& values, int topWavelets,
                                             std::vector<int>& indexes) const;
    static TTinyFingerprintSchema EncodeTopWavelets(const std::vector<float>& sorted,
                                                    const std::vector<int>& indexes, int topWavelets);
    // The same quicksort, carried out only as far as the first `placed` positions need: they end
    // up exactly as the whole sort leaves them; the order of the rest is left unfinished.
    static void SortByMagnitude(std::vector<float>& values, std::vector<int>& indexes,
                                size_t placed = size_t(-1));
};
