#include "music/kvnAudioParser.h"
#include "platform/BoundedFile.h"
#include "support/EncodedFile.h"
#include "support/TagWriter.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QFile>

// Every reader behind Recognize fed broken files: cut short anywhere, or with any 32-bit field set
// to the values that break size arithmetic. Each must come back (no crash, no hang, no undefined
// behaviour in the sanitizer build) having read no more than a bounded multiple of the file.

using kvn::fs::BoundedFile;
using namespace kvntest::tagwriter;

namespace {

struct Fixture
{
    const char* name;
    QByteArray bytes;
};

QList<Fixture> handMade()
{
    auto v3 = [](const char* id, const QString& t) { return id3v2Frame(3, id, id3v2Text(1, t)); };
    const QByteArray mp3 = id3v2Tag(3, v3("TIT2", "Song") + v3("TPE1", "Band") + v3("TRCK", "3/12"), 0, 20) +
                           mpegFrames(6) + lyrics3({{"IND", "0"}, {"ETT", "Long title"}}) +
                           apeTag({{"Title", "Ape"}, {"Year", "2001"}}) +
                           id3v1("T", "A", "L", "1999", 3, 17);
    QByteArray unsync = id3v2Frame(4, "TIT2", id3v2Text(3, "Unsync\xC3\xBF"), 0x0003) +
                        id3v2Frame(4, "TPE1", id3v2Text(2, "Band"));
    return {
        {"mp3 with every tag", mp3},
        {"v2.4 flags and extended header",
         id3v2Tag(4, syncsafe(6) + QByteArray(2, '\0') + unsync, 0x40 | 0x10) + xingStream(100, 41700, 4)},
        {"v2.2 and v2.3 unsynchronised",
         id3v2Tag(2, id3v2Frame(2, "TT2", id3v2Text(1, "Old"))) +
             id3v2Tag(3, id3v2Frame(3, "TIT2", id3v2Text(0, "\xFF\x00x")), 0x80) + mpegFrames(4)},
        {"flac", flacStream(44100, 2, 44100,
                            {{6, QByteArray(40, '\x01')},
                             {4, vorbisComment({"TITLE=a", "ARTIST=b"})},
                             {1, QByteArray(16, '\0')}})},
        {"mp4", mp4File(1, 1000, 20000,
                        mp4Udta(mp4Item("\xA9"
                                        "nam",
                                        "Song") +
                                mp4Item("gnre", QByteArray(2, '\x01'))) +
                            mp4SoundTrack(0, 3, {10, 20, 30}))},
        {"wma", asfHeader({asfFileProperties(128000), asfStreamProperties(2, 44100, 16000),
                           asfContentDescription("Song", "Band"),
                           asfExtended({{"WM/AlbumTitle", 0, utf16le("LP")}, {"WM/Track", 3, le32(4)}})})},
        {"rm", realMedia({{"PROP", QByteArray(40, '\0')}, {"CONT", rmContent("Song", "Band")}})},
        // Many tiny frames, items and blocks: reading more than each one's own bytes shows here.
        {"many small pieces",
         id3v2Tag(3, id3v2Frame(3, "TXXX", {}).repeated(300) + id3v2Frame(3, "TIT2", id3v2Text(0, "x"))) +
             mpegFrames(6) + apeTag(QList<QPair<QByteArray, QByteArray>>(300, {"K", ""}))},
        {"many flac blocks", flacStream(44100, 2, 44100,
                                        QList<QPair<int, QByteArray>>(300, {2, QByteArray(1, 'x')}) +
                                            QList<QPair<int, QByteArray>>{{4, vorbisComment({"TITLE=a"})}})},
        {"ogg over pages",
         oggStream(2, 44100, 128000, {"TITLE=a", "COMMENT=" + QString(600, 'c'), "ARTIST=b"}, 44100, 255,
                   600)},
    };
}

QList<QPair<QString, QByteArray>> encoded()
{
    static QList<QPair<QString, QByteArray>> files;
    if (!files.isEmpty())
        return files;
    kvntest::TreeBuilder tree;
    const QList<QPair<QString, QStringList>> made = {
        {"v23.mp3", {"-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3", "-write_id3v1", "1"}},
        {"song.flac", {"-c:a", "flac"}},
        {"song.ogg", {"-c:a", "libvorbis", "-q:a", "0"}},
        {"song.m4a", {"-c:a", "aac", "-b:a", "32k"}},
        {"song.wma", {"-c:a", "wmav2", "-b:a", "32k"}},
        {"song.rm", {"-c:a", "real_144", "-ac", "1"}},
    };
    for (const auto& [name, options] : made) {
        const QString path = tree.path(name.toUtf8());
        if (!kvntest::EncodeTone(
                path, options + QStringList{"-metadata", "title=T", "-metadata", "artist=A"}, 8000))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.append({name, f.readAll()});
    }
    return files;
}

// Runs every reader over the bytes and checks the work they did against the file's size: the
// frame search and the look at the file's end each read a fixed window at most once, everything
// else moves forward through the file.
void readAll(const QByteArray& bytes, const std::string& what)
{
    auto file = BoundedFile::fromBytes(bytes);
    auto parser = TAudioParserClass::Recognize(file);
    if (parser) {
        const TTagsInfo tags = parser->Tags();
        EXPECT_LE(tags.Title.size(), 16 * 1024 * 1024) << what;
    }
    const quint64 size = quint64(bytes.size());
    EXPECT_LE(file.bytesRead(), 4 * size + 8 * 1024) << what;
    EXPECT_LE(file.readCount(), size / 4 + 64) << what;
}

QByteArray withField(QByteArray bytes, qsizetype at, quint32 value, bool bigEndian)
{
    bytes.replace(at, 4, bigEndian ? be32(value) : le32(value));
    return bytes;
}

void hostileCorpus(const QString& name, const QByteArray& bytes)
{
    SCOPED_TRACE(name.toStdString());
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
        readAll(bytes.left(cut), "cut at " + std::to_string(cut));
    // Every 32-bit field near the start or the end, where the headers and tags are.
    const quint32 values[] = {0, 1, 7, 8, 0x7FFFFFFF, 0xFFFFFFFF};
    for (qsizetype at = 0; at + 4 <= bytes.size(); ++at) {
        if (at >= 700 && at + 700 < bytes.size())
            continue;
        for (const quint32 v : values)
            for (const bool big : {true, false})
                readAll(withField(bytes, at, v, big),
                        "field at " + std::to_string(at) + " = " + std::to_string(v));
    }
}

} // namespace

TEST(TagReadersHostile, handMadeFixtures)
{
    for (const Fixture& f : handMade()) {
        // The intact fixture is read by one of the readers.
        auto file = BoundedFile::fromBytes(f.bytes);
        EXPECT_TRUE(TAudioParserClass::Recognize(file)) << f.name;
        hostileCorpus(QString::fromLatin1(f.name), f.bytes);
    }
}

TEST(TagReadersHostile, encodedFiles)
{
    const auto files = encoded();
    ASSERT_EQ(files.size(), 6);
    for (const auto& [name, bytes] : files)
        hostileCorpus(name, bytes);
}

TEST(TagReadersHostile, nothingButSyncBytesOrZeros)
{
    for (const char fill : {'\xFF', '\0', 'A'}) {
        const QByteArray bytes(3 * 1024 * 1024, fill);
        auto file = BoundedFile::fromBytes(bytes);
        EXPECT_FALSE(TAudioParserClass::Recognize(file));
        // The frame search stops well before the end of a large file that holds no stream.
        EXPECT_LT(file.bytesRead(), quint64(bytes.size()));
    }
}
