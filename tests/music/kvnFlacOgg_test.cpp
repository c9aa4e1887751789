#include "music/kvnFLACfile.h"
#include "music/kvnOggVorbis.h"
#include "platform/BoundedFile.h"
#include "support/TagWriter.h"

#include <gtest/gtest.h>

using kvn::fs::BoundedFile;
using namespace kvntest::tagwriter;

TEST(FLACfile, streamInfoCommentsAndBlocks)
{
    const QByteArray comment = vorbisComment(
        {"title=Song", "ARTIST=First", "Artist=Second", "TRACKNUMBER=3/12", "date=2001", "x=y"});
    const QByteArray picture(3000, '\x11');
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool valid, exists;
        QString title, artist, track;
    } cases[] = {
        {"comment", flacStream(44100, 2, 441000, {{4, comment}, {1, QByteArray(100, '\0')}}), true, true,
         "Song", "First", "3/12"},
        {"picture before the comment", flacStream(44100, 2, 441000, {{6, picture}, {4, comment}}), true,
         true, "Song", "First", "3/12"},
        {"behind an ID3v2 tag",
         id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "x"))) +
             flacStream(44100, 2, 441000, {{4, comment}}),
         true, true, "Song", "First", "3/12"},
        {"no comment", flacStream(44100, 2, 441000, {{1, QByteArray(10, '\0')}}), true, false, "", "", ""},
        {"empty comment", flacStream(44100, 2, 441000, {{4, vorbisComment({})}}), true, false, "", "", ""},
        {"block type 127 is broken",
         flacStream(44100, 2, 441000, {{127, QByteArray(8, '\0')}, {4, comment}}), false, false, "", "", ""},
        {"no samples", flacStream(44100, 2, 0, {{4, comment}}), false, true, "Song", "First", "3/12"},
        {"no marker", "fLaX" + flacStream(44100, 2, 441000, {{4, comment}}).mid(4), false, false, "", "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        TFLACfile flac;
        EXPECT_EQ(flac.ReadFromFile(file), c.valid);
        EXPECT_EQ(flac.Exists, c.exists);
        EXPECT_EQ(flac.Title, c.title);
        EXPECT_EQ(flac.Artist, c.artist);
        EXPECT_EQ(flac.TrackString, c.track);
        if (c.valid) {
            EXPECT_EQ(flac.SampleRate, 44100u);
            EXPECT_EQ(flac.Channels, 2);
            EXPECT_EQ(flac.BitsPerSample, 16);
            EXPECT_DOUBLE_EQ(flac.Duration(), 10.0);
        }
    }
}

TEST(FLACfile, lengthsInsideTheCommentAreBoundedByTheBlock)
{
    QByteArray comment = vorbisComment({"TITLE=Song", "ARTIST=Band"});
    QByteArray vendor = comment;
    vendor.replace(0, 4, le32(0xFFFFFFFF));
    QByteArray count = comment;
    count.replace(4 + 19, 4, le32(0x7FFFFFFF));
    QByteArray field = comment;
    field.replace(4 + 19 + 4 + 4 + 10, 4, le32(0xFFFFFFF0));
    const struct
    {
        const char* name;
        QByteArray block;
        QString title, artist;
    } cases[] = {{"vendor 2^32-1", vendor, "", ""},
                 {"count 2^31-1", count, "Song", "Band"},
                 {"second field past the block", field, "Song", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(flacStream(44100, 2, 441000, {{4, c.block}}));
        TFLACfile flac;
        flac.ReadFromFile(file);
        EXPECT_EQ(flac.Title, c.title);
        EXPECT_EQ(flac.Artist, c.artist);
        EXPECT_LT(file.bytesRead(), quint64(4 * file.size()));
    }
}

TEST(OggVorbis, headersCommentsAndLength)
{
    const QStringList tags = {"TITLE=Song", "ARTIST=First", "ARTIST=Second", "TRACKNUMBER=3/12",
                              "DATE=2001"};
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool valid;
        QString title, artist;
        int track;
        double duration;
    } cases[] = {
        {"plain", oggStream(2, 44100, 128000, tags, 441000), true, "Song", "Second", 3, 10.0},
        {"performer for a missing artist", oggStream(2, 44100, 128000, {"TITLE=S", "PERFORMER=P"}, 441000),
         true, "S", "P", 0, 10.0},
        {"track 300 keeps its low 8 bits", oggStream(2, 44100, 128000, {"TRACKNUMBER=300"}, 441000), true,
         "", "", 44, 10.0},
        {"six channels", oggStream(6, 48000, 256000, tags, 480000), true, "Song", "Second", 3, 10.0},
        {"three channels", oggStream(3, 48000, 256000, tags, 480000), false, "Song", "Second", 3, 10.0},
        {"comment packet over three pages",
         oggStream(2, 44100, 128000, {"TITLE=Song", "COMMENT=" + QString(140000, 'c'), "ARTIST=After"},
                   441000),
         true, "Song", "After", 0, 10.0},
        {"granule -1 has no length", oggStream(2, 44100, 128000, tags, ~quint64(0)), true, "Song", "Second",
         3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        TOggVorbis ogg;
        ASSERT_TRUE(ogg.ReadFromFile(file));
        EXPECT_EQ(ogg.Valid(), c.valid);
        EXPECT_EQ(ogg.Title, c.title);
        EXPECT_EQ(ogg.Artist, c.artist);
        EXPECT_EQ(ogg.Track, c.track);
        if (c.duration >= 0)
            EXPECT_DOUBLE_EQ(ogg.Duration(), c.duration);
        else // from the nominal bit rate
            EXPECT_DOUBLE_EQ(ogg.Duration(), double(c.bytes.size()) / 128 / 2 / 125 * 2);
    }
}

TEST(OggVorbis, lastPageFarFromTheEndGivesTheNominalLength)
{
    const QByteArray stream = oggStream(2, 44100, 128000, {"TITLE=Song"}, 441000) + QByteArray(13000, '\0');
    auto file = BoundedFile::fromBytes(stream);
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.ReadFromFile(file));
    EXPECT_EQ(ogg.Samples, 0u);
    EXPECT_DOUBLE_EQ(ogg.Duration(), double(stream.size()) / 128 / 2 / 125 * 2);
}

// The last page is looked for within the last 12,060 bytes, and only a page header that lies whole
// in the file counts; what comes after the last page (or cuts it short) decides which is found.
TEST(OggVorbis, lastPageIsTheLastWholeHeaderNearTheEnd)
{
    const QByteArray stream = oggStream(2, 44100, 128000, {"TITLE=Song"}, 441000);
    const qsizetype lastPage = 128; // header, one lace and a body of 100 bytes
    const struct
    {
        const char* name;
        QByteArray bytes;
        quint64 samples;
    } cases[] = {
        {"last page at the end", stream, 441000},
        {"last page starts 12,060 bytes before the end", stream + QByteArray(12060 - lastPage, '\0'), 441000},
        {"one byte further back", stream + QByteArray(12060 - lastPage + 1, '\0'), 0},
        {"stray letters after the last page", stream + QByteArray(5000, 'O') + "OggOgOggX", 441000},
        {"a marker too near the end to hold a header", stream + "OggS" + QByteArray(20, '\xFF'), 441000},
        {"last page's body cut short", stream.chopped(60), 441000},
        // The page before it is an audio page without a position of its own.
        {"last page's header cut short", stream.chopped(lastPage - 26), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        TOggVorbis ogg;
        ASSERT_TRUE(ogg.ReadFromFile(file));
        EXPECT_EQ(ogg.Samples, c.samples);
    }
}
