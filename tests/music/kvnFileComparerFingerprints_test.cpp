#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanPipeline.h"
#include "music/kvnFileComparerTags.h"
#include "music/kvnFingerprints.h"
#include "support/AudioFiles.h"
#include "support/LogText.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <set>
#include <string>

namespace {

using FingerprintSets = std::set<std::set<std::string>>;

// Title and artist, with the fingerprint option.
constexpr quint32 kTitleArtistFingerprint = 0x03 | 0x200;

QStringList fingerprintScanMp3(const char* rate)
{
    return {"-c:a", "libmp3lame", "-b:a", rate};
}
const QStringList kFingerprintScanFlac = {"-c:a", "flac"};

class FingerprintScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        Settings.fMasterSelectMode = false;
        savedOptions = Settings.MusicTagsOptions;
        savedSensitivity = Settings.FingerprintSensitivity;
        Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(kTitleArtistFingerprint);
        Settings.FingerprintSensitivity = 80;
        SetScanThreadCount(0);
    }
    void TearDown() override
    {
        Settings.MusicTagsOptions = savedOptions;
        Settings.FingerprintSensitivity = savedSensitivity;
        SetScanEngine(nullptr);
        SetScanThreadCount(0);
    }

    void music(const char* rel, int song, const QStringList& codec, int rate = 44100, int channels = 2,
               double seconds = 25)
    {
        ASSERT_TRUE(kvntest::MakeMusic(tree.path(rel), song, codec, rate, channels, seconds));
    }

    // One song in the usual forms and rates, another in two, a third alone; two copies of the first
    // carry equal tags (a group before any fingerprint), the rest carry none.
    void library()
    {
        music("a/s1_128.mp3", 1, fingerprintScanMp3("128k"));
        music("a/s1_192.mp3", 1, fingerprintScanMp3("192k"));
        music("a/s1_320.mp3", 1, fingerprintScanMp3("320k"));
        music("a/s1_vbr.mp3", 1, {"-c:a", "libmp3lame", "-q:a", "4"});
        music("b/s1.flac", 1, kFingerprintScanFlac);
        music("b/s1.ogg", 1, {"-c:a", "libvorbis", "-q:a", "4"});
        music("b/s1.m4a", 1, {"-c:a", "aac", "-b:a", "128k"});
        music("b/s1.wma", 1, {"-c:a", "wmav2", "-b:a", "128k"});
        music("c/s1_22k.mp3", 1, fingerprintScanMp3("64k"), 22050);
        music("c/s1_96k.flac", 1, kFingerprintScanFlac, 96000);
        music("c/s1_51.flac", 1, kFingerprintScanFlac, 44100, 6);
        music("d/s2_128.mp3", 2, fingerprintScanMp3("128k"));
        music("d/s2_320.mp3", 2, fingerprintScanMp3("320k"));
        music("d/s3.mp3", 3, fingerprintScanMp3("128k"));
        music("d/s3_short.flac", 3, kFingerprintScanFlac, 44100, 2, 1); // too short for a fingerprint
        for (const char* rel : {"tagged/x.mp3", "tagged/y.flac"}) {
            const QString path = tree.path(rel);
            ASSERT_TRUE(
                kvntest::MakeSong(path, QFileInfo(path).suffix(), kvntest::TitleArtist("Song", "Band"), 25));
        }
    }

    std::unique_ptr<TScanEngine> engine()
    {
        auto e = std::make_unique<TScanEngine>(quint8(3), TKvnCompareOptions{});
        EXPECT_TRUE(e->SetIncludeFileMasks(QStringLiteral("*")).ok());
        EXPECT_TRUE(e->SetIncludeFilePaths({tree.root()}).ok());
        e->fScanOptions = {soScanSubdirs};
        return e;
    }

    std::string rel(const TFileItem* item) const
    {
        return item->FullPath().mid(tree.root().size() + 1).toStdString();
    }

    // Group number by file, for comparing two scans exactly.
    std::map<std::string, quint32> numbering(const TFileItemList& files) const
    {
        std::map<std::string, quint32> out;
        for (PFileItem item : files)
            out[rel(item)] = item->DupGroup;
        return out;
    }
    std::map<std::string, quint32> numbering(const TScanEngine& e) const { return numbering(e.Files()); }

    FingerprintSets groups(const TScanEngine& e) const
    {
        std::map<quint32, std::set<std::string>> byGroup;
        for (PFileItem item : e.Files())
            byGroup[item->DupGroup].insert(rel(item));
        FingerprintSets out;
        for (auto& [group, members] : byGroup)
            out.insert(members);
        return out;
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
    TMusicTagsOptions savedOptions;
    int savedSensitivity = 80;
};

// A person ticks the fingerprint option and scans: every copy of the first song is one group,
// whatever its format, rate or channels; the second song's two copies make another; the third song
// and its one-second clip have no partner. The tagged pair (a steady tone under one title, which
// gives no fingerprint) is no group: with the option the sound decides, and their tags count for
// nothing.
TEST_F(FingerprintScan, sameSongInEveryForm_oneGroup_otherSongsApart_sameForAnyThreadCount)
{
    library();
    SetScanThreadCount(1);
    auto one = engine();
    one->Start();
    const FingerprintSets expected = {{"a/s1_128.mp3", "a/s1_192.mp3", "a/s1_320.mp3", "a/s1_vbr.mp3",
                                       "b/s1.flac", "b/s1.m4a", "b/s1.ogg", "b/s1.wma", "c/s1_22k.mp3",
                                       "c/s1_51.flac", "c/s1_96k.flac"},
                                      {"d/s2_128.mp3", "d/s2_320.mp3"}};
    EXPECT_EQ(groups(*one), expected);

    SetScanThreadCount(8);
    auto eight = engine();
    eight->Start();
    EXPECT_EQ(numbering(*eight), numbering(*one));

    // Without the option the untagged songs are not grouped at all.
    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(0x03 | 0x100);
    auto plain = engine();
    plain->Start();
    EXPECT_EQ(groups(*plain), (FingerprintSets{{"tagged/x.mp3", "tagged/y.flac"}}));
}

// The sensitivity is the least score that joins two songs: at the pair's score they are one
// group, one point above it they are not.
TEST_F(FingerprintScan, sensitivityIsTheLeastScoreThatJoins)
{
    music("s1.mp3", 1, fingerprintScanMp3("128k"));
    music("s1.m4a", 1, {"-c:a", "aac", "-b:a", "128k"});
    music("s2.mp3", 2, fingerprintScanMp3("128k"));
    TFingerprints a, b;
    ASSERT_TRUE(GetFileFingerprints(tree.path("s1.mp3"), a));
    ASSERT_TRUE(GetFileFingerprints(tree.path("s1.m4a"), b));
    const int score = int(CompareFingerprints(a, b));
    ASSERT_GE(score, 50);
    Settings.FingerprintSensitivity = score;
    auto at = engine();
    at->Start();
    EXPECT_EQ(groups(*at), (FingerprintSets{{"s1.m4a", "s1.mp3"}})) << score;
    Settings.FingerprintSensitivity = score + 1;
    auto above = engine();
    above->Start();
    EXPECT_EQ(above->Files().Count(), 0) << score;
}

// The WMA decoder gives nothing for a stream's first frame, whose length goes by the rate (2048,
// 1024 or 512 samples): a WMA copy scores as high against the FLAC of its song as the other lossy
// forms do, at each of the three lengths, and stays apart from another song.
TEST_F(FingerprintScan, wmaCopyScoresWithItsFlacAtEveryFrameLength)
{
    struct Case
    {
        int rate;
        const char* bitRate;
    };
    for (const Case c : {Case{44100, "128k"}, Case{22050, "64k"}, Case{16000, "48k"}}) {
        SCOPED_TRACE(c.rate);
        const QString rate = QString::number(c.rate);
        const QString flac = QStringLiteral("s1_") + rate + QStringLiteral(".flac");
        const QString wma = QStringLiteral("s1_") + rate + QStringLiteral(".wma");
        const QString other = QStringLiteral("s2_") + rate + QStringLiteral(".wma");
        ASSERT_TRUE(kvntest::MakeMusic(tree.path(flac.toUtf8()), 1, kFingerprintScanFlac, c.rate));
        ASSERT_TRUE(kvntest::MakeMusic(tree.path(wma.toUtf8()), 1, {"-c:a", "wmav2", "-b:a", c.bitRate}, c.rate));
        ASSERT_TRUE(kvntest::MakeMusic(tree.path(other.toUtf8()), 2, {"-c:a", "wmav2", "-b:a", c.bitRate}, c.rate));
        TFingerprints a, b, apart;
        ASSERT_TRUE(GetFileFingerprints(tree.path(flac.toUtf8()), a));
        ASSERT_TRUE(GetFileFingerprints(tree.path(wma.toUtf8()), b));
        ASSERT_TRUE(GetFileFingerprints(tree.path(other.toUtf8()), apart));
        // The sound alone: the lift a lower bit rate gets against a higher one is left out.
        for (TFingerprints* f : {&a, &b, &apart})
            f->BitRate = 0;
        EXPECT_GE(int(CompareFingerprints(a, b)), 90);
        EXPECT_LT(int(CompareFingerprints(a, apart)), 50);
    }
}

// Fingerprints are made once per song and kept with the item: a song too short for one image
// gives no fingerprint; it is marked and not read again on the next pass.
TEST_F(FingerprintScan, fingerprintsAreKept_tooShortSongNotReadAgain)
{
    music("short.flac", 3, kFingerprintScanFlac, 44100, 2, 1);
    music("long.flac", 1, kFingerprintScanFlac);
    music("copy.mp3", 1, fingerprintScanMp3("128k"));
    TFileItemList list;
    for (const char* name : {"short.flac", "long.flac", "copy.mp3"})
        list.Append(
            kvntest::MakeItem(tree.root(), QLatin1String(name), QFileInfo(tree.path(name)).size(), 0));
    TFileComparerTags comparer;
    comparer.SetFiles(&list);
    TScanStageContext ctx;
    comparer.FindGroups(ctx);
    std::map<std::string, std::shared_ptr<TFingerprints>> first;
    for (PFileItem item : list) {
        ASSERT_TRUE(item->Extra().Fingerprints) << rel(item);
        first[rel(item)] = item->Extra().Fingerprints;
    }
    EXPECT_TRUE(first["short.flac"]->Data.empty());
    EXPECT_GT(first["short.flac"]->BitRate, 0);
    EXPECT_EQ(first["long.flac"]->Data.size(), 12u);
    std::map<std::string, quint32> group = numbering(list);
    EXPECT_NE(group["long.flac"], 0u);
    EXPECT_EQ(group["long.flac"], group["copy.mp3"]);
    EXPECT_EQ(group["short.flac"], 0u);

    // The short song is now a whole copy of the first: still not read again in this scan.
    music("short.flac", 1, kFingerprintScanFlac);
    comparer.FindGroups(ctx);
    for (PFileItem item : list) {
        EXPECT_EQ(item->Extra().Fingerprints, first[rel(item)]) << rel(item);
        if (rel(item) == "short.flac") {
            EXPECT_EQ(item->DupGroup, 0u);
        }
    }
}

} // namespace

namespace {

// A stop before the fingerprints are made leaves no half-made record behind: the songs are read
// afresh by the next scan, and nothing is grouped by a fingerprint.
TEST_F(FingerprintScan, stopBeforeFingerprints_keepsNoRecordAndGroupsNothing)
{
    music("one.flac", 1, kFingerprintScanFlac);
    music("two.mp3", 1, fingerprintScanMp3("128k"));
    TFileItemList list;
    for (const char* name : {"one.flac", "two.mp3"})
        list.Append(
            kvntest::MakeItem(tree.root(), QLatin1String(name), QFileInfo(tree.path(name)).size(), 0));
    std::atomic<bool> cancel{false};
    TScanStageContext ctx;
    ctx.cancel = &cancel;
    ctx.beforeStage = [&](TScanStage stage, const TItemBuckets&) {
        if (stage == TScanStage::GroupBySize)
            cancel = true; // the tags are read; the fingerprints are next
    };
    TFileComparerTags comparer;
    comparer.SetFiles(&list);
    comparer.SetCancel(&cancel);
    comparer.FindGroups(ctx);
    for (PFileItem item : list) {
        EXPECT_FALSE(item->Extra().Fingerprints) << rel(item);
        EXPECT_EQ(item->DupGroup, 0u) << rel(item);
    }
}

} // namespace

namespace {

// The tags every file of the look-alike library carries.
QStringList taggedAlike(QStringList codec)
{
    return codec << "-metadata"
                 << "title=Song"
                 << "-metadata"
                 << "artist=Band";
}

// Files that all carry the same title and artist: one melody in two encodings, another melody,
// pink noise, and a copy of the first file whose sound is cut to half a second (too little for a
// fingerprint). With the fingerprint option only the two encodings of one melody are a group, and
// the log says the songs were fingerprinted and why the cut one gave nothing; without the option
// the tags make one group of all of them (so they really are tagged alike).
TEST_F(FingerprintScan, taggedAlike_onlySongsThatSoundAlikeAreGrouped)
{
    music("a/melody_128.mp3", 1, taggedAlike(fingerprintScanMp3("128k")));
    music("b/melody.ogg", 1, taggedAlike({"-c:a", "libvorbis", "-q:a", "4"}));
    music("c/other_melody.mp3", 2, taggedAlike(fingerprintScanMp3("128k")));
    ASSERT_TRUE(kvntest::MakeNoise(tree.path("d/noise.mp3"), taggedAlike(fingerprintScanMp3("192k"))));
    // The first melody's file (its tags and its first half second of sound), the rest zero bytes.
    QFile whole(tree.path("a/melody_128.mp3"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QByteArray cut = whole.read(8000);
    cut += QByteArray(whole.size() - cut.size(), '\0');
    ASSERT_TRUE(QDir().mkpath(tree.path("e")));
    kvntest::WriteFile(tree.path("e/cut.mp3"), cut);

    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(0x03 | 0x100);
    auto byTags = engine();
    byTags->Start();
    EXPECT_EQ(groups(*byTags), (FingerprintSets{{"a/melody_128.mp3", "b/melody.ogg", "c/other_melody.mp3",
                                                 "d/noise.mp3", "e/cut.mp3"}}));

    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(kTitleArtistFingerprint);
    Logger().StartLogging(sandbox.path() + QStringLiteral("/logs"), {leInfo});
    const QString logFile = Logger().LogFileName();
    auto byAudio = engine();
    byAudio->Start();
    Logger().StopLogging();
    EXPECT_EQ(groups(*byAudio), (FingerprintSets{{"a/melody_128.mp3", "b/melody.ogg"}}));

    const QString log = kvntest::ReadLogText(logFile);
    EXPECT_TRUE(log.contains(QStringLiteral("Fingerprinting 5 songs (sensitivity 80)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("Fingerprinting: [^\n]* for file ") +
                                                QRegularExpression::escape(tree.path("e/cut.mp3")))))
        << log.toStdString();
}

// One fingerprint whose 100 min-hash bytes are `bytes`, at 128 kbit/s.
TFingerprints madePrint(const std::array<quint8, 100>& bytes)
{
    std::vector<qint32> bins(25);
    for (size_t k = 0; k < bins.size(); ++k)
        for (size_t b = 0; b < 4; ++b)
            bins[k] |= qint32(quint32(bytes[k * 4 + b]) << (8 * b));
    TFingerprints f;
    f.Data.push_back(THashedFingerprint::Create(std::move(bins), 0, 0));
    f.BitRate = 128;
    return f;
}

// Scores are not transitive: b is close to a and to c, but c is not close to a. Whichever song of
// a group is kept, the others must sound like it, so b joins a (first in path order) and c, close
// only to b, is not brought in through b.
TEST_F(FingerprintScan, aSongJoinsAGroupOnlyWhenItScoresWithEachSongInIt)
{
    std::array<quint8, 100> a{}, b{}, c{};
    for (size_t i = 0; i < 15; ++i) {
        b[i] = 1;
        c[i] = 1;
        c[15 + i] = 2;
    }
    const std::map<std::string, TFingerprints> prints = {
        {"a.mp3", madePrint(a)}, {"b.mp3", madePrint(b)}, {"c.mp3", madePrint(c)}};
    ASSERT_EQ(CompareFingerprints(prints.at("a.mp3"), prints.at("b.mp3")), 85);
    ASSERT_EQ(CompareFingerprints(prints.at("b.mp3"), prints.at("c.mp3")), 85);
    ASSERT_EQ(CompareFingerprints(prints.at("a.mp3"), prints.at("c.mp3")), 70);

    TFileItemList list;
    for (const auto& [name, print] : prints) {
        const QString path = tree.path(name.c_str());
        ASSERT_TRUE(kvntest::MakeSong(path, QStringLiteral("mp3"), kvntest::TitleArtist("Song", "Band")));
        auto item = kvntest::MakeItem(tree.root(), QString::fromStdString(name), QFileInfo(path).size(), 0);
        item->Extra().Fingerprints = std::make_shared<TFingerprints>(print);
        list.Append(std::move(item));
    }
    TFileComparerTags comparer;
    comparer.SetFiles(&list);
    comparer.FindGroups(TScanStageContext{});
    std::map<std::string, quint32> group = numbering(list);
    EXPECT_NE(group["a.mp3"], 0u);
    EXPECT_EQ(group["b.mp3"], group["a.mp3"]);
    EXPECT_EQ(group["c.mp3"], 0u);
}

} // namespace
