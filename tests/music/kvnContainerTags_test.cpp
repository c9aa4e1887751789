/*
 * Checks the MP4, WMA and RealMedia tag readers on files built in memory. Each table case wraps
 * its bytes in a BoundedFile, hands that to a new reader and compares the reader's public fields.
 * Further cases carry sizes, counts or lengths that do not fit the file, and the MP4 and WMA ones
 * also use readCount() to bound the reads a walk may take. The readers report a bad file
 * differently: MP4 and RealMedia through the return value, WMA through its Valid field while the
 * call itself still returns true.
 */
#include "music/kvnMP4Tags.h"
#include "music/kvnRMFile.h"
#include "music/kvnWMAfile.h"
#include "platform/BoundedFile.h"
#include "support/TagWriter.h"

#include <gtest/gtest.h>

using kvn::fs::BoundedFile;
using namespace kvntest::tagwriter;

TEST(MP4Tags, itemsDurationAndBitRate)
{
    // The literals are split after \xA9 because a hex escape takes in every hex digit that
    // follows: in "\xA9ART" the A would join it. The trkn value is given with its length because
    // it contains zero bytes; its second 16-bit number, 7, is the track.
    const QByteArray items = mp4Item("\xA9"
                                     "ART",
                                     "Band") +
                             mp4Item("\xA9"
                                     "alb",
                                     "LP") +
                             mp4Item("trkn", QByteArray("\x00\x00\x00\x07\x00\x0C\x00\x00", 8)) +
                             mp4Item("\xA9"
                                     "day",
                                     "2004") +
                             mp4Item("\xA9"
                                     "nam",
                                     QString::fromUtf8("Tïtle").toUtf8());
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool valid;
        // A gnre number is one above the ID3 genre index: 0x12 is 18, so index 17, Rock. A 0 lies
        // before the list and gives an empty genre.
        QString title, genre;
        // Movie length divided by time scale: 882000 / 44100 = 20 seconds. A time scale of 0 makes
        // the file invalid and leaves the duration at 0.
        double duration;
        // Kilobits per second, worked out from the sample sizes: 400 * 1000 bytes, or 4 * 100000,
        // times 8 over 20 seconds is 160. It stays 0 when the file has no sample sizes.
        quint32 bitRate;
    } cases[] = {
        {"items, title last", mp4File(0, 44100, 882000, mp4Udta(items)), true, QString::fromUtf8("Tïtle"),
         "", 20, 0},
        {"gnre 18 counts from 1: Rock",
         mp4File(0, 1000, 20000, mp4Udta(mp4Item("gnre", QByteArray("\x00\x12", 2)))), true, "", "Rock", 20,
         0},
        {"gnre 0 has no name", mp4File(0, 1000, 20000, mp4Udta(mp4Item("gnre", QByteArray(2, '\0')))), true,
         "", "", 20, 0},
        {"text genre",
         mp4File(0, 1000, 20000,
                 mp4Udta(mp4Item("\xA9"
                                 "gen",
                                 "Jazz"))),
         true, "", "Jazz", 20, 0},
        {"mvhd version 1", mp4File(1, 48000, 48000ull * 3600 * 2, {}), true, "", "", 7200, 0},
        {"another box beside meta in udta", mp4File(0, 1000, 20000, mp4Udta(items, box("name", "x"))), true,
         QString::fromUtf8("Tïtle"), "", 20, 0},
        {"constant sample size 400 x 1000 over 20 s", mp4File(0, 1000, 20000, mp4SoundTrack(400, 1000)),
         true, "", "", 20, 160},
        {"sample size table", mp4File(0, 1000, 20000, mp4SoundTrack(0, 4, {100000, 100000, 100000, 100000})),
         true, "", "", 20, 160},
        {"no ftyp", mp4File(0, 1000, 20000, mp4Udta(items)).mid(20), false, "", "", 0, 0},
        {"time scale 0", mp4File(0, 0, 20000, {}), false, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        // A new reader for each case, so no field can carry over from the one before.
        TMP4Tags mp4;
        EXPECT_EQ(mp4.ReadFromFile(file), c.valid);
        EXPECT_EQ(mp4.Title, c.title);
        EXPECT_EQ(mp4.Genre, c.genre);
        EXPECT_DOUBLE_EQ(mp4.Duration, c.duration);
        EXPECT_EQ(mp4.BitRate, c.bitRate);
    }
    // The first case again, for the fields that have no column in the table.
    auto file = BoundedFile::fromBytes(cases[0].bytes);
    TMP4Tags mp4;
    mp4.ReadFromFile(file);
    EXPECT_EQ(mp4.Artist, "Band");
    EXPECT_EQ(mp4.Album, "LP");
    EXPECT_EQ(mp4.Year, "2004");
    EXPECT_EQ(mp4.Track, 7u);
}

TEST(MP4Tags, boxSizesThatWouldNotMoveOn)
{
    const QByteArray good = mp4File(0, 1000, 20000,
                                    mp4Udta(mp4Item("\xA9"
                                                    "nam",
                                                    "Song")));
    // The unchanged file must give its title first; otherwise the empty titles below would prove
    // nothing about the sizes.
    EXPECT_TRUE([&] {
        auto file = BoundedFile::fromBytes(good);
        TMP4Tags mp4;
        return mp4.ReadFromFile(file) && mp4.Title == "Song";
    }());
    // The free box right after ftyp (at 20): sizes that do not hold its header, or reach past the file.
    for (const quint32 size : {0u, 1u, 2u, 7u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        QByteArray bytes = good;
        // A box starts with its size as four big-endian bytes. The new value is equally long, so
        // moov stays where it was.
        bytes.replace(20, 4, be32(size));
        auto file = BoundedFile::fromBytes(bytes);
        TMP4Tags mp4;
        mp4.ReadFromFile(file);
        // Size 0 runs the box to the end of the file; the others break the walk: moov is not reached.
        EXPECT_EQ(mp4.Title, "");
        // A walk that stayed on one box would read the same header over and over; the limit
        // catches that.
        EXPECT_LT(file.readCount(), 20u);
    }
}

TEST(WMAfile, headerObjectsInFileOrder)
{
    // Puts the file and stream properties, with bit rate, channels and sample rate, in front of
    // the objects a case adds.
    auto wma = [](const QList<QByteArray>& more) {
        return asfHeader(QList<QByteArray>{asfFileProperties(128000), asfStreamProperties(2, 44100, 16000)} +
                         more);
    };
    // The length is given because the value contains zero bytes, where a plain C string would end.
    const QByteArray dword("\x05\x00\x00\x00", 4);
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool valid;
        QString title, artist, album, year;
        // WM/Track with type 3 holds the number 5 and is passed over; the later wm/track, type 0
        // text, sets the track to 4. Names therefore match in either letter case, and the skipped
        // value must be stepped over for the attributes behind it to be found.
        quint32 track;
    } cases[] = {
        {"content description", wma({asfContentDescription("Song", "Band")}), true, "Song", "Band", "", "",
         0},
        {"WM/Title after the description wins",
         wma({asfContentDescription("Old", "Band"), asfExtended({{"WM/Title", 0, utf16le("New")}})}), true,
         "New", "Band", "", "", 0},
        {"a number attribute is passed over",
         wma({asfExtended({{"WM/Track", 3, dword},
                           {"WM/AlbumTitle", 0, utf16le("LP")},
                           {"WM/Year", 0, utf16le("1999")},
                           {"wm/track", 0, utf16le("4")}})}),
         true, "", "", "LP", "1999", 4},
        {"three channels", asfHeader({asfFileProperties(128000), asfStreamProperties(3, 44100, 16000)}),
         false, "", "", "", "", 0},
        {"not ASF", QByteArray(100, 'x'), false, "", "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        TWMAfile w;
        // True even for bytes that are not ASF, so a caller has to look at Valid.
        EXPECT_TRUE(w.ReadFromFile(file));
        EXPECT_EQ(w.Valid, c.valid);
        EXPECT_EQ(w.Title, c.title);
        EXPECT_EQ(w.Artist, c.artist);
        EXPECT_EQ(w.Album, c.album);
        EXPECT_EQ(w.Year, c.year);
        EXPECT_EQ(w.Track, c.track);
        if (c.valid) {
            EXPECT_EQ(w.BitRate, 128u);
            // The duration follows from the size of the whole file and the bit rate: 16000 bytes
            // at 128000 bits per second would be one second.
            EXPECT_DOUBLE_EQ(w.Duration, c.bytes.size() * 8.0 / 128000);
        }
    }
}

TEST(WMAfile, objectSizesAndCountsThatLie)
{
    const QByteArray good = asfHeader({asfFileProperties(128000), asfStreamProperties(2, 44100, 16000),
                                       asfContentDescription("Song", "Band")});
    const struct
    {
        const char* name;
        // Offset from the start of the file. The ASF header takes 30 bytes: a 16-byte GUID, an
        // 8-byte size, a 4-byte object count and 2 more. So the count is at 24, and the first
        // object's size is at 46, behind its own GUID.
        qsizetype at;
        QByteArray value;
    } cases[] = {{"object count 2^32-1", 24, le32(0xFFFFFFFF)},
                 {"first object size 0", 30 + 16, QByteArray(8, '\0')},
                 {"first object size 7", 30 + 16, le32(7) + le32(0)},
                 {"first object size 2^64-1", 30 + 16, QByteArray(8, '\xFF')},
                 {"title length past the object", good.size() - 2000 - 24 - 10 - 12, le16(0xFFFF)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        bytes.replace(c.at, c.value.size(), c.value);
        auto file = BoundedFile::fromBytes(bytes);
        TWMAfile w;
        EXPECT_TRUE(w.ReadFromFile(file));
        // An object count of 2^32-1 must not drive the loop that far; the walk has to end when the
        // objects run out or a size does not fit.
        EXPECT_LT(file.readCount(), 20u);
        EXPECT_NE(w.Title, "Band");
    }
}

TEST(RealMediaFile, contentDescription)
{
    const struct
    {
        const char* name;
        // The chunks start at 18, each with a four-byte name and then its size, so 18 + 4 is the
        // size of PROP. With 3 there, the walk does not get to CONT.
        QByteArray bytes;
        bool valid;
        // Texts are trimmed, so " Song " gives "Song". A text length of 0xFFFF with four bytes
        // left is cut to the chunk: the title is "Song", the author is empty, and the file still
        // counts as valid.
        QString title, author;
    } cases[] = {
        {"title and author",
         realMedia({{"PROP", QByteArray(40, '\0')}, {"CONT", rmContent(" Song ", "Band")}}), true, "Song",
         "Band"},
        {"no CONT", realMedia({{"PROP", QByteArray(40, '\0')}, {"DATA", QByteArray(100, '\0')}}), false, "",
         ""},
        {"chunk size below its header",
         realMedia({{"PROP", QByteArray(40, '\0')}, {"CONT", rmContent("Song", "Band")}})
             .replace(18 + 4, 4, be32(3)),
         false, "", ""},
        {"text lengths past the chunk", realMedia({{"CONT", QByteArray("\xFF\xFFSong", 6)}}), true, "Song",
         ""},
        {"not RealMedia", QByteArray(100, 'x'), false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = BoundedFile::fromBytes(c.bytes);
        TRealMediaFile rm;
        EXPECT_EQ(rm.ReadFromFile(file), c.valid);
        EXPECT_EQ(rm.Title, c.title);
        EXPECT_EQ(rm.Author, c.author);
    }
}
