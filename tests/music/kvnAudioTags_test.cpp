/*
 * Checks how a song's tags become a comparison key and what the music scan keeps of them. The
 * fixture writes songs into a temporary tree, and its helper asks GetAudioTagsKey about one of
 * them while the tests vary the selected fields, the strict flag, the cancel flag and the tag
 * source. The audio library is asked first, and the program's own readers step in when it fails.
 * The tag source and the library switch live outside the fixture, so they are set back after each
 * test. The last test needs no song files and checks how list lines turn into TMusicTagsInfo.
 */
#include "core/kvnScanLog.h"
#include "core/XdgSandbox.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnAudioTags.h"
#include "music/kvnMusicTags.h"
#include "support/AudioFiles.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QFile>
#include <stdexcept>

namespace {

using kvntest::MakeSong;

// Selection bits, to be joined with |. The values skip 0x20, which these tests never select.
constexpr quint8 kTitle = 0x01, kArtist = 0x02, kAlbum = 0x04, kTrack = 0x08, kYear = 0x10, kDuration = 0x40,
                 kBitRate = 0x80;

// Gives each test three songs: one with all its tags, one whose track is "0", and one with no
// tags. The tests rely on the encoded length too, since the expected duration is 1 second.
class AudioTags : public ::testing::Test
{
protected:
    // A failed ASSERT here ends the set-up, and GoogleTest then does not run the test body, so no
    // test works on a missing song.
    void SetUp() override
    {
        // The spaces around the title tell the two ways of reading apart: the audio library keeps
        // them in the key, while the program's own readers trim them.
        ASSERT_TRUE(MakeSong(tree.path("full.mp3"), QStringLiteral("mp3"),
                             {{"title", "  Song "},
                              {"artist", "Band"},
                              {"album", "LP"},
                              {"track", "7"},
                              {"date", "1999"},
                              {"genre", "Rock"}}));
        ASSERT_TRUE(MakeSong(tree.path("track0.flac"), QStringLiteral("flac"),
                             {{"title", "Song"}, {"artist", "Band"}, {"track", "0"}}));
        ASSERT_TRUE(MakeSong(tree.path("bare.ogg"), QStringLiteral("ogg"), {}));
    }
    // A source set by a test may hold references to that test's local variables, so it has to be
    // gone before the next test reads a tag.
    void TearDown() override
    {
        SetAudioLibraryUsable(true);
        SetAudioTagSource(nullptr);
    }

    QString key(const char* name, quint8 selection, bool strict, QStringList* list = nullptr,
                const std::atomic<bool>* cancel = nullptr)
    {
        return GetAudioTagsKey(tree.path(name), list, strict, selection, cancel);
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
};

TEST_F(AudioTags, keyJoinsTheSelectedPresentFieldsInOrder)
{
    // Values are joined without a separator: track 7, duration 1 and bit rate 128 give "71128".
    // Strict wants each selected field present, so title plus track "0" gives no key; lenient
    // leaves the absent track out and gives "Song".
    const struct
    {
        const char* file;
        quint8 selection;
        bool strict;
        QString key;
    } cases[] = {
        {"full.mp3", kTitle | kArtist, true, QStringLiteral("  Song Band")},
        {"full.mp3", kArtist | kAlbum | kYear, true, QStringLiteral("BandLP1999")},
        {"full.mp3", kTrack | kDuration | kBitRate, true, QStringLiteral("71128")},
        // Track "0" counts as absent.
        {"track0.flac", kTitle | kTrack, true, QString()},
        {"track0.flac", kTitle | kTrack, false, QStringLiteral("Song")},
        {"track0.flac", kTitle | kAlbum, true, QString()},
        {"bare.ogg", kTitle | kArtist, true, QString()},
        {"bare.ogg", kTitle | kArtist, false, QString()},
        {"bare.ogg", kTitle | kDuration, false, QStringLiteral("1")},
        // No field selected: no key in either form.
        {"full.mp3", 0, true, QString()},
        {"full.mp3", 0, false, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key(c.file, c.selection, c.strict), c.key)
            << c.file << " selection " << int(c.selection) << (c.strict ? " strict" : " lenient");
}

TEST_F(AudioTags, listGetsTheEightLinesOnlyWhenTheCallReachesTheKey)
{
    // The entry already in the list shows whether a call leaves it alone, replaces it or appends
    // to it.
    QStringList list{QStringLiteral("kept=1")};
    EXPECT_TRUE(key("bare.ogg", kTitle, true, &list).isEmpty());
    EXPECT_EQ(list, QStringList{QStringLiteral("kept=1")});

    EXPECT_TRUE(key("bare.ogg", kTitle, false, &list).isEmpty());
    // One line was there and eight were appended, so the tag lines start at index 1, and duration
    // and bit rate sit at 7 and 8.
    ASSERT_EQ(list.size(), 9);
    EXPECT_EQ(list.mid(1, 6), (QStringList{"Title=", "Artist=", "Album=", "Track=", "Year=", "Genre="}));
    EXPECT_EQ(list[7], QStringLiteral("Duration=1"));
    EXPECT_TRUE(list[8].startsWith(QStringLiteral("BitRate=")));

    list.clear();
    EXPECT_TRUE(key("full.mp3", 0, false, &list).isEmpty());
    EXPECT_EQ(list.size(), 8) << "a lenient call with nothing selected still fills the list";
}

TEST_F(AudioTags, missingFileStopOrNoReader_giveNoKeyAndLeaveTheListAlone)
{
    QStringList list;
    // The flag is set before the call, so this covers a stop at the start and not one in the
    // middle of a read.
    const std::atomic<bool> stopped{true};
    EXPECT_TRUE(key("absent.mp3", kTitle, false, &list).isEmpty());
    EXPECT_TRUE(key("full.mp3", kTitle, false, &list, &stopped).isEmpty());
    // An MP3 frame starts with eleven set bits in a row, which a run of 0x55 (01010101) never has,
    // so only the name says MP3.
    tree.file("noise.mp3", QByteArray(5000, '\x55'));
    EXPECT_TRUE(key("noise.mp3", kTitle, false, &list).isEmpty());
    // Without the audio library the program's own readers are asked: they find no stream in noise.
    SetAudioLibraryUsable(false);
    EXPECT_TRUE(key("noise.mp3", kTitle, false, &list).isEmpty());
    // The same list went through all four calls, so this one check covers them together.
    EXPECT_TRUE(list.isEmpty());
    // ... and read the song's own tags, trimmed.
    EXPECT_EQ(key("full.mp3", kTitle | kArtist, true, &list), "SongBand");
    EXPECT_TRUE(list.contains("Title=Song"));
}

// A failure inside the tag reading never reaches the scan thread: it is a log line, and the song
// has no key.
TEST_F(AudioTags, failureWhileReading_isLoggedAndGivesNoKey)
{
    Logger().StartLogging(sandbox.path() + QStringLiteral("/logs"), {leInfo});
    // Taken while logging runs, because the file is opened by this name after StopLogging.
    const QString logFile = Logger().LogFileName();
    QStringList list;
    SetAudioTagSource([](const QString&, const std::atomic<bool>*, TTagsInfo&) -> bool {
        throw std::runtime_error("decoder fell over");
    });
    // The program's own readers step in.
    EXPECT_EQ(key("full.mp3", kTitle, false), "Song");
    // An int is not a std::exception, so a handler for that type alone would let it through. It
    // carries no message either, so the check below looks only for the prefix and the path.
    SetAudioTagSource([](const QString&, const std::atomic<bool>*, TTagsInfo&) -> bool { throw 42; });
    tree.file("noise.mp3", QByteArray(5000, '\x55'));
    EXPECT_TRUE(key("noise.mp3", kTitle, false, &list).isEmpty());
    EXPECT_TRUE(list.isEmpty());
    Logger().StopLogging();
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << logFile.toStdString();
    const QByteArray bytes = log.readAll(); // UTF-16LE
    // Two bytes make one UTF-16 unit, hence the halved size. The cast takes the units in host byte
    // order, so it needs a little-endian machine.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    // The two spaces after "file" belong to the expected text and must match the logged line.
    EXPECT_TRUE(text.contains(QStringLiteral("Failed to read tags (bass) from file  ") +
                              tree.path("full.mp3") + QStringLiteral(": decoder fell over")))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("Failed to read tags (bass) from file  ") + tree.path("noise.mp3")));
    // Then the program's own readers were asked, and had nothing to say.
    EXPECT_TRUE(text.contains(QStringLiteral("Could not detect any suitable decoder for file ") +
                              tree.path("noise.mp3")));
    EXPECT_FALSE(text.contains(QStringLiteral("Could not detect any suitable decoder for file ") +
                               tree.path("full.mp3")));
}

// The music scan reads a song's tags once: for its tag key, and for the tags a song lacking a
// selected one keeps where the scan compares such songs otherwise.
TEST_F(AudioTags, readMusicTags_readsTheSongOnceForEitherForm)
{
    // The source holds these by reference, so each case changes what it returns without installing
    // it again.
    int reads = 0;
    bool readable = true;
    TTagsInfo given;
    SetAudioTagSource([&](const QString&, const std::atomic<bool>*, TTagsInfo& tags) {
        ++reads;
        tags = given;
        return readable;
    });
    tree.file("noise.mp3", QByteArray(5000, '\x55'));
    // Settings is shared beyond this test, so the options are put back at the end. The loop uses
    // EXPECT and not ASSERT, so a failed case cannot skip that step.
    const TMusicTagsOptions saved = Settings.MusicTagsOptions;
    const QString song = QStringLiteral("Song"), band = QStringLiteral("Band");
    // A readable song is kept when its selected tags are all present, or when mtCombined or the
    // lenient flag lets a gap through. Title and artist selected with no artist is dropped in the
    // plain case and kept in the other two. An unreadable song is dropped in both modes.
    const struct
    {
        const char* name;
        const char* file;
        // The unreadable cases use noise.mp3, in which the program's own readers find no tags
        // either.
        bool readable;
        TTagsInfo tags;
        TMusicTagsOptions options;
        bool lenient;
        bool kept;
    } cases[] = {
        {"every selected tag", "full.mp3", true, {song, band}, {mtTitle, mtArtist}, false, true},
        {"no artist", "full.mp3", true, {song}, {mtTitle, mtArtist}, false, false},
        {"no artist, combined mode", "full.mp3", true, {song}, {mtTitle, mtArtist, mtCombined}, false, true},
        {"no artist, a plug-in's file", "full.mp3", true, {song}, {mtTitle, mtArtist}, true, true},
        {"nothing selected, combined mode", "full.mp3", true, {song}, {mtCombined}, false, true},
        {"unreadable, combined mode", "noise.mp3", false, {}, {mtTitle, mtCombined}, false, false},
        {"unreadable, a plug-in's file", "noise.mp3", false, {}, {mtTitle}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reads = 0;
        readable = c.readable;
        given = c.tags;
        Settings.MusicTagsOptions = c.options;
        TMusicTagsInfo info;
        EXPECT_EQ(ReadMusicTags(tree.path(c.file), info, nullptr, c.lenient), c.kept);
        // A dropped song also costs exactly one read; asking the source again for the lenient form
        // would make it 2.
        EXPECT_EQ(reads, 1);
        if (c.kept) {
            EXPECT_EQ(info.Title, c.tags.Title);
            EXPECT_EQ(info.Artist, c.tags.Artist);
        }
    }
    Settings.MusicTagsOptions = saved;
}

// What the engine keeps of the eight lines: the time text of the duration and " kbps".
TEST(MusicTagsFromList, durationBecomesTimeTextAndBitRateGetsItsUnit)
{
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, hence "1:02:05"; below an hour the hour
    // part is left out. An empty, non-numeric or negative duration becomes "Unknown". A blank bit
    // rate passes through without the unit, and a missing line gives an empty text.
    const struct
    {
        QStringList lines;
        QString duration, bitRate;
    } cases[] = {
        {{"Duration=30", "BitRate=128"}, "0:30", "128 kbps"},
        {{"Duration=3725", "BitRate=1411"}, "1:02:05", "1411 kbps"},
        {{"Duration=", "BitRate="}, "Unknown", ""},
        {{"Duration=abc", "BitRate= "}, "Unknown", " "},
        {{"Duration=-5"}, "Unknown", ""},
    };
    for (const auto& c : cases) {
        const TMusicTagsInfo tags = MusicTagsFromList(c.lines);
        EXPECT_EQ(tags.Duration, c.duration) << c.lines.join(',').toStdString();
        EXPECT_EQ(tags.BitRate, c.bitRate) << c.lines.join(',').toStdString();
    }
    // The line is split at its first equals sign, so a title may contain more of them.
    const TMusicTagsInfo named = MusicTagsFromList({"Title=A=B", "Artist=Band", "Track=3"});
    EXPECT_EQ(named.Title, QStringLiteral("A=B"));
    EXPECT_EQ(named.Artist, QStringLiteral("Band"));
    EXPECT_EQ(named.Track, QStringLiteral("3"));
}

} // namespace
