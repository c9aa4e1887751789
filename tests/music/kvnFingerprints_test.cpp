#include "core/kvnScanLog.h"
#include "core/XdgSandbox.h"
#include "music/kvnFingerprints.h"
#include "support/AudioFiles.h"
#include "support/LogText.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>

namespace {

// A record of `count` fingerprints whose bytes are `fill`, except that in fingerprint j of the
// second of a pair the first `equal[j]` of its 100 bytes match and the rest differ.
TFingerprints record(size_t count, float bitRate, const std::vector<int>& equal = {})
{
    TFingerprints r;
    r.BitRate = bitRate;
    for (size_t j = 0; j < count; ++j) {
        std::vector<qint32> bins(25);
        const int same = j < equal.size() ? equal[j] : 100;
        for (int k = 0; k < 25; ++k) {
            quint32 v = 0;
            for (int b = 0; b < 4; ++b)
                v |= quint32(4 * k + b < same ? 7 : 9) << (8 * b);
            bins[size_t(k)] = qint32(v);
        }
        r.Data.push_back(THashedFingerprint::Create(std::move(bins), quint32(j), float(j)));
    }
    return r;
}

struct ScoreCase
{
    const char* what;
    TFingerprints a, b;
    double score;
};

TEST(FingerprintScore, Cases)
{
    const std::vector<int> e735 = {74, 74, 74, 74, 74, 73, 73, 73, 73, 73}; // 735 in all
    const std::vector<int> e799 = {80, 80, 80, 80, 80, 80, 80, 80, 80, 79}; // 799 in all
    const std::vector<ScoreCase> cases = {
        {"identical", record(12, 128), record(12, 128), 100},
        {"nothing on one side", record(12, 128), record(0, 128), 0},
        {"worked example", record(12, 128), record(10, 192, e735), 73 * 1.25},
        {"truncating mean", record(10, 128), record(10, 128, e799), 79},
        {"bit rate not reported", record(10, 0), record(10, 320, std::vector<int>(10, 80)), 80},
        {"128 and 256", record(10, 128), record(10, 256, std::vector<int>(10, 80)), 120},
        // Unrelated songs stay unrelated whatever their bit rates.
        {"below the floor", record(12, 32), record(12, 192, std::vector<int>(12, 23)), 23},
        {"at the floor", record(12, 32), record(12, 64, std::vector<int>(12, 50)), 75},
        // A fragment is not the song: too few fingerprints against the other side.
        {"excerpt", record(12, 128), record(1, 128), 0},
        {"five of twelve", record(12, 128), record(5, 128), 0},
        {"six of twelve", record(12, 128), record(6, 128), 100},
    };
    for (const ScoreCase& c : cases) {
        EXPECT_DOUBLE_EQ(CompareFingerprints(c.a, c.b), c.score) << c.what;
        EXPECT_DOUBLE_EQ(CompareFingerprints(c.b, c.a), c.score) << c.what << " (swapped)";
    }
}

class FileFingerprints : public ::testing::Test
{
protected:
    TFingerprints of(const QString& name)
    {
        TFingerprints f;
        const kvn::Status st = GetFileFingerprints(tree.path(name.toUtf8()), f);
        EXPECT_TRUE(st) << name.toStdString() << ": " << st.error().message.toStdString();
        return f;
    }
    bool make(const QString& name, int song, const QStringList& codec, int rate = 44100, int channels = 2,
              double seconds = 25, double silence = 0)
    {
        return kvntest::MakeMusic(tree.path(name.toUtf8()), song, codec, rate, channels, seconds, silence);
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
};

QStringList mp3(const char* rate)
{
    return {"-c:a", "libmp3lame", "-b:a", rate};
}

struct PairCase
{
    const char* left;
    const char* right;
    bool duplicates; // at the default sensitivity of 80
};

// The same song in every usual form is one song at the default sensitivity; different songs are
// not, whatever their bit rates, leading silence or length.
TEST_F(FileFingerprints, SameSongMatchesAndOthersDoNot)
{
    ASSERT_TRUE(make("s1_128.mp3", 1, mp3("128k")));
    ASSERT_TRUE(make("s1_192.mp3", 1, mp3("192k")));
    ASSERT_TRUE(make("s1_320.mp3", 1, mp3("320k")));
    ASSERT_TRUE(make("s1_vbr.mp3", 1, {"-c:a", "libmp3lame", "-q:a", "4"}));
    ASSERT_TRUE(make("s1.flac", 1, {"-c:a", "flac"}));
    ASSERT_TRUE(make("s1.ogg", 1, {"-c:a", "libvorbis", "-q:a", "4"}));
    ASSERT_TRUE(make("s1.m4a", 1, {"-c:a", "aac", "-b:a", "128k"}));
    ASSERT_TRUE(make("s1_22k.mp3", 1, mp3("64k"), 22050));
    ASSERT_TRUE(make("s1_96k.flac", 1, {"-c:a", "flac"}, 96000));
    ASSERT_TRUE(make("s1_51.flac", 1, {"-c:a", "flac"}, 44100, 6));
    ASSERT_TRUE(make("s1_16k_32.mp3", 1, mp3("32k"), 16000));
    ASSERT_TRUE(make("s2_192.mp3", 2, mp3("192k")));
    ASSERT_TRUE(make("s2_128.mp3", 2, mp3("128k")));
    ASSERT_TRUE(make("s3_128.mp3", 3, mp3("128k")));
    ASSERT_TRUE(make("s2_2s.mp3", 2, mp3("128k"), 44100, 2, 2));
    ASSERT_TRUE(make("quiet_s2.mp3", 2, mp3("128k"), 44100, 2, 10, 21));
    ASSERT_TRUE(make("quiet_s3.flac", 3, {"-c:a", "flac"}, 44100, 2, 10, 21));

    const std::vector<PairCase> cases = {
        {"s1_128.mp3", "s1_192.mp3", true},
        {"s1_128.mp3", "s1_320.mp3", true},
        {"s1_128.mp3", "s1_vbr.mp3", true},
        {"s1_128.mp3", "s1.flac", true},
        {"s1_128.mp3", "s1.ogg", true},
        {"s1_128.mp3", "s1.m4a", true},
        {"s1_128.mp3", "s1_22k.mp3", true},
        {"s1_128.mp3", "s1_96k.flac", true},
        {"s1_128.mp3", "s1_51.flac", true},
        {"s2_128.mp3", "s2_192.mp3", true},
        {"s1_128.mp3", "s2_128.mp3", false},
        {"s1_128.mp3", "s3_128.mp3", false},
        {"s2_128.mp3", "s3_128.mp3", false},
        // Low bit rate of one song against a high one of another: the factor must not join them.
        {"s1_16k_32.mp3", "s2_192.mp3", false},
        // Different songs after the same 21 s of silence.
        {"quiet_s2.mp3", "quiet_s3.flac", false},
        // A 2 s excerpt is not the whole song.
        {"s2_2s.mp3", "s2_128.mp3", false},
    };
    for (const PairCase& c : cases) {
        const TFingerprints a = of(c.left), b = of(c.right);
        const double score = CompareFingerprints(a, b);
        EXPECT_EQ(score >= 80, c.duplicates) << c.left << " / " << c.right << ": " << score;
    }
    EXPECT_EQ(of("s1_128.mp3").Data.size(), 12u);
    EXPECT_EQ(of("s2_2s.mp3").Data.size(), 1u);
    EXPECT_TRUE(of("quiet_s2.mp3").Data.empty()); // 20 s of silence: nothing to compare
    EXPECT_NEAR(of("quiet_s2.mp3").BitRate, 128, 8);
}

TEST_F(FileFingerprints, UndecodableFileIsMarked)
{
    kvntest::WriteFile(tree.path("fake.mp3"), QByteArray(5000, 'z'));
    TFingerprints f;
    f.BitRate = 128;
    EXPECT_FALSE(GetFileFingerprints(tree.path("fake.mp3"), f));
    EXPECT_EQ(f.BitRate, -1);
    EXPECT_TRUE(f.Data.empty());
    EXPECT_EQ(CompareFingerprints(f, f), 0);
}

struct ReasonCase
{
    const char* name;
    const char* reason; // what the log line says after "Fingerprinting: "; null: no line
};

// A song that gives no fingerprints leaves one log line that says why; a good one leaves none.
TEST_F(FileFingerprints, EachFailureIsLoggedWithItsReason)
{
    kvntest::WriteFile(tree.path("noise.mp3"), QByteArray(5000, 'z'));
    ASSERT_TRUE(make("short.flac", 1, {"-c:a", "flac"}, 44100, 2, 0.3));
    ASSERT_TRUE(make("silent.flac", 2, {"-c:a", "flac"}, 44100, 2, 1, 22));
    ASSERT_TRUE(make("song.ogg", 1, {"-c:a", "libvorbis", "-q:a", "4"}));
    const std::vector<ReasonCase> cases = {
        {"noise.mp3", "unreadable (stream create error: "},
        {"short.flac", "too short ("},
        {"silent.flac", "silent for file "},
        {"song.ogg", nullptr},
    };
    Logger().StartLogging(sandbox.path() + QStringLiteral("/logs"), {leInfo});
    const QString logFile = Logger().LogFileName();
    for (const ReasonCase& c : cases) {
        TFingerprints f;
        GetFileFingerprints(tree.path(c.name), f);
    }
    Logger().StopLogging();
    const QStringList lines = kvntest::ReadLogText(logFile).split(QLatin1Char('\n'));
    for (const ReasonCase& c : cases) {
        const QString path = tree.path(c.name);
        QStringList found;
        for (const QString& line : lines) {
            if (line.contains(QStringLiteral("Fingerprinting: ")) && line.trimmed().endsWith(path))
                found << line.trimmed();
        }
        if (!c.reason) {
            EXPECT_TRUE(found.isEmpty()) << c.name << ": " << found.join(QLatin1Char('|')).toStdString();
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.name << " in\n" << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(found[0].contains(QStringLiteral("Fingerprinting: ") + QLatin1String(c.reason)))
            << found[0].toStdString();
        EXPECT_FALSE(found[0].contains(QStringLiteral("Unsupported file type"))) << found[0].toStdString();
    }
}

TEST_F(FileFingerprints, CancelLeavesTheRecordAlone)
{
    ASSERT_TRUE(make("c.flac", 1, {"-c:a", "flac"}));
    const std::atomic<bool> cancel{true};
    TFingerprints f;
    EXPECT_FALSE(GetFileFingerprints(tree.path("c.flac"), f, &cancel));
    EXPECT_EQ(f.BitRate, 0);
    EXPECT_TRUE(f.Data.empty());
}

} // namespace
