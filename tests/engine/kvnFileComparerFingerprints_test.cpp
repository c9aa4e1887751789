#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanPipeline.h"
#include "music/kvnFingerprints.h"
#include "support/AudioFiles.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <map>
#include <QFileInfo>
#include <set>
#include <string>

namespace {

using Sets = std::set<std::set<std::string>>;

// Title and artist, with the fingerprint option.
constexpr quint32 kTitleArtistFingerprint = 0x03 | 0x200;

QStringList mp3(const char* rate)
{
    return {"-c:a", "libmp3lame", "-b:a", rate};
}
const QStringList kFlac = {"-c:a", "flac"};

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
        music("a/s1_128.mp3", 1, mp3("128k"));
        music("a/s1_192.mp3", 1, mp3("192k"));
        music("a/s1_320.mp3", 1, mp3("320k"));
        music("a/s1_vbr.mp3", 1, {"-c:a", "libmp3lame", "-q:a", "4"});
        music("b/s1.flac", 1, kFlac);
        music("b/s1.ogg", 1, {"-c:a", "libvorbis", "-q:a", "4"});
        music("b/s1.m4a", 1, {"-c:a", "aac", "-b:a", "128k"});
        music("c/s1_22k.mp3", 1, mp3("64k"), 22050);
        music("c/s1_96k.flac", 1, kFlac, 96000);
        music("c/s1_51.flac", 1, kFlac, 44100, 6);
        music("d/s2_128.mp3", 2, mp3("128k"));
        music("d/s2_320.mp3", 2, mp3("320k"));
        music("d/s3.mp3", 3, mp3("128k"));
        music("d/s3_short.flac", 3, kFlac, 44100, 2, 1); // too short for a fingerprint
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
    std::map<std::string, quint32> numbering(const TScanEngine& e) const
    {
        std::map<std::string, quint32> out;
        for (PFileItem item : e.Files())
            out[rel(item)] = item->DupGroup;
        return out;
    }

    Sets groups(const TScanEngine& e) const
    {
        std::map<quint32, std::set<std::string>> byGroup;
        for (PFileItem item : e.Files())
            byGroup[item->DupGroup].insert(rel(item));
        Sets out;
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
// whatever its format, rate or channels, and the tagged pair (the same tone under one title) stays
// a group of its own; the second song's two copies make another; the third song and its
// one-second clip have no partner.
TEST_F(FingerprintScan, sameSongInEveryForm_oneGroup_otherSongsApart_sameForAnyThreadCount)
{
    library();
    SetScanThreadCount(1);
    auto one = engine();
    one->Start();
    const Sets expected = {{"a/s1_128.mp3", "a/s1_192.mp3", "a/s1_320.mp3", "a/s1_vbr.mp3", "b/s1.flac",
                            "b/s1.m4a", "b/s1.ogg", "c/s1_22k.mp3", "c/s1_51.flac", "c/s1_96k.flac"},
                           {"d/s2_128.mp3", "d/s2_320.mp3"},
                           {"tagged/x.mp3", "tagged/y.flac"}};
    EXPECT_EQ(groups(*one), expected);

    SetScanThreadCount(8);
    auto eight = engine();
    eight->Start();
    EXPECT_EQ(numbering(*eight), numbering(*one));

    // Without the option the untagged songs are not grouped at all.
    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(0x03 | 0x100);
    auto plain = engine();
    plain->Start();
    EXPECT_EQ(groups(*plain), (Sets{{"tagged/x.mp3", "tagged/y.flac"}}));
}

// The sensitivity is the least score that joins two songs: at the pair's score they are one
// group, one point above it they are not.
TEST_F(FingerprintScan, sensitivityIsTheLeastScoreThatJoins)
{
    music("s1.mp3", 1, mp3("128k"));
    music("s1.m4a", 1, {"-c:a", "aac", "-b:a", "128k"});
    music("s2.mp3", 2, mp3("128k"));
    TFingerprints a, b;
    ASSERT_TRUE(GetFileFingerprints(tree.path("s1.mp3"), a));
    ASSERT_TRUE(GetFileFingerprints(tree.path("s1.m4a"), b));
    const int score = int(CompareFingerprints(a, b));
    ASSERT_GE(score, 50);
    Settings.FingerprintSensitivity = score;
    auto at = engine();
    at->Start();
    EXPECT_EQ(groups(*at), (Sets{{"s1.m4a", "s1.mp3"}})) << score;
    Settings.FingerprintSensitivity = score + 1;
    auto above = engine();
    above->Start();
    EXPECT_EQ(above->Files().Count(), 0) << score;
}

// Fingerprints are made once per song and kept with the item: a song too short for one image
// gives no fingerprint; it is marked and not read again on the next pass.
TEST_F(FingerprintScan, fingerprintsAreKept_tooShortSongNotReadAgain)
{
    music("short.flac", 3, kFlac, 44100, 2, 1);
    music("long.flac", 1, kFlac);
    music("copy.mp3", 1, mp3("128k"));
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
    std::map<std::string, quint32> group;
    for (PFileItem item : list)
        group[rel(item)] = item->DupGroup;
    EXPECT_NE(group["long.flac"], 0u);
    EXPECT_EQ(group["long.flac"], group["copy.mp3"]);
    EXPECT_EQ(group["short.flac"], 0u);

    // The short song is now a whole copy of the first: still not read again in this scan.
    music("short.flac", 1, kFlac);
    comparer.FindGroups(ctx);
    for (PFileItem item : list) {
        EXPECT_EQ(item->Extra().Fingerprints, first[rel(item)]) << rel(item);
        if (rel(item) == "short.flac")
            EXPECT_EQ(item->DupGroup, 0u);
    }
}

} // namespace

namespace {

// A stop before the fingerprints are made leaves no half-made record behind: the songs are read
// afresh by the next scan, and nothing is grouped by a fingerprint.
TEST_F(FingerprintScan, stopBeforeFingerprints_keepsNoRecordAndGroupsNothing)
{
    music("one.flac", 1, kFlac);
    music("two.mp3", 1, mp3("128k"));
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
