// The iTunes library editor: edits land exactly where they belong, everything else stays byte for
// byte, hostile files change nothing, two writers keep each other's edits, media files stay untouched.
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FileUrl.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "platform/PosixFs.h"
#include "support/ITunesLibraryBuilder.h"
#include "support/WriteFile.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>

namespace {

using kvn::platform::ITunesLibraryFile;
using kvn::platform::ITunesTrackFields;
using kvntest::FileUrlOf;
using kvntest::LibraryPlaylistSpec;
using kvntest::LibraryTrackSpec;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// As std::string, so that a failure shows the two texts line by line.
std::string fileText(const QString& path)
{
    return readAll(path).toStdString();
}

class ITunesLibraryFileTest : public ::testing::Test
{
protected:
    QString music(const QString& name) const { return dir.path() + QStringLiteral("/Music/") + name; }

    QList<LibraryTrackSpec> tracks() const
    {
        return {
            {1, FileUrlOf(music(QStringLiteral("one.mp3"))), QStringLiteral("One")},
            {2, FileUrlOf(music(QStringLiteral("two & more.mp3"))), QStringLiteral("Two <&> More")},
            {3, FileUrlOf(music(QStringLiteral("\u00c4rger.mp3"))), QStringLiteral("\u00c4rger \U0001F3B5")},
            {7, QStringLiteral("http://radio.example/live"), QStringLiteral("Radio"), QStringLiteral("URL")},
        };
    }
    QList<LibraryPlaylistSpec> playlists(qint64 without = -1) const
    {
        auto drop = [&](QList<qint64> ids) {
            ids.removeAll(without);
            return ids;
        };
        return {
            {QStringLiteral("Library"), drop({1, 2, 3, 7}), true},
            {QStringLiteral("Road"), drop({2, 1, 2})},
            {QStringLiteral("Chill"), drop({3, 2})},
            {QStringLiteral("Empty"), {}},
        };
    }
    QString write(const QString& text)
    {
        return kvntest::WriteFile(dir.path() + QStringLiteral("/iTunes Music Library.xml"), text.toUtf8());
    }

    QTemporaryDir dir;
};

TEST_F(ITunesLibraryFileTest, removeTrack_dropsEntryAndEveryRow_restLeftByteForByte)
{
    const QString path = write(kvntest::ITunesLibraryText(tracks(), playlists()));
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load()) << lib.load().error().message.toStdString();

    EXPECT_EQ(lib.removeTrack(2), (QStringList{"Library", "Road", "Road", "Chill"}));
    ASSERT_TRUE(lib.save());

    auto kept = tracks();
    kept.removeAt(1);
    EXPECT_EQ(fileText(path), (kvntest::ITunesLibraryText(kept, playlists(2))).toStdString());
}

TEST_F(ITunesLibraryFileTest, undoOfDelete_restoresRowsTwiceInOneList)
{
    const QString path = write(kvntest::ITunesLibraryText(tracks(), playlists()));
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    const QString file = music(QStringLiteral("two & more.mp3"));
    const QStringList names = lib.removeTracksAt(file);
    ASSERT_TRUE(lib.save());

    ITunesLibraryFile undo(path);
    ASSERT_TRUE(undo.load());
    EXPECT_TRUE(undo.trackIdsAt(file).isEmpty());
    ITunesTrackFields fields;
    fields.path = file;
    fields.name = QStringLiteral("Two <&> More");
    const qint64 id = undo.addTrack(fields);
    EXPECT_EQ(id, 8) << "the next ID after the highest one ever used";
    for (const QString& name : names)
        EXPECT_TRUE(undo.restorePlaylistRow(name, id)) << name.toStdString();
    EXPECT_FALSE(undo.restorePlaylistRow(QStringLiteral("road"), id)) << "names compare exactly";
    ASSERT_TRUE(undo.save());

    ITunesLibraryFile reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.trackIdsAt(file), QList<qint64>{8});
    EXPECT_EQ(reread.track(8)->name, QStringLiteral("Two <&> More"));
    EXPECT_EQ(reread.playlistNamesOf(8), names);
    const auto lists = reread.playlists();
    ASSERT_EQ(lists.size(), 4);
    EXPECT_EQ(lists[1].trackIds, (QList<qint64>{1, 8, 8}));
    EXPECT_EQ(lists[2].trackIds, (QList<qint64>{3, 8}));
}

TEST_F(ITunesLibraryFileTest, rowsIntoListsWithoutItems_giveTheUsualLayout)
{
    auto lists = playlists();
    lists[3].items = LibraryPlaylistSpec::Items::None;
    lists.append({QStringLiteral("Closed"), {}, false, LibraryPlaylistSpec::Items::SelfClosing});
    const QString path = write(kvntest::ITunesLibraryText(tracks(), lists));
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    // Unchanged lists of both forms are written back as they were.
    ASSERT_TRUE(lib.restorePlaylistRow(QStringLiteral("Chill"), 1));
    ASSERT_TRUE(lib.save());
    lists[2].trackIds.append(1);
    EXPECT_EQ(fileText(path), (kvntest::ITunesLibraryText(tracks(), lists)).toStdString());

    ASSERT_TRUE(lib.restorePlaylistRow(QStringLiteral("Empty"), 3));
    ASSERT_TRUE(lib.restorePlaylistRow(QStringLiteral("Closed"), 1));
    ASSERT_TRUE(lib.restorePlaylistRow(QStringLiteral("Closed"), 7));
    ASSERT_TRUE(lib.save());
    lists[3].trackIds = {3};
    lists[4].trackIds = {1, 7};
    EXPECT_EQ(fileText(path), (kvntest::ITunesLibraryText(tracks(), lists)).toStdString());
}

TEST_F(ITunesLibraryFileTest, relocate_rewritesOnlyTheLocation_exactPathsOnly)
{
    const QString path = write(kvntest::ITunesLibraryText(tracks(), playlists()));
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    const QString oldPath = music(QStringLiteral("\u00c4rger.mp3"));
    EXPECT_EQ(lib.relocateTracksAt(music(QStringLiteral("\u00e4rger.mp3")), QStringLiteral("/x.mp3")), 0)
        << "a path that differs in letter case is another file";
    const QString newPath = kvn::platform::decodeFileName(QByteArray("/new/\xe9 & <b>/100%.mp3"));
    EXPECT_EQ(lib.relocateTracksAt(oldPath, newPath), 1);
    EXPECT_EQ(lib.trackIdsAt(newPath), QList<qint64>{3});
    EXPECT_TRUE(lib.trackIdsAt(oldPath).isEmpty());
    EXPECT_FALSE(lib.relocateTrack(7 + 100, newPath));
    ASSERT_TRUE(lib.save());

    ITunesLibraryFile reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.track(3)->path, newPath);
    EXPECT_TRUE(reread.trackIdsAt(oldPath).isEmpty());
    auto moved = tracks();
    moved[2].location = reread.track(3)->location;
    EXPECT_EQ(fileText(path), (kvntest::ITunesLibraryText(moved, playlists())).toStdString());
}

TEST_F(ITunesLibraryFileTest, editsNeverTouchMediaFiles)
{
    ASSERT_TRUE(QDir().mkpath(music(QString())));
    const QString one = kvntest::WriteFile(music(QStringLiteral("one.mp3")), QByteArray("ID3 one", 7));
    const QString two =
        kvntest::WriteFile(music(QStringLiteral("two & more.mp3")), QByteArray("ID3 two", 7));
    const QString path = write(kvntest::ITunesLibraryText(tracks(), playlists()));
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    lib.removeTracksAt(one);
    lib.relocateTracksAt(two, music(QStringLiteral("elsewhere.mp3")));
    ITunesTrackFields fields;
    fields.path = music(QStringLiteral("added.mp3"));
    lib.addTrack(fields);
    ASSERT_TRUE(lib.save());
    EXPECT_EQ(readAll(one), QByteArray("ID3 one"));
    EXPECT_EQ(readAll(two), QByteArray("ID3 two"));
    EXPECT_EQ(QDir(music(QString())).entryList(QDir::Files), (QStringList{"one.mp3", "two & more.mp3"}));
}

TEST_F(ITunesLibraryFileTest, hostileFiles_areRefusedAndLeftAlone)
{
    const QString good = kvntest::ITunesLibraryText(tracks(), playlists());
    QString laughs = good;
    laughs.replace(QRegularExpression(QStringLiteral("<!DOCTYPE[^>]*>")),
                   QStringLiteral("<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                                  "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"));
    laughs.replace(QStringLiteral("<string>One</string>"), QStringLiteral("<string>&b;</string>"));
    QString undeclared = good;
    undeclared.replace(QStringLiteral("<string>One</string>"), QStringLiteral("<string>&ext;</string>"));
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"entityDeclarations", laughs.toUtf8()},
        {"undeclaredEntity", undeclared.toUtf8()},
        {"notAPlist", QByteArray("<html><body>hello</body></html>")},
        {"arrayRoot", QByteArray("<plist><array/></plist>")},
        {"truncated", good.toUtf8().left(good.toUtf8().size() / 2)},
        {"textInDict", good.toUtf8().replace("<key>Tracks</key>", "stray<key>Tracks</key>")},
        {"valueWithoutKey",
         good.toUtf8().replace("<key>Name</key><string>Radio</string>", "<string>Radio</string>")},
        {"notUtf8", good.toUtf8().replace("One", "O\xffne")},
        {"binary", QByteArray("\0\1\2\3<plist>", 11)},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = kvntest::WriteFile(dir.path() + QStringLiteral("/hostile.xml"), c.bytes);
        ITunesLibraryFile lib(path);
        const auto status = lib.load();
        EXPECT_FALSE(status);
        EXPECT_FALSE(status.error().message.isEmpty());
        EXPECT_TRUE(lib.removeTracksAt(music(QStringLiteral("one.mp3"))).isEmpty());
        EXPECT_FALSE(lib.save());
        EXPECT_EQ(readAll(path), c.bytes);
    }
}

TEST_F(ITunesLibraryFileTest, everyTruncation_isRefused)
{
    const QByteArray good = kvntest::ITunesLibraryText(tracks(), playlists()).toUtf8();
    const qsizetype end = good.indexOf("</plist>") + 8;
    const QString path = dir.path() + QStringLiteral("/cut.xml");
    for (qsizetype n = 0; n < end; ++n) {
        kvntest::WriteFile(path, good.left(n));
        ITunesLibraryFile lib(path);
        ASSERT_FALSE(lib.load()) << "cut at " << n;
    }
    kvntest::WriteFile(path, good.left(end));
    EXPECT_TRUE(ITunesLibraryFile(path).load());
}

TEST_F(ITunesLibraryFileTest, oversizedOrSpecialFiles_areNotRead)
{
    const QString big = dir.path() + QStringLiteral("/big.xml");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(ITunesLibraryFile::kMaxBytes + 1)); // sparse: no disk used
    }
    for (const QString& path : {big, dir.path(), dir.path() + QStringLiteral("/missing.xml")}) {
        SCOPED_TRACE(path.toStdString());
        ITunesLibraryFile lib(path);
        EXPECT_FALSE(lib.load());
    }
}

TEST_F(ITunesLibraryFileTest, twoWriters_keepEachOthersEdits)
{
    const QString path = write(kvntest::ITunesLibraryText(tracks(), playlists()));
    ITunesLibraryFile cleaner(path);
    ITunesLibraryFile sync(path);
    ASSERT_TRUE(cleaner.load());
    ASSERT_TRUE(sync.load());

    ITunesTrackFields fields;
    fields.path = music(QStringLiteral("back.mp3"));
    const qint64 first = cleaner.addTrack(fields);
    cleaner.removeTrack(1);
    ASSERT_TRUE(cleaner.save());

    fields.path = music(QStringLiteral("other.mp3"));
    const qint64 second = sync.addTrack(fields);
    EXPECT_EQ(second, first) << "both chose the next ID from what they loaded";
    sync.restorePlaylistRow(QStringLiteral("Road"), second);
    sync.removeTrack(3);
    ASSERT_TRUE(sync.save());
    const qint64 written = sync.lastSaveIds().value(second, second);
    EXPECT_NE(written, first);

    ITunesLibraryFile reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_FALSE(reread.track(1));
    EXPECT_FALSE(reread.track(3));
    EXPECT_EQ(reread.trackIdsAt(music(QStringLiteral("back.mp3"))), QList<qint64>{first});
    EXPECT_EQ(reread.trackIdsAt(music(QStringLiteral("other.mp3"))), QList<qint64>{written});
    EXPECT_EQ(reread.playlists()[1].trackIds, (QList<qint64>{2, 2, written}));
}

TEST_F(ITunesLibraryFileTest, writersOnTwoThreads_loseNothing)
{
    const QString path = write(kvntest::ITunesLibraryText(tracks(), playlists()));
    auto worker = [&](qint64 id) {
        ITunesLibraryFile lib(path);
        ASSERT_TRUE(lib.load());
        lib.removeTrack(id);
        ASSERT_TRUE(lib.save());
    };
    std::thread a(worker, 1);
    std::thread b(worker, 2);
    std::thread c(worker, 3);
    a.join();
    b.join();
    c.join();
    ITunesLibraryFile reread(path);
    ASSERT_TRUE(reread.load());
    const auto left = reread.tracks();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, 7);
    EXPECT_EQ(reread.playlists()[0].trackIds, QList<qint64>{7});
}

} // namespace

namespace {

// A library laid out as the player writes it: tab indentation, "file://localhost/" locations that
// leave "&" unescaped, counts, ratings and dates, and a playlist that holds "Playlist Items" twice.
const char* const kOwnLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Tracks</key>
	<dict>
		<key>101</key>
		<dict>
			<key>Track ID</key><integer>101</integer>
			<key>Name</key><string>First</string>
			<key>Play Count</key><integer>12</integer>
			<key>Rating</key><integer>80</integer>
			<key>Date Added</key><date>2019-04-01T10:00:00Z</date>
			<key>Persistent ID</key><string>A1B2C3D4E5F60101</string>
			<key>Track Type</key><string>File</string>
			<key>Location</key><string>file://localhost/home/u/Music/Gamma%20&#38;%20Friends/01%20First.mp3</string>
		</dict>
		<key>102</key>
		<dict>
			<key>Track ID</key><integer>102</integer>
			<key>Name</key><string>Second</string>
			<key>Play Count</key><integer>3</integer>
			<key>Date Added</key><date>2020-05-02T11:00:00Z</date>
			<key>Persistent ID</key><string>A1B2C3D4E5F60102</string>
			<key>Track Type</key><string>File</string>
			<key>Location</key><string>file://localhost/home/u/Music/Gamma%20&#38;%20Friends/02%20Second.mp3</string>
		</dict>
		<key>103</key>
		<dict>
			<key>Track ID</key><integer>103</integer>
			<key>Name</key><string>Third</string>
			<key>Persistent ID</key><string>A1B2C3D4E5F60103</string>
			<key>Track Type</key><string>File</string>
			<key>Location</key><string>file://localhost/home/u/Music/Alpha/03%20Third.mp3</string>
		</dict>
	</dict>
	<key>Playlists</key>
	<array>
		<dict>
			<key>Name</key><string>Library</string>
			<key>Master</key><true/>
			<key>Playlist ID</key><integer>200</integer>
			<key>Playlist Persistent ID</key><string>F0F0F0F0F0F00200</string>
			<key>Playlist Items</key>
			<array>
				<dict>
					<key>Track ID</key><integer>101</integer>
				</dict>
				<dict>
					<key>Track ID</key><integer>102</integer>
				</dict>
				<dict>
					<key>Track ID</key><integer>103</integer>
				</dict>
			</array>
		</dict>
		<dict>
			<key>Name</key><string>Twice</string>
			<key>Playlist ID</key><integer>201</integer>
			<key>Playlist Persistent ID</key><string>F0F0F0F0F0F00201</string>
			<key>Playlist Items</key>
			<array>
				<dict>
					<key>Track ID</key><integer>102</integer>
				</dict>
				<dict>
					<key>Track ID</key><integer>101</integer>
				</dict>
			</array>
			<key>Playlist Items</key>
			<array>
				<dict>
					<key>Track ID</key><integer>103</integer>
				</dict>
				<dict>
					<key>Track ID</key><integer>102</integer>
				</dict>
			</array>
		</dict>
	</array>
</dict>
</plist>
)";

class ITunesOwnLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override { kvntest::WriteFile(path, kOwnLayout); }
    void TearDown() override { kvn::fs::setFaultInjection({}); }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("iTunes Music Library.xml"));
};

TEST_F(ITunesOwnLayoutTest, removeThenRestore_givesTheFileBackByteForByte)
{
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "restored in reverse" : "restored in order");
        QList<kvn::platform::ITunesLibraryDocument::RemovedTrack> removed;
        {
            ITunesLibraryFile lib(path);
            ASSERT_TRUE(lib.load());
            for (qint64 id : {101, 102}) {
                removed.append(kvn::platform::ITunesLibraryDocument::RemovedTrack{});
                lib.removeTrack(id, &removed.back());
            }
            ASSERT_TRUE(lib.save());
        }
        EXPECT_EQ(fileText(path).find("Second"), std::string::npos);
        ITunesLibraryFile lib(path);
        ASSERT_TRUE(lib.load());
        if (reverse)
            std::swap(removed[0], removed[1]);
        for (const auto& track : removed)
            EXPECT_EQ(lib.restoreTrack(track, kvn::platform::localPathFromFileUrl(track.track.location)),
                      track.track.id);
        ASSERT_TRUE(lib.save());
        EXPECT_EQ(fileText(path), std::string(kOwnLayout));
    }
}

TEST_F(ITunesOwnLayoutTest, newLocations_takeTheLibrarysOwnForm)
{
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    const QString moved = QStringLiteral("/home/u/Music/Gamma & Friends/Third (live).mp3");
    ASSERT_TRUE(lib.relocateTrack(103, moved));
    kvn::platform::ITunesLibraryDocument::RemovedTrack removed;
    lib.removeTrack(101, &removed);
    const QString renamed = QStringLiteral("/home/u/Music/Gamma & Friends/First again.mp3");
    const qint64 id = lib.restoreTrack(removed, renamed);
    ASSERT_TRUE(lib.save());

    ITunesLibraryFile reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.track(103)->location,
              QStringLiteral("file://localhost/home/u/Music/Gamma%20&%20Friends/Third%20(live).mp3"));
    EXPECT_EQ(id, 101) << "an entry written anew keeps its Track ID";
    EXPECT_EQ(reread.track(101)->location,
              QStringLiteral("file://localhost/home/u/Music/Gamma%20&%20Friends/First%20again.mp3"));
    const std::string text = fileText(path);
    EXPECT_NE(text.find("<key>Play Count</key><integer>12</integer>"), std::string::npos);
    EXPECT_NE(text.find("A1B2C3D4E5F60101"), std::string::npos);
    EXPECT_EQ(reread.playlists()[1].trackIds, (QList<qint64>{102, 101, 103, 102}));
}

TEST_F(ITunesOwnLayoutTest, itemsKeyTwice_nothingEdited_nothingWritten)
{
    const auto before = kvn::fs::statPath(path);
    ASSERT_TRUE(before);
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    EXPECT_EQ(lib.playlists()[1].trackIds, (QList<qint64>{102, 101, 103, 102}));
    // An edit that changes nothing: the track stays where it is.
    ASSERT_TRUE(lib.relocateTrack(103, QStringLiteral("/home/u/Music/Alpha/03 Third.mp3")));
    ASSERT_TRUE(lib.save());
    const auto after = kvn::fs::statPath(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->inode, before->inode);
    EXPECT_EQ(after->modifiedNs, before->modifiedNs);
    EXPECT_EQ(fileText(path), std::string(kOwnLayout));

    // A real edit takes the track's rows from both arrays and leaves the rest as it was.
    ASSERT_TRUE(lib.load());
    EXPECT_EQ(lib.removeTrack(102), (QStringList{"Library", "Twice", "Twice"}));
    ASSERT_TRUE(lib.save());
    ITunesLibraryFile reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.playlists()[1].trackIds, (QList<qint64>{101, 103}));
    const std::string text = fileText(path);
    size_t keys = 0;
    for (size_t at = text.find("<key>Playlist Items</key>"); at != std::string::npos;
         at = text.find("<key>Playlist Items</key>", at + 1))
        ++keys;
    EXPECT_EQ(keys, 3u);
}

// The player (or another tool) writes the library while we save: right before our rename it
// puts a complete new file in place. Its write and our edit both survive.
TEST_F(ITunesOwnLayoutTest, otherWriterDuringOurSave_bothEditsSurvive)
{
    int writes = 0;
    kvn::fs::setFaultInjection([&](const char* operation, const QString& at) {
        if (qstrcmp(operation, "replace") == 0 && at == path && writes++ == 0) {
            QByteArray theirs = kOwnLayout;
            theirs.replace("<key>Play Count</key><integer>3</integer>",
                           "<key>Play Count</key><integer>4</integer>");
            const QString temporary = path + QStringLiteral(".theirs");
            kvntest::WriteFile(temporary, theirs);
            EXPECT_EQ(::rename(temporary.toUtf8().constData(), path.toUtf8().constData()), 0);
        }
        return 0;
    });
    ITunesLibraryFile lib(path);
    ASSERT_TRUE(lib.load());
    lib.removeTrack(103);
    ASSERT_TRUE(lib.save());
    kvn::fs::setFaultInjection({});
    EXPECT_EQ(writes, 2) << "a second round on the other writer's text";
    const std::string text = fileText(path);
    EXPECT_NE(text.find("<key>Play Count</key><integer>4</integer>"), std::string::npos);
    EXPECT_EQ(text.find("Third"), std::string::npos);
}

} // namespace
