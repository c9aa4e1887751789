// The iTunes library source on generated library files: the playlist tree and its paths, the tracks
// each playlist shows, a library that cannot be read, and the columns of a track.
#include "music/kvnITunesXMLfs.h"
#include "support/ITunesLibraryXml.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace kvntest;

namespace {

// Each constant is one extra key of a playlist's plist dictionary, its value given as ready XML. A
// list without such a mark counts as an ordinary one.
const PlistValues kMaster{{QStringLiteral("Master"), QStringLiteral("<true/>")}};
const PlistValues kMusic{{QStringLiteral("Music"), QStringLiteral("<true/>")}};
const PlistValues kMovies{{QStringLiteral("Movies"), QStringLiteral("<true/>")}};
const PlistValues kFolder{{QStringLiteral("Folder"), QStringLiteral("<true/>")}};

// Every test gets a fresh fixture, so the folder starts out empty and the source starts without a
// library.
class ITunesSource : public ::testing::Test
{
protected:
    // A failed ASSERT leaves only this helper, not the test that called it. The file is written
    // before the source is pointed at it.
    void load(const QStringList& tracks, const QStringList& playlists)
    {
        ASSERT_TRUE(WriteLibrary(file, LibraryXml(tracks, playlists)));
        source->SetLibraryFile(file);
    }
    // An empty path asks for the top level, which the source takes as a null folder. A path that
    // is not found is reported and then also queried as null, so the failing test shows the top
    // lists instead of crashing.
    QStringList subPaths(const QString& path)
    {
        QStringList paths;
        const IVirtualFolderRef folder = path.isEmpty() ? nullptr : source->VirtualFolderFromPath(path);
        EXPECT_TRUE(path.isEmpty() || folder) << path.toStdString();
        for (const IVirtualFolderRef& sub : source->GetVirtualSubFolders(folder))
            paths << sub->DisplayPath();
        return paths;
    }
    // The IDs are the track IDs of the library file as text, in the order the source returns them,
    // so track(4) comes back as "4".
    QStringList fileIds(const QString& path)
    {
        QStringList ids;
        const IVirtualFolderRef folder = source->VirtualFolderFromPath(path);
        EXPECT_TRUE(folder) << path.toStdString();
        for (const IVirtualFileRef& file : source->GetVirtualFiles(folder))
            ids << file->InternalID();
        return ids;
    }
    QString track(int id) { return TrackXml(id, FileLocation(dir.path() + QStringLiteral("/%1.mp3").arg(id))); }

    // dir must stay declared above file: members are initialised in declaration order, and the
    // path of the library is built from dir.path().
    QTemporaryDir dir;
    QString file = dir.path() + QStringLiteral("/iTunes/iTunes Music Library.xml");
    std::shared_ptr<TiTunesXMLfs> source = std::make_shared<TiTunesXMLfs>();
};

TEST_F(ITunesSource, playlistsFormTheLibrarysTreeAndShowOnlyTheTracksNoChildShows)
{
    // Track 6 has an http location instead of a file. The master list names it, yet no folder
    // below is expected to show it.
    load({track(1), track(2), track(3), track(4), track(5),
          TrackXml(6, QStringLiteral("http://radio.example/live"), {}, QStringLiteral("URL"))},
         {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1, 2, 3, 4, 5, 6}, kMaster, 1),
          PlaylistXml(QStringLiteral("Music"), QStringLiteral("MU"), {}, {1, 2, 3, 4, 5}, kMusic, 2),
          PlaylistXml(QStringLiteral("Early"), QStringLiteral("EA"), QStringLiteral("LATE"), {1}),
          PlaylistXml(QStringLiteral("Late"), QStringLiteral("LATE"), {}, {}),
          PlaylistXml(QStringLiteral("Mixes"), QStringLiteral("FO"), {}, {2, 3}, kFolder),
          PlaylistXml(QStringLiteral("zeta"), QStringLiteral("ZE"), QStringLiteral("fo"), {2}),
          PlaylistXml(QStringLiteral("Alpha"), QStringLiteral("AL"), QStringLiteral("FO"), {3}),
          PlaylistXml(QStringLiteral("Road"), QStringLiteral("RO"), {}, {4}),
          PlaylistXml(QStringLiteral("Ghost"), QStringLiteral("GH"), {}, {99, -1, 100}),
          PlaylistXml(QStringLiteral("Movies"), QStringLiteral("MV"), {}, {}, kMovies)});
    // The master list appears as "Library", not under its own Name value, and it is the only
    // folder at the top.
    EXPECT_EQ(subPaths({}), QStringList{"/Library/"});
    // Movies carries its own mark and stays directly below the library. The unmarked lists and the
    // folder, which name no parent either, go below the music list.
    EXPECT_EQ(subPaths(QStringLiteral("/Library/")), (QStringList{"/Library/Music/", "/Library/Movies/"}));
    // A list whose parent comes later in the file is left out.
    EXPECT_EQ(subPaths(QStringLiteral("/Library/Music/")),
              (QStringList{"/Library/Music/Late/", "/Library/Music/Mixes/", "/Library/Music/Road/",
                           "/Library/Music/Ghost/"}));
    EXPECT_FALSE(source->VirtualFolderFromPath(QStringLiteral("/Library/Music/Early/")));
    // Parents are found whatever the letter case of their ID; the enumerator keeps file order.
    EXPECT_EQ(subPaths(QStringLiteral("/Library/Music/Mixes")),
              (QStringList{"/Library/Music/Mixes/zeta/", "/Library/Music/Mixes/Alpha/"}));

    // A track leaves a list when a child of that list shows it. Mixes holds 2 and 3, zeta takes 2
    // and Alpha takes 3, so Mixes ends up empty. Music holds 1 to 5 and loses 4 to Road. Track 1
    // stays in Music because Early, the other list that names it, was left out.
    struct Case
    {
        const char* path;
        QStringList ids;
    } cases[] = {
        {"/Library/", {}}, // every music track went to the music list
        // The folder lost 2 and 3 to its own lists before it went below the music list.
        {"/Library/Music/", {"1", "2", "3", "5"}},
        {"/Library/Music/Road/", {"4"}},
        {"/Library/Music/Mixes/", {}},
        {"/Library/Music/Mixes/zeta/", {"2"}},
        {"/Library/Music/Mixes/Alpha/", {"3"}},
        {"/Library/Music/Ghost/", {}}, // IDs that point nowhere
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileIds(QString::fromLatin1(c.path)), c.ids) << c.path;

    // value(0) yields a null reference for an empty list, so a missing track ends at the ASSERT
    // below and not in an access out of range.
    const IVirtualFileRef road = source->GetVirtualFiles(source->VirtualFolderFromPath(QStringLiteral("/Library/Music/Road/"))).value(0);
    ASSERT_TRUE(road);
    EXPECT_EQ(road->ParentFolder()->DisplayPath(), "/Library/Music/Road/");
    EXPECT_EQ(road->DisplayName(), "4.mp3");
    EXPECT_EQ(source->GetRealPath(road), dir.path() + QStringLiteral("/4.mp3"));
    EXPECT_EQ(source->GetFileName(road), "4.mp3");
    // The folder part keeps its trailing slash, so path and file name joined give the real path
    // again.
    EXPECT_EQ(source->GetFilePath(road), dir.path() + QLatin1Char('/'));
    EXPECT_TRUE(source->VirtualFileExists(road));
    EXPECT_TRUE(source->SupportsDeleteFiles());
    EXPECT_FALSE(source->SupportsVirtualFiles());
}

TEST_F(ITunesSource, listsNestedThousandsDeepAreReadWithoutRecursionAndTheTooDeepLeftOut)
{
    // A walk that called itself once per level would need 20,000 nested calls here.
    constexpr int kDepth = 20'000;
    QStringList lists{PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1, 2}, kMaster)};
    // Each list names the one before it as parent, so a parent is always read before its child. P0
    // is the music list and has no parent, P200 holds track 1, and the last one, P19999, holds
    // track 2.
    for (int i = 0; i < kDepth; ++i)
        lists << PlaylistXml(QStringLiteral("d"), QStringLiteral("P%1").arg(i),
                             i ? QStringLiteral("P%1").arg(i - 1) : QString(),
                             i == 200 ? QList<int>{1} : i + 1 == kDepth ? QList<int>{2} : QList<int>{},
                             i ? kFolder : kMusic);
    load({track(1), track(2)}, lists);
    // The music list is the first of the chain, one level below the library.
    QString path = QStringLiteral("/Library/d/");
    // "/Library/d/" is already P0, so 200 more steps end at P200, the list with track 1.
    for (int level = 1; level <= 200; ++level)
        path += QStringLiteral("d/");
    EXPECT_EQ(fileIds(path), QStringList{"1"});
    int levels = 1;
    // The loop has no condition of its own: it goes down one folder at a time and stops at the
    // first without children. levels starts at 1 for the library itself.
    for (IVirtualFolderRef folder = source->VirtualFolderFromPath(QStringLiteral("/Library/"));;) {
        const TVirtualFolderList subs = source->GetVirtualSubFolders(folder);
        if (subs.isEmpty())
            break;
        // The chain never branches, so a second child would mean that a list was hung in the wrong
        // place.
        ASSERT_EQ(subs.size(), 1);
        folder = subs.first();
        ++levels;
    }
    // The library is level 1 and P0 level 2, which makes P200 level 202; more than 201 means the
    // walk got at least that far. A tree with nothing left out would count 20,001.
    EXPECT_GT(levels, 201);
    EXPECT_LT(levels, kDepth) << "the deepest lists are left out";
}

TEST_F(ITunesSource, aTopListThatHoldsTheMusicListStaysAtTheTop)
{
    // Top names no parent and would normally go below the music list. Here the music list is its
    // child, so moving it would close a ring that nothing at the top leads to.
    load({track(1)}, {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1}, kMaster),
                      PlaylistXml(QStringLiteral("Top"), QStringLiteral("TO"), {}, {1}),
                      PlaylistXml(QStringLiteral("Music"), QStringLiteral("MU"), QStringLiteral("TO"), {1}, kMusic)});
    EXPECT_EQ(subPaths({}), (QStringList{"/Library/", "/Top/"}));
    EXPECT_EQ(subPaths(QStringLiteral("/Top/")), QStringList{"/Top/Music/"});
    EXPECT_EQ(fileIds(QStringLiteral("/Top/Music/")), QStringList{"1"});
}

TEST_F(ITunesSource, aLibraryWithoutMasterCannotPlaceItsTopListsAndLoadsNothing)
{
    // Nothing can hold a list without parent then: the load fails as a whole, as a broken file does.
    load({track(1)}, {PlaylistXml(QStringLiteral("Road"), QStringLiteral("RO"), {}, {1})});
    EXPECT_TRUE(source->GetVirtualSubFolders(nullptr).isEmpty());
    EXPECT_FALSE(source->Initialized());
    // The error text is what tells a failed load from a library that simply has no lists.
    EXPECT_FALSE(source->LastLoadError().isEmpty());
}

TEST_F(ITunesSource, aLibraryThatCannotBeReadGivesNothingAndItsNoticeOncePerSelection)
{
    int notices = 0, pickers = 0;
    QString told;
    // Both handlers are set through free functions, outside the source object, and capture this
    // test's locals by reference.
    SetITunesAccessNotice([&](const QString& f) {
        ++notices;
        told = f;
    });
    // Returning false means that nothing was picked, which makes SelectVirtualFolder return false
    // and leaves chosen null. The picker is still called when the library is missing, with an
    // enumerator that has no folders.
    SetITunesPlaylistPicker([&](const TITunesPickerRequest& r, IVirtualFolderRef&) {
        ++pickers;
        EXPECT_TRUE(r.Enumerator->GetVirtualSubFolders(nullptr).isEmpty());
        return false;
    });
    source->SetLibraryFile(file); // not written
    IVirtualFolderRef chosen;
    EXPECT_FALSE(source->SelectVirtualFolder(QStringLiteral("T"), QStringLiteral("P"), false, nullptr, chosen, {}));
    EXPECT_FALSE(chosen);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(told, file);
    EXPECT_FALSE(source->Initialized());
    EXPECT_TRUE(source->GetVirtualSubFolders(nullptr).isEmpty());
    // The queries in between, in the picker and after the first call, added no notice. Only this
    // second selection raises the count to 2.
    source->SelectVirtualFolder(QStringLiteral("T"), QStringLiteral("P"), false, nullptr, chosen, {});
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(pickers, 2);

    // A file that is there but broken is no missing library: no notice, nothing loaded.
    ASSERT_TRUE(WriteLibrary(file, "<plist><dict><key>Tracks</key><dict>"));
    // The path has not changed, so SetLibraryFile is not called again. The count staying at 2
    // shows that this selection found the file present.
    source->SelectVirtualFolder(QStringLiteral("T"), QStringLiteral("P"), false, nullptr, chosen, {});
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(source->Initialized());
    EXPECT_FALSE(source->LastLoadError().isEmpty());
    // The handlers refer to notices, told and pickers, so they are removed before those variables
    // go out of scope.
    SetITunesAccessNotice({});
    SetITunesPlaylistPicker({});
}

TEST_F(ITunesSource, theTwelveColumnsShowTheTracksLibraryValues)
{
    const PlistValues values{{QStringLiteral("Name"), QStringLiteral("<string>Song</string>")},
                             {QStringLiteral("Artist"), QStringLiteral("<string>Ann</string>")},
                             {QStringLiteral("Album"), QStringLiteral("<string>First</string>")},
                             {QStringLiteral("Track Number"), QStringLiteral("<integer>4</integer>")},
                             {QStringLiteral("Year"), QStringLiteral("<integer>1999</integer>")},
                             {QStringLiteral("Genre"), QStringLiteral("<string>Pop</string>")},
                             {QStringLiteral("Total Time"), QStringLiteral("<integer>215000</integer>")},
                             {QStringLiteral("Bit Rate"), QStringLiteral("<integer>192</integer>")},
                             {QStringLiteral("Sample Rate"), QStringLiteral("<integer>44100</integer>")},
                             {QStringLiteral("Size"), QStringLiteral("<integer>2048</integer>")},
                             {QStringLiteral("Date Modified"), QStringLiteral("<date>2015-03-02T10:20:30Z</date>")}};
    load({TrackXml(1, FileLocation(dir.path() + QStringLiteral("/a.mp3")), values)},
         {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1}, kMaster)});
    // Without a music list the track stays in the library folder itself. The path is also found
    // without its trailing slash.
    const IVirtualFileRef song = source->GetVirtualFiles(source->VirtualFolderFromPath(QStringLiteral("/Library"))).value(0);
    ASSERT_TRUE(song);
    QStringList names, texts;
    // Names and texts are gathered by the same index, so position i in both lists means the same
    // column. The checks below rely on that order, for example 6 for TotalTime and 10 for
    // DateModified.
    for (int i = 0; i < source->GetColumnCount(); ++i) {
        names << source->GetColumnName(i);
        texts << source->GetColumnValueAsString(song, i);
    }
    EXPECT_EQ(names, (QStringList{"Name", "Artist", "Album", "TrackNumber", "Year", "Genre", "TotalTime",
                                  "BitRate", "SampleRate", "Size", "DateModified", "DateAdded"}));
    EXPECT_EQ(texts.mid(0, 6), (QStringList{"Song", "Ann", "First", "4", "1999", "Pop"}));
    // Total Time is in milliseconds: 215000 ms are 215 s, or 3 min 35 s. Only this part of the
    // text is checked, which leaves the rest of its format open.
    EXPECT_TRUE(texts[6].contains(QLatin1String("3:35"))) << texts[6].toStdString();
    EXPECT_EQ(texts.mid(7, 2), (QStringList{"192", "44100"}));
    EXPECT_FALSE(texts[9].isEmpty());
    // "15" occurs in both a two-digit and a four-digit form of the year 2015, so the check does
    // not depend on the date format.
    EXPECT_TRUE(texts[10].contains(QLatin1String("15"))) << texts[10].toStdString();
    // The track has no Date Added key, and a missing value gives an empty text.
    EXPECT_TRUE(texts[11].isEmpty());
    // The variant keeps the raw value, milliseconds here and a UTC date below, where the text
    // column holds a formatted one.
    EXPECT_EQ(source->GetColumnValueAsVariant(song, 6).toInt(), 215000);
    EXPECT_EQ(source->GetColumnValueAsVariant(song, 10).toDateTime(),
              QDateTime(QDate(2015, 3, 2), QTime(10, 20, 30), Qt::UTC));
    EXPECT_FALSE(source->GetColumnValueAsVariant(nullptr, 0).isValid());
    EXPECT_EQ(source->GetMediaInfo(song), 1);
}

} // namespace
