#include "core/XdgSandbox.h"
#include "music/kvnAudioHeaderTags.h"
#include "music/kvnAudioTags.h"
#include "support/AudioFiles.h"
#include "support/EncodedFile.h"
#include "support/TreeBuilder.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <QFile>

namespace headertags {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

quint32 le32(const QByteArray& b, qsizetype i)
{
    return quint8(b[i]) | quint32(quint8(b[i + 1])) << 8 | quint32(quint8(b[i + 2])) << 16 |
           quint32(quint8(b[i + 3])) << 24;
}

void setLe32(QByteArray& b, qsizetype i, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        b[i + k] = char(v >> (8 * k));
}

quint32 be32(const QByteArray& b, qsizetype i)
{
    return quint32(quint8(b[i])) << 24 | quint32(quint8(b[i + 1])) << 16 | quint32(quint8(b[i + 2])) << 8 |
           quint8(b[i + 3]);
}

void setBe32(QByteArray& b, qsizetype i, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        b[i + k] = char(v >> (8 * (3 - k)));
}

// Where the body of the first box of `type` starts in an MP4 file (after its 8-byte header).
qsizetype boxBody(const QByteArray& b, const char* type)
{
    const qsizetype at = b.indexOf(type);
    EXPECT_GE(at, 4) << type;
    return at + 4;
}

// The pages of an Ogg file: where each starts and how long it is.
QList<QPair<qsizetype, qsizetype>> oggPages(const QByteArray& b)
{
    QList<QPair<qsizetype, qsizetype>> pages;
    for (qsizetype at = 0; at + 27 <= b.size() && b.mid(at, 4) == "OggS";) {
        const int segments = quint8(b[at + 26]);
        qsizetype size = 27 + segments;
        for (int i = 0; i < segments; ++i)
            size += quint8(b[at + 27 + i]);
        pages.append({at, size});
        at += size;
    }
    return pages;
}

// Sets every page's checksum for its bytes as they now are, so that a test's change to a page
// reads as the page's true content rather than as damage.
void resumOggPages(QByteArray& b)
{
    for (const auto& [at, size] : oggPages(b)) {
        setLe32(b, at + 22, 0);
        quint32 crc = 0;
        for (qsizetype i = at; i < at + size; ++i) {
            crc ^= quint32(quint8(b[i])) << 24;
            for (int k = 0; k < 8; ++k)
                crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        setLe32(b, at + 22, crc);
    }
}

// Puts `entry` in place of the comment whose value is `value`, filled up with spaces to the old
// comment's length, so that no block or page around it moves.
void replaceComment(QByteArray& b, const QByteArray& value, QByteArray entry)
{
    qsizetype start = b.indexOf("=" + value);
    ASSERT_GE(start, 0);
    while (start > 0 && (std::isalnum(quint8(b[start - 1])) || b[start - 1] == '_'))
        --start;
    const qsizetype length = le32(b, start - 4);
    ASSERT_LE(entry.size(), length);
    entry.append(length - entry.size(), ' ');
    b.replace(start, length, entry);
}

// Builds one song into a folder: encodes with ffmpeg, then changes the file as the case asks.
using TMake = std::function<void(const QString& path)>;

struct HeaderCase
{
    const char* name; // the file's name: its extension picks the format
    TMake make;
    bool fromHeaders; // read without the decoder, else left to it
};

const QStringList kTags = {"-metadata", "title=Song",      "-metadata", "artist=Band",
                           "-metadata", "album=Album",     "-metadata", "track=3/12",
                           "-metadata", "date=2004-05-01", "-metadata", "genre=GGGGGGGGGGGGGGGGGGGG"};

TMake tone(QStringList options, int rate = 44100, const QStringList& tags = kTags)
{
    return [=](const QString& path) { ASSERT_TRUE(kvntest::EncodeTone(path, options + tags, rate)); };
}

TMake music(QStringList codec, int rate, int channels)
{
    return [=](const QString& path) {
        ASSERT_TRUE(kvntest::MakeMusic(path, 1, codec + kTags, rate, channels, 25));
    };
}

// `make`, then `change` on the file's bytes.
TMake changed(TMake make, std::function<void(QByteArray&)> change)
{
    return [=](const QString& path) {
        make(path);
        QByteArray b = readAll(path);
        change(b);
        writeAll(path, b);
    };
}

const QStringList kFlac = {"-ac", "2", "-c:a", "flac"};
// Three seconds: the audio of a one-second tone fits on one page (a case of its own, below).
const QStringList kVorbis = {"-ac", "2", "-c:a", "libvorbis", "-q:a", "3", "-af", "apad=whole_dur=3"};

class AudioHeaderTags : public ::testing::Test
{
protected:
    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
};

QString line(const TTagsInfo& t)
{
    return QStringList{t.Title, t.Artist, t.Album, t.Track, t.Year, t.Genre, t.Duration, t.BitRate}.join(
        '|');
}

// Makes each case's song and checks that the headers give the decoder's values or leave the song
// to it, as the case says.
template <size_t N> void expectDecodersValues(const kvntest::TreeBuilder& tree, const HeaderCase (&cases)[N])
{
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tree.path(c.name);
        ASSERT_NO_FATAL_FAILURE(c.make(path));
        std::unique_ptr<TWaveFormat> format;
        ASSERT_TRUE(TFormat::FromFile(path, format));
        const QString decoder = line(format->Tags());
        const auto headers = TagsFromHeaders(path);
        EXPECT_EQ(headers.has_value(), c.fromHeaders) << decoder.toStdString();
        if (headers) {
            EXPECT_EQ(line(*headers), decoder);
        }
    }
}

// What the tag pass reads from a FLAC or Ogg Vorbis song's headers is what the decoder reads, value
// for value, over ordinary songs of many shapes and odd tags; every shape where the decoder reads
// otherwise (a tag given twice is joined, a picture is a stream, a stream starting late is shorter)
// or could, is left to it.
TEST_F(AudioHeaderTags, valuesAreTheDecodersOrTheSongIsLeftToIt)
{
    const HeaderCase cases[] = {
        {"plain.flac", tone(kFlac), true},
        {"mono-96k-24bit.flac", tone({"-c:a", "flac", "-sample_fmt", "s32"}, 96000), true},
        {"six-channels-8k.flac", tone({"-ac", "6", "-c:a", "flac"}, 8000), true},
        {"no-tags.flac", tone(kFlac, 44100, {}), true},
        {"long.flac", music({"-c:a", "flac"}, 22050, 1), true},
        {"odd-texts.flac",
         changed(tone(kFlac),
                 [](QByteArray& b) {
                     // Lower-case names, a Windows-1252 text and one cut by a zero byte.
                     replaceComment(b, "Song", "title=Sang");
                     replaceComment(b, "GGGGGGGGGGGGGGGGGGGG",
                                    QByteArray("genre=Caf\xe9\x80 Jazz\0 Pop", 22));
                 }),
         true},
        {"title-twice.flac",
         changed(tone(kFlac), [](QByteArray& b) { replaceComment(b, "Album", "TITLE=Album"); }), false},
        {"picture-comment.flac",
         changed(
             tone(kFlac),
             [](QByteArray& b) { replaceComment(b, "GGGGGGGGGGGGGGGGGGGG", "METADATA_BLOCK_PICTURE=AAA"); }),
         false},
        {"no-sample-count.flac",
         changed(tone(kFlac),
                 [](QByteArray& b) {
                     // STREAMINFO's 36-bit count of samples, 21 bytes into the file.
                     b[21] = char(quint8(b[21]) & 0xF0);
                     b.replace(22, 4, QByteArray(4, '\0'));
                 }),
         false},
        {"plain.ogg", tone(kVorbis), true},
        {"mono-8k-low.ogg", tone({"-c:a", "libvorbis", "-q:a", "-1", "-af", "apad=whole_dur=9"}, 8000),
         true},
        {"six-channels.ogg", tone({"-ac", "6", "-c:a", "libvorbis", "-af", "apad=whole_dur=2"}), true},
        // The first audio page is the last: the decoder finds the start otherwise then.
        {"one-page.ogg", tone({"-c:a", "libvorbis"}), false},
        {"long.ogg", music(kVorbis, 44100, 2), true},
        {"odd-texts.ogg",
         changed(tone(kVorbis),
                 [](QByteArray& b) {
                     replaceComment(b, "3/12", "TRACKNUMBER=x/y");
                     // No artist, an author in its place (a Windows-1252 text cut by a zero byte).
                     replaceComment(b, "Band", QByteArray("AUTHOR=B\xe9\0X", 11));
                     resumOggPages(b);
                 }),
         true},
        {"artist-twice.ogg",
         changed(tone(kVorbis),
                 [](QByteArray& b) {
                     replaceComment(b, "Album", "ARTIST=Albu");
                     resumOggPages(b);
                 }),
         false},
        {"no-stated-bit-rate.ogg",
         changed(tone(kVorbis),
                 [](QByteArray& b) {
                     // The identification header's nominal bit rate, 20 bytes into the first page's body.
                     setLe32(b, 28 + 20, 0);
                     resumOggPages(b);
                 }),
         false},
        {"starts-late.ogg",
         changed(music(kVorbis, 44100, 2),
                 [](QByteArray& b) {
                     // The first audio page's granule three seconds later than its packets' length.
                     for (const auto& [at, size] : oggPages(b)) {
                         const quint64 granule = le32(b, at + 6) | quint64(le32(b, at + 10)) << 32;
                         if (granule == 0)
                             continue;
                         setLe32(b, at + 6, quint32(granule + 3 * 44100));
                         break;
                     }
                     resumOggPages(b);
                 }),
         false},
        {"chained.ogg", changed(tone(kVorbis), [](QByteArray& b) { b += b; }), false},
        {"cut-short.ogg",
         changed(music(kVorbis, 44100, 2), [](QByteArray& b) { b.truncate(b.size() * 3 / 5); }), false},
        {"id3v1-after.ogg", changed(tone(kVorbis), [](QByteArray& b) { b += "TAG" + QByteArray(125, 'x'); }),
         false},
        {"ogg-named.mp3", tone(kVorbis + QStringList{"-f", "ogg"}), false},
    };
    expectDecodersValues(tree, cases);
}

const QStringList kMp3 = {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "3"};
const QStringList kAac = {"-ac", "2", "-c:a", "aac", "-b:a", "64k"};

// The same for MP3 and M4A songs: the ID3v2 texts as the decoder stores and renames them, the
// Xing or Info frame's length, the first frames' figures; the MP4 item list, the shortest of the
// media's, sample table's and edit's lengths, the stated or the samples' bit rate.
TEST_F(AudioHeaderTags, mp3AndM4a_valuesAreTheDecodersOrTheSongIsLeftToIt)
{
    const QStringList odd = {"-metadata", QStringLiteral("title=T\u00efle \u266a"),
                             "-metadata", QStringLiteral("artist=B\u00e4nd \U0001F600"),
                             "-metadata", "album= Lead ",
                             "-metadata", "mood=calm"};
    const HeaderCase cases[] = {
        {"cbr.mp3", tone(kMp3), true},
        // ID3v2.4 (UTF-8, TDRC with a full date), a Xing frame with the stream's bytes
        {"vbr-v24.mp3", tone({"-c:a", "libmp3lame", "-q:a", "5"}), true},
        {"mono-8k.mp3", tone({"-ac", "1", "-c:a", "libmp3lame"}, 8000), true},
        {"mpeg2-22k.mp3", tone(kMp3, 22050), true},
        {"utf16-and-custom.mp3", tone(kMp3, 44100, odd), true},
        {"no-tags.mp3", tone(kMp3, 44100, {}), true},
        {"xing-byte-count.mp3",
         changed(tone({"-c:a", "libmp3lame", "-q:a", "5"}),
                 [](QByteArray& b) {
                     // The Xing frame's byte count (after its frame count), a quarter larger.
                     const qsizetype xing = b.indexOf("Xing");
                     ASSERT_GT(xing, 0);
                     setBe32(b, xing + 12, be32(b, xing + 12) * 5 / 4);
                 }),
         true},
        // Frames the decoder keeps the first of, renames onto one name, or joins into a date.
        {"artist-twice.mp3",
         changed(tone(kMp3), [](QByteArray& b) { b.replace(b.indexOf("TIT2"), 4, "TPE1"); }), true},
        {"two-dates-v24.mp3",
         tone({"-c:a", "libmp3lame"}, 44100, {"-metadata", "TDRL=1990", "-metadata", "TDRC=1980"}), true},
        {"year-day-and-date-v23.mp3",
         tone(kMp3, 44100, {"-metadata", "TYER=2001", "-metadata", "TDAT=0305", "-metadata", "TDRC=1977"}),
         true},
        {"short-year-v23.mp3", tone(kMp3, 44100, {"-metadata", "date=99", "-metadata", "title=   "}), true},
        // A byte count far below the file's: the decoder takes it for two files joined.
        {"joined.mp3", changed(tone({"-c:a", "libmp3lame", "-q:a", "5"}), [](QByteArray& b) { b += b; }),
         false},
        {"long.mp3", music({"-c:a", "libmp3lame", "-q:a", "2"}, 48000, 2), true},
        // ID3v1 is read only where ID3v2 gave nothing; APE tags are the decoder's to judge.
        {"id3v1-after.mp3", changed(tone(kMp3), [](QByteArray& b) { b += "TAG" + QByteArray(125, 'x'); }),
         true},
        {"id3v1-only.mp3",
         changed(tone(kMp3 + QStringList{"-id3v2_version", "0"}, 44100, {}),
                 [](QByteArray& b) { b += "TAG" + QByteArray(125, 'x'); }),
         false},
        {"ape-after.mp3", changed(tone(kMp3), [](QByteArray& b) { b += "APETAGEX" + QByteArray(24, '\0'); }),
         false},
        // The decoder names numbered genres from its own list and estimates lengths without Xing.
        {"genre-number.mp3", tone(kMp3, 44100, {"-metadata", "genre=17"}), false},
        {"no-xing.mp3", tone(kMp3 + QStringList{"-write_xing", "0"}), false},
        {"layer2.mp3", tone({"-c:a", "mp2", "-f", "mp2"}), false},
        {"flagged-frame.mp3", changed(tone(kMp3), [](QByteArray& b) { b[10 + 9] = 0x40; }), false},
        {"aac.m4a", tone(kAac), true},
        {"aac-mono-22k.m4a", tone({"-ac", "1", "-c:a", "aac"}, 22050), true},
        {"alac.m4a", tone({"-ac", "2", "-c:a", "alac"}), true},
        {"moov-first.m4a", tone(kAac + QStringList{"-movflags", "+faststart"}), true},
        {"texts.m4a", tone(kAac, 44100, odd), true},
        {"no-tags.m4a", tone(kAac, 44100, {}), true},
        {"long.m4a", music({"-c:a", "aac"}, 48000, 2), true},
        // The lengths and the bit rate where the media header, the sample table, the edit and the
        // decoder configuration disagree: the decoder takes the shortest length and its bit rate
        // over the samples' bytes and the unedited length.
        {"media-header-shorter.m4a",
         changed(tone(kAac, 8000),
                 [](QByteArray& b) {
                     const qsizetype mdhd = boxBody(b, "mdhd");
                     setBe32(b, mdhd + 16, be32(b, mdhd + 16) * 7 / 10);
                 }),
         true},
        {"sample-table-shorter.m4a",
         changed(tone(kAac, 8000),
                 [](QByteArray& b) {
                     const qsizetype stts = boxBody(b, "stts");
                     setBe32(b, stts + 12, be32(b, stts + 12) * 6 / 10); // the first entry's sample length
                 }),
         true},
        {"edit-shorter.m4a",
         changed(tone(kAac, 8000),
                 [](QByteArray& b) {
                     const qsizetype elst = boxBody(b, "elst");
                     setBe32(b, elst + 8, be32(b, elst + 8) * 3 / 4);
                 }),
         true},
        {"stated-bit-rate-wrong.m4a",
         changed(tone(kAac, 8000),
                 [](QByteArray& b) {
                     // The decoder configuration's average bit rate, just before its specific info (tag 5).
                     const qsizetype esds = boxBody(b, "esds");
                     const qsizetype config = b.indexOf("\x05\x80", esds);
                     ASSERT_GT(config, esds);
                     setBe32(b, config - 4, 999000);
                 }),
         true},
        // What the decoder refuses or reads otherwise: a sample larger than the file, a title whose
        // data box states no size, a movie time scale it reads as negative, samples kept elsewhere.
        {"sample-beyond-file.m4a",
         changed(tone(kAac), [](QByteArray& b) { setBe32(b, boxBody(b, "stsz") + 12, 0x7FFFFFFF); }), false},
        {"title-data-unsized.m4a",
         changed(tone(kAac),
                 [](QByteArray& b) { setBe32(b, b.indexOf("data", b.indexOf("\xA9nam")) - 4, 0); }),
         false},
        {"movie-scale-negative.m4a",
         changed(tone(kAac), [](QByteArray& b) { b[boxBody(b, "mvhd") + 12] = char(0xFF); }), false},
        {"samples-elsewhere.m4a", changed(tone(kAac), [](QByteArray& b) { b[b.indexOf("url ") + 7] = 0; }),
         false},
        {"fragments.m4a", tone(kAac + QStringList{"-movflags", "+frag_keyframe+empty_moov"}), false},
        {"mp3-inside.m4a", tone({"-c:a", "libmp3lame", "-f", "mp4"}), false},
    };
    expectDecodersValues(tree, cases);
}

// Damage anywhere in a song (bytes changed in the headers, the file cut short, a block zeroed) never
// makes the headers' values differ from the decoder's: such a song is read the same or left to it.
TEST_F(AudioHeaderTags, damagedSongs_giveTheDecodersValuesOrAreLeftToIt)
{
    const QString flac = tree.path("seed.flac"), ogg = tree.path("seed.ogg"), mp3 = tree.path("seed.mp3"),
                  m4a = tree.path("seed.m4a");
    ASSERT_NO_FATAL_FAILURE(music({"-c:a", "flac"}, 32000, 2)(flac));
    ASSERT_NO_FATAL_FAILURE(music(kVorbis, 32000, 2)(ogg));
    ASSERT_NO_FATAL_FAILURE(
        music({"-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "3"}, 32000, 2)(mp3));
    ASSERT_NO_FATAL_FAILURE(music(kAac, 32000, 2)(m4a));
    int read = 0, damaged = 0;
    for (const QString& seed : {flac, ogg, mp3, m4a}) {
        const QByteArray bytes = readAll(seed);
        for (int k = 0; k < 24; ++k) {
            QByteArray b = bytes;
            const qsizetype at = (k * 7919) % qMin<qsizetype>(b.size(), 4200);
            switch (k % 4) {
            case 0: // a header byte changed
                b[at] = char(quint8(b[at]) ^ (1 << (k % 8)));
                break;
            case 1: // the same, with the Ogg pages' sums made good again
                b[at] = char(quint8(b[at]) ^ (1 << (k % 8)));
                if (seed == ogg)
                    resumOggPages(b);
                break;
            case 2: // cut short
                b.truncate(b.size() * (k + 1) / 26);
                break;
            default: // a block zeroed in the middle
                b.replace(b.size() / 2 + k * 100, 4096, QByteArray(4096, '\0'));
            }
            const QString path =
                tree.path(QStringLiteral("damaged%1.").arg(k).toUtf8() + seed.section('.', -1).toUtf8());
            writeAll(path, b);
            SCOPED_TRACE(path.toStdString());
            ++damaged;
            const auto headers = TagsFromHeaders(path);
            if (!headers)
                continue;
            ++read;
            std::unique_ptr<TWaveFormat> format;
            ASSERT_TRUE(TFormat::FromFile(path, format));
            EXPECT_EQ(line(*headers), line(format->Tags()));
        }
    }
    // Damage the decoder ignores (a zeroed block of audio) still leaves songs to read from headers.
    EXPECT_GT(read, 0);
    EXPECT_LT(read, damaged);
}

// The tag pass reads FLAC and Ogg songs from their headers when the audio library may be used, with
// the lines the decoder's values give; switched off, the program's own readers read them, as before.
TEST_F(AudioHeaderTags, tagPassTakesTheHeadersOnlyWhereTheLibraryMayBeUsed)
{
    const QString path = tree.path("song.ogg");
    ASSERT_NO_FATAL_FAILURE(tone(kVorbis)(path));
    std::unique_ptr<TWaveFormat> format;
    ASSERT_TRUE(TFormat::FromFile(path, format));
    const TTagsInfo decoder = format->Tags();
    QStringList lines;
    ASSERT_TRUE(ReadAudioTagLines(path, lines, 0x03).has_value());
    EXPECT_TRUE(lines.contains(QStringLiteral("BitRate=") + decoder.BitRate))
        << lines.join(' ').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Genre=") + decoder.Genre));

    SetAudioLibraryUsable(false);
    QStringList own;
    const bool ownRead = ReadAudioTagLines(path, own, 0x03).has_value();
    SetAudioLibraryUsable(true);
    ASSERT_TRUE(ownRead);
    // The own Ogg reader states the bit rate the stream's packets take, not the header's figure.
    EXPECT_NE(own, lines);
}

} // namespace headertags
