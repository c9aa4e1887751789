#include "core/XdgSandbox.h"
#include "music/kvnAudioFormat.h"
#include "support/AudioFiles.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>

namespace {

using kvntest::MakeSong;
using kvntest::SongTags;

const SongTags kFullTags = {{"title", "Tïtle ☂"}, {"artist", "The Artist"}, {"album", "An Album"},
                            {"track", "3/12"},    {"date", "2004-05-01"},   {"genre", "Jazz"}};

class AudioFormat : public ::testing::Test
{
protected:
    void TearDown() override { SetAudioLibraryUsable(true); }

    std::unique_ptr<TWaveFormat> open(const QString& path, const std::atomic<bool>* cancel = nullptr)
    {
        std::unique_ptr<TWaveFormat> format;
        const bool ok = TFormat::FromFile(path, format, cancel);
        EXPECT_EQ(ok, format != nullptr) << path.toStdString();
        return format;
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
};

struct FormatCase
{
    const char* format;
    const char* bitRate; // the rounded kbit/s, or "" where the encoder's rate varies
};

// Every container keeps the same six tags in its own place (Ogg on the stream); the decoder reads
// them all the same way, with the track number alone and the year of a full date.
TEST_F(AudioFormat, readsTheSixTagsAndTheStreamFiguresOfEveryFormat)
{
    const FormatCase cases[] = {{"mp3", "128"}, {"flac", ""}, {"ogg", ""}, {"m4a", ""}, {"wma", "128"}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = tree.path(QByteArray("song.") + c.format);
        ASSERT_TRUE(MakeSong(path, QLatin1String(c.format), kFullTags, 2));
        auto format = open(path);
        ASSERT_TRUE(format);
        EXPECT_FALSE(format->TagsWereRead());
        const TTagsInfo tags = format->Tags();
        EXPECT_TRUE(format->TagsWereRead());
        EXPECT_EQ(tags.Title, QStringLiteral("Tïtle ☂"));
        EXPECT_EQ(tags.Artist, QStringLiteral("The Artist"));
        EXPECT_EQ(tags.Album, QStringLiteral("An Album"));
        EXPECT_EQ(tags.Track, QStringLiteral("3"));
        EXPECT_EQ(tags.Year, QStringLiteral("2004"));
        EXPECT_EQ(tags.Genre, QStringLiteral("Jazz"));
        EXPECT_EQ(tags.Duration, QStringLiteral("2"));
        EXPECT_EQ(format->FSampleRate, 44100);
        EXPECT_EQ(format->FChannels, 2);
        EXPECT_NEAR(format->LengthInSeconds(), 2.0, 0.1);
        if (*c.bitRate)
            EXPECT_EQ(tags.BitRate, QLatin1String(c.bitRate));
        else
            EXPECT_GT(tags.BitRate.toInt(), 0) << tags.BitRate.toStdString();
    }
}

// Track texts as taggers write them: the number alone, and a number too large for any counter
// kept as the text it is rather than wrapped.
TEST_F(AudioFormat, trackTextIsTheNumberBeforeTheSlashWhenItIsOne)
{
    const struct
    {
        const char* written;
        const char* read;
    } cases[] = {{"03", "3"},
                 {"4/12", "4"},
                 {"0", "0"},
                 {"99999999999999999999/2", "99999999999999999999/2"},
                 {"A1", "A1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString path = tree.path("track.flac");
        ASSERT_TRUE(MakeSong(path, QStringLiteral("flac"), {{"track", QLatin1String(c.written)}}));
        auto format = open(path);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->Tags().Track, QLatin1String(c.read));
    }
}

TEST_F(AudioFormat, songWithoutTags_opensWithEmptyTextFields)
{
    const QString path = tree.path("bare.mp3");
    ASSERT_TRUE(MakeSong(path, QStringLiteral("mp3"), {}));
    auto format = open(path);
    ASSERT_TRUE(format);
    const TTagsInfo tags = format->Tags();
    EXPECT_TRUE(format->TagsWereRead());
    EXPECT_TRUE(tags.Title.isEmpty());
    EXPECT_TRUE(tags.Artist.isEmpty());
    EXPECT_TRUE(tags.Track.isEmpty());
    EXPECT_EQ(tags.Duration, QStringLiteral("1"));
    EXPECT_EQ(tags.BitRate, QStringLiteral("128"));
}

// Files that are no audio, or audio cut short, must be refused (or read for what they hold)
// without a crash or a hang.
TEST_F(AudioFormat, hostileFiles_areRefused)
{
    const QString song = tree.path("good.flac");
    ASSERT_TRUE(MakeSong(song, QStringLiteral("flac"), kFullTags));
    QFile good(song);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    QByteArray garbage(200000, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 2654435761u) >> 13);
    const struct
    {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty.mp3", {}},
        {"garbage.mp3", garbage},
        {"header-only.flac", bytes.left(4)},
        {"text.m4a", "just some words, not a song\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.file(c.name, c.data);
        EXPECT_FALSE(open(tree.path(c.name)));
    }
    // A song cut in its middle still opens: what is there can be read.
    tree.file("cut.flac", bytes.left(bytes.size() / 2));
    auto cut = open(tree.path("cut.flac"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Tags().Artist, QStringLiteral("The Artist"));
}

// Every format cut short at many points, and with bytes overwritten: the decoder refuses the
// file or reads what is there. A cut never makes up text: a title read is the song's title or a
// start of it.
TEST_F(AudioFormat, truncatedAndCorruptedSongs_refusedOrReadForWhatIsThere)
{
    const QString fullTitle = QStringLiteral("Tïtle ☂");
    for (const char* format : {"mp3", "flac", "ogg", "m4a", "wma"}) {
        SCOPED_TRACE(format);
        const QString path = tree.path(QByteArray("whole.") + format);
        ASSERT_TRUE(MakeSong(path, QLatin1String(format), kFullTags));
        QFile whole(path);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const QByteArray name = QByteArray("broken.") + format;
        for (qsizetype cut : {qsizetype(1), qsizetype(8), qsizetype(40), qsizetype(200), qsizetype(1000),
                              bytes.size() / 3, bytes.size() - 7}) {
            SCOPED_TRACE(cut);
            tree.file(name, bytes.left(cut));
            if (auto f = open(tree.path(name))) {
                const TTagsInfo tags = f->Tags();
                EXPECT_TRUE(fullTitle.startsWith(tags.Title)) << tags.Title.toStdString();
                EXPECT_LE(tags.Duration.toInt(), 2);
            }
        }
        // Overwritten bytes all over the file, the same ones on every run.
        quint32 seed = 12345;
        for (int round = 0; round < 20; ++round) {
            QByteArray damaged = bytes;
            for (int k = 0; k < 16; ++k) {
                seed = seed * 1664525u + 1013904223u;
                damaged[qsizetype(seed % quint32(damaged.size()))] = char(seed >> 24);
            }
            tree.file(name, damaged);
            if (auto f = open(tree.path(name))) {
                // Whatever a damaged header claims, the length stays within its bound (1e7 s).
                const TTagsInfo tags = f->Tags();
                EXPECT_TRUE(f->TagsWereRead());
                EXPECT_LE(tags.Duration.size(), 8) << tags.Duration.toStdString();
                EXPECT_GE(f->FLength, -1);
            }
        }
    }
}

// A text that names other files (an HLS playlist, an ffconcat script) under a song's name: it
// opens nothing else, not even a song beside it.
TEST_F(AudioFormat, playlistOrConcatNamedLikeASong_opensNothingElse)
{
    const QString song = tree.path("real.mp3");
    ASSERT_TRUE(MakeSong(song, QStringLiteral("mp3"), kFullTags));
    const QByteArray hls =
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + song.toUtf8() + "\n#EXT-X-ENDLIST\n";
    const QByteArray concat = "ffconcat version 1.0\nfile '" + song.toUtf8() + "'\n";
    tree.file("playlist.mp3", hls).file("concat.mp3", concat);
    for (const char* name : {"playlist.mp3", "concat.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(open(tree.path(name)));
    }
}

// Bytes this process has read through system calls so far (/proc/self/io "rchar").
qint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A large file of zeros under a song's name (a disk image, a broken download): the opening reads
// a bounded part of it, not every byte looking for a first frame.
TEST_F(AudioFormat, hugeFileOfZeros_isRefusedAfterABoundedRead)
{
    const QString path = tree.path("zeros.mp3");
    tree.file("zeros.mp3", QByteArray());
    ASSERT_TRUE(QFile::resize(path, qint64(4) << 30)); // sparse: no disk space taken
    const qint64 before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    EXPECT_FALSE(open(path));
    EXPECT_LT(bytesReadByProcess() - before, qint64(64) << 20);
}

TEST_F(AudioFormat, fifoNamedLikeASong_isRefusedWithoutBlocking)
{
    tree.fifo("pipe.mp3");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(open(tree.path("pipe.mp3")));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(AudioFormat, missingFileOrStopOrLibraryOff_opensNothing)
{
    const QString song = tree.path("song.ogg");
    ASSERT_TRUE(MakeSong(song, QStringLiteral("ogg"), kFullTags));
    EXPECT_FALSE(open(tree.path("absent.ogg")));
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(open(song, &stopped));
    SetAudioLibraryUsable(false);
    EXPECT_FALSE(open(song));
    SetAudioLibraryUsable(true);
    EXPECT_TRUE(open(song));
}

TEST_F(AudioFormat, fileNameThatIsNotUtf8_opens)
{
    ASSERT_TRUE(MakeSong(tree.path("plain.mp3"), QStringLiteral("mp3"), kFullTags));
    QFile plain(tree.path("plain.mp3"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QByteArray rel = "caf\xE9.mp3";
    tree.file(rel, plain.readAll());
    auto format = open(tree.path(rel));
    ASSERT_TRUE(format);
    EXPECT_EQ(format->Tags().Genre, QStringLiteral("Jazz"));
}

TEST(DecodeTagText, utf8WhereValidElseWindows1252)
{
    const struct
    {
        const char* bytes;
        QString text;
    } cases[] = {
        {"plain", QStringLiteral("plain")},  {"T\xC3\xAFtle \xF0\x9F\x8E\xB5", QStringLiteral("Tïtle 🎵")},
        {"caf\xE9", QStringLiteral("café")}, {"\x93quoted\x94 \x80 \x8A", QStringLiteral("“quoted” € Š")},
        {"\xC3", QStringLiteral("Ã")},       {"", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeTagText(c.bytes), c.text) << c.bytes;
    EXPECT_TRUE(DecodeTagText(nullptr).isEmpty());
}

} // namespace
