// The desktop player's library editor: song entries and static playlist rows removed and added in
// place, the rest kept byte for byte, hostile files refused, a file changed meanwhile not overwritten.
#include "platform/FileUrl.h"
#include "platform/RhythmboxLibrary.h"
#include "support/ITunesLibraryBuilder.h"
#include "support/RhythmboxLibraryBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using kvn::platform::RhythmboxEntryFields;
using kvn::platform::RhythmboxLibrary;
using kvntest::FileUrlOf;
using kvntest::RhythmboxPlaylistSpec;
using kvntest::RhythmboxSongSpec;

std::string fileText(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll().toStdString();
}

class RhythmboxLibraryTest : public ::testing::Test
{
protected:
    QString music(const QString& name) const { return QStringLiteral("/home/u/Music/") + name; }
    QString url(const QString& name) const { return FileUrlOf(music(name)); }

    QList<RhythmboxSongSpec> songs(const QString& without = {}) const
    {
        QList<RhythmboxSongSpec> all = {
            {url(QStringLiteral("a.mp3")), QStringLiteral("A")},
            {url(QStringLiteral("b & c.mp3")), QStringLiteral("B <&> C")},
            {url(QStringLiteral("\u00e9t\u00e9.ogg")), QStringLiteral("\u00c9t\u00e9")},
            {QStringLiteral("http://radio.example/live"), QStringLiteral("Radio"), QStringLiteral("iradio")},
        };
        all.removeIf(
            [&](const RhythmboxSongSpec& s) { return !without.isEmpty() && s.location == url(without); });
        return all;
    }
    QList<RhythmboxPlaylistSpec> playlists(const QString& without = {}) const
    {
        QList<RhythmboxPlaylistSpec> all = {
            {QStringLiteral("Road"), {url("b & c.mp3"), url("a.mp3"), url("b & c.mp3")}},
            {QStringLiteral("Favourites"), {}, QStringLiteral("automatic")},
            {QStringLiteral("Chill"), {url("\u00e9t\u00e9.ogg"), url("b & c.mp3")}},
            {QStringLiteral("Empty"), {}},
        };
        for (auto& p : all)
            p.locations.removeAll(without.isEmpty() ? QString() : url(without));
        return all;
    }
    void write(const QString& db, const QString& lists)
    {
        kvntest::WriteFile(songsPath(), db.toUtf8());
        if (!lists.isNull())
            kvntest::WriteFile(playlistsPath(), lists.toUtf8());
    }
    QString songsPath() const { return dir.path() + QStringLiteral("/rhythmdb.xml"); }
    QString playlistsPath() const { return dir.path() + QStringLiteral("/playlists.xml"); }

    QTemporaryDir dir;
};

TEST_F(RhythmboxLibraryTest, removeSong_dropsEntryAndRows_restByteForByte)
{
    write(kvntest::RhythmdbText(songs()), kvntest::RhythmboxPlaylistsText(playlists()));
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    EXPECT_EQ(lib.staticPlaylists(), (QStringList{"Road", "Chill", "Empty"}));
    EXPECT_EQ(lib.songPaths(),
              (QStringList{music("a.mp3"), music("b & c.mp3"), music("\u00e9t\u00e9.ogg")}));

    EXPECT_TRUE(lib.removeSong(music("B & C.mp3")).isEmpty()) << "letter case makes another file";
    EXPECT_EQ(lib.removeSong(music("b & c.mp3")), (QStringList{"Road", "Road", "Chill"}));
    ASSERT_TRUE(lib.save());
    EXPECT_EQ(fileText(songsPath()), kvntest::RhythmdbText(songs("b & c.mp3")).toStdString());
    EXPECT_EQ(fileText(playlistsPath()),
              kvntest::RhythmboxPlaylistsText(playlists("b & c.mp3")).toStdString());
}

TEST_F(RhythmboxLibraryTest, addSongAndRows_restoreWhatWasRemoved)
{
    write(kvntest::RhythmdbText(songs("b & c.mp3")),
          kvntest::RhythmboxPlaylistsText(playlists("b & c.mp3")));
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    RhythmboxEntryFields fields;
    fields.path = music("b & c.mp3");
    fields.title = QStringLiteral("B <&> C");
    fields.durationSeconds = 31;
    ASSERT_TRUE(lib.addSong(fields));
    ASSERT_TRUE(lib.addSong(fields)) << "a second add finds the entry";
    ASSERT_TRUE(lib.appendToPlaylist(0, fields.path));
    ASSERT_TRUE(lib.appendToPlaylist(0, fields.path));
    ASSERT_TRUE(lib.appendToPlaylist(2, fields.path));
    EXPECT_FALSE(lib.appendToPlaylist(3, fields.path));
    ASSERT_TRUE(lib.save());

    RhythmboxLibrary reread(dir.path());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.entriesAt(fields.path), 1);
    EXPECT_EQ(reread.removeSong(fields.path), (QStringList{"Road", "Road", "Empty"}));
    // The first row of a playlist written as an empty element turns it into an ordinary one.
    auto lists = playlists("b & c.mp3");
    const QString added = kvn::platform::fileUrlFromLocalPath(fields.path);
    lists[0].locations += {added, added};
    lists[3].locations += added;
    EXPECT_EQ(fileText(playlistsPath()), kvntest::RhythmboxPlaylistsText(lists).toStdString());
    const std::string db = fileText(songsPath());
    EXPECT_NE(db.find("    <title>B &lt;&amp;&gt; C</title>\n"), std::string::npos) << db;
    EXPECT_NE(db.find("    <duration>31</duration>\n"), std::string::npos);
}

TEST_F(RhythmboxLibraryTest, hostileOrMissingFiles_areRefusedAndLeftAlone)
{
    const QString good = kvntest::RhythmdbText(songs());
    QString laughs = good;
    laughs.replace(QStringLiteral("standalone=\"yes\"?>"),
                   QStringLiteral("standalone=\"yes\"?><!DOCTYPE rhythmdb [<!ENTITY a \"aaaaaaaa\">]>"));
    laughs.replace(QStringLiteral("<title>A</title>"), QStringLiteral("<title>&a;&a;</title>"));
    QString undeclared = good;
    undeclared.replace(QStringLiteral("<title>A</title>"), QStringLiteral("<title>&x;</title>"));
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"entities", laughs.toUtf8()},
        {"undeclaredEntity", undeclared.toUtf8()},
        {"otherRoot", QByteArray("<rhythmdb-playlists></rhythmdb-playlists>")},
        {"textBetweenEntries", good.toUtf8().replace("</entry>\n", "</entry>\nnoise")},
        {"notUtf8", good.toUtf8().replace("Band", "B\xff")},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvntest::WriteFile(songsPath(), c.bytes);
        RhythmboxLibrary lib(dir.path());
        EXPECT_FALSE(lib.load());
        EXPECT_FALSE(lib.save());
        EXPECT_EQ(fileText(songsPath()), c.bytes.toStdString());
    }
    const QByteArray bytes = good.toUtf8();
    const qsizetype end = bytes.indexOf("</rhythmdb>") + 11;
    for (qsizetype n = 0; n < end; ++n) {
        kvntest::WriteFile(songsPath(), bytes.left(n));
        ASSERT_FALSE(RhythmboxLibrary(dir.path()).load()) << "cut at " << n;
    }
    QFile::remove(songsPath());
    EXPECT_FALSE(RhythmboxLibrary(dir.path()).load()) << "no song file, no library";
}

TEST_F(RhythmboxLibraryTest, withoutPlaylistFile_songsStillEdit)
{
    write(kvntest::RhythmdbText(songs()), QString());
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    EXPECT_TRUE(lib.removeSong(music("a.mp3")).isEmpty());
    ASSERT_TRUE(lib.save());
    EXPECT_FALSE(QFile::exists(playlistsPath()));
    EXPECT_EQ(fileText(songsPath()), kvntest::RhythmdbText(songs("a.mp3")).toStdString());
}

TEST_F(RhythmboxLibraryTest, fileChangedSinceLoad_isNotOverwritten)
{
    write(kvntest::RhythmdbText(songs()), kvntest::RhythmboxPlaylistsText(playlists()));
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    lib.removeSong(music("a.mp3"));
    const QString theirs = kvntest::RhythmdbText(songs("\u00e9t\u00e9.ogg"));
    kvntest::WriteFile(songsPath(), theirs.toUtf8());
    const auto status = lib.save();
    EXPECT_FALSE(status);
    EXPECT_TRUE(status.error().message.contains(QLatin1String("changed by another program")));
    EXPECT_EQ(fileText(songsPath()), theirs.toStdString());
}

} // namespace
