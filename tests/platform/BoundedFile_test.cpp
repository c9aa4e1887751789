/*
 * Checks that BoundedFile keeps reads within the file, whether it is opened from disk or made from
 * bytes in memory. Reads that reach data are counted, with the bytes they return. Opening must
 * refuse what is not a regular file.
 */
#include "platform/BoundedFile.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <limits>

using kvn::fs::BoundedFile;

TEST(BoundedFile, readsAreClippedToTheFile)
{
    kvntest::TreeBuilder tree;
    tree.file("ten", QByteArray("0123456789"));
    auto opened = BoundedFile::open(tree.path("ten"));
    ASSERT_TRUE(opened);
    auto memory = BoundedFile::fromBytes("0123456789");
    constexpr qint64 kHuge = std::numeric_limits<qint64>::max();
    // 2 plus kHuge does not fit in a qint64, so the end has to come from what is left, 10 - 2 = 8
    // bytes, not from adding offset and length.
    const struct
    {
        qint64 offset, length;
        QByteArray bytes;
    } cases[] = {{0, 4, "0123"},
                 {8, 100, "89"},
                 {10, 1, ""},
                 {-1, 5, ""},
                 {3, 0, ""},
                 {3, -7, ""},
                 {kHuge, 4, ""},
                 {2, kHuge, "23456789"},
                 {std::numeric_limits<qint64>::min(), 4, ""}};
    for (BoundedFile* file : {&*opened, &memory}) {
        EXPECT_EQ(file->size(), 10);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
            EXPECT_EQ(file->readAt(c.offset, c.length), c.bytes);
            // Into a buffer: the same bytes, and nothing written past them.
            QByteArray buffer(64, '#');
            // The length passed can be far larger than the 64-byte buffer; clipping to the ten
            // bytes of the file is what keeps the write inside it.
            const qint64 got = file->readInto(c.offset, buffer.data(), c.length);
            EXPECT_EQ(buffer.left(got), c.bytes);
            EXPECT_EQ(buffer.mid(got), QByteArray(64 - got, '#'));
        }
        QByteArray out = "stale";
        EXPECT_FALSE(file->readExact(8, 4, out));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(file->readExact(6, 4, out));
        EXPECT_EQ(out, "6789");
        EXPECT_FALSE(file->failed());
    }
}

TEST(BoundedFile, countsReadsAndBytes)
{
    auto file = BoundedFile::fromBytes(QByteArray(100, 'x'));
    file.readAt(0, 10);
    file.readAt(95, 10);
    file.readAt(200, 10); // outside: no read at all
    char buffer[10];
    file.readInto(98, buffer, 10);
    file.readInto(100, buffer, 10);
    // 10, 5 and 2 bytes make 17; the calls at 200 and 100 start at or past the end and count for
    // nothing.
    EXPECT_EQ(file.readCount(), 3u);
    EXPECT_EQ(file.bytesRead(), 17u);
}

TEST(BoundedFile, refusesWhatIsNotARegularFile)
{
    kvntest::TreeBuilder tree;
    tree.folder("folder").fifo("pipe");
    EXPECT_FALSE(BoundedFile::open(tree.path("folder")));
    EXPECT_FALSE(BoundedFile::open(tree.path("pipe"))); // refused at once, not waited on
    EXPECT_FALSE(BoundedFile::open(tree.path("missing")));
    EXPECT_FALSE(BoundedFile::open(QStringLiteral("/dev/zero")));
}
