#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kvn;

namespace {

TEST(FileName, bytesRoundTripExactly)
{
    const QByteArray cases[] = {
        "plain.txt",
        "caf\xc3\xa9 \xe2\x82\xac.mp3",       // valid multi-byte
        "bad\xff\xfe.bin",                    // bytes that are never UTF-8
        "latin1-\xe9t\xe9",                   // Latin-1 text
        "overlong-\xc0\xaf",                  // overlong "/"
        "surrogate-\xed\xa0\x80",             // an encoded surrogate is not UTF-8
        "cut-\xe2\x82",                       // truncated sequence at the end
        "emoji-\xf0\x9f\x98\x80",             // 4-byte sequence
        "too-big-\xf4\x90\x80\x80",           // above U+10FFFF
        QByteArray("nl\nname", 7),
    };
    for (const QByteArray& bytes : cases) {
        const QString text = platform::decodeFileName(bytes);
        EXPECT_EQ(platform::encodeFileName(text), bytes) << bytes.toHex().constData();
    }
}

// A path is encoded onto what the buffer holds already: a unit that is not ASCII (or a pair of
// them, or an escaped byte) at every place of the path, the first and the last included.
TEST(FileName, encodingIsTheSameAtEveryPlaceOfAPath)
{
    const QByteArray odd[] = {
        "\xc3\xa9",         // two bytes
        "\xe2\x82\xac",     // three bytes
        "\xf0\x9f\x98\x80", // a surrogate pair in the text
        "\xff",             // an escaped byte
        "\x7f",             // the last ASCII byte
    };
    const QByteArray ascii = "/home/user/Documents/reports-2026";
    for (const QByteArray& piece : odd) {
        for (qsizetype at = 0; at <= ascii.size(); ++at) {
            const QByteArray bytes = ascii.left(at) + piece + ascii.mid(at);
            const QString text = platform::decodeFileName(bytes);
            QByteArray appended = "prefix/";
            platform::appendEncodedFileName(appended, text);
            EXPECT_EQ(appended, "prefix/" + bytes) << bytes.toHex().constData();
        }
    }
}

// A folder's child named from the bytes of its listing: the text of joinPath with the decoded
// name, whatever the name holds and however the folder ends.
TEST(FileName, childPathFromNameBytesIsThePathOfTheDecodedName)
{
    const QByteArray names[] = {"plain", "caf\xc3\xa9 \xe2\x82\xac", "bad\xff\xfe", "\xf0\x9f\x8e\xb5 song",
                                "\xc3",  QByteArray(300, 'x')};
    const QString folders[] = {QStringLiteral("/"), QStringLiteral("/home/u"), QStringLiteral("/home/u/"),
                               QStringLiteral("/tmp/\u00e9t\u00e9")};
    for (const QString& folder : folders) {
        for (const QByteArray& name : names) {
            const QString joined = fs::joinPathOfBytes(folder, name);
            EXPECT_EQ(joined, fs::joinPath(folder, platform::decodeFileName(name)))
                << folder.toStdString() << " + " << name.toHex().toStdString();
            EXPECT_EQ(platform::encodeFileName(joined).right(name.size()), name) << "the bytes come back";
        }
    }
}

TEST(FileName, validUtf8DecodesAsText)
{
    EXPECT_EQ(platform::decodeFileName(QByteArray("caf\xc3\xa9")), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_FALSE(platform::hasEscapedBytes(platform::decodeFileName(QByteArray("caf\xc3\xa9"))));
    const QString bad = platform::decodeFileName(QByteArray("a\xff"));
    EXPECT_TRUE(platform::hasEscapedBytes(bad));
    EXPECT_EQ(platform::displayFileName(bad), QString("a") + QChar(QChar::ReplacementCharacter));
}

TEST(PosixFs, nonUtf8NameIsListedStatedAndRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray rawName = "bad\xff\xfe.bin";
    const QByteArray rawPath = QFile::encodeName(dir.path()) + "/" + rawName;
    const int fd = ::open(rawPath.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    ::close(fd);

    auto entries = fs::listDirectory(dir.path());
    ASSERT_TRUE(entries.ok()) << entries.error().message.toStdString();
    ASSERT_EQ(entries->size(), 1);
    const QString path = fs::joinPath(dir.path(), entries->at(0).name);

    auto st = fs::statPath(path);
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->isRegular());
    EXPECT_EQ(st->size, 5);

    auto handle = fs::FileHandle::openRead(path);
    ASSERT_TRUE(handle.ok());
    char buf[16];
    auto n = handle->readFully(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(QByteArray(buf, int(*n)), "hello");
}

// A read that brings the total to the expected size ends the reading: a pipe whose writer stays
// open would block a reading to the end, and a file of the expected size needs no read that only
// finds its end. Fewer or more bytes than expected still show.
TEST(PosixFs, readExpectedStopsAtTheExpectedSize)
{
    struct Case
    {
        const char* label;
        QByteArray written;
        qint64 expected;
        qint64 room;
        QByteArray read;
    };
    const Case cases[] = {
        {"exactly_expected", "hello", 5, 6, "hello"},
        {"one_more_than_expected", "hello!", 5, 6, "hello!"},
        {"more_than_room", "hello, world", 5, 6, "hello,"},
        {"expected_zero", "hello", 0, 6, "hello"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        fs::FileHandle reader(fds[0]);
        fs::FileHandle writer(fds[1]); // stays open: a read past the written bytes would wait
        ASSERT_EQ(::write(writer.fd(), c.written.constData(), size_t(c.written.size())), c.written.size());
        char buf[16];
        auto n = reader.readExpected(buf, c.expected, c.room);
        ASSERT_TRUE(n.ok()) << c.label;
        EXPECT_EQ(QByteArray(buf, int(*n)), c.read) << c.label;
    }

    // Fewer bytes than expected: read on to the end.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    auto file = fs::FileHandle::openRead(path);
    ASSERT_TRUE(file.ok());
    char buf[16];
    auto n = file->readExpected(buf, 5, 6);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(QByteArray(buf, int(*n)), "abc");
}

TEST(PosixFs, failureNamesPathAndReason)
{
    auto st = fs::statPath("/nonexistent-korvane/x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, ENOENT);
    EXPECT_TRUE(st.error().message.startsWith("/nonexistent-korvane/x: "));
    EXPECT_TRUE(st.error().message.contains("No such file"));
}

} // namespace
