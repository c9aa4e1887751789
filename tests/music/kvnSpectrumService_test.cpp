#include "music/kvnFingerprintConfig.h"
#include "music/kvnSpectrumService.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace {

// The transform by its definition, with the positive exponent.
std::vector<std::complex<double>> naiveDft(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum;
        for (size_t j = 0; j < n; ++j)
            sum += double(x[j]) * std::polar(1.0, 2 * std::numbers::pi * double(j * k % n) / double(n));
        out[k] = sum;
    }
    return out;
}

TEST(LomontFFT, MatchesTheDefinitionForEveryBin)
{
    // Every arrangement of the stages: the first two alone, with one or two pairs, with a last single.
    for (const int n : {8, 32, 64, 128, 512, 2048}) {
        std::mt19937 random(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> value(-1, 1);
        std::vector<float> x(static_cast<size_t>(n));
        for (float& v : x)
            v = value(random);
        const auto expected = naiveDft(x);
        TLomontFFT fft(n);
        std::vector<float> y = x;
        fft.FFTForwardInPlace(y);
        const double tolerance = 1e-4 * n;
        EXPECT_NEAR(y[0], expected[0].real(), tolerance) << n;
        EXPECT_NEAR(y[1], expected[size_t(n / 2)].real(), tolerance) << n;
        for (int k = 1; k < n / 2; ++k) {
            ASSERT_NEAR(y[size_t(2 * k)], expected[size_t(k)].real(), tolerance) << n << " bin " << k;
            ASSERT_NEAR(y[size_t(2 * k + 1)], expected[size_t(k)].imag(), tolerance) << n << " bin " << k;
        }
    }
}

TEST(LomontFFT, SineLandsInItsBin)
{
    TLomontFFT fft(2048);
    std::vector<float> x(2048);
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = float(std::cos(2 * std::numbers::pi * 100 * double(j) / 2048));
    fft.FFTForwardInPlace(x);
    EXPECT_NEAR(x[200], 1024, 1e-2);
    EXPECT_NEAR(std::hypot(x[202], x[203]), 0, 1e-2);
}

// The power of a range of bins straight from the samples and a window is the power of the
// in-place transform of the windowed samples, whatever the range: bin 0, the middle bin n/4 where
// the unpacking's pairs meet, ranges below and above it, and the whole.
TEST(LomontFFT, PowerSpectrumOfARangeMatchesTheWholeTransform)
{
    struct Range
    {
        int first, last;
    };
    for (const int n : {32, 64, 2048}) {
        std::mt19937 random(static_cast<unsigned>(n) + 1);
        std::uniform_real_distribution<float> value(-1, 1);
        std::vector<float> x(static_cast<size_t>(n)), window(static_cast<size_t>(n));
        for (size_t j = 0; j < x.size(); ++j) {
            x[j] = value(random);
            window[j] = float(0.5 * (1 - std::cos(2 * std::numbers::pi * double(j) / (n - 1))));
        }
        TLomontFFT fft(n);
        std::vector<float> y(static_cast<size_t>(n));
        for (size_t j = 0; j < y.size(); ++j)
            y[j] = x[j] * window[j];
        fft.FFTForwardInPlace(y);
        const double s = n / 2;
        const std::vector<Range> ranges = {{0, 0},         {0, n / 2 - 1},         {1, n / 4 - 1},
                                           {n / 4, n / 4}, {n / 4 + 1, n / 2 - 1}, {3, n / 4 + 2}};
        for (const Range& r : ranges) {
            // Fresh scratch each time, so that nothing is left over from a wider range.
            std::vector<float> work(size_t(fft.WorkSize()), std::nanf(""));
            std::vector<float> power(size_t(r.last - r.first + 1), -1.0f);
            fft.PowerSpectrum(x.data(), window.data(), r.first, r.last, power.data(), work.data());
            for (int k = r.first; k <= r.last; ++k) {
                const double re = y[size_t(2 * k)] / s, im = k == 0 ? 0.0 : y[size_t(2 * k + 1)] / s;
                ASSERT_FLOAT_EQ(power[size_t(k - r.first)], float(re * re + im * im))
                    << n << " bins " << r.first << ".." << r.last << " at " << k;
            }
        }
    }
}

TEST(SpectrumParts, BandEdgesAndWindow)
{
    const std::vector<quint16> expected = {118, 124, 132, 140, 148, 157, 166, 176, 186, 198, 209,
                                           222, 235, 249, 263, 279, 296, 313, 332, 351, 372, 394,
                                           418, 442, 469, 496, 526, 557, 590, 625, 662, 701, 742};
    EXPECT_EQ(TLogUtility().GetLogBinIndexes(5512, TSpectrogramConfig::Default()), expected);
    const auto w = TWindowFunction().GetWindow(2048);
    EXPECT_EQ(w.front(), 0.0f);
    EXPECT_NEAR(w.back(), 0.0f, 1e-7);
    EXPECT_NEAR(w[1023], 1.0f, 1e-5);
    EXPECT_NEAR(w[512], w[1535], 1e-6);
}

class Spectrum : public ::testing::Test
{
protected:
    std::vector<TSpectralImage> build(std::vector<float> samples) const
    {
        return service.BuildSpectralImages(TAudioSamples::Create(std::move(samples), "x", 5512, 128),
                                           TSpectrogramConfig::Default());
    }
    static std::vector<float> tone(size_t n, double hz)
    {
        std::vector<float> x(n);
        for (size_t j = 0; j < n; ++j)
            x[j] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(j) / 5512));
        return x;
    }

    TSpectrumService service{std::make_shared<TLomontFFT>(2048), std::make_shared<TLogUtility>()};
};

TEST_F(Spectrum, ImageCountsAndStartTimes)
{
    EXPECT_EQ(build(tone(10240, 500)).size(), 1u); // 128 frames exactly
    EXPECT_TRUE(build(tone(10239, 500)).empty());
    EXPECT_TRUE(build(tone(100, 500)).empty());
    const auto images = build(tone(110240, 500)); // 20 s: 1690 frames
    ASSERT_EQ(images.size(), 12u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].FSequenceNumber, i);
        EXPECT_NEAR(images[i].FStartsAt, 64.0 / 5512 * 136 * double(i), 1e-4);
        EXPECT_EQ(images[i].FRows, 128);
        EXPECT_EQ(images[i].FCols, 32);
        EXPECT_EQ(images[i].Image.size(), 128u * 32u);
    }
    EXPECT_NEAR(images[1].FStartsAt, 1.5791, 1e-4);
}

// A tone shows in the band that holds its frequency, scaled to 1 there, and far below elsewhere.
TEST_F(Spectrum, ToneFillsItsBand)
{
    // 1000 Hz is FFT bin 371.5: band 19 (bins 351..371) and band 20 (372..393) share it.
    const auto images = build(tone(10240, 1000));
    ASSERT_EQ(images.size(), 1u);
    const auto& img = images[0].Image;
    std::vector<float> bandMax(32, 0.0f);
    for (size_t i = 0; i < img.size(); ++i) {
        ASSERT_TRUE(img[i] >= 0 && img[i] <= 1) << i;
        bandMax[i % 32] = std::max(bandMax[i % 32], img[i]);
    }
    EXPECT_EQ(std::max(bandMax[19], bandMax[20]), 1.0f);
    EXPECT_LT(bandMax[5], 0.3f);
    EXPECT_LT(bandMax[31], 0.3f);
    EXPECT_GT(images[0].FPeak, 0.0f);
}

// Every row of an image is the mean power of each band of its frame, bit for bit as one frame alone
// gives it: for image lengths that are a multiple of eight frames, that are not, and below eight.
TEST_F(Spectrum, RowsAreTheBandMeansOfTheirFrames)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<float> samples(20000);
    for (float& v : samples)
        v = value(random);
    const TLomontFFT fft(2048);
    const auto edges = TLogUtility().GetLogBinIndexes(5512, TSpectrogramConfig::Default());
    const auto window = TWindowFunction().GetWindow(2048);
    const int first = edges.front(), last = edges.back() - 1;
    std::vector<float> power(size_t(last - first + 1)), work(size_t(fft.WorkSize()));
    for (const quint16 rows : {quint16(16), quint16(13), quint16(5)}) {
        TSpectrogramConfig config = TSpectrogramConfig::Default();
        config.FImageLength = rows;
        const auto images =
            service.BuildSpectralImages(TAudioSamples::Create(samples, "x", 5512, 128), config);
        ASSERT_GE(images.size(), 2u) << rows;
        for (const TSpectralImage& image : images) {
            const qint64 start = qint64(std::lround(image.FStartsAt * 5512 / 64));
            std::vector<float> expected;
            for (int r = 0; r < rows; ++r) {
                fft.PowerSpectrum(samples.data() + (start + r) * 64, window.data(), first, last,
                                  power.data(), work.data());
                for (size_t i = 0; i + 1 < edges.size(); ++i) {
                    float sum = 0;
                    for (int k = edges[i]; k < edges[i + 1]; ++k)
                        sum += power[size_t(k - first)];
                    expected.push_back(sum / float(edges[i + 1] - edges[i]));
                }
            }
            TSpectralImage reference = TSpectralImage::Create(expected, 0, 0, 32, rows);
            TSpectrumService::ScaleSpectrum(reference);
            EXPECT_EQ(image.Image, reference.Image) << rows << " rows, image " << image.FSequenceNumber;
        }
    }
}

TEST_F(Spectrum, ScalingOfEqualAndSilentImages)
{
    TSpectralImage equal = TSpectralImage::Create(std::vector<float>(64, 0.25f), 0, 0, 32, 2);
    TSpectrumService::ScaleSpectrum(equal);
    EXPECT_EQ(equal.Image, std::vector<float>(64, 1.0f));
    TSpectralImage mixed = TSpectralImage::Create({0.0f, 1.0f, 4.0f, 2.0f}, 0, 0, 4, 1);
    TSpectrumService::ScaleSpectrum(mixed);
    EXPECT_EQ(mixed.Image[0], 0.0f);
    EXPECT_EQ(mixed.Image[2], 1.0f);
    EXPECT_NEAR(mixed.Image[1], std::log(255 * 0.25 + 1) / std::log(256.0), 1e-6);
    // Digital silence: all ones, as the ratio 0/0 counts as 1, and a peak of 0 that marks it.
    const auto silent = build(std::vector<float>(10240, 0.0f));
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].Image, std::vector<float>(4096, 1.0f));
    EXPECT_EQ(silent[0].FPeak, 0.0f);
}

} // namespace
