/*
 * Checks how JPEG files are walked segment by segment, how the position of the Exif data is found,
 * and how two pictures are compared or hashed with that data blanked. The inputs are built in
 * memory from a small byte-exact JPEG model, so expected offsets and sizes can be worked out by
 * hand. Many cases go through the walk twice, once over the bytes in memory and once over a file
 * in a temporary folder, and both must agree. The ranges found by the walk then feed the hashing,
 * which zeroes them before it digests the first block. The last tests feed damaged input and check
 * that the walk ends and reports offsets inside the data.
 */
#include "engine/scan/kvnExif.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <tuple>

namespace {

// One segment as the walk reports it. The offset is that of the 0xFF before the marker, and the
// size counts the marker's two bytes as well, so it is the declared length plus 2. That can reach
// 0x10001, more than 16 bits hold.
struct Segment
{
    quint8 marker;
    quint32 size;
    qint64 offset;
    bool operator==(const Segment&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Segment& s)
{
    // The marker is cast to int because a quint8 would print as a character. The switch back to
    // decimal also leaves the stream as later output expects it.
    return os << std::hex << "{" << int(s.marker) << ", " << std::dec << s.size << ", " << s.offset << "}";
}

// Builds 0xFF, the marker, a big-endian 16-bit length and the body. The length counts its own two
// bytes but not the marker: "abc" gives length 5 and 7 bytes in all. A body may have at most 65533
// bytes, or the length no longer fits.
QByteArray segment(quint8 marker, const QByteArray& body)
{
    const int length = body.size() + 2;
    QByteArray s;
    s += char(0xFF);
    s += char(marker);
    s += char(length >> 8);
    s += char(length & 0xFF);
    return s + body;
}

// The explicit count of 14 is needed because the literal contains zero bytes, where a plain C
// string would end. With a 19-character date the body is 33 bytes and its segment 37.
QByteArray exifBody(const QByteArray& dateTime)
{
    // "Exif\0\0", a big-endian TIFF header, then the part that differs between copies.
    return QByteArray("Exif\0\0MM\0*\0\0\0\x08", 14) + dateTime;
}

// A small JPEG: SOI, APP0 (JFIF), optional APP1 (Exif), DQT, SOF0, SOS, image data, EOI. Not meant to
// decode; it has exactly the segment layout that the reader walks.
struct Jpeg
{
    QByteArray app1 = exifBody("2021:05:04 10:00:00");
    bool withApp1 = true;
    // Raw bytes put between APP0 and APP1, empty by default. They must form whole segments, or the
    // walk loses its place before it reaches APP1.
    QByteArray beforeApp1;
    QByteArray image = QByteArray(200, 'p');

    QByteArray bytes() const
    {
        QByteArray b("\xFF\xD8", 2);
        b += segment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
        b += beforeApp1;
        if (withApp1)
            b += segment(0xE1, app1);
        b += segment(0xDB, QByteArray(65, '\x01'));
        b += segment(0xC0, QByteArray("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
        b += segment(0xDA, QByteArray("\x01\x01\0\0\x3F\0", 6));
        b += image;
        b += QByteArray("\xFF\xD9", 2);
        return b;
    }
};

std::vector<Segment> walk(QByteArrayView data)
{
    std::vector<Segment> found;
    ScanJpegSegments(data, [&](quint8 m, quint32 s, qint64 o) { found.push_back({m, s, o}); });
    return found;
}

// Each test gets a fresh folder, which is removed with the fixture. Writing the same name again
// within a test replaces the earlier input, so a path stands for the latest data only.
class KvnExifTest : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& data)
    {
        return kvntest::WriteFile(dir.filePath(name), data);
    }

    std::vector<Segment> walkFile(const QByteArray& data)
    {
        std::vector<Segment> found;
        ScanJpegSegments(write(QStringLiteral("walk.jpg"), data), [&](quint8 m, quint32 s, qint64 o) {
            found.push_back({m, s, o});
        });
        return found;
    }

    QTemporaryDir dir;
};

TEST_F(KvnExifTest, walkReportsSegmentsUpToStartOfScan)
{
    const QByteArray data = Jpeg().bytes();
    // SOI takes 2 bytes and APP0 18, so APP1 starts at 20. Its 4 header and 33 body bytes put DQT
    // at 57, and SOF0 and SOS follow at 126 and 139. The image data after SOS must not appear in
    // the result.
    const qint64 app1 = 2 + 18;
    const qint64 dqt = app1 + 4 + 33;
    const std::vector<Segment> expected = {
        {0xE0, 18, 2}, {0xE1, 37, app1}, {0xDB, 69, dqt}, {0xC0, 13, dqt + 69}, {0xDA, 10, dqt + 69 + 13}};
    EXPECT_EQ(walk(data), expected);
    EXPECT_EQ(walkFile(data), expected) << "file and memory walks agree";

    TEXIFLocation location;
    ASSERT_TRUE(GetExifLocation(location, write(QStringLiteral("a.jpg"), data)));
    // Of the five segments walked, only APP1 is recorded as Exif.
    ASSERT_EQ(location.size(), 1);
    EXPECT_EQ(location[0].Offset, app1);
    EXPECT_EQ(location[0].Len, 37);
}

TEST_F(KvnExifTest, fillBytesAndLengthlessMarkersAreWalked)
{
    QByteArray data("\xFF\xD8", 2);
    data += QByteArray("\xFF\xFF\xFF", 3); // fill bytes before the next marker
    data += segment(0xE1, "abc");
    data += QByteArray("\xFF\xD0\xFF\x01", 4); // RST0 and TEM carry no length
    data += segment(0xDA, "x");
    data += "trailing image data";
    // The three fill bytes occupy offsets 2 to 4, so the segment counts from the last 0xFF, at 5,
    // and ends before 12. Markers without a length are reported with size 2.
    const std::vector<Segment> expected = {{0xE1, 7, 5}, {0xD0, 2, 12}, {0x01, 2, 14}, {0xDA, 5, 16}};
    EXPECT_EQ(walk(data), expected);
    EXPECT_EQ(walkFile(data), expected);
}

// The largest lengths a segment can declare: the segment with its marker is 0x10000 and 0x10001
// bytes long, and all of it is blanked.
TEST_F(KvnExifTest, longestSegmentsAreRecordedWithTheirWholeLength)
{
    for (const int declared : {0xFFFE, 0xFFFF}) {
        SCOPED_TRACE(declared);
        const auto withExif = [declared](char fill) {
            QByteArray data("\xFF\xD8\xFF\xE1", 4);
            data += char(declared >> 8);
            data += char(declared & 0xFF);
            // The declared length includes its own two bytes, so the filler is two bytes shorter.
            data += QByteArray(declared - 2, fill);
            return data + segment(0xDA, "x") + QByteArray(64, 'p');
        };
        const QByteArray data = withExif('e');
        const std::vector<Segment> found = walkFile(data);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0], (Segment{0xE1, quint32(declared) + 2, 2}));
        TEXIFLocation location;
        ASSERT_TRUE(GetExifLocation(location, write(QStringLiteral("long.jpg"), data)));
        ASSERT_EQ(location.size(), 1);
        EXPECT_EQ(location[0].Len, quint32(declared) + 2);
        EXPECT_TRUE(SameImageIgnoringExif(write(QStringLiteral("a.jpg"), data),
                                          write(QStringLiteral("b.jpg"), withExif('f'))))
            << "two pictures that differ only in their metadata";
    }
}

struct SameCase
{
    const char* name;
    QByteArray first;
    QByteArray second;
    bool same;
};

TEST_F(KvnExifTest, sameImageIgnoringExif)
{
    Jpeg a;
    Jpeg otherDate;
    otherDate.app1 = exifBody("2024:12:31 23:59:59");
    Jpeg otherImage;
    otherImage.image[100] = 'q';
    Jpeg longerExif;
    longerExif.app1 = exifBody("2021:05:04 10:00:00 extra");
    Jpeg noExif;
    noExif.withApp1 = false;
    // Differences after the first block do not count.
    Jpeg bigA;
    bigA.image = QByteArray(100000, 'p');
    Jpeg bigB = bigA;
    bigB.image[90000] = 'q';
    bigB.app1 = exifBody("2030:01:01 00:00:00");

    // Blanking keeps positions, so an APP1 that is 6 bytes longer shifts all that follows and the
    // pictures differ. Files without APP1 never count as the same here, even when identical.
    const SameCase cases[] = {
        {"differOnlyInsideApp1", a.bytes(), otherDate.bytes(), true},
        {"identicalCopies", a.bytes(), a.bytes(), true},
        {"differInImageData", a.bytes(), otherImage.bytes(), false},
        {"app1OfOtherLengthShiftsTheRest", a.bytes(), longerExif.bytes(), false},
        {"onlyApp0EvenIdentical", noExif.bytes(), noExif.bytes(), false},
        {"oneWithoutApp1", a.bytes(), noExif.bytes(), false},
        {"textFileNamedJpg", "plain text, not a picture", "plain text, not a picture", false},
        {"differOnlyAfterFirstBlock", bigA.bytes(), bigB.bytes(), true},
    };
    // Both orders are tried because the answer must not depend on which file comes first.
    for (const SameCase& c : cases) {
        const QString p1 = write(QStringLiteral("one.JPG"), c.first);
        const QString p2 = write(QStringLiteral("two.JPG"), c.second);
        EXPECT_EQ(SameImageIgnoringExif(p1, p2), c.same) << c.name;
        EXPECT_EQ(SameImageIgnoringExif(p2, p1), c.same) << c.name;
    }
    const QString existing = write(QStringLiteral("one.JPG"), a.bytes());
    EXPECT_FALSE(SameImageIgnoringExif(existing, dir.filePath(QStringLiteral("missing.jpg"))));
}

TEST_F(KvnExifTest, app1CrossingTheBlockEndIsBlankedToTheBlockEnd)
{
    const qint64 block = TKvnHash::kShortBlock;
    Jpeg j;
    // A comment segment pushes the APP1 segment to start 200 bytes before the block end.
    const qint64 app1Start = block - 200;
    // APP0 ends at offset 20 and the comment segment has 4 header bytes, so this body length makes
    // it end exactly at app1Start.
    j.beforeApp1 = segment(0xFE, QByteArray(int(app1Start - 20 - 4), 'c'));
    // The segment is 1018 bytes long: 200 lie in the first block and 818 beyond it.
    j.app1 = exifBody(QByteArray(1000, 'd'));
    j.image = QByteArray(70000, 'p');
    const QByteArray data = j.bytes();
    const QString path = write(QStringLiteral("cross.jpg"), data);

    TEXIFLocation location;
    ASSERT_TRUE(GetExifLocation(location, path));
    ASSERT_EQ(location.size(), 1);
    ASSERT_EQ(location[0].Offset, app1Start);

    TKvnHash h;
    ASSERT_TRUE(HashWithoutExif(path, location, h).ok());
    // The expected digest covers the first block only, with its last 200 bytes zeroed. Blanking
    // must stop there although the recorded length runs on. The result goes into the Full digest,
    // and Short stays empty.
    QByteArray expected = data.left(block);
    expected.replace(app1Start, block - app1Start, QByteArray(block - app1Start, '\0'));
    EXPECT_EQ(h.GetString(TKvnHash::TType::Full), KvnSha256Hex(expected.constData(), expected.size()));
    EXPECT_TRUE(h.IsEmpty(TKvnHash::TType::Short));
}

TEST_F(KvnExifTest, unreadableFileGetsNoDigest)
{
    TKvnHash h;
    // A location given by hand, so that the failure comes from reading the path and not from a
    // missing Exif range.
    const TEXIFLocation location = {{2, 10}};
    EXPECT_FALSE(HashWithoutExif(dir.filePath(QStringLiteral("missing.jpg")), location, h).ok());
    EXPECT_TRUE(h.IsEmpty(TKvnHash::TType::Full));
    EXPECT_FALSE(HashWithoutExif(dir.path(), location, h).ok()) << "a folder cannot be read";
    EXPECT_TRUE(h.IsEmpty(TKvnHash::TType::Full));
}

// Hostile and truncated input: the walk stays inside the data and ends.
TEST_F(KvnExifTest, corruptSegmentLengthsEndTheWalk)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        size_t expectedSegments;
    };
    const QByteArray soi("\xFF\xD8", 2);
    // A length below 2 cannot even cover its own field, so that segment is not reported and the
    // walk ends before the SOS behind it. A length past the end (0x4000 with five bytes left) is
    // still reported once, then the walk ends. Without SOI even a well-formed segment is ignored.
    const Case cases[] = {
        {"lengthZero", soi + QByteArray("\xFF\xE1\x00\x00", 4) + segment(0xDA, "x"), 0},
        {"lengthOne", soi + QByteArray("\xFF\xE1\x00\x01", 4) + segment(0xDA, "x"), 0},
        {"lengthPastEnd", soi + QByteArray("\xFF\xE1\x40\x00", 4) + "short", 1},
        {"truncatedLength", soi + QByteArray("\xFF\xE1\x00", 3), 0},
        {"onlySoi", soi, 0},
        {"fillBytesToTheEnd", soi + QByteArray(100000, '\xFF'), 0},
        {"noSoi",
         QByteArray("\xFF\xE1\x00\x04"
                    "ab",
                    6),
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.data).size(), c.expectedSegments) << c.name;
        EXPECT_EQ(walkFile(c.data).size(), c.expectedSegments) << c.name;
    }
}

TEST_F(KvnExifTest, endlessRunOfMarkersIsCut)
{
    QByteArray data("\xFF\xD8", 2);
    // Each pair is a complete marker without a length, so nothing in the data itself ends the walk
    // early. The bounds below leave the exact limit open, but memory and file walks must stop at
    // the same count.
    for (int i = 0; i < 100000; ++i)
        data += QByteArray("\xFF\xD0", 2);
    const std::vector<Segment> found = walk(data);
    EXPECT_GT(found.size(), 100u);
    EXPECT_LT(found.size(), 100000u);
    EXPECT_EQ(walkFile(data).size(), found.size());
}

TEST_F(KvnExifTest, everyTruncationAndByteMutationStaysInBounds)
{
    const QByteArray base = Jpeg().bytes();
    const char replacements[] = {'\x00', '\x01', '\x02', '\xFF', '\xFE', '\xE1', '\xDA'};
    // The ASSERT macros return from this lambda only, so a failure ends the check of one input and
    // the loops go on with the next.
    auto check = [](const QByteArray& data, const std::string& what) {
        for (const Segment& s : walk(data)) {
            ASSERT_GE(s.offset, 0) << what;
            ASSERT_LT(s.offset, data.size()) << what;
        }
        TKvnHash h;
        TEXIFLocation location;
        // Every reported segment is blanked here, not just APP1. A cut-off segment keeps its
        // declared size, so ranges may reach past the end of the data and the hashing has to clip
        // them. A digest is expected even for empty input.
        for (const Segment& s : walk(data))
            location.append({s.offset, s.size});
        HashBlockWithoutExif(data, location, h);
        ASSERT_FALSE(h.IsEmpty(TKvnHash::TType::Full)) << what;
    };
    // Includes both ends: no bytes at all and the whole picture.
    for (qsizetype len = 0; len <= base.size(); ++len)
        check(base.left(len), "truncated to " + std::to_string(len));
    for (qsizetype pos = 0; pos < base.size(); ++pos) {
        for (char r : replacements) {
            QByteArray data = base;
            data[pos] = r;
            // The cast to quint8 prints 0xFF as 255, not as a negative number where char is
            // signed.
            check(data, "byte " + std::to_string(pos) + " = " + std::to_string(quint8(r)));
        }
    }
}

} // namespace
