/*
 * Checks the readers for ID3v1 with Lyrics3, APE and ID3v2 tags and for MPEG audio streams on
 * files built in memory. The tagwriter helpers produce well-formed bytes, a BoundedFile wraps
 * them, and a reader fills its public fields from it. Damaged input is mostly made by overwriting
 * bytes of a good tag at fixed offsets, so those offsets must follow any change in the helpers'
 * layout. A true result of ReadFromFile does not mean that something was found: that is told by
 * fields such as Exists and by Valid().
 */
#include "music/kvnAPETag.h"
#include "music/kvnID3v1.h"
#include "music/kvnID3v2.h"
#include "music/kvnMPEGaudio.h"
#include "platform/BoundedFile.h"
#include "support/TagWriter.h"

#include <gtest/gtest.h>

using kvn::fs::BoundedFile;
using namespace kvntest::tagwriter;

namespace {

// The bytes are the whole file, and the tag is looked for at its end, so whatever a test wants
// last must come last in bytes.
TID3v1 id3v1Of(const QByteArray& bytes)
{
    auto file = BoundedFile::fromBytes(bytes);
    TID3v1 tag;
    EXPECT_TRUE(tag.ReadFromFile(file));
    return tag;
}

// Four MPEG frames follow the tag, so its end is not the end of the file and a wrong size would
// run into audio data.
TID3v2 id3v2Of(const QByteArray& bytes)
{
    auto file = BoundedFile::fromBytes(bytes + mpegFrames(4));
    TID3v2 tag;
    EXPECT_TRUE(tag.ReadFromFile(file));
    return tag;
}

} // namespace

TEST(ID3v1, versionTrackAndGenreFromTheLastBytes)
{
    // In the 128-byte tag a zero at offset 125 followed by a non-zero byte at 126 marks a track
    // number. With blanks in both places the first condition fails, so the track must stay 0 and
    // not become 32, the code of a blank.
    QByteArray blankTrack = id3v1("T", "A", "L", "1999", 0, 17);
    blankTrack[125] = ' ';
    blankTrack[126] = ' ';
    // Version 1 is ID3v1.0 and version 2 is ID3v1.1, the form with a track number. Track 0 cannot
    // be told from an empty comment, so it counts as 1.0. Genre names end at 147; higher numbers
    // give an empty text.
    const struct
    {
        const char* name;
        QByteArray tag;
        int version, track;
        QString genre;
    } cases[] = {
        {"v1.1 with track", id3v1("T", "A", "L", "1999", 3, 17), 2, 3, "Rock"},
        {"v1.0", id3v1("T", "A", "L", "1999", 0, 0), 1, 0, "Blues"},
        {"blanks at 125/126 are comment", blankTrack, 1, 0, "Rock"},
        {"genre 147", id3v1("T", "A", "L", "1999", 1, 147), 2, 1, "Synthpop"},
        {"genre 148 has no name", id3v1("T", "A", "L", "1999", 1, 148), 2, 1, ""},
        {"genre 255 is unset", id3v1("T", "A", "L", "1999", 1, 255), 2, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TID3v1 tag = id3v1Of(mpegFrames(2) + c.tag);
        EXPECT_TRUE(tag.Exists);
        EXPECT_EQ(tag.VersionID, c.version);
        EXPECT_EQ(tag.Track, c.track);
        EXPECT_EQ(tag.Genre(), c.genre);
        EXPECT_EQ(tag.Title, "T");
        EXPECT_EQ(tag.Year, "1999");
    }
}

TEST(ID3v1, textIsUtf8WhenValidElseWindows1252)
{
    // The encoding is chosen for each field by itself. C3 AF is valid UTF-8 for ï, while a lone E9
    // is not and is read as é. The byte 80 is the euro sign in Windows-1252 but a control
    // character in Latin-1. The blanks after the title are cut off.
    const TID3v1 utf8 = id3v1Of(id3v1("T\xC3\xAFtle  ", "Caf\xE9", "\x80uro", "", 0, 0));
    EXPECT_EQ(utf8.Title, QString::fromUtf8("Tïtle"));
    EXPECT_EQ(utf8.Artist, QString::fromUtf8("Café"));
    EXPECT_EQ(utf8.Album, QString::fromUtf8("€uro"));
}

TEST(ID3v1, lyrics3FieldsReplaceTheShortValues)
{
    // The block lies between the audio and the ID3v1 tag. ETT replaces the title and EAR the
    // artist; there is no album field, so the album keeps its ID3v1 value. A lone CR in the lyrics
    // becomes CR LF.
    const QByteArray block = lyrics3({{"IND", "0"},
                                      {"ETT", "A title longer than thirty characters"},
                                      {"EAR", "Long Artist"},
                                      {"LYR", "la\rla"},
                                      {"AUT", "Writer"}});
    const TID3v1 tag = id3v1Of(mpegFrames(2) + block + id3v1("Short", "A", "L", "", 0, 0));
    EXPECT_TRUE(tag.ExistsLyrics2);
    EXPECT_EQ(tag.Title, "A title longer than thirty characters");
    EXPECT_EQ(tag.Artist, "Long Artist");
    EXPECT_EQ(tag.Album, "L");
    EXPECT_EQ(tag.Lyrics, "la\r\nla");
    EXPECT_EQ(tag.Writer, "Writer");
    // TagSize covers both tags at the end of the file, the 128 bytes of ID3v1 and the whole
    // Lyrics3 block.
    EXPECT_EQ(tag.TagSize(), 128 + block.size());

    // Without an ID3v1 tag the block ends the file.
    const TID3v1 bare = id3v1Of(mpegFrames(2) + block);
    EXPECT_FALSE(bare.Exists);
    EXPECT_TRUE(bare.ExistsLyrics2);
    EXPECT_EQ(bare.TagSize(), block.size());
}

TEST(ID3v1, brokenLyrics3BlocksCountAsAbsent)
{
    const QByteArray good = lyrics3({{"ETT", "Lyrics title"}});
    QByteArray noMarker = good;
    // The block opens with an 11-byte marker, which is wiped out here while the end of the block
    // stays intact.
    noMarker.replace(0, 11, "XXXXXXXXXXX");
    QByteArray beforeStart = good;
    // The last 15 bytes are a six-digit size and the nine-byte end marker, so the size starts at
    // size() - 15. A size of 999999 would put the start of the block before the start of the file.
    beforeStart.replace(good.size() - 15, 6, "999999");
    QByteArray letters = good;
    // A letter among the six digits makes the size unreadable as a number.
    letters.replace(good.size() - 15, 6, "00a012");
    for (const QByteArray& block : {noMarker, beforeStart, letters}) {
        const TID3v1 tag = id3v1Of(block + id3v1("Plain", "A", "L", "", 0, 0));
        EXPECT_FALSE(tag.ExistsLyrics2);
        EXPECT_EQ(tag.Title, "Plain");
        EXPECT_EQ(tag.TagSize(), 128);
    }
    // A field length reaching past the block stops the fields there.
    QByteArray overlong = lyrics3({{"ETT", "Lyrics title"}, {"EAR", "Who"}});
    // The offset skips the start marker (11), the header of ETT (3 for the ID and 5 for the
    // length), its 12 characters and the ID of EAR (3). That gives 34, the first length digit of
    // EAR. The title read before it is kept, and the artist falls back to ID3v1.
    overlong.replace(11 + 8 + 12 + 3, 5, "99999");
    const TID3v1 tag = id3v1Of(overlong + id3v1("Plain", "A", "L", "", 0, 0));
    EXPECT_EQ(tag.Title, "Lyrics title");
    EXPECT_EQ(tag.Artist, "A");
}

TEST(APETag, itemsBeforeAnID3v1TagOrAtTheEnd)
{
    const QByteArray ape =
        apeTag({{"Title", "  Song "}, {"Artist", QByteArray(300, 'x')}, {"YEAR", "2001"}});
    // The tag is found both as the very last thing in the file and with 128 bytes of ID3v1 behind
    // it.
    for (const bool withId3v1 : {false, true}) {
        SCOPED_TRACE(withId3v1);
        auto file =
            BoundedFile::fromBytes(mpegFrames(3) + ape + (withId3v1 ? id3v1("T", "", "", "", 0, 0) : ""));
        TAPETag tag;
        ASSERT_TRUE(tag.ReadFromFile(file));
        ASSERT_TRUE(tag.Exists);
        EXPECT_EQ(tag.Version, 2000u);
        // Keys match in any letter case and values lose their outer blanks. A value is cut to 250
        // characters, which shortens the artist of 300, and an absent key gives an empty text.
        EXPECT_EQ(tag.SeekField("title"), "Song");
        EXPECT_EQ(tag.SeekField("ARTIST"), QString(250, 'x'));
        EXPECT_EQ(tag.SeekField("year"), "2001");
        EXPECT_EQ(tag.SeekField("album"), "");
    }
}

TEST(APETag, corruptCountsAndSizesStopAtTheTagBounds)
{
    const QByteArray ape = apeTag({{"Title", "Song"}, {"Artist", "Band"}});
    QByteArray bigCount = ape;
    // The 32-byte footer ends the tag, with its item count 16 bytes and its tag size 20 bytes
    // before the end. With a huge count the walk still stops at the end of the tag, after both
    // real items.
    bigCount.replace(ape.size() - 16, 4, le32(0xFFFFFFFF));
    QByteArray bigValue = ape;
    // The tag starts with the value size of its first item. The next item can only be found
    // through that size, so the artist is lost along with the title.
    bigValue.replace(0, 4, le32(0x7FFFFFFF));
    QByteArray noNul = apeTag({{"Title", "Song"}});
    // An item has 4 bytes of size, 4 of flags and then the key, so the zero that ends "Title" is
    // at 8 + 5 = 13.
    noNul.replace(8 + 5, 1, "X");
    QByteArray hugeSize = ape;
    hugeSize.replace(ape.size() - 20, 4, le32(0xFFFFFFFF));
    const struct
    {
        const char* name;
        QByteArray tag;
        QString title, artist;
    } cases[] = {{"count 2^32-1", bigCount, "Song", "Band"},
                 {"value size past the tag", bigValue, "", ""},
                 {"key without its zero byte", noNul, "", ""},
                 {"tag size larger than the file", hugeSize, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.tag);
        TAPETag tag;
        EXPECT_TRUE(tag.ReadFromFile(file));
        // The footer is still recognised in all four cases, so the tag exists even where no item
        // can be read.
        EXPECT_TRUE(tag.Exists);
        EXPECT_EQ(tag.SeekField("TITLE"), c.title);
        EXPECT_EQ(tag.SeekField("ARTIST"), c.artist);
    }
}

TEST(ID3v2, framesByVersionEncodingAndFallback)
{
    // The first byte of a text frame gives its encoding: 0 is Latin-1, 1 is UTF-16 with a byte
    // order mark, 2 is UTF-16BE and 3 is UTF-8.
    auto v3 = [](const char* id, int enc, const QString& t) { return id3v2Frame(3, id, id3v2Text(enc, t)); };
    auto v4 = [](const char* id, int enc, const QString& t) { return id3v2Frame(4, id, id3v2Text(enc, t)); };
    // Version 2.4 stores frame sizes with 7 bits per byte, so they differ from plain sizes only
    // from 128 on. The comment must be longer than that to show which way a size was read.
    const QString longComment(300, QLatin1Char('c'));
    // The extended headers differ by version: in 2.3 the size 6 does not count its own four bytes,
    // so six more follow, while in 2.4 it does and only two follow. Zero bytes where a frame
    // should start are padding and end the walk, so "Lost" is not read. The frame with a plain
    // size in a 2.4 tag comes from the version 3 writer, and the title after it must still be
    // found.
    const struct
    {
        const char* name;
        QByteArray tag;
        QString title, artist, album, year, genre, trackString;
        // The number before the slash, so "07/12" gives 7 while trackString keeps the text as
        // stored.
        int track;
    } cases[] = {
        {"v2.3 Latin-1", id3v2Tag(3, v3("TIT2", 0, "Song") + v3("TPE1", 0, "Band") + v3("TALB", 0, "LP")),
         "Song", "Band", "LP", "", "", "", 0},
        {"v2.3 UTF-16 with BOM", id3v2Tag(3, v3("TIT2", 1, QString::fromUtf8("Tïtle"))),
         QString::fromUtf8("Tïtle"), "", "", "", "", "", 0},
        {"v2.3 big-endian BOM", id3v2Tag(3, id3v2Frame(3, "TIT2", QByteArray("\x01\xFE\xFF\x00S\x00o", 7))),
         "So", "", "", "", "", "", 0},
        {"v2.4 UTF-8", id3v2Tag(4, v4("TIT2", 3, QString::fromUtf8("Ünïcode ♫"))),
         QString::fromUtf8("Ünïcode ♫"), "", "", "", "", "", 0},
        {"v2.4 UTF-16BE", id3v2Tag(4, v4("TPE1", 2, "Band")), "", "Band", "", "", "", "", 0},
        {"v2.4 frame of 300 bytes before the title (syncsafe size)",
         id3v2Tag(4, id3v2Frame(4, "COMM", "\x00eng\x00" + longComment.toLatin1()) + v4("TIT2", 3, "After")),
         "After", "", "", "", "", "", 0},
        {"v2.4 frame of 200 bytes with a plain size",
         id3v2Tag(4, id3v2Frame(3, "COMM", "\x00eng\x00" + QByteArray(195, 'c')) + v4("TIT2", 0, "Plain")),
         "Plain", "", "", "", "", "", 0},
        {"v2.2",
         id3v2Tag(2, id3v2Frame(2, "TT2", id3v2Text(0, "Old")) + id3v2Frame(2, "TP1", id3v2Text(1, "Who"))),
         "Old", "Who", "", "", "", "", 0},
        {"fallbacks TIT1 TOPE TOAL",
         id3v2Tag(3, v3("TIT1", 0, "Group") + v3("TOPE", 0, "Orig") + v3("TOAL", 0, "OA")), "Group", "Orig",
         "OA", "", "", "", 0},
        {"TIT2 beats TIT1", id3v2Tag(3, v3("TIT1", 0, "B") + v3("TIT2", 0, "A")), "A", "", "", "", "", "",
         0},
        {"first of two TIT2", id3v2Tag(3, v3("TIT2", 0, "First") + v3("TIT2", 0, "Second")), "First", "", "",
         "", "", "", 0},
        {"track, year from TDRC, genre",
         id3v2Tag(4, v4("TRCK", 0, "07/12") + v4("TDRC", 0, "2004-05-01") + v4("TCON", 0, "(17)Rock")), "",
         "", "", "2004", "Rock", "07/12", 7},
        {"genre number alone", id3v2Tag(3, v3("TCON", 0, "(17)")), "", "", "", "", "", "", 0},
        {"padding right after the header", id3v2Tag(3, QByteArray(20, '\0') + v3("TIT2", 0, "Lost")), "", "",
         "", "", "", "", 0},
        {"compressed frame skipped",
         id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "zip"), 0x0080) + v3("TIT2", 0, "Plain")), "Plain",
         "", "", "", "", "", 0},
        {"v2.3 extended header", id3v2Tag(3, be32(6) + QByteArray(6, '\0') + v3("TIT2", 0, "Ext"), 0x40),
         "Ext", "", "", "", "", "", 0},
        {"v2.4 extended header",
         id3v2Tag(4, syncsafe(6) + QByteArray(2, '\x01') + v4("TIT2", 0, "Ext4"), 0x40), "Ext4", "", "", "",
         "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TID3v2 tag = id3v2Of(c.tag);
        EXPECT_TRUE(tag.Exists);
        // Size counts the whole tag including its header, but not the audio frames that id3v2Of
        // adds.
        EXPECT_EQ(tag.Size, c.tag.size());
        EXPECT_EQ(tag.Title, c.title);
        EXPECT_EQ(tag.Artist, c.artist);
        EXPECT_EQ(tag.Album, c.album);
        EXPECT_EQ(tag.Year, c.year);
        EXPECT_EQ(tag.Genre, c.genre);
        EXPECT_EQ(tag.TrackString, c.trackString);
        EXPECT_EQ(tag.Track, c.track);
    }
}

TEST(ID3v2, unsynchronisedTagsAndFrames)
{
    // "\xFF\x00" in unsynchronised data stands for "\xFF": here inside an UTF-16 text (ÿ = U+00FF).
    auto stuff = [](const QByteArray& plain) {
        QByteArray out;
        for (const char c : plain) {
            out += c;
            // The zero is added after every FF, even where the next byte is harmless, so undoing
            // it is a plain removal of one zero after each FF.
            if (quint8(c) == 0xFF)
                out += '\0';
        }
        return out;
    };
    // The text holds FF twice, in the byte order mark and in ÿ. If the added zeros were left in,
    // both the mark and the letters after it would be misread.
    const QByteArray text = id3v2Text(1, QString::fromUtf8("aÿb"));
    // Before version 2.4 the whole tag body is unsynchronised, frame headers included, and the
    // frame sizes count the bytes after undoing it.
    const QByteArray body = id3v2Frame(3, "TIT2", text) + id3v2Frame(3, "TPE1", id3v2Text(0, "Band"));
    const TID3v2 v3 = id3v2Of(id3v2Tag(3, stuff(body), 0x80));
    EXPECT_EQ(v3.Title, QString::fromUtf8("aÿb"));
    // The artist is in the second frame, so it is only found if the size of the first was applied
    // to the bytes after the zeros were removed.
    EXPECT_EQ(v3.Artist, "Band");
    // In version 2.4 a frame says so itself, and its size counts the bytes as stored.
    const TID3v2 v4 = id3v2Of(id3v2Tag(4, id3v2Frame(4, "TIT2", stuff(text), 0x0002)));
    EXPECT_EQ(v4.Title, QString::fromUtf8("aÿb"));
}

TEST(ID3v2, sizesBeyondTheFileReadNoFrames)
{
    QByteArray tag = id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "Song")));
    // Bytes 6 to 9 of the tag header hold its size in four bytes of 7 bits. 0x0FFFFFFF is the
    // largest value that fits, about 268 million bytes, far more than this file has.
    tag.replace(6, 4, syncsafe(0x0FFFFFFF));
    const TID3v2 big = id3v2Of(tag);
    EXPECT_TRUE(big.Exists);
    EXPECT_EQ(big.Size, 0);
    EXPECT_EQ(big.Title, "");

    // A frame size of 2^32-1 ends the walk; nothing after it is taken for a frame.
    QByteArray frame = id3v2Frame(3, "TPE1", id3v2Text(0, "Band"));
    // In a version 2.3 frame the size follows the four-letter ID, at bytes 4 to 7. The title
    // before the bad frame is kept.
    frame.replace(4, 4, be32(0xFFFFFFFF));
    const TID3v2 walk = id3v2Of(id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "Song")) + frame));
    EXPECT_EQ(walk.Title, "Song");
    EXPECT_EQ(walk.Artist, "");
}

TEST(MPEGaudio, firstFrameBitRateAndDuration)
{
    const QByteArray id3 = id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "Song")), 0, 1000);
    const QByteArray tail = id3v1("T", "A", "L", "", 0, 0);
    // 4,000,000 audio bytes at 128 kbit/s last 250 s whatever comes in front.
    const QByteArray audio = mpegFrames(4000000 / 417) + QByteArray(4000000 % 417, '\0');
    // A frame has 417 bytes, so the long stream is 9592 frames and 136 zero bytes: 4,000,000 * 8 /
    // 128000 = 250 s. A Xing header gives the length by its frame count, 1000 * 1152 / 44100 =
    // 26.12 s. With a count of 0 the table bit rate and the bytes of all 11 frames decide, which
    // gives 0.287 s.
    const struct
    {
        const char* name;
        QByteArray bytes;
        qint64 start;
        quint32 bitRate;
        double duration;
        // A frame with a rate and a length is not enough to be valid. Two frames last 0.052 s,
        // which is too short, and a count of 2^32-1 gives over 112 million seconds with a bit rate
        // of 0.
        bool valid;
    } cases[] = {
        {"CBR after ID3v2 and before ID3v1", id3 + audio + tail, id3.size(), 128, 250.0, true},
        {"first frame in the second block", id3 + QByteArray(5000, '\0') + mpegFrames(20), id3.size() + 5000,
         128, (20 * 417) * 8 / 128000.0, true},
        {"Xing: 1000 frames", xingStream(1000, 1000 * 417, 10), 0, 128, 1000 * 1152 / 44100.0, true},
        {"Xing frames 0: table rate", xingStream(0, 0, 10), 0, 128, 11 * 417 * 8 / 128000.0, true},
        {"Xing frames 2^32-1", xingStream(0xFFFFFFFF, 1, 10), 0, 0, 0xFFFFFFFF * 1152.0 / 44100, false},
        {"a lone header is no stream", mpegFrames(1) + QByteArray(3000, '\0'), 0, 0, 0, false},
        {"0.05 s is too short", mpegFrames(2), 0, 128, 2 * 417 * 8 / 128000.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        TMPEGaudio mpeg;
        ASSERT_TRUE(mpeg.ReadFromFile(file));
        EXPECT_EQ(mpeg.MPEGStart, c.start);
        EXPECT_EQ(mpeg.BitRate(), c.bitRate);
        // The tolerance grows with the length, 0.00025 s for 250 s, and does not drop below a
        // millionth of a second for short streams.
        EXPECT_NEAR(mpeg.Duration(), c.duration, 1e-6 * std::max(1.0, c.duration));
        EXPECT_EQ(mpeg.Valid(), c.valid);
    }
}

TEST(MPEGaudio, noFrameClearsTheTagsAndAllFFIsNoStream)
{
    // Every position in the FF bytes looks like a frame sync, but the other header fields then
    // hold values that the format does not allow. The ID3v2 tag is well formed and is dropped only
    // because no frame follows it.
    auto file = BoundedFile::fromBytes(id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "Song"))) +
                                       QByteArray(20000, '\xFF'));
    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.ReadFromFile(file));
    EXPECT_FALSE(mpeg.Frame.Found);
    EXPECT_FALSE(mpeg.ID3v2.Exists);
    EXPECT_FALSE(mpeg.Valid());
}

TEST(MPEGaudio, streamsOfOtherKindsAreNotSearched)
{
    // Frame pairs inside another container's data are chance, not an MP3 stream.
    const QByteArray asf = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
    // The 400 frames would make a valid stream by themselves, so only the first bytes of the file
    // can be the reason for the refusal.
    for (const QByteArray& magic : {QByteArray("fLaC"), QByteArray("OggS"), QByteArray(".RMF"), asf}) {
        SCOPED_TRACE(magic.toHex().toStdString());
        auto file = BoundedFile::fromBytes(magic + QByteArray(16, '\0') + mpegFrames(400));
        TMPEGaudio mpeg;
        EXPECT_TRUE(mpeg.ReadFromFile(file));
        EXPECT_FALSE(mpeg.Valid());
        // The file is over 160,000 bytes long; reading less than 4096 of them shows that the
        // search was not started.
        EXPECT_LT(file.bytesRead(), 4096u);
    }
    // The counter-check: 20 zero bytes take the place of a 4-byte signature and its 16 zeros, and
    // the same frames at the same offset are now found.
    auto plain = BoundedFile::fromBytes(QByteArray(20, '\0') + mpegFrames(400));
    TMPEGaudio mpeg;
    mpeg.ReadFromFile(plain);
    EXPECT_TRUE(mpeg.Valid());
}
