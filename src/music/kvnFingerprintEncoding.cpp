#include "music/kvnFingerprintEncoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

void TTinyFingerprintSchema::SetTrueAt(int index)
{
    if (index < 0 || size_t(index) >= FBitArray.size())
        return;
    FBitArray[size_t(index)] = true;
    FIsSilence = false;
}

namespace {

// The full decomposition of n values, with room for n values in t.
void decompose(float* __restrict a, int n, double norm, float* __restrict t)
{
    for (int h = n; h >= 2; h /= 2) {
        for (int j = 0; j < h / 2; ++j) {
            t[j] = float((double(a[2 * j]) + a[2 * j + 1]) / norm);
            t[h / 2 + j] = float((double(a[2 * j]) - a[2 * j + 1]) / norm);
        }
        std::copy(t, t + h, a);
    }
}

// The magnitude of a float as an integer of the same order: its bits without the sign.
inline quint32 magnitudeKey(float v)
{
    return std::bit_cast<quint32>(v) & 0x7FFFFFFFu;
}

constexpr quint32 kInfinityKey = 0x7F800000u;

// What the sort then the encoding give, without the sort: the strongest `top` values are those of
// at least the magnitude of the top-th strongest, found through a histogram of the magnitudes'
// leading bits. That set is fixed by the values alone unless equal magnitudes straddle the top-th
// place; there the sort's treatment of ties decides, and nothing is returned (so the caller sorts).
// Zeros set no bit, so ties of zero decide nothing. Nothing either for a NaN, which the sort's
// comparisons treat in their own way.
std::optional<TTinyFingerprintSchema> encodeStrongest(const std::vector<float>& values,
                                                      const std::vector<int>& indexes, size_t top)
{
    const size_t n = values.size();
    TTinyFingerprintSchema schema(int(n) * 2);
    if (top == 0)
        return schema;
    quint32 threshold = 0;
    if (top < n) {
        constexpr int kShift = 19; // 4096 buckets: the exponent and four bits of the fraction
        std::array<quint32, (kInfinityKey >> kShift) + 1> histogram{};
        for (const float v : values) {
            const quint32 key = magnitudeKey(v);
            if (key > kInfinityKey)
                return std::nullopt;
            ++histogram[key >> kShift];
        }
        size_t above = 0;
        size_t bucket = histogram.size() - 1;
        while (above + histogram[bucket] < top)
            above += histogram[bucket--];
        std::vector<quint32> candidates;
        candidates.reserve(histogram[bucket]);
        for (const float v : values) {
            if ((magnitudeKey(v) >> kShift) == bucket)
                candidates.push_back(magnitudeKey(v));
        }
        const size_t rank = top - above - 1; // among the candidates, largest first
        std::nth_element(candidates.begin(), candidates.begin() + ptrdiff_t(rank), candidates.end(),
                         std::greater<>());
        threshold = candidates[rank];
        const auto atLeast = size_t(std::count_if(candidates.begin(), candidates.end(),
                                                  [&](quint32 key) { return key >= threshold; }));
        if (above + atLeast > top && threshold != 0)
            return std::nullopt;
    } else {
        for (const float v : values) {
            if (magnitudeKey(v) > kInfinityKey)
                return std::nullopt;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const float v = values[i];
        if (magnitudeKey(v) < threshold)
            continue;
        if (v > 0)
            schema.SetTrueAt(2 * indexes[i]);
        else if (v < 0)
            schema.SetTrueAt(2 * indexes[i] + 1);
    }
    return schema;
}

} // namespace

void TStandardHaarWaveletDecomposition::DecomposeArray(float* a, int n, double norm)
{
    std::vector<float> t(size_t(std::max(n, 0)));
    decompose(a, n, norm, t.data());
}

void TStandardHaarWaveletDecomposition::DecomposeImage(std::vector<float>& image, int rows, double norm,
                                                       int cols) const
{
    if (rows <= 0 || cols <= 0 || image.size() < size_t(rows) * size_t(cols))
        return;
    // The columns all at once: a step of every column combines two whole rows, so the work runs
    // along the rows, with each value computed as in a column of its own.
    const size_t width = size_t(cols);
    std::vector<float> steps(size_t(std::max(rows, 2)) * width);
    for (int h = rows; h >= 2; h /= 2) {
        for (int j = 0; j < h / 2; ++j) {
            const float* __restrict a = image.data() + size_t(2 * j) * width;
            const float* __restrict b = a + width;
            float* __restrict sum = steps.data() + size_t(j) * width;
            float* __restrict difference = steps.data() + size_t(h / 2 + j) * width;
            for (size_t c = 0; c < width; ++c) {
                sum[c] = float((double(a[c]) + b[c]) / norm);
                difference[c] = float((double(a[c]) - b[c]) / norm);
            }
        }
        std::copy(steps.begin(), steps.begin() + ptrdiff_t(size_t(h) * width), image.begin());
    }
    // Room for the steps of a row (width values; the image has at least two rows' worth).
    for (int r = 0; r < rows; ++r)
        decompose(image.data() + size_t(r) * width, cols, norm, steps.data());
}

void TFingerprintDescriptor::SortByMagnitude(std::vector<float>& v, std::vector<int>& idx, size_t placed)
{
    // Hoare's partition with the middle element as pivot; the left part recursively, the right
    // part in the loop. Magnitudes only: equal magnitudes compare equal. No value crosses a
    // partition's boundary afterwards, so a right part that starts at or past `placed` holds none
    // of the first positions and is left as it is.
    struct Sorter
    {
        std::vector<float>& v;
        std::vector<int>& idx;
        int placed;
        void run(int L, int R)
        {
            while (L < R && L < placed) {
                int i = L, j = R;
                const float pivot = std::abs(v[size_t(L + (R - L) / 2)]);
                do {
                    while (std::abs(v[size_t(i)]) > pivot)
                        ++i;
                    while (std::abs(v[size_t(j)]) < pivot)
                        --j;
                    if (i <= j) {
                        if (i != j) {
                            std::swap(v[size_t(i)], v[size_t(j)]);
                            std::swap(idx[size_t(i)], idx[size_t(j)]);
                        }
                        ++i;
                        --j;
                    }
                } while (i <= j);
                if (L < j)
                    run(L, j);
                L = i;
            }
        }
    };
    if (v.size() > 1 && idx.size() >= v.size())
        Sorter{v, idx, int(std::min(placed, v.size()))}.run(0, int(v.size()) - 1);
}

TTinyFingerprintSchema TFingerprintDescriptor::EncodeTopWavelets(const std::vector<float>& sorted,
                                                                 const std::vector<int>& indexes,
                                                                 int topWavelets)
{
    TTinyFingerprintSchema schema(int(sorted.size()) * 2);
    const size_t count = std::min(sorted.size(), size_t(std::max(topWavelets, 0)));
    for (size_t i = 0; i < count; ++i) {
        if (sorted[i] > 0)
            schema.SetTrueAt(2 * indexes[i]);
        else if (sorted[i] < 0)
            schema.SetTrueAt(2 * indexes[i] + 1);
    }
    return schema;
}

TTinyFingerprintSchema TFingerprintDescriptor::SelectTopWavelets(std::vector<float>& values, int topWavelets,
                                                                 std::vector<int>& indexes) const
{
    if (indexes.size() >= values.size()) {
        const size_t top = std::min(values.size(), size_t(std::max(topWavelets, 0)));
        if (auto schema = encodeStrongest(values, indexes, top))
            return std::move(*schema);
    }
    SortByMagnitude(values, indexes, size_t(std::max(topWavelets, 0)));
    return EncodeTopWavelets(values, indexes, topWavelets);
}
