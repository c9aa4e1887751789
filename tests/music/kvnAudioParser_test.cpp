/*
 * Encodes one short tone into several audio formats with known tags, then checks what the parsers
 * found by TAudioParserClass::Recognize read back. The fixture writes the files before each test,
 * and the tests compare the parsers' tags with the constants below, with the tags from TFormat, or
 * with the key from GetAudioTagsKey. Tags that the encoder does not produce alone are built by
 * hand from bytes. The switch set by SetAudioLibraryUsable outlives a test, so the fixture turns
 * it back on afterwards.
 */
#include "core/XdgSandbox.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnAudioParser.h"
#include "music/kvnAudioTags.h"
#include "support/EncodedFile.h"
#include "support/TagWriter.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QFile>

namespace {

using kvntest::EncodeTone;

// The title and album hold characters outside ASCII, and the title one outside Latin-1 too, so a
// reader that takes the wrong text encoding fails the comparisons.
const QString kParserTitle = QString::fromUtf8("Tïtle ♫");
const QString kParserArtist = QStringLiteral("The Band");
const QString kParserAlbum = QString::fromUtf8("Albüm");

QStringList tags()
{
    return {"-metadata", "title=" + kParserTitle, "-metadata", "artist=" + kParserArtist,
            "-metadata", "album=" + kParserAlbum, "-metadata", "track=3/12"};
}

struct Encoded
{
    const char* file;
    QStringList options;
};

// Files as the encoders write them.
const QList<Encoded>& encodedFiles()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // every loop. The first entry asks for ID3v2.3 plus an ID3v1 tag, while the second leaves the
    // tag version to the encoder. The last one repeats the artist as "author", the name under
    // which RealMedia keeps it.
    static const QList<Encoded> files = {
        {"v23.mp3",
         QStringList{"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", "-write_id3v1", "1"}},
        {"v24.mp3", QStringList{"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"vbr.mp3", QStringList{"-c:a", "libmp3lame", "-q:a", "4"}},
        {"song.flac", QStringList{"-c:a", "flac"}},
        {"song.ogg", QStringList{"-c:a", "libvorbis", "-q:a", "4"}},
        {"song.m4a", QStringList{"-c:a", "aac", "-b:a", "128k"}},
        {"song.wma", QStringList{"-c:a", "wmav2", "-b:a", "128k"}},
        {"song.rm",
         QStringList{"-c:a", "real_144", "-ar", "8000", "-ac", "1", "-metadata", "author=" + kParserArtist}},
    };
    return files;
}

class AudioParser : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a partly
    // written set of files.
    void SetUp() override
    {
        for (const Encoded& e : encodedFiles())
            ASSERT_TRUE(EncodeTone(tree.path(e.file), e.options + tags()));
    }
    // Runs even when a test stopped at a failed assertion, so the library is never left off for
    // the tests that follow.
    void TearDown() override { SetAudioLibraryUsable(true); }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
};

} // namespace

TEST_F(AudioParser, ownReadersAgreeWithFFmpegOnEncodedFiles)
{
    for (const Encoded& e : encodedFiles()) {
        SCOPED_TRACE(e.file);
        std::unique_ptr<TWaveFormat> format;
        ASSERT_TRUE(TFormat::FromFile(tree.path(e.file), format));
        const TTagsInfo library = format->Tags();
        auto parser = TAudioParserClass::Recognize(tree.path(e.file));
        ASSERT_TRUE(parser);
        const TTagsInfo own = parser->Tags();
        // Checked against the constant as well as the library, since two readers making the same
        // mistake would still agree with each other.
        EXPECT_EQ(own.Title, kParserTitle);
        EXPECT_EQ(own.Title, library.Title);
        EXPECT_EQ(own.Artist, library.Artist);
        EXPECT_EQ(own.Album, library.Album);
        const QString name = QString::fromLatin1(e.file);
        if (name.endsWith("rm")) {
            // RealMedia has a title and an author, nothing else.
            EXPECT_EQ(own.Artist, kParserArtist);
            // The joined text is empty only if all three fields are.
            EXPECT_EQ(own.Track + own.Duration + own.BitRate, "");
            continue;
        }
        // FLAC keeps the track text as stored; the others keep its number. ffmpeg writes the WMA
        // track as "WM/TrackNumber", which is not the attribute read for it.
        EXPECT_EQ(own.Track, name.endsWith("flac") ? "3/12" : name.endsWith("wma") ? "0" : "3");
        // One second of sound; the MP3 frames (encoder delay, the Info frame) make it a little
        // longer. WMA's is the file size over the maximum bit rate, the header included.
        EXPECT_NEAR(own.Duration.toDouble(), 1.0, name.endsWith("wma") ? 0.3 : 0.1);
        // toInt gives 0 for empty or non-numeric text, so this also fails when the bit rate is
        // missing.
        EXPECT_GT(own.BitRate.toInt(), 0);
    }
}

TEST_F(AudioParser, theKeyComesFromTheOwnReadersWhenTheLibraryIsOff)
{
    SetAudioLibraryUsable(false);
    for (const Encoded& e : encodedFiles()) {
        SCOPED_TRACE(e.file);
        QStringList lines;
        // RealMedia has no album.
        const bool rm = QString::fromLatin1(e.file).endsWith("rm");
        // The last argument is a bit mask of the fields in the key: 0x07 gives title, artist and
        // album joined without separators, and dropping 0x04 leaves the album out.
        EXPECT_EQ(GetAudioTagsKey(tree.path(e.file), &lines, true, rm ? 0x03 : 0x07),
                  kParserTitle + kParserArtist + (rm ? QString() : kParserAlbum));
        EXPECT_TRUE(lines.contains("Title=" + kParserTitle));
    }
}

TEST_F(AudioParser, id3v1AndApeTagsWithoutID3v2)
{
    using namespace kvntest::tagwriter;
    const QByteArray audio = mpegFrames(40);
    // The spaces around the title must be trimmed, and genre number 79 must come back as its name,
    // "Hard Rock".
    tree.file("v1.mp3", audio + id3v1("  Old Song ", "Old Band", "Old LP", "1987", 4, 79));
    // DATE and Year both feed the year, joined in the order stored: "2001" and "-05" give
    // "2001-05".
    tree.file("ape.mp3",
              audio +
                  apeTag({{"Title", "Ape Song"}, {"DATE", "2001"}, {"Year", "-05"}, {"TRACKNUMBER", "9"}}));
    // The seventh value of each expected set is left empty and is not compared below.
    const struct
    {
        const char* file;
        TTagsInfo tags;
    } cases[] = {
        {"v1.mp3", {"Old Song", "Old Band", "Old LP", "4", "1987", "Hard Rock", "", "128"}},
        {"ape.mp3", {"Ape Song", "", "", "9", "2001-05", "", "", "128"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto parser = TAudioParserClass::Recognize(tree.path(c.file));
        ASSERT_TRUE(parser);
        const TTagsInfo t = parser->Tags();
        EXPECT_EQ(t.Title, c.tags.Title);
        EXPECT_EQ(t.Artist, c.tags.Artist);
        EXPECT_EQ(t.Album, c.tags.Album);
        EXPECT_EQ(t.Track, c.tags.Track);
        EXPECT_EQ(t.Year, c.tags.Year);
        EXPECT_EQ(t.Genre, c.tags.Genre);
        EXPECT_EQ(t.BitRate, c.tags.BitRate);
    }
}

// Recognize has two ways to fail, and callers must handle both: a readable file that no parser
// accepts, even an empty one, gives a null result, while a missing file or a directory throws.
TEST_F(AudioParser, filesNoReaderAcceptsAndFilesThatCannotBeOpened)
{
    tree.file("text.mp3", QByteArray("just some text, not audio\n").repeated(200));
    tree.file("empty.flac", QByteArray());
    auto none = TAudioParserClass::Recognize(tree.path("text.mp3"));
    EXPECT_FALSE(none);
    EXPECT_FALSE(TAudioParserClass::Recognize(tree.path("empty.flac")));
    EXPECT_THROW(TAudioParserClass::Recognize(tree.path("missing.mp3")), std::exception);
    EXPECT_THROW(TAudioParserClass::Recognize(tree.root()), std::exception);
}
