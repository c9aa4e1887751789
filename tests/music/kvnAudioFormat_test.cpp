#include "core/XdgSandbox.h"
#include "music/kvnAudioFormat.h"
#include "support/AudioFiles.h"
#include "support/EncodedFile.h"
#include "support/TreeBuilder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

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

// What ffprobe, which decodes the first frames of the stream, finds: rate, channels, seconds and
// the bit rate the tag pass shows (the stream's, else the file's average), in kbit/s.
struct ProbedFigures
{
    int sampleRate = 0;
    int channels = 0;
    double seconds = 0;
    QString kbits;
};

ProbedFigures probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "a:0", "-show_entries",
                   "stream=sample_rate,channels,duration,bit_rate:format=bit_rate", "-of", "flat", path});
    EXPECT_TRUE(ffprobe.waitForFinished(60000) && ffprobe.exitCode() == 0) << path.toStdString();
    ProbedFigures f;
    qint64 streamBits = 0, fileBits = 0;
    for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1).remove(QLatin1Char('"'));
        if (key.endsWith(QLatin1String(".sample_rate")))
            f.sampleRate = value.toInt();
        else if (key.endsWith(QLatin1String(".channels")))
            f.channels = value.toInt();
        else if (key.endsWith(QLatin1String(".duration")))
            f.seconds = value.toDouble();
        else if (key == QLatin1String("streams.stream.0.bit_rate"))
            streamBits = value.toLongLong();
        else if (key == QLatin1String("format.bit_rate"))
            fileBits = value.toLongLong();
    }
    const qint64 bits = streamBits > 0 ? streamBits : fileBits;
    f.kbits = QString::number(qint64(std::nearbyint(double(bits) / 1000)));
    return f;
}

struct StreamShape
{
    const char* name; // also the file's name: its extension picks the muxer
    QStringList options;
    int sampleRate;
};

// FLAC and MPEG audio state their rate and channels only in their own stream headers, which the
// opening reads instead of decoding frames; the figures must be those the decoding finds, for every
// shape of stream: each MPEG version and layer, constant and variable rates, with and without a
// Xing frame and an ID3v2 tag, FLAC at high rates and with many channels, and the other containers.
TEST_F(AudioFormat, streamFiguresMatchWhatDecodingTheFirstFramesFinds)
{
    const StreamShape shapes[] = {
        {"cbr-stereo-44k.mp3", {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}, 44100},
        {"vbr-mono-22k.mp3", {"-c:a", "libmp3lame", "-q:a", "5"}, 22050},
        {"mpeg25-mono-8k.mp3", {"-c:a", "libmp3lame", "-b:a", "16k"}, 8000},
        {"mpeg2-stereo-24k.mp3", {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k"}, 24000},
        {"no-xing-48k.mp3", {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}, 48000},
        {"id3v23-32k.mp3",
         {"-ac", "2", "-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata", "title=T"},
         32000},
        {"no-id3-tag.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_id3v1", "0"}, 44100},
        {"layer2.mp2", {"-ac", "2", "-c:a", "mp2", "-b:a", "192k"}, 48000},
        {"mono-96k-24bit.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, 96000},
        {"six-channels.flac", {"-ac", "6", "-c:a", "flac"}, 44100},
        {"stereo-16k.flac", {"-ac", "2", "-c:a", "flac"}, 16000},
        {"vorbis.ogg", {"-ac", "2", "-c:a", "libvorbis"}, 44100},
        {"aac.m4a", {"-c:a", "aac", "-b:a", "96k"}, 32000},
    };
    for (const StreamShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString path = tree.path(shape.name);
        ASSERT_TRUE(kvntest::EncodeTone(path, shape.options, shape.sampleRate));
        const ProbedFigures probed = probe(path);
        ASSERT_GT(probed.sampleRate, 0);
        auto format = open(path);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->FSampleRate, probed.sampleRate);
        EXPECT_EQ(format->FChannels, probed.channels);
        EXPECT_NEAR(format->LengthInSeconds(), probed.seconds, 1.0 / probed.sampleRate + 1e-6);
        EXPECT_EQ(format->Tags().BitRate, probed.kbits);
    }
}

// A song whose first bytes look like another format's, or whose name says another format, opens
// as what it is; a FLAC whose STREAMINFO block states another rate than its frames is read as its
// frames are decoded.
TEST_F(AudioFormat, songDisguisedByItsNameOrALeadingTagOrADamagedHeader_opensAsWhatItIs)
{
    const QString ogg = tree.path("vorbis.ogg"), flac = tree.path("plain.flac");
    ASSERT_TRUE(kvntest::EncodeTone(ogg, {"-ac", "2", "-c:a", "libvorbis"}, 48000));
    ASSERT_TRUE(kvntest::EncodeTone(flac, {"-c:a", "flac"}, 22050));
    // Ogg under an MP3's name.
    const QString named = tree.path("vorbis-named.mp3");
    ASSERT_TRUE(QFile::copy(ogg, named));
    // An empty ID3v2 tag in front of a FLAC stream.
    const QString tagged = tree.path("id3-then.flac");
    QFile in(flac), out(tagged);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    out.write(QByteArray("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + QByteArray(10, '\0') + in.readAll());
    out.close();
    // STREAMINFO's rate (20 bits, 18 bytes into the file) set to 22,052 Hz.
    const QString damaged = tree.path("damaged-rate.flac");
    ASSERT_TRUE(QFile::copy(flac, damaged));
    QFile patch(damaged);
    ASSERT_TRUE(patch.open(QIODevice::ReadWrite));
    QByteArray head = patch.read(21);
    ASSERT_TRUE(head.startsWith("fLaC"));
    head[18] = char(0x05);
    head[19] = char(0x62);
    head[20] = char((quint8(head[20]) & 0x0F) | 0x40);
    ASSERT_TRUE(patch.seek(0) && patch.write(head) == head.size());
    patch.close();
    for (const QString& path : {named, tagged, damaged}) {
        SCOPED_TRACE(path.toStdString());
        const ProbedFigures probed = probe(path);
        auto format = open(path);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->FSampleRate, probed.sampleRate);
        EXPECT_EQ(format->FChannels, probed.channels);
        EXPECT_NEAR(format->LengthInSeconds(), probed.seconds, 1.0 / probed.sampleRate + 1e-6);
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
