// The desktop player's library editor: song entries and static playlist rows removed and added in
// place, the rest kept byte for byte, hostile files refused, a file changed meanwhile not overwritten.
#include "platform/FileOps.h"
#include "platform/FileUrl.h"
#include "platform/stores/RhythmboxLibrary.h"
#include "support/ITunesLibraryBuilder.h"
#include "support/RhythmboxLibraryBuilder.h"
#include "support/WriteFile.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using kvn::platform::RhythmboxEntryFields;
using kvn::platform::RhythmboxLibrary;
using kvntest::FileUrlOf;
using kvntest::RhythmboxPlaylistSpec;
using kvntest::RhythmboxSongSpec;

// The whole file as raw bytes, so that comparisons see whitespace and line ends too. A function
// that returns a value cannot use ASSERT_TRUE, so a file that does not open is recorded as a
// failure and the read that follows gives an empty text.
std::string rhythmboxFileText(const QString& path)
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

    // Input and expected output come from the same list: a test writes the text of songs() and,
    // after an edit, compares with the text of songs(name). The radio entry has an http location,
    // so no music file name ever drops it.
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
    // The same scheme for playlists. Road holds one song twice around another, so a removal has to
    // take repeated rows; the automatic list has to be passed over; Empty has no row at all.
    QList<RhythmboxPlaylistSpec> playlists(const QString& without = {}) const
    {
        QList<RhythmboxPlaylistSpec> all = {
            {QStringLiteral("Road"), {url("b & c.mp3"), url("a.mp3"), url("b & c.mp3")}},
            {QStringLiteral("Favourites"), {}, QStringLiteral("automatic")},
            {QStringLiteral("Chill"), {url("\u00e9t\u00e9.ogg"), url("b & c.mp3")}},
            {QStringLiteral("Empty"), {}},
        };
        // removeAll() takes every occurrence: without "b & c.mp3", Road keeps only a.mp3 and Chill
        // only the .ogg. With no name given it looks for an empty location, which no row has, so
        // the lists stay whole.
        for (auto& p : all)
            p.locations.removeAll(without.isEmpty() ? QString() : url(without));
        return all;
    }
    // A null lists text means that no playlist file is written at all. An empty text that is not
    // null would write an empty file, which is another case.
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
    // The automatic list is left out, and this order gives the indexes that appendToPlaylist()
    // takes: 0 is Road, 1 is Chill, 2 is Empty.
    EXPECT_EQ(lib.staticPlaylists(), (QStringList{"Road", "Chill", "Empty"}));
    EXPECT_EQ(lib.songPaths(),
              (QStringList{music("a.mp3"), music("b & c.mp3"), music("\u00e9t\u00e9.ogg")}));

    EXPECT_TRUE(lib.removeSong(music("B & C.mp3")).isEmpty()) << "letter case makes another file";
    // The result has one name for each row removed, not for each playlist, so Road stands twice.
    EXPECT_EQ(lib.removeSong(music("b & c.mp3")), (QStringList{"Road", "Road", "Chill"}));
    ASSERT_TRUE(lib.save());
    EXPECT_EQ(rhythmboxFileText(songsPath()), kvntest::RhythmdbText(songs("b & c.mp3")).toStdString());
    EXPECT_EQ(rhythmboxFileText(playlistsPath()),
              kvntest::RhythmboxPlaylistsText(playlists("b & c.mp3")).toStdString());
}

TEST_F(RhythmboxLibraryTest, addSongAndRows_restoreWhatWasRemoved)
{
    // The starting point is the state in which the removal test ends: the song has neither an
    // entry nor a row.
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
    // Only the static lists are counted, so with four playlists in the file the last valid index
    // is 2, and 3 is refused without a change.
    EXPECT_FALSE(lib.appendToPlaylist(3, fields.path));
    ASSERT_TRUE(lib.save());

    // A second object reads the files again, so the checks see what was saved and not what lib
    // holds in memory.
    RhythmboxLibrary reread(dir.path());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.entriesAt(fields.path), 1);
    // This removal stays in the memory of reread, which is not saved; the files compared below are
    // still the ones lib wrote.
    EXPECT_EQ(reread.removeSong(fields.path), (QStringList{"Road", "Road", "Empty"}));
    // The first row of a playlist written as an empty element turns it into an ordinary one.
    auto lists = playlists("b & c.mp3");
    const QString added = kvn::platform::fileUrlFromLocalPath(fields.path);
    // These indexes count the automatic list as well, unlike those of appendToPlaylist(): lists[3]
    // is Empty, which was index 2 above. New rows go to the end, so Road becomes a.mp3 and then
    // the added song twice.
    lists[0].locations += {added, added};
    lists[3].locations += added;
    EXPECT_EQ(rhythmboxFileText(playlistsPath()), kvntest::RhythmboxPlaylistsText(lists).toStdString());
    const std::string db = rhythmboxFileText(songsPath());
    EXPECT_NE(db.find("    <title>B &lt;&amp;&gt; C</title>\n"), std::string::npos) << db;
    EXPECT_NE(db.find("    <duration>31</duration>\n"), std::string::npos);
}

TEST_F(RhythmboxLibraryTest, hostileOrMissingFiles_areRefusedAndLeftAlone)
{
    const QString good = kvntest::RhythmdbText(songs());
    // Each broken text is made from a good one by a replacement. If the builder's text changed and
    // a replacement matched nothing, the file would still be good, load() would succeed and the
    // case would fail, so a stale pattern does not go unnoticed.
    QString laughs = good;
    laughs.replace(QStringLiteral("standalone=\"yes\"?>"),
                   QStringLiteral("standalone=\"yes\"?><!DOCTYPE rhythmdb [<!ENTITY a \"aaaaaaaa\">]>"));
    laughs.replace(QStringLiteral("<title>A</title>"), QStringLiteral("<title>&a;&a;</title>"));
    // Here the entity is used with no DOCTYPE to declare it, so the refusal cannot come from the
    // declaration, as it could in the case above.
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
        // After a refused load, save() has to fail as well. If it wrote what little it holds, it
        // would replace a file it could not read, so the bytes on disk are compared next.
        EXPECT_FALSE(lib.save());
        EXPECT_EQ(rhythmboxFileText(songsPath()), c.bytes.toStdString());
    }
    const QByteArray bytes = good.toUtf8();
    // The closing tag is 11 characters long, so end is the offset right after it. Every cut below
    // end lacks at least the final ">", while a longer one would hold the complete root element
    // and need not be refused.
    const qsizetype end = bytes.indexOf("</rhythmdb>") + 11;
    for (qsizetype n = 0; n < end; ++n) {
        kvntest::WriteFile(songsPath(), bytes.left(n));
        // ASSERT stops at the first cut that loads; EXPECT could report the same fault for a long
        // run of lengths.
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
    // An empty result says only that no playlist row went. That the entry itself went is shown by
    // the comparison of the song file below.
    EXPECT_TRUE(lib.removeSong(music("a.mp3")).isEmpty());
    ASSERT_TRUE(lib.save());
    // Saving must not create a playlist file that was not there.
    EXPECT_FALSE(QFile::exists(playlistsPath()));
    EXPECT_EQ(rhythmboxFileText(songsPath()), kvntest::RhythmdbText(songs("a.mp3")).toStdString());
}

// Files the player itself wrote (tests/fixtures/rhythmbox/README.md says how they were made).
class RhythmboxOwnFilesTest : public ::testing::Test
{
protected:
    // Gives the test its own copy of both files and keeps their bytes in original for comparison.
    // It can be called again within a test to put the files back, as the test of simultaneous
    // writes does for each case.
    void SetUp() override
    {
        for (const char* name : {"rhythmdb.xml", "playlists.xml"}) {
            QFile fixture(QStringLiteral(KORVANE_SOURCE_DIR "/tests/fixtures/rhythmbox/") +
                          QLatin1String(name));
            ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
            original[name] = fixture.readAll();
            kvntest::WriteFile(dir.filePath(QLatin1String(name)), original[name]);
        }
    }
    // The fault hook is global and may hold references to a test's local variables. TearDown also
    // runs after a failed ASSERT has left the test early, so no hook outlives the variables it
    // uses.
    void TearDown() override { kvn::fs::setFaultInjection({}); }
    // Paths as the player's files record them. The tests edit library entries only and create no
    // music file here.
    static QString music(const QString& name)
    {
        return QStringLiteral("/tmp/korvane-rhythmbox-fixture/Music/") + name;
    }
    std::string text(const char* name) const { return rhythmboxFileText(dir.filePath(QLatin1String(name))); }

    QTemporaryDir dir;
    std::map<std::string, QByteArray> original;
};

TEST_F(RhythmboxOwnFilesTest, playerLocations_areWrittenInThePlayersOwnForm)
{
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    const QStringList paths = lib.songPaths();
    // Without a fixed count, an empty list would skip the loop and the test would pass with
    // nothing checked.
    ASSERT_EQ(paths.size(), 4);
    for (const QString& path : paths) {
        const QString url = kvn::platform::fileUrlFromLocalPath(path);
        // The URL keeps "&" as it is, and XML text needs it escaped: "Gamma%20&%20Friends" is
        // stored as "Gamma%20&amp;%20Friends".
        QString stored = url;
        stored.replace(QLatin1Char('&'), QLatin1String("&amp;"));
        EXPECT_NE(original["rhythmdb.xml"].indexOf("<location>" + stored.toUtf8() + "</location>"), -1)
            << url.toStdString();
    }
}

TEST_F(RhythmboxOwnFilesTest, removeThenRestore_givesThePlayersFilesBackByteForByte)
{
    // Two songs out in one batch and back in the next, in either order: entries (rating, play
    // count, first-seen) and playlist rows return to their places.
    const QString first = music(QStringLiteral("Gamma & Friends/01 \u00c7a va.ogg"));
    const QString second = music(QStringLiteral("Alpha/02 Second.ogg"));
    // The second song is removed when the first is already gone. Restoring in reverse passes back
    // through the same states; restoring in order puts the first back while the second is missing,
    // a state that never existed during the removal, so a remembered place must hold there too.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "restored in reverse" : "restored in order");
        QList<kvn::platform::RhythmboxRemovedSong> removed;
        {
            RhythmboxLibrary lib(dir.path());
            ASSERT_TRUE(lib.load());
            EXPECT_EQ(lib.removeSong(first, &removed), (QStringList{"Quiet", "Road Trip"}));
            EXPECT_EQ(lib.removeSong(second, &removed), (QStringList{"Road Trip"}));
            ASSERT_TRUE(lib.save());
        }
        // Shows that the removal reached the disk. Otherwise a library that did nothing would pass
        // the comparison with the originals.
        EXPECT_EQ(text("rhythmdb.xml").find("Second"), std::string::npos);
        RhythmboxLibrary lib(dir.path());
        ASSERT_TRUE(lib.load());
        ASSERT_EQ(removed.size(), 2);
        if (reverse)
            std::swap(removed[0], removed[1]);
        for (const auto& song : removed)
            ASSERT_TRUE(lib.restoreSong(song, song.path));
        ASSERT_TRUE(lib.save());
        EXPECT_EQ(text("rhythmdb.xml"), original["rhythmdb.xml"].toStdString());
        EXPECT_EQ(text("playlists.xml"), original["playlists.xml"].toStdString());
    }
}

TEST_F(RhythmboxOwnFilesTest, restoreAtAnotherPath_copiesEveryFieldWithTheNewLocation)
{
    const QString from = music(QStringLiteral("Alpha/02 Second.ogg"));
    const QString to = music(QStringLiteral("Gamma & Friends/Second; again.ogg"));
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    QList<kvn::platform::RhythmboxRemovedSong> removed;
    lib.removeSong(from, &removed);
    ASSERT_EQ(removed.size(), 1);
    ASSERT_TRUE(lib.restoreSong(removed.front(), to));
    ASSERT_TRUE(lib.save());
    // Both URLs are in the form the XML holds. In the new one a space becomes %20, ";" becomes %3B
    // and "&" becomes &amp;.
    const QByteArray oldUrl = "file:///tmp/korvane-rhythmbox-fixture/Music/Alpha/02%20Second.ogg";
    const QByteArray newUrl =
        "file:///tmp/korvane-rhythmbox-fixture/Music/Gamma%20&amp;%20Friends/Second%3B%20again.ogg";
    for (const char* name : {"rhythmdb.xml", "playlists.xml"}) {
        QByteArray expected = original[name];
        // The expected file is the original with only the URL exchanged, wherever it occurs. Any
        // field, row or position lost on the way would show as a difference.
        expected.replace(oldUrl, newUrl);
        EXPECT_EQ(text(name), expected.toStdString()) << name;
    }
    RhythmboxLibrary reread(dir.path());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.entriesAt(to), 1);
    EXPECT_EQ(reread.entriesAt(from), 0);
}

TEST_F(RhythmboxOwnFilesTest, restore_addsNoSecondEntryWhenThePlayerFoundTheFileAgain)
{
    const QString song = music(QStringLiteral("Alpha/01 First.ogg"));
    QList<kvn::platform::RhythmboxRemovedSong> removed;
    RhythmboxLibrary lib(dir.path());
    ASSERT_TRUE(lib.load());
    lib.removeSong(song, &removed);
    ASSERT_TRUE(lib.save());
    // The player's library check adds the file back (here: the original files again).
    for (const char* name : {"rhythmdb.xml", "playlists.xml"})
        kvntest::WriteFile(dir.filePath(QLatin1String(name)), original[name]);
    RhythmboxLibrary again(dir.path());
    ASSERT_TRUE(again.load());
    // Restoring succeeds although the entry is there already: the goal is that the song is in the
    // library, and the count below shows that it is there once.
    ASSERT_TRUE(again.restoreSong(removed.front(), song));
    EXPECT_EQ(again.entriesAt(song), 1);
}

// The player writes a library file while we save ours: right before our rename (the file layer's
// seam), a complete write of its own, read-change-rename like ours. Neither write is lost.
TEST_F(RhythmboxOwnFilesTest, playerWritesDuringOurSave_bothEditsSurvive)
{
    const struct
    {
        const char* file;
        QByteArray theirs;  // what the player adds
        QByteArray closing; // in front of this
    } cases[] = {
        {"rhythmdb.xml", "\n  <entry type=\"iradio\">\n    <title>Theirs</title>\n  </entry>",
         "\n</rhythmdb>"},
        {"playlists.xml", "\n  <playlist name=\"Theirs\" type=\"static\"/>", "\n</rhythmdb-playlists>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The case before has changed both files, so each case starts again from the player's own.
        SetUp();
        const QString target = dir.filePath(QLatin1String(c.file));
        int writes = 0;
        kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
            // The count goes up only for a replace of the target, because the tests before it must
            // hold first. Only the first attempt meets a foreign write; if each one did, a save
            // that tries again would find a changed file every time.
            if (qstrcmp(operation, "replace") == 0 && path == target && writes++ == 0) {
                QFile in(target);
                EXPECT_TRUE(in.open(QIODevice::ReadOnly));
                QByteArray bytes = in.readAll();
                // The closing text starts with its line break, so the new element lands on lines
                // of its own in front of the root's end tag.
                bytes.insert(bytes.lastIndexOf(c.closing), c.theirs);
                const QString temporary = target + QStringLiteral(".theirs");
                kvntest::WriteFile(temporary, bytes);
                EXPECT_EQ(::rename(temporary.toUtf8().constData(), target.toUtf8().constData()), 0);
            }
            // Zero injects no error, so our own replace goes on, now against a file that has
            // changed since it was read.
            return 0;
        });
        RhythmboxLibrary lib(dir.path());
        ASSERT_TRUE(lib.load());
        // This song has an entry and rows in two playlists, so saving has to write both files and
        // either target is reached.
        lib.removeSong(music(QStringLiteral("Gamma & Friends/01 \u00c7a va.ogg")));
        ASSERT_TRUE(lib.save());
        kvn::fs::setFaultInjection({});
        // If the hook had never met the target, the checks below would say nothing about
        // simultaneous writes.
        EXPECT_GE(writes, 1);
        const std::string now = text(c.file);
        EXPECT_NE(now.find(c.theirs.toStdString()), std::string::npos) << now;
        // The song's URL as stored: "Ç" is C3 87 in UTF-8, hence %C3%87. Both files are checked in
        // each case, since a clash in one must not lose our edit in the other.
        EXPECT_EQ(text("rhythmdb.xml").find("01%20%C3%87a%20va.ogg"), std::string::npos);
        EXPECT_EQ(text("playlists.xml").find("01%20%C3%87a%20va.ogg"), std::string::npos);
    }
}

} // namespace
