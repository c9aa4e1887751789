#include "core/kvnScanLog.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "music/kvnFileComparerTags.h"
#include "support/AudioFiles.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <map>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using kvntest::MakeSong;
using kvntest::TitleArtist;
using TagSets = std::set<std::set<std::string>>;

constexpr quint32 kTitleArtist = 0x03;
constexpr quint32 kCombined = 0x100;

class MusicScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        Settings.fMasterSelectMode = false;
        savedOptions = Settings.MusicTagsOptions;
        setOptions(KvnOptionCodec::kDefaultMusicTagsOptions);
        SetScanThreadCount(0);
    }
    void TearDown() override
    {
        Settings.MusicTagsOptions = savedOptions;
        SetScanEngine(nullptr);
        SetScanThreadCount(0);
    }

    static void setOptions(quint32 bits) { Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(bits); }

    void song(const char* rel, const char* format, const kvntest::SongTags& tags)
    {
        ASSERT_TRUE(MakeSong(tree.path(rel), QLatin1String(format), tags));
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

    TagSets groups(const TScanEngine& e) const
    {
        std::map<quint32, std::set<std::string>> byGroup;
        for (PFileItem item : e.Files()) {
            EXPECT_NE(item->DupGroup, 0u) << rel(item);
            EXPECT_FALSE(item->fExcluded) << rel(item);
            byGroup[item->DupGroup].insert(rel(item));
        }
        TagSets out;
        for (auto& [group, members] : byGroup)
            out.insert(members);
        return out;
    }

    // Runs the scan with the file-skipped events logged and answers the log's text.
    QString scanLogged(TScanEngine& e)
    {
        const QString logDir = sandbox.path() + QStringLiteral("/logs");
        const TKvnLogEvents savedEvents = Settings.LogEvents;
        Settings.LogEvents = {leFileSkipped};
        Logger().StartLogging(logDir, {leFileSkipped});
        e.Start();
        const QString logFile = Logger().LogFileName();
        Logger().StopLogging();
        Settings.LogEvents = savedEvents;
        QFile log(logFile);
        EXPECT_TRUE(log.open(QIODevice::ReadOnly)) << logFile.toStdString();
        const QByteArray bytes = log.readAll(); // UTF-16LE
        log.remove();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
    TMusicTagsOptions savedOptions;
};

TEST_F(MusicScan, sameTitleAndArtistInEveryFormat_formOneGroup_otherArtistStaysApart)
{
    for (const char* format : {"mp3", "flac", "ogg", "m4a", "wma"})
        song((QByteArray("album/song.") + format).constData(), format, TitleArtist("Song", "Band"));
    song("other/song.mp3", "mp3", TitleArtist("Song", "Other Band"));
    song("other/case.flac", "flac", TitleArtist("Song", "band"));
    auto e = engine();
    e->Start();
    EXPECT_EQ(groups(*e), (TagSets{{"album/song.flac", "album/song.m4a", "album/song.mp3", "album/song.ogg",
                                    "album/song.wma"}}));
    for (PFileItem item : e->Files()) {
        SCOPED_TRACE(rel(item));
        const TMusicTagsInfo* tags = item->MusicTags();
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->Title, QStringLiteral("Song"));
        EXPECT_EQ(tags->Artist, QStringLiteral("Band"));
        EXPECT_EQ(tags->Duration, QStringLiteral("0:01"));
        EXPECT_TRUE(tags->BitRate.endsWith(QStringLiteral(" kbps"))) << tags->BitRate.toStdString();
        if (item->Name.endsWith(QStringLiteral(".mp3"))) {
            EXPECT_EQ(tags->BitRate, QStringLiteral("128 kbps"));
        }
    }
    // The highest bit rate of the group stays; every other copy is ticked.
    ASSERT_TRUE(e->SelectHighestBitRateInGroup(true).ok());
    int top = 0;
    for (PFileItem item : e->Files())
        top = std::max(top, QString(item->MusicTags()->BitRate).remove(QStringLiteral(" kbps")).toInt());
    for (PFileItem item : e->Files()) {
        const int rate = QString(item->MusicTags()->BitRate).remove(QStringLiteral(" kbps")).toInt();
        EXPECT_EQ(item->fSelected, rate < top) << rel(item) << " at " << rate << " of " << top;
    }
}

// Whether FFmpeg's container library is mapped into this process.
bool audioLibraryMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavformat.so");
}

// FLAC, Ogg, MP3 and M4A songs are read from their headers: a scan of nothing else loads no FFmpeg
// library (some hundred shared libraries); the first song that needs it, a WMA here, does.
TEST_F(MusicScan, songsTheHeadersTellAbout_loadNoAudioLibrary_aWmaLoadsIt)
{
    if (audioLibraryMapped())
        GTEST_SKIP() << "an earlier test of this process loaded FFmpeg";
    // Three seconds: an Ogg song of a single page is left to FFmpeg.
    for (const char* name : {"a/one.flac", "b/two.ogg", "c/three.mp3", "d/four.m4a"}) {
        const QString path = tree.path(name);
        ASSERT_TRUE(MakeSong(path, path.section(QLatin1Char('.'), -1), TitleArtist("Song", "Band"), 3))
            << name;
    }
    ASSERT_TRUE(
        MakeSong(tree.path("e/other.flac"), QStringLiteral("flac"), TitleArtist("Other", "Band"), 3));
    auto headersOnly = engine();
    headersOnly->Start();
    const TagSets fourForms = {{"a/one.flac", "b/two.ogg", "c/three.mp3", "d/four.m4a"}};
    EXPECT_EQ(groups(*headersOnly), fourForms);
    EXPECT_FALSE(audioLibraryMapped());

    song("f/five.wma", "wma", TitleArtist("Song", "Band"));
    auto withWma = engine();
    withWma->Start();
    EXPECT_EQ(groups(*withWma),
              (TagSets{{"a/one.flac", "b/two.ogg", "c/three.mp3", "d/four.m4a", "f/five.wma"}}));
    EXPECT_TRUE(audioLibraryMapped());
}

// A song without the selected tags: left out unless the combined option lets it in, where equal
// contents still make a group (copies of one untagged file) and unequal ones do not.
TEST_F(MusicScan, untaggedSongs_skippedWithoutCombined_comparedByContentWithIt)
{
    song("tagged/a.mp3", "mp3", TitleArtist("Song", "Band"));
    song("tagged/b.flac", "flac", TitleArtist("Song", "Band"));
    song("bare/one.mp3", "mp3", {});
    song("bare/copy.mp3", "mp3", {});
    song("bare/other.flac", "flac", {{"title", "Song"}});

    setOptions(kTitleArtist);
    auto strict = engine();
    const QString log = scanLogged(*strict);
    EXPECT_EQ(groups(*strict), (TagSets{{"tagged/a.mp3", "tagged/b.flac"}}));
    for (const char* name : {"bare/one.mp3", "bare/copy.mp3", "bare/other.flac"})
        EXPECT_TRUE(log.contains(tree.path(name) + QStringLiteral(" [AudioTags empty check]")))
            << name << "\n"
            << log.toStdString();

    setOptions(kTitleArtist | kCombined);
    auto combined = engine();
    combined->Start();
    EXPECT_EQ(groups(*combined),
              (TagSets{{"tagged/a.mp3", "tagged/b.flac"}, {"bare/copy.mp3", "bare/one.mp3"}}));
}

// Whatever the options, a file that is no song is not taken: a playlist or a concat text under a
// song's name opens nothing else, not even the song it names.
TEST_F(MusicScan, playlistNamedLikeASong_isSkippedAndOpensNothingElse)
{
    song("a.mp3", "mp3", TitleArtist("Song", "Band"));
    song("b.ogg", "ogg", TitleArtist("Song", "Band"));
    tree.file("list.mp3", "#EXTM3U\n#EXTINF:1,\n" + tree.path("a.mp3").toUtf8() + "\n#EXT-X-ENDLIST\n");
    tree.file("cat.mp3", "ffconcat version 1.0\nfile '" + tree.path("a.mp3").toUtf8() + "'\n");
    auto e = engine(); // the default options, combined included
    const QString log = scanLogged(*e);
    EXPECT_EQ(groups(*e), (TagSets{{"a.mp3", "b.ogg"}}));
    for (const char* name : {"list.mp3", "cat.mp3"})
        EXPECT_TRUE(log.contains(tree.path(name) + QStringLiteral(" [AudioTags empty check]")))
            << name << "\n"
            << log.toStdString();
}

// Stops the scan as soon as the tag stage first reports.
class StopAtFirstReport : public IScanProgressSink
{
public:
    explicit StopAtFirstReport(std::atomic<bool>& cancel) : m_cancel(cancel) {}
    void FolderEntered(const QString&, qint64) override {}
    void WorkDone(const QString& stage, qint64 current, qint64 total) override
    {
        if (m_cancel.exchange(true))
            return;
        stoppedAt = current;
        this->total = total;
        stage_ = stage;
        timer.start();
    }
    qint64 stoppedAt = -1, total = -1;
    QString stage_;
    QElapsedTimer timer;

private:
    std::atomic<bool>& m_cancel;
};

TEST_F(MusicScan, stopDuringTheTagPass_endsPromptlyAndGroupsNothing)
{
    song("seed.mp3", "mp3", TitleArtist("Song", "Band"));
    // Hard links to one song: as many songs as a second of reading on one thread takes, with no
    // disk space for them.
    constexpr int kSongs = 30000;
    const QByteArray seed = QFile::encodeName(tree.path("seed.mp3"));
    ASSERT_TRUE(QDir().mkpath(tree.path("many")));
    for (int i = 0; i < kSongs; ++i)
        ASSERT_EQ(
            ::link(seed.constData(), QFile::encodeName(tree.path("many/" + QByteArray::number(i) + ".mp3"))),
            0);
    TFileItemList items;
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs};
    options.includeMasks = {QStringLiteral("*")};
    WalkFolders({tree.root()}, options, items);
    ASSERT_EQ(items.Count(), kSongs + 1);

    std::atomic<bool> cancel{false};
    StopAtFirstReport sink(cancel);
    TScanStageContext ctx;
    ctx.threads = 1; // one thread reports every 200 ms, long before all the songs are read
    ctx.cancel = &cancel;
    ctx.progress = &sink;
    TFileComparerTags comparer;
    comparer.SetFiles(&items);
    comparer.SetCancel(&cancel);
    comparer.FindGroups(ctx);
    ASSERT_GE(sink.stoppedAt, 0) << "the tag stage never reported";
    EXPECT_LT(sink.timer.elapsed(), 5000);
    qint64 read = 0;
    for (PFileItem item : items)
        read += item->MusicTags() != nullptr;
    EXPECT_LE(read, sink.stoppedAt + 1) << "songs were still read after the stop";
    EXPECT_EQ(sink.stage_, QStringLiteral("Reading tags"));
    EXPECT_EQ(sink.total, kSongs + 1);
    EXPECT_LT(sink.stoppedAt, kSongs);
    comparer.FindDuplicates();
    EXPECT_EQ(items.Count(), 0) << "a stopped scan keeps only whole groups; none was formed";
}

// A plug-in's files: its songs are read leniently and the files without tags stay, compared by
// content, where a local scan leaves them out.
TEST_F(MusicScan, pluginFiles_keepFilesWithoutTagsForTheContentComparison)
{
    song("a.mp3", "mp3", TitleArtist("Song", "Band"));
    song("b.wma", "wma", TitleArtist("Song", "Band"));
    song("title-only.ogg", "ogg", {{"title", "Alone"}});
    tree.file("notes.txt", "same words").file("copy.txt", "same words");
    tree.file("noise.mp3", QByteArray(3000, '\x11')).file("noise2.mp3", QByteArray(3000, '\x11'));
    setOptions(kTitleArtist); // no combined option: a local scan would drop every untagged file
    TFileItemList items;
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs};
    options.includeMasks = {QStringLiteral("*")};
    WalkFolders({tree.root()}, options, items);
    for (const bool plugin : {false, true}) {
        SCOPED_TRACE(plugin ? "plug-in files" : "local files");
        for (PFileItem item : items)
            item->Extra().MusicTags.reset();
        TFileComparerTags comparer;
        comparer.SetPluginFiles(plugin);
        comparer.SetFiles(&items);
        comparer.FindGroups({});
        std::map<std::string, bool> kept;
        for (PFileItem item : items)
            kept[rel(item)] = !item->fExcluded;
        const std::map<std::string, bool> expected = {
            {"a.mp3", true},      {"b.wma", true},       {"title-only.ogg", plugin}, {"notes.txt", plugin},
            {"copy.txt", plugin}, {"noise.mp3", plugin}, {"noise2.mp3", plugin}};
        EXPECT_EQ(kept, expected);
        // Equal contents group when they stay; the tagged songs group by their tags.
        std::map<std::string, quint32> group;
        for (PFileItem item : items)
            group[rel(item)] = item->DupGroup;
        EXPECT_EQ(group["a.mp3"], group["b.wma"]);
        EXPECT_NE(group["a.mp3"], 0u);
        EXPECT_EQ(group["notes.txt"] != 0, plugin);
        EXPECT_EQ(group["notes.txt"], group["copy.txt"]);
        EXPECT_EQ(group["title-only.ogg"], 0u);
    }
}

// The tag pass as an order of two items: the selected fields, exactly and with letter case.
TEST_F(MusicScan, compareOrdersBySelectedFieldsWithLetterCase)
{
    auto tagged = [](const char* name, const char* title, const char* artist, const char* album) {
        auto item = kvntest::MakeItem(QStringLiteral("/m"), QLatin1String(name), 10, 0);
        auto tags = std::make_unique<TMusicTagsInfo>();
        tags->Title = QLatin1String(title);
        tags->Artist = QLatin1String(artist);
        tags->Album = QLatin1String(album);
        item->Extra().MusicTags = std::move(tags);
        return item;
    };
    auto a = tagged("a", "Song", "Band", "One");
    auto b = tagged("b", "Song", "Band", "Two");
    auto c = tagged("c", "Song", "band", "One");
    auto d = tagged("d", "So", "ngBand", "One");
    TFileComparerTags comparer;
    setOptions(kTitleArtist);
    EXPECT_EQ(comparer.Compare(a.get(), b.get()), 0);
    EXPECT_NE(comparer.Compare(a.get(), c.get()), 0);
    EXPECT_EQ(comparer.Compare(a.get(), c.get()), -comparer.Compare(c.get(), a.get()));
    EXPECT_NE(TFileComparerTags::TagKey(a.get()), TFileComparerTags::TagKey(d.get()));
    setOptions(kTitleArtist | 0x04); // and the album
    EXPECT_NE(comparer.Compare(a.get(), b.get()), 0);
    EXPECT_NE(TFileComparerTags::TagKey(a.get()), TFileComparerTags::TagKey(b.get()));
}

} // namespace
