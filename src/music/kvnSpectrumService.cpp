#include "music/kvnSpectrumService.h"

#include "music/kvnFingerprintConfig.h"
#include "music/kvnFloat4.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The band means of eight frames at once, one frame per lane. power holds the frames' powers one
// after the other (bins each, the first at bin `first`); they are transposed into `lanes` so that a
// bin of the eight frames is one vector, and each band's sum adds its bins in the order one frame
// alone adds them. rows[f][i] receives band i of frame f.
KVN_VECTOR_CLONES void bandMeans8(const float* power, int bins, int first, const std::vector<quint16>& edges,
                                  int cols, float* lanes, float* const* rows)
{
    int k = 0;
    for (; k + 8 <= bins; k += 8) {
        TFloat8 v[8];
        for (int f = 0; f < 8; ++f)
            v[f] = load8(power + size_t(f) * size_t(bins) + size_t(k));
        transpose8(v);
        for (int c = 0; c < 8; ++c)
            store8(lanes + size_t(k + c) * 8, v[c]);
    }
    for (; k < bins; ++k) {
        for (int f = 0; f < 8; ++f)
            lanes[size_t(k) * 8 + size_t(f)] = power[size_t(f) * size_t(bins) + size_t(k)];
    }
    for (int i = 0; i < cols; ++i) {
        const int lo = edges[size_t(i)], hi = edges[size_t(i) + 1] - 1;
        TFloat8 sum = {};
        for (int b = lo; b <= hi; ++b)
            sum += load8(lanes + size_t(b - first) * 8);
        const TFloat8 mean = hi >= lo ? sum / float(hi - lo + 1) : TFloat8{};
        for (int f = 0; f < 8; ++f)
            rows[f][i] = mean[f];
    }
}

} // namespace

TSpectralImage TSpectralImage::Create(std::vector<float> image, quint32 sequenceNumber, float startsAt,
                                      quint16 cols, quint16 rows)
{
    TSpectralImage s;
    s.FCols = cols;
    s.FRows = rows;
    s.FStartsAt = startsAt;
    s.FSequenceNumber = sequenceNumber;
    s.Image = std::move(image);
    return s;
}

TIncrementalStaticStride TIncrementalStaticStride::FromIncrement(int incrementBy, int samplesPerImage)
{
    TIncrementalStaticStride s(incrementBy - samplesPerImage);
    s.FIncrementBy = incrementBy;
    return s;
}

std::vector<float> TWindowFunction::GetWindow(int n) const
{
    std::vector<float> w(size_t(std::max(n, 0)));
    for (int j = 0; j < n; ++j)
        w[size_t(j)] = n > 1 ? float(0.5 * (1 - std::cos(2 * std::numbers::pi * j / (n - 1)))) : 1.0f;
    return w;
}

void TWindowFunction::ApplyWindow(float* values, const std::vector<float>& window) const
{
    for (size_t j = 0; j < window.size(); ++j)
        values[j] *= window[j];
}

std::vector<quint16> TLogUtility::GetLogBinIndexes(int sampleRate, const TSpectrogramConfig& config) const
{
    const double fmax = config.FFrequencyRange.FMax, fmin = config.FFrequencyRange.FMin;
    const int bins = config.FLogBins;
    const double base = config.FUseDynamicLogBase ? std::exp(std::log(fmax / fmin) / bins) : config.FLogBase;
    const double mincoef = double(config.FWdftSize) / sampleRate * fmin;
    std::vector<quint16> edges(size_t(bins) + 1);
    for (int j = 0; j <= bins; ++j)
        edges[size_t(j)] = quint16(std::trunc(std::trunc((std::pow(base, j) - 1) * mincoef) + mincoef));
    return edges;
}

TSpectrumService::TSpectrumService(std::shared_ptr<const TLomontFFT> fft,
                                   std::shared_ptr<const TLogUtility> logUtility)
    : FFftServiceUnsafe(std::move(fft)), FLogUtility(std::move(logUtility))
{}

qint64 TSpectrumService::SamplesForOneImage(const TSpectrogramConfig& config)
{
    // The loop below needs frames >= first + rows, frames being (n - size) / overlap.
    const qint64 overlap = std::max<int>(config.FOverlap, 1);
    return config.FWdftSize + overlap * (config.FStride.FirstStride() / overlap + config.FImageLength);
}

std::vector<TSpectralImage> TSpectrumService::BuildSpectralImages(const TAudioSamples& samples,
                                                                  const TSpectrogramConfig& config) const
{
    const int size = config.FWdftSize;
    const int overlap = std::max<int>(config.FOverlap, 1);
    const qint64 n = qint64(samples.FSamples.size());
    if (size != FFftServiceUnsafe->Length() || n < size)
        return {};
    const qint64 frames = (n - size) / overlap;
    const int rows = config.FImageLength;
    const int cols = config.FLogBins;
    const std::vector<quint16> edges = FLogUtility->GetLogBinIndexes(samples.FSampleRate, config);
    const std::vector<float> window = config.FWindow.GetWindow(size);
    // The bins that the bands cover; a band whose edges meet (none with the defaults) is empty.
    const int first = *std::min_element(edges.begin(), edges.end());
    const int last = *std::max_element(edges.begin(), edges.end()) - 1;
    if (last < first || last >= size / 2)
        return {};
    std::vector<float> power(size_t(last - first + 1));
    std::vector<float> work(size_t(FFftServiceUnsafe->WorkSize()));

    // One frame's bands into `row`: the mean power of the bins of each band.
    const auto bands = [&](qint64 frame, float* row) {
        FFftServiceUnsafe->PowerSpectrum(samples.FSamples.data() + frame * overlap, window.data(), first,
                                         last, power.data(), work.data());
        for (int i = 0; i < cols; ++i) {
            const int lo = edges[size_t(i)], hi = edges[size_t(i) + 1] - 1;
            float sum = 0;
            for (int k = lo; k <= hi; ++k)
                sum += power[size_t(k - first)];
            row[i] = hi >= lo ? sum / float(hi - lo + 1) : 0.0f;
        }
    };

    // Eight frames at a time: their powers, then their band means side by side.
    const int bins = last - first + 1;
    std::vector<float> power8(size_t(8) * size_t(bins)), lanes(size_t(8) * size_t(bins));
    const auto bands8 = [&](qint64 frame, float* image) {
        float* rowsOf[8];
        for (int f = 0; f < 8; ++f) {
            FFftServiceUnsafe->PowerSpectrum(samples.FSamples.data() + (frame + f) * overlap, window.data(),
                                             first, last, power8.data() + size_t(f) * size_t(bins),
                                             work.data());
            rowsOf[f] = image + size_t(f) * size_t(cols);
        }
        bandMeans8(power8.data(), bins, first, edges, cols, lanes.data(), rowsOf);
    };

    std::vector<TSpectralImage> images;
    const qint64 step = rows + config.FStride.NextStride() / overlap;
    quint32 sequence = 0;
    for (qint64 c = config.FStride.FirstStride() / overlap; c + rows <= frames;
         c += std::max<qint64>(step, 1)) {
        std::vector<float> image(size_t(rows) * size_t(cols));
        int r = 0;
        for (; r + 8 <= rows; r += 8)
            bands8(c + r, image.data() + size_t(r) * size_t(cols));
        for (; r < rows; ++r)
            bands(c + r, image.data() + size_t(r) * size_t(cols));
        TSpectralImage img = TSpectralImage::Create(std::move(image), sequence++,
                                                    float(double(overlap) / samples.FSampleRate * double(c)),
                                                    quint16(cols), quint16(rows));
        ScaleSpectrum(img);
        images.push_back(std::move(img));
    }
    return images;
}

void TSpectrumService::ScaleSpectrum(TSpectralImage& image)
{
    float peak = 0;
    for (const float v : image.Image) {
        if (std::abs(v) > std::abs(peak))
            peak = v;
    }
    image.FPeak = std::abs(peak);
    static const double kInvLog256 = 1 / std::log(256.0);
    // The ratios first, in a loop of their own that runs in vector instructions, then the logarithms.
    for (float& v : image.Image) {
        const float ratio = v / peak;
        v = ratio < 1 ? ratio : 1.0f; // also 0/0
    }
    for (float& v : image.Image)
        v = float(std::log(255 * double(v) + 1) * kInvLog256);
}
