// A scan of the iTunes library mode over a generated library whose tracks are real songs made by
// ffmpeg: the engine walks the chosen playlists, reads the songs' tags and groups equal songs.
#include "core/kvnRecycleBin.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/actions/kvnUndo.h"
#include "music/kvnMediaLibrarySync.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "music/kvnITunesXMLfs.h"
#include "support/AudioFiles.h"
#include "support/FakeMainWindow.h"
#include "support/ITunesLibraryXml.h"
#include "support/ScriptedDialog.h"
#include "support/UndoLastBatch.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

using namespace kvntest;

namespace {

class ITunesScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedOptions = Settings.ScanOptions;
        savedTags = Settings.MusicTagsOptions;
        Settings.AutoSaveDuplicateList = false;
        Settings.LogEvents = {};
        Settings.SetComparisonMode(TiTunesXMLfs::kMode);
        ClearScannerPlugins();
        source = RegisterITunesLibrarySource();
        engine = std::make_unique<TScanEngine>(TiTunesXMLfs::kMode, TKvnCompareOptions{});
        SetScanEngine(engine.get());
        ASSERT_TRUE(QDir().mkpath(songs));
    }
    void TearDown() override
    {
        SetMediaLibrarySync(nullptr);
        SetMediaLibraryLookup(nullptr);
        Settings.fSync_iTunes = false;
        SetScanEngine(nullptr);
        source->SetLibraryFile({});
        ClearScannerPlugins();
        Settings.ScanOptions = savedOptions;
        Settings.MusicTagsOptions = savedTags;
        Settings.SetComparisonMode(0);
    }
    // Four songs (three equal by title and artist) and two streams, in the music list and two lists.
    void makeLibrary();
    void scan(const QStringList& playlists)
    {
        const TKvnScanOptions options{soScanSubdirs};
        Settings.ScanOptions = options;
        EngineClearResults();
        ASSERT_TRUE(EngineSetIncludeFilePaths(playlists));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
        EngineBuildFileList(options);
        ASSERT_TRUE(engine->WaitForScanFinished(60'000));
        ASSERT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
    }
    // Path -> group of every item of the result (songs without a double are not in it). A file
    // the result holds twice fails the test: deleting "the copy" would delete the only one.
    QMap<QString, quint32> groups() const
    {
        QMap<QString, quint32> found;
        for (int i = 0; i < EngineItemCount(); ++i) {
            EXPECT_FALSE(found.contains(EngineItem(i)->FullPath())) << EngineItem(i)->FullPath().toStdString();
            found.insert(EngineItem(i)->FullPath(), EngineItem(i)->DupGroup);
        }
        return found;
    }

    // The result's item of a file; the test fails when there is none.
    PFileItem itemOf(const QString& path) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (EngineItem(i)->FullPath() == path)
                return EngineItem(i);
        ADD_FAILURE() << "not in the result: " << path.toStdString();
        return nullptr;
    }
    // Undoes the last batch of the history.
    TUndoOutcome undo(const TActionHistory& history) const
    {
        return kvntest::undoLastBatch(*engine, history);
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    FakeMainWindow window;
    QString songs = xdg.path() + QStringLiteral("/My Songs");
    QString library = xdg.path() + QStringLiteral("/Music/iTunes/iTunes Music Library.xml");
    std::shared_ptr<TiTunesXMLfs> source;
    std::unique_ptr<TScanEngine> engine;
    TKvnScanOptions savedOptions;
    TMusicTagsOptions savedTags;
};

TEST_F(ITunesScan, equalSongsOfTheChosenPlaylistsAreGroupedByTheirTags)
{
    makeLibrary();
    scan({QStringLiteral("/Library/Music/")});
    QMap<QString, quint32> found = groups();
    ASSERT_EQ(found.keys(), (QStringList{songs + "/a.mp3", songs + "/b.flac", songs + "/d.mp3"}));
    EXPECT_NE(found[songs + "/a.mp3"], 0u);
    EXPECT_EQ(found[songs + "/a.mp3"], found[songs + "/b.flac"]);
    EXPECT_EQ(found[songs + "/a.mp3"], found[songs + "/d.mp3"]);
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        ASSERT_TRUE(item->MusicTags()) << item->Name.toStdString();
        EXPECT_FALSE(item->MusicTags()->Title.isEmpty());
        EXPECT_EQ(item->MediaInfo & 1, 1) << "a library track";
    }

    // Only the chosen playlists: Road and Gym hold two of the equal songs and the other song.
    scan({QStringLiteral("/Library/Music/Road/"), QStringLiteral("/Library/Music/Gym/")});
    found = groups();
    EXPECT_EQ(found.keys(), (QStringList{songs + "/b.flac", songs + "/d.mp3"}));
    scan({QStringLiteral("/Library/Music/Road/")});
    EXPECT_TRUE(groups().isEmpty());
}

// The scan counts the library's files: a stream (a URL track, or a "file" track whose location is
// a web address) and a second track of one file are no scanned files, in whichever list.
TEST_F(ITunesScan, streamsAndRepeatedTracksAreNotCountedAsScannedFiles)
{
    makeLibrary();
    const struct
    {
        const char* list;
        int files;
    } cases[] = {{"/Library/", 4}, {"/Library/Music/", 4}, {"/Library/Music/Road/", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        scan({QLatin1String(c.list)});
        EXPECT_EQ(engine->SummaryInfo().TotalFiles, c.files);
    }
}

TEST_F(ITunesScan, aDeletedTrackLeavesTheLibraryFileAndUndoBringsItBack)
{
    makeLibrary();
    TMediaLibraryPaths paths;
    paths.ITunesLibraryFile = library;
    paths.RhythmboxFolder = xdg.path() + QStringLiteral("/data/rhythmbox");
    InstallMediaLibraries(paths);
    Settings.fSync_iTunes = true;
    Settings.fSync_WMP = false;
    TWinRecycleFiles::Activate();
    scan({QStringLiteral("/Library/Music/")});
    PFileItem doomed = itemOf(songs + QStringLiteral("/b.flac"));
    ASSERT_TRUE(doomed);
    TActionHistory history;
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(doomed, run, false, false)) << run.Results.value(0).Reason.toStdString();
    }
    EXPECT_FALSE(QFile::exists(songs + QStringLiteral("/b.flac")));
    kvn::platform::ITunesLibraryFile after(library);
    ASSERT_TRUE(after.load().ok());
    EXPECT_FALSE(after.track(2).has_value());
    EXPECT_TRUE(after.track(1).has_value());
    EXPECT_EQ(after.playlistNamesOf(3), (QStringList{"####!####", "Music", "Road"}));

    const TUndoOutcome outcome = undo(history);
    ASSERT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFile::exists(songs + QStringLiteral("/b.flac")));
    kvn::platform::ITunesLibraryFile restored(library);
    ASSERT_TRUE(restored.load().ok());
    const QList<qint64> ids = restored.trackIdsAt(songs + QStringLiteral("/b.flac"));
    ASSERT_EQ(ids.size(), 1);
    EXPECT_TRUE(restored.playlistNamesOf(ids.first()).contains(QStringLiteral("Road")));
}

// Undo is offered only for a batch that can come back: a track in the trash can, a track deleted
// for good cannot (songs equal by their tags are no proven copy of its bytes).
TEST_F(ITunesScan, undoIsOfferedOnlyForTracksThatCanComeBack)
{
    makeLibrary();
    TWinRecycleFiles::Activate();
    const struct
    {
        const char* name;
        bool permanent;
        bool undoable;
    } cases[] = {{"trash", false, true}, {"permanent", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scan({QStringLiteral("/Library/Music/")});
        PFileItem doomed = itemOf(songs + QStringLiteral("/d.mp3"));
        ASSERT_TRUE(doomed);
        TActionHistory history;
        {
            TActionRun run(*engine, history);
            ASSERT_TRUE(DeleteItems(doomed, run, false, c.permanent))
                << run.Results.value(0).Reason.toStdString();
        }
        EXPECT_EQ(KvnActionPlan::ActionCanBeUndone(*engine, history.fActionNo), c.undoable);
        if (c.undoable) {
            const TUndoOutcome outcome = undo(history);
            EXPECT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
        }
    }
}

void ITunesScan::makeLibrary()
{
    ASSERT_TRUE(MakeSong(songs + QStringLiteral("/a.mp3"), QStringLiteral("mp3"), TitleArtist("Same", "Ann")));
    ASSERT_TRUE(MakeSong(songs + QStringLiteral("/b.flac"), QStringLiteral("flac"), TitleArtist("Same", "Ann"), 2));
    ASSERT_TRUE(MakeSong(songs + QStringLiteral("/c.mp3"), QStringLiteral("mp3"), TitleArtist("Other", "Bob")));
    ASSERT_TRUE(MakeSong(songs + QStringLiteral("/d.mp3"), QStringLiteral("mp3"), TitleArtist("Same", "Ann")));
    // "*" masks and a name the masks would refuse: the library's tracks are taken as listed.
    const QString loc = FileLocation(songs + QStringLiteral("/"));
    ASSERT_TRUE(WriteLibrary(
        library,
        LibraryXml({TrackXml(1, loc + QStringLiteral("a.mp3")), TrackXml(2, loc + QStringLiteral("b.flac")),
                    TrackXml(3, loc + QStringLiteral("c.mp3")), TrackXml(4, loc + QStringLiteral("d.mp3")),
                    TrackXml(5, QStringLiteral("http://radio.example/live"), {}, QStringLiteral("URL")),
                    TrackXml(6, loc + QStringLiteral("a.mp3")),
                    TrackXml(7, QStringLiteral("http://radio.example/other.mp3"))},
                   {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1, 2, 3, 4, 5, 6, 7},
                                {{QStringLiteral("Master"), QStringLiteral("<true/>")}}),
                    PlaylistXml(QStringLiteral("Music"), QStringLiteral("MU"), {}, {1, 2, 3, 4, 5, 6, 7},
                                {{QStringLiteral("Music"), QStringLiteral("<true/>")}}),
                    PlaylistXml(QStringLiteral("Road"), QStringLiteral("RO"), {}, {2, 3, 5, 7}),
                    PlaylistXml(QStringLiteral("Gym"), QStringLiteral("GY"), {}, {4})})));
    source->SetLibraryFile(library);
    Settings.MusicTagsOptions = TMusicTagsOptions{mtTitle, mtArtist};
}

} // namespace
