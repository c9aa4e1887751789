#include "core/XdgSandbox.h"
#include "music/kvnAudioService.h"
#include "support/AudioFiles.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <QFile>
#include <random>
#include <thread>

namespace {

const QStringList kWav = {"-c:a", "pcm_s16le"};
const QStringList kFlac = {"-c:a", "flac"};

class AudioService : public ::testing::Test
{
protected:
    kvn::Result<TAudioSamples> load(const QString& path, double seconds = TAudioService::kDefaultSeconds)
    {
        return service.LoadMonoSamples(path, TLowPassFilter::kTargetRate, 0, seconds);
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
    TAudioService service;
};

struct CountCase
{
    int rate;
    int channels;
    const char* ext;
    QStringList codec;
    double seconds;
    size_t expected;
};

// 20 s from the start become about 110,000 samples at 5512 Hz whatever the source rate; rates the
// filters do not take, and more than two channels, go through 44,100 Hz stereo first.
TEST_F(AudioService, PreparedSampleCountsFollowTheSourceRate)
{
    const std::vector<CountCase> cases = {
        {44100, 1, "wav", kWav, 25, 110250}, {22050, 1, "wav", kWav, 25, 110250},
        {11025, 1, "wav", kWav, 25, 110250}, {48000, 1, "wav", kWav, 25, 110036},
        {16000, 1, "wav", kWav, 25, 110036}, {8000, 1, "wav", kWav, 25, 110706},
        {5512, 1, "wav", kWav, 25, 110240},  {44100, 2, "flac", kFlac, 25, 110250},
        {22050, 1, "wav", kWav, 5, 27562},   {96000, 2, "flac", kFlac, 25, 110250},
        {32000, 2, "wav", kWav, 25, 110250}, {44100, 6, "flac", kFlac, 25, 110250},
    };
    for (const CountCase& c : cases) {
        const QString path = tree.path(
            QStringLiteral("c%1_%2_%3.%4").arg(c.rate).arg(c.channels).arg(c.seconds).arg(c.ext).toUtf8());
        ASSERT_TRUE(kvntest::MakeMusic(path, 1, c.codec, c.rate, c.channels, c.seconds));
        auto samples = load(path);
        ASSERT_TRUE(samples) << path.toStdString() << ": " << samples.error().message.toStdString();
        EXPECT_EQ(samples->FSamples.size(), c.expected) << path.toStdString();
        EXPECT_EQ(samples->FSampleRate, 5512);
        EXPECT_EQ(samples->FOrigin, path);
        const auto peak = std::accumulate(samples->FSamples.begin(), samples->FSamples.end(), 0.0f,
                                          [](float m, float v) { return std::max(m, std::abs(v)); });
        EXPECT_GT(peak, 0.05f) << "sound came through for " << path.toStdString();
        EXPECT_LE(peak, 1.0f);
    }
}

// A song's samples are prepared in room made for all of them at the start (no copy into a larger
// block for the last outputs, which at 44.1 kHz and its halves come to 5512.5 a second and at 8 kHz
// to 5538.5), and, once given back, the next song on the same thread fills that same memory. A
// thread of its own, so that no memory kept by an earlier test is found.
TEST_F(AudioService, SongsArePreparedInTheMemoryOfTheSongBefore)
{
    for (const int rate : {44100, 22050, 11025, 8000, 16000, 48000}) {
        const QString path = tree.path(QStringLiteral("keep%1.wav").arg(rate).toUtf8());
        ASSERT_TRUE(kvntest::MakeMusic(path, 2, kWav, rate, 1, 25));
        size_t firstSize = 0, firstCapacity = 0;
        const float* firstData = nullptr;
        const float* secondData = nullptr;
        std::vector<float> secondSamples;
        std::thread([&] {
            auto first = load(path);
            if (!first)
                return;
            firstSize = first->FSamples.size();
            firstCapacity = first->FSamples.capacity();
            firstData = first->FSamples.data();
            const std::vector<float> kept = first->FSamples;
            TAudioService::Recycle(std::move(first->FSamples));
            auto second = load(path);
            if (!second)
                return;
            secondData = second->FSamples.data();
            secondSamples = std::move(second->FSamples);
            EXPECT_EQ(secondSamples, kept) << rate; // the memory is reused, the samples are new
        }).join();
        ASSERT_NE(firstData, nullptr) << rate;
        EXPECT_EQ(firstSize, size_t(TLowPassFilter::OutputCount(20 * qint64(rate), rate))) << rate;
        EXPECT_EQ(firstCapacity, firstSize) << rate;
        EXPECT_EQ(secondData, firstData) << rate;
        EXPECT_EQ(secondSamples.size(), firstSize) << rate;
    }
}

TEST_F(AudioService, CarriesTheDecodersBitRate)
{
    const QString path = tree.path("song.mp3");
    ASSERT_TRUE(kvntest::MakeMusic(path, 1, {"-c:a", "libmp3lame", "-b:a", "192k"}));
    auto samples = load(path);
    ASSERT_TRUE(samples);
    EXPECT_NEAR(samples->FBitRate, 192, 1);
}

// A 5.1 file is mixed down, not read as three stereo pairs: its prepared samples follow the
// stereo file of the same music closely.
TEST_F(AudioService, SurroundIsMixedDownToTheSameSignal)
{
    ASSERT_TRUE(kvntest::MakeMusic(tree.path("st.flac"), 2, kFlac, 44100, 2));
    ASSERT_TRUE(kvntest::MakeMusic(tree.path("51.flac"), 2, kFlac, 44100, 6));
    auto stereo = load(tree.path("st.flac"));
    auto surround = load(tree.path("51.flac"));
    ASSERT_TRUE(stereo && surround);
    ASSERT_EQ(stereo->FSamples.size(), surround->FSamples.size());
    double dot = 0, a2 = 0, b2 = 0;
    for (size_t i = 0; i < stereo->FSamples.size(); ++i) {
        dot += double(stereo->FSamples[i]) * surround->FSamples[i];
        a2 += double(stereo->FSamples[i]) * stereo->FSamples[i];
        b2 += double(surround->FSamples[i]) * surround->FSamples[i];
    }
    EXPECT_GT(dot / std::sqrt(a2 * b2), 0.95);
}

TEST_F(AudioService, StartAndLengthSelectThePart)
{
    const QString path = tree.path("m.wav");
    ASSERT_TRUE(kvntest::MakeMusic(path, 1, kWav, 44100, 1, 12));
    auto whole = service.LoadMonoSamples(path, 5512, 0, 0); // to the end
    ASSERT_TRUE(whole);
    EXPECT_NEAR(double(whole->FSamples.size()), 12 * 5512.5, 8);
    auto tail = service.LoadMonoSamples(path, 5512, 10, 5);
    ASSERT_TRUE(tail);
    EXPECT_NEAR(double(tail->FSamples.size()), 2 * 5512.5, 8); // only 2 s are left after 10 s
}

TEST_F(AudioService, FilesThatAreNoAudioFail)
{
    const QString text = tree.path("notes.mp3");
    kvntest::WriteFile(text, QByteArray("just some text, not a song\n").repeated(100));
    EXPECT_FALSE(load(text));
    EXPECT_FALSE(load(tree.path("missing.flac")));
    auto wrongTarget = service.LoadMonoSamples(text, 8000, 0, 20);
    EXPECT_FALSE(wrongTarget);
}

// Damage in the middle of a song ends nothing badly: the readable parts still come through.
TEST_F(AudioService, DamagedStreamsGiveWhatCanBeDecoded)
{
    for (const char* name : {"d.mp3", "d.flac", "d.ogg"}) {
        const QString path = tree.path(QByteArray(name));
        const QString ext = QString::fromLatin1(name).section('.', 1);
        const QStringList codec = ext == "mp3"    ? QStringList{"-c:a", "libmp3lame"}
                                  : ext == "flac" ? kFlac
                                                  : QStringList{"-c:a", "libvorbis"};
        ASSERT_TRUE(kvntest::MakeMusic(path, 3, codec, 44100, 2, 10));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        quint32 x = 12345;
        for (qsizetype i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) {
            x = x * 1103515245u + 12345u;
            bytes[i] = char(x >> 24);
        }
        file.seek(0);
        file.write(bytes);
        file.close();
        auto samples = load(path);
        ASSERT_TRUE(samples) << name << ": " << samples.error().message.toStdString();
        for (const float v : samples->FSamples) {
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f) << name;
        }
        // The first third is intact: at least that much came through.
        EXPECT_GT(samples->FSamples.size(), size_t(5512 * 2)) << name;
    }
}

// Files cut short, lying headers and noise under audio names: an error or a few samples, never
// a crash, a hang or values outside -1..1.
TEST_F(AudioService, HostileFilesEndCleanly)
{
    ASSERT_TRUE(kvntest::MakeMusic(tree.path("src.mp3"), 1, {"-c:a", "libmp3lame"}, 44100, 2, 5));
    ASSERT_TRUE(kvntest::MakeMusic(tree.path("src.flac"), 1, kFlac, 44100, 2, 5));
    QFile mp3(tree.path("src.mp3")), flac(tree.path("src.flac"));
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly) && flac.open(QIODevice::ReadOnly));
    const QByteArray mp3Bytes = mp3.readAll(), flacBytes = flac.readAll();
    QByteArray noise(64 * 1024, 0);
    quint32 x = 99;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    // A WAV header: 96 kHz, 8 channels, 16 bits, stating 2 GB of data that is not there.
    QByteArray wav("RIFF\xff\xff\xff\x7fWAVEfmt \x10\0\0\0\x01\0\x08\0\x00\x77\x01\0\0\0\0\0\x10\0\x10\0"
                   "data\xff\xff\xff\x7f",
                   44);
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"cut.mp3", mp3Bytes.left(300)},
        {"cut.flac", flacBytes.left(2000)},
        {"noise.ogg", noise},
        {"noise.flac", QByteArray("fLaC") + noise},
        {"lying.wav", wav + noise.left(1000)},
        {"header.wav", wav},
    };
    for (const auto& [name, bytes] : files) {
        const QString path = kvntest::WriteFile(tree.path(name), bytes);
        auto samples = load(path);
        if (!samples)
            continue;
        for (const float v : samples->FSamples) {
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f) << name;
        }
        EXPECT_LT(samples->FSamples.size(), size_t(5512 * 6)) << name;
    }
}

TEST(AudioSampleSteps, SixteenBitConversionClampsOnlyTheTop)
{
    const auto f = TAudioService::ToFloat({32767, -32768, 0, 16384});
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_NEAR(f[1], -1.0000305, 1e-6);
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_NEAR(f[3], 0.5, 1e-4);
    const auto mono = TAudioService::PairAverage({1.0f, 0.0f, -0.5f, -0.5f, 0.25f});
    EXPECT_EQ(mono, (std::vector<float>{0.5f, -0.5f}));
    // Both steps at once give the same numbers, for every 16-bit value in either channel.
    std::vector<qint16> pcm;
    for (int v = -32768; v <= 32767; ++v) {
        pcm.push_back(qint16(v));
        pcm.push_back(qint16(-1 - v));
    }
    pcm.push_back(7); // a half frame at the end is dropped
    // Every 16-bit value becomes its quotient by 32767, rounded once.
    const std::vector<float> all = TAudioService::ToFloat(pcm);
    for (size_t i = 0; i + 1 < pcm.size(); ++i) {
        ASSERT_EQ(all[i], std::min(float(pcm[i]) / 32767.0f, 1.0f)) << pcm[i];
    }
    EXPECT_EQ(TAudioService::MonoFloat(pcm, 2), TAudioService::PairAverage(TAudioService::ToFloat(pcm)));
    EXPECT_EQ(TAudioService::MonoFloat(pcm, 1), TAudioService::ToFloat(pcm));
}

TEST(AudioSampleSteps, NormalizerScalesByTenTimesTheRms)
{
    TAudioSamplesNormalizer normalizer;
    std::vector<float> silence(100, 0.0f);
    normalizer.Normalize(silence);
    EXPECT_EQ(silence, std::vector<float>(100, 0.0f));

    // RMS 0.02: r = 0.2, so values are multiplied by 5.
    std::vector<float> quiet = {0.02f, -0.02f, 0.02f, -0.02f};
    normalizer.Normalize(quiet);
    EXPECT_NEAR(quiet[0], 0.1, 1e-5);
    EXPECT_NEAR(quiet[1], -0.1, 1e-5);

    // Very quiet: r is held at 0.1 (at most tenfold); loud: r at 3, then limited to -1..1.
    std::vector<float> faint = {0.001f, -0.001f};
    normalizer.Normalize(faint);
    EXPECT_NEAR(faint[0], 0.01, 1e-6);
    std::vector<float> loud = {1.0f, -1.0f, 1.0f, -1.0f};
    normalizer.Normalize(loud);
    EXPECT_NEAR(loud[0], 1 / 3.0, 1e-5);
    std::vector<float> spike(1000, 0.0f);
    spike[0] = 1.0f; // RMS 0.0316: r 0.316, the spike becomes 3.16 and is limited
    normalizer.Normalize(spike);
    EXPECT_EQ(spike[0], 1.0f);
}

struct FilterCase
{
    const char* name;
    const std::vector<float> TLowPassFilter::*taps;
    size_t count;
    double rate;
    double dcGain;
    double halfGainHz; // where the gain falls to half its value at 0 Hz (-6 dB)
    double centre;
};

TEST(LowPassFilter, TablesHaveTheirResponses)
{
    const TLowPassFilter filter;
    const std::vector<FilterCase> cases = {
        {"11", &TLowPassFilter::LpFilter11, 31, 11025, 1.0, 2756, 0.5},
        {"22", &TLowPassFilter::LpFilter22, 31, 22050, 1.0, 2756, 0.25},
        {"44", &TLowPassFilter::LpFilter44, 31, 44100, 1.0, 2756, 0.125},
        {"72k", &TLowPassFilter::LpFilter72KHz64, 63, 72000, 1.0, 2760, 0.076563},
        {"336k", &TLowPassFilter::LpFilter336KHz128, 127, 336000, 0.86, 3120, 0.016406},
    };
    for (const FilterCase& c : cases) {
        const std::vector<float>& taps = filter.*c.taps;
        ASSERT_EQ(taps.size(), c.count) << c.name;
        for (size_t k = 0; k < taps.size(); ++k)
            EXPECT_EQ(taps[k], taps[taps.size() - 1 - k]) << c.name << " is linear-phase at " << k;
        EXPECT_NEAR(taps[taps.size() / 2], c.centre, c.centre * 0.01) << c.name;
        const double dc = TLowPassFilter::Response(taps, 0, c.rate);
        EXPECT_NEAR(dc, c.dcGain, 0.003 * c.dcGain) << c.name;
        // The -6 dB point (half the gain at zero frequency), walking up in 5 Hz steps.
        double f = 0;
        while (TLowPassFilter::Response(taps, f, c.rate) > dc / 2 && f < c.rate / 2)
            f += 5;
        EXPECT_NEAR(f, c.halfGainHz, 30) << c.name;
        // Well above the band the filter stops what would fold back.
        EXPECT_LT(TLowPassFilter::Response(taps, 2 * c.halfGainHz + 2000, c.rate), 0.05) << c.name;
    }
}

// Every output against the filter's definition, up to the input's last samples, where the terms
// past the end are left out: output j sums taps(k) * s(down * j + k), s being the input with up - 1
// zeros after each sample.
TEST(LowPassFilter, ResamplesAsTheFilterDefines)
{
    struct Case
    {
        int rate, up, down;
        const std::vector<float> TLowPassFilter::*taps;
    };
    const std::vector<Case> cases = {
        {11025, 1, 2, &TLowPassFilter::LpFilter11},
        {22050, 1, 4, &TLowPassFilter::LpFilter22},
        {44100, 1, 8, &TLowPassFilter::LpFilter44},
        {8000, 9, 13, &TLowPassFilter::LpFilter72KHz64},
        {16000, 21, 61, &TLowPassFilter::LpFilter336KHz128},
        {48000, 7, 61, &TLowPassFilter::LpFilter336KHz128},
    };
    const TLowPassFilter filter;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1, 1);
    for (const size_t length : {size_t(3001), size_t(4099)}) {
        std::vector<float> in(length);
        for (float& v : in)
            v = value(random);
        for (const Case& c : cases) {
            const std::vector<float>& taps = filter.*c.taps;
            const auto out = filter.Resample(in, c.rate, 5512);
            ASSERT_TRUE(out) << c.rate;
            ASSERT_FALSE(out->empty()) << c.rate;
            for (size_t j = 0; j < out->size(); ++j) {
                double expected = 0;
                for (size_t k = 0; k < taps.size(); ++k) {
                    const size_t m = size_t(c.down) * j + k;
                    if (m % size_t(c.up) == 0 && m / size_t(c.up) < in.size())
                        expected += double(taps[k]) * in[m / size_t(c.up)];
                }
                ASSERT_NEAR((*out)[j], expected, 1e-5)
                    << c.rate << " Hz, length " << length << ", output " << j;
            }
        }
    }
}

// Filtering runs of samples as they arrive, then the rest at the end, must give Resample's numbers
// on the whole bit for bit (and as many), for runs shorter than the table, of odd lengths and of many
// thousand, at every rate that is filtered.
TEST(LowPassFilter, FilteringAsSamplesArriveGivesTheWhole)
{
    const TLowPassFilter filter;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<float> in(40000);
    for (float& v : in)
        v = value(random);
    for (const int rate : {11025, 22050, 44100, 8000, 16000, 48000}) {
        const auto whole = filter.Resample(in, rate, 5512);
        ASSERT_TRUE(whole);
        for (const size_t run : {size_t(7), size_t(40), size_t(1153), size_t(16384)}) {
            std::vector<float> held, out;
            for (size_t at = 0; at < in.size(); at += run) {
                held.insert(held.end(), in.begin() + ptrdiff_t(at),
                            in.begin() + ptrdiff_t(std::min(in.size(), at + run)));
                const qint64 used = filter.DecimateAvailable(held, rate, out);
                ASSERT_GE(used, 0);
                ASSERT_LE(size_t(used), held.size());
                held.erase(held.begin(), held.begin() + ptrdiff_t(used));
            }
            const auto rest = filter.Resample(held, rate, 5512);
            ASSERT_TRUE(rest);
            out.insert(out.end(), rest->begin(), rest->end());
            EXPECT_EQ(out, *whole) << rate << " Hz in runs of " << run;
        }
    }
    // 5512 Hz passes as it is, and a rate Resample does not take is not filtered.
    for (const int rate : {5512, 32000}) {
        std::vector<float> out;
        EXPECT_EQ(filter.DecimateAvailable(in, rate, out), 0) << rate;
        EXPECT_TRUE(out.empty()) << rate;
    }
}

TEST(LowPassFilter, OutputCountsAndErrors)
{
    const TLowPassFilter filter;
    const std::vector<float> n1000(1000, 0.5f);
    EXPECT_EQ(filter.Resample(n1000, 5512, 5512)->size(), 1000u);
    EXPECT_EQ(filter.Resample(n1000, 11025, 5512)->size(), 500u);
    EXPECT_EQ(filter.Resample(n1000, 44100, 5512)->size(), 125u);
    const std::vector<float> n10000(10000, 0.5f);
    EXPECT_EQ(filter.Resample(n10000, 8000, 5512)->size(), size_t(9 * 10000 / 13 - 63));
    EXPECT_EQ(filter.Resample(n10000, 16000, 5512)->size(), size_t(21 * 10000 / 61 - 127));
    EXPECT_EQ(filter.Resample(n10000, 48000, 5512)->size(), size_t(7 * 10000 / 61 - 127));
    EXPECT_TRUE(filter.Resample({1, 2, 3}, 48000, 5512)->empty()); // too short for one output
    auto unsupported = filter.Resample(n1000, 32000, 5512);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message, "Not supported sample rate 32000");
    EXPECT_EQ(filter.Resample(n1000, 44100, 8000).error().message, "Target sample rate not supported");
    // OutputCount says what Resample gives, at every rate, also for inputs too short for one output.
    for (const int rate : {5512, 8000, 11025, 16000, 22050, 44100, 48000}) {
        for (const qint64 n : {0, 1, 7, 62, 63, 64, 91, 127, 128, 600, 1000, 10007}) {
            const auto resampled = filter.Resample(std::vector<float>(size_t(n), 0.25f), rate, 5512);
            ASSERT_TRUE(resampled) << rate;
            EXPECT_EQ(TLowPassFilter::OutputCount(n, rate), qint64(resampled->size())) << rate << " " << n;
        }
    }
    EXPECT_EQ(TLowPassFilter::OutputCount(1000, 32000), 0);
    // A constant passes with the table's DC gain (here the 31-tap gain of 1) away from the end.
    const auto out = *filter.Resample(n1000, 22050, 5512);
    EXPECT_NEAR(out[10], 0.5, 0.01);
}

} // namespace
