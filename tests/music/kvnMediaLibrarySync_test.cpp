// Media-library synchronisation end to end: a music scan over real songs marks the library
// members, and deleting, renaming or moving them (and undoing that) edits both library files the
// way the libraries would, while the songs themselves stay byte for byte what they were.
#include "core/kvnRecycleBin.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/actions/kvnUndo.h"
#include "music/kvnMediaLibrarySync.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "platform/stores/RhythmboxLibrary.h"
#include "support/AudioFiles.h"
#include "support/FreshSettings.h"
#include "support/ITunesLibraryBuilder.h"
#include "support/PrivateSessionBus.h"
#include "support/RhythmboxLibraryBuilder.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"
#include "support/UndoLastBatch.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The stand-in for a running player: this test program started again under another name (see
// startFakePlayer). It owns the player's media-player name on the test's private session bus and
// writes to its log what reached it: "ready", "quit" for the bus's Quit, "signal N" for a signal.
// In the mode "quits" it then ends as the player does; in "ignores" it stays.
class TStandInPlayer : public QDBusVirtualObject
{
public:
    explicit TStandInPlayer(bool quits) : fQuits(quits) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Quit"))
            return false;
        connection.send(message.createReply());
        Note("quit\n");
        if (fQuits)
            QTimer::singleShot(300, qApp, &QCoreApplication::quit);
        return true;
    }
    static void Note(const char* line)
    {
        static const QByteArray log = qgetenv("KORVANE_STAND_IN_LOG");
        const int fd = ::open(log.constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd >= 0) {
            [[maybe_unused]] const auto n = ::write(fd, line, std::strlen(line));
            ::close(fd);
        }
    }

private:
    bool fQuits;
};

void NoteSignal(int number)
{
    char line[] = "signal 00\n";
    line[7] = char('0' + number / 10);
    line[8] = char('0' + number % 10);
    TStandInPlayer::Note(line);
    std::_Exit(3);
}

int RunStandInWhenAsked()
{
    const QByteArray mode = qgetenv("KORVANE_STAND_IN_PLAYER");
    if (mode.isEmpty())
        return 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        std::signal(number, NoteSignal);
    static int argc = 1;
    static char name[] = "player";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                        QStringLiteral("player"));
    TStandInPlayer player(mode == "quits");
    if (mode != "silent" &&
        (!bus.registerVirtualObject(QStringLiteral("/org/mpris/MediaPlayer2"), &player) ||
         !bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"))))
        std::_Exit(2);
    TStandInPlayer::Note("ready\n");
    app.exec();
    std::_Exit(0);
}

const int kStandIn = RunStandInWhenAsked();

// The private bus of this test program, made when a test first needs it and ended with the suite.
std::unique_ptr<PrivateSessionBus> gBus;

PrivateSessionBus& Bus()
{
    if (!gBus) {
        gBus = std::make_unique<PrivateSessionBus>();
        gBus->SetUp();
    }
    return *gBus;
}

using kvn::platform::ITunesLibraryFile;
using kvn::platform::RhythmboxLibrary;
using kvntest::FileUrlOf;

QByteArray digest(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MediaLibrarySync : public ::testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        if (gBus)
            gBus->TearDown();
        gBus.reset();
    }
    void SetUp() override
    {
        LoadFreshSettings();
        Settings.AutoSaveDuplicateList = false;
        Settings.fMasterSelectMode = false;
        Settings.LogEvents = {};
        Settings.ScanOptions.set(soShowDupInMediaLib, true);
        Settings.fSync_iTunes = true;
        Settings.fSync_WMP = true;
        SetScanThreadCount(0);
        SetReadOnlyAnswer(0);
        TWinRecycleFiles::Activate();

        music = tree.path("Music");
        for (const char* rel : {"Music/album/song.mp3", "Music/copy/song.mp3"})
            ASSERT_TRUE(kvntest::MakeSong(tree.path(rel), QStringLiteral("mp3"),
                                          kvntest::TitleArtist("Song", "Band")));
        ASSERT_TRUE(kvntest::MakeSong(tree.path("Music/loose/song.mp3"), QStringLiteral("mp3"),
                                      kvntest::TitleArtist("Song", "Band")));
        kept = music + QStringLiteral("/album/song.mp3");
        copy = music + QStringLiteral("/copy/song.mp3");
        loose = music + QStringLiteral("/loose/song.mp3");
        for (const QString& song : {kept, copy, loose})
            digests.insert(song, digest(song));

        paths.ITunesLibraryFile = music + QStringLiteral("/iTunes/iTunes Music Library.xml");
        paths.RhythmboxFolder = xdg.path() + QStringLiteral("/data/rhythmbox");
        // The player is found by its process name, and closing it ends every process of that
        // name: tests running side by side each watch a name of their own.
        paths.PlayerProcessName = QStringLiteral("rhythmbox-%1").arg(QCoreApplication::applicationPid());
        ASSERT_TRUE(QDir().mkpath(paths.RhythmboxFolder));
        ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/iTunes")));
        kvntest::WriteFile(
            paths.ITunesLibraryFile,
            kvntest::ITunesLibraryText({{1, FileUrlOf(kept), "Song"}, {2, FileUrlOf(copy), "Song"}},
                                       {{"Library", {1, 2}, true}, {"Road", {2, 1, 2}}, {"Chill", {2}}})
                .toUtf8());
        kvntest::WriteFile(
            rhythmdb(),
            kvntest::RhythmdbText({{FileUrlOf(kept), "Song"}, {FileUrlOf(copy), "Song"}}).toUtf8());
        kvntest::WriteFile(
            paths.RhythmboxFolder + QStringLiteral("/playlists.xml"),
            kvntest::RhythmboxPlaylistsText({{"Road", {FileUrlOf(copy), FileUrlOf(kept), FileUrlOf(copy)}},
                                             {"Chill", {FileUrlOf(copy)}}})
                .toUtf8());
        InstallMediaLibraries(paths);
    }
    void TearDown() override
    {
        SetMediaLibrarySync(nullptr);
        SetMediaLibraryLookup(nullptr);
        SetScanEngine(nullptr);
        Settings.ScanOptions.set(soShowDupInMediaLib, false);
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished(10000);
        }
    }

    QString rhythmdb() const { return paths.RhythmboxFolder + QStringLiteral("/rhythmdb.xml"); }

    // A stand-in for the running player under the player's name (TStandInPlayer): "quits" when
    // asked over the bus, "ignores" the request, or is "silent" on the bus.
    void startFakePlayer(const char* mode = "quits")
    {
        ASSERT_FALSE(Bus().address.isEmpty()) << "no dbus-daemon";
        const QString fake = tree.path("bin/") + paths.PlayerProcessName;
        ASSERT_TRUE(QDir().mkpath(tree.path("bin")));
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), fake));
        playerLog = tree.path("bin/player.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_STAND_IN_PLAYER"), QLatin1String(mode));
        env.insert(QStringLiteral("KORVANE_STAND_IN_LOG"), playerLog);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus().address);
        player.setProcessEnvironment(env);
        player.start(fake, {});
        ASSERT_TRUE(player.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!bytesOf(playerLog).contains("ready") && waited.elapsed() < 10000)
            QThread::msleep(20);
        ASSERT_TRUE(bytesOf(playerLog).contains("ready")) << "the stand-in did not start";
    }
    QString playerLog;

    // A music scan of the tree; answers the item of `path`.
    PFileItem scan(const QString& path)
    {
        engine = std::make_unique<TScanEngine>(quint8(3), TKvnCompareOptions{});
        EXPECT_TRUE(engine->SetIncludeFileMasks(QStringLiteral("*")).ok());
        EXPECT_TRUE(engine->SetIncludeFilePaths({music}).ok());
        engine->fScanOptions = {soScanSubdirs};
        engine->Start();
        PFileItem found = nullptr;
        for (PFileItem item : engine->Files()) {
            if (item->FullPath() == path)
                found = item;
        }
        EXPECT_TRUE(found) << path.toStdString();
        return found;
    }

    struct Libraries
    {
        QList<qint64> iTunesIds;
        QList<QList<qint64>> iTunesRows; // per playlist
        int playerEntries = 0;
        QStringList playerRows; // playlist name per row naming the file
    };
    Libraries at(const QString& path) const
    {
        Libraries out;
        ITunesLibraryFile itunes(paths.ITunesLibraryFile);
        EXPECT_TRUE(itunes.load());
        out.iTunesIds = itunes.trackIdsAt(path);
        for (const auto& list : itunes.playlists())
            out.iTunesRows.append(list.trackIds);
        RhythmboxLibrary player(paths.RhythmboxFolder);
        EXPECT_TRUE(player.load());
        out.playerEntries = player.entriesAt(path);
        out.playerRows = player.removeSong(path); // in memory only: the rows that name the file
        return out;
    }

    void expectSongsUnchanged()
    {
        for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
            if (QFile::exists(it.key())) {
                EXPECT_EQ(digest(it.key()), it.value()) << it.key().toStdString();
            }
        }
    }

    TUndoOutcome undoLast()
    {
        return kvntest::undoLastBatch(*engine, history);
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree{xdg.path()};
    TMediaLibraryPaths paths;
    QString music, kept, copy, loose;
    QMap<QString, QByteArray> digests;
    std::unique_ptr<TScanEngine> engine;
    TActionHistory history;
    QProcess player;
};

TEST_F(MediaLibrarySync, scanMarksLibraryMembers_exactPathsOnly)
{
    scan(copy);
    QMap<QString, quint8> bits;
    QMap<QString, QString> cells;
    for (PFileItem item : engine->Files()) {
        bits.insert(item->FullPath(), item->MediaInfo);
        cells.insert(item->FullPath(), ResultCellText(item, rcITunes, {}) + QLatin1Char('|') +
                                           ResultCellText(item, rcIPhotoWMP, {}));
    }
    EXPECT_EQ(cells.value(copy), QStringLiteral("iT|RB"));
    EXPECT_EQ(cells.value(loose), QStringLiteral("|"));
    EXPECT_EQ(ResultColumnHeader(rcIPhotoWMP), QStringLiteral("Rhythmbox"));
    EXPECT_EQ(bits.value(kept), 5);
    EXPECT_EQ(bits.value(copy), 5);
    EXPECT_EQ(bits.value(loose), 0);
    EXPECT_FALSE(IsInITunesLibrary(music + QStringLiteral("/COPY/song.mp3")));
    EXPECT_FALSE(IsInWMPLibrary(music + QStringLiteral("/copy/Song.mp3")));
}

TEST_F(MediaLibrarySync, deleteRemovesEntriesAndRows_undoRestoresThemTwiceInOneList)
{
    const QByteArray itunesBefore = bytesOf(paths.ITunesLibraryFile);
    const QByteArray songsBefore = bytesOf(rhythmdb());
    const QByteArray listsBefore = bytesOf(paths.RhythmboxFolder + QStringLiteral("/playlists.xml"));
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(item, run, false, false)) << run.Results.value(0).Reason.toStdString();
    }
    EXPECT_FALSE(QFile::exists(copy));
    const TPlaylistInfoList expected = {{{"Road", ploWMP},
                                         {"Road", ploWMP},
                                         {"Chill", ploWMP},
                                         {"Road", ploITunes},
                                         {"Road", ploITunes},
                                         {"Chill", ploITunes}}};
    ASSERT_TRUE(item->ExtraIfAny() && item->ExtraIfAny()->PlayLists);
    EXPECT_EQ(*item->ExtraIfAny()->PlayLists, expected);
    Libraries gone = at(copy);
    EXPECT_TRUE(gone.iTunesIds.isEmpty());
    EXPECT_EQ(gone.iTunesRows, (QList<QList<qint64>>{{1}, {1}, {}}));
    EXPECT_EQ(gone.playerEntries, 0);
    EXPECT_TRUE(gone.playerRows.isEmpty());
    EXPECT_EQ(at(kept).playerRows, QStringList{"Road"});

    const TUndoOutcome outcome = undoLast();
    ASSERT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    Libraries back = at(copy);
    EXPECT_EQ(back.iTunesIds, QList<qint64>{2}) << "the track comes back with its own Track ID";
    EXPECT_EQ(back.iTunesRows, (QList<QList<qint64>>{{1, 2}, {2, 1, 2}, {2}}));
    EXPECT_EQ(back.playerEntries, 1);
    EXPECT_EQ(back.playerRows, (QStringList{"Road", "Road", "Chill"}));
    // Entries and rows are back as they were, at their old places: the files are as before.
    EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesBefore);
    EXPECT_EQ(bytesOf(rhythmdb()), songsBefore);
    EXPECT_EQ(bytesOf(paths.RhythmboxFolder + QStringLiteral("/playlists.xml")), listsBefore);
    expectSongsUnchanged();
}

// Undo that has to close the running player: Cancel restores nothing, says so and keeps the batch;
// a later undo with the player closed brings the song and its library rows back.
TEST_F(MediaLibrarySync, undoWithThePlayerRunning_cancelRestoresNothingAndKeepsTheUndo)
{
    const QByteArray itunesBefore = bytesOf(paths.ITunesLibraryFile);
    const QByteArray songsBefore = bytesOf(rhythmdb());
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(item, run, false, false)) << run.Results.value(0).Reason.toStdString();
    }
    ASSERT_FALSE(QFile::exists(copy));
    const QByteArray itunesGone = bytesOf(paths.ITunesLibraryFile);
    const QByteArray songsGone = bytesOf(rhythmdb());
    startFakePlayer("quits");
    dialog->queueAnswer(mrCancel);
    const TUndoOutcome declined = undoLast();
    EXPECT_TRUE(declined.Declined);
    EXPECT_EQ(declined.Restored, 0);
    EXPECT_FALSE(QFile::exists(copy)) << "nothing comes back while the libraries stay as they are";
    EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesGone);
    EXPECT_EQ(bytesOf(rhythmdb()), songsGone);
    EXPECT_EQ(player.state(), QProcess::Running);
    ASSERT_EQ(dialog->count(), 2u);
    EXPECT_TRUE(dialog->requests()[0].message.contains(QLatin1String("needs to close Rhythmbox")));
    EXPECT_TRUE(dialog->last().message.contains(QLatin1String("Nothing was restored")))
        << dialog->last().message.toStdString();
    int count = 0;
    quint8 type = 0;
    engine->GetActionInfo(history.fActionNo, count, type);
    EXPECT_EQ(count, 1) << "the batch can still be undone";

    dialog->queueAnswer(mrOk);
    const TUndoOutcome done = undoLast();
    EXPECT_FALSE(done.Declined);
    ASSERT_EQ(done.Restored, 1) << done.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(player.state() == QProcess::NotRunning || player.waitForFinished(10000));
    EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesBefore);
    EXPECT_EQ(bytesOf(rhythmdb()), songsBefore);
    expectSongsUnchanged();
}

TEST_F(MediaLibrarySync, renameAndMove_relocateTheEntries)
{
    const struct
    {
        const char* name;
        std::function<void(PFileItem, TActionRun&)> act;
    } cases[] = {
        {"rename",
         [](PFileItem i, TActionRun& r) { RenameItems(i, r, QStringLiteral("_dup"), false, false); }},
        {"move", [this](PFileItem i, TActionRun& r) { MoveItems(i, r, tree.path("moved"), false); }},
    };
    ASSERT_TRUE(QDir().mkpath(tree.path("moved")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PFileItem item = scan(copy);
        ASSERT_TRUE(item);
        QString target;
        {
            TActionRun run(*engine, history);
            c.act(item, run);
            ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
            target = run.Results.value(0).Target;
        }
        ASSERT_TRUE(QFile::exists(target)) << target.toStdString();
        EXPECT_EQ(digest(target), digests.value(copy));
        Libraries moved = at(target);
        EXPECT_EQ(moved.iTunesIds, QList<qint64>{2}) << "the same track, relocated";
        EXPECT_EQ(moved.iTunesRows, (QList<QList<qint64>>{{1, 2}, {2, 1, 2}, {2}}));
        EXPECT_EQ(moved.playerEntries, 1);
        EXPECT_EQ(moved.playerRows, (QStringList{"Road", "Road", "Chill"}));
        EXPECT_EQ(at(copy).playerEntries, 0);

        ASSERT_EQ(undoLast().Restored, 1);
        Libraries back = at(copy);
        EXPECT_EQ(back.iTunesIds, QList<qint64>{2});
        EXPECT_EQ(back.playerEntries, 1);
        EXPECT_EQ(back.playerRows, (QStringList{"Road", "Road", "Chill"}));
        expectSongsUnchanged();
    }
}

// Answers as scripted and notes, at each question, whether the watched file was still in place.
class WatchingDialog : public ScriptedDialog
{
public:
    explicit WatchingDialog(QString watched) : fWatched(std::move(watched)) {}
    TDialogAnswer ask(const TDialogRequest& request) override
    {
        inPlaceWhenAsked.push_back(QFile::exists(fWatched));
        return ScriptedDialog::ask(request);
    }
    std::vector<bool> inPlaceWhenAsked;

private:
    QString fWatched;
};

// The two ways a song is deleted: on its own, and with the bulk recycle pass that first collects
// every ticked file and sends them to the trash together.
const struct DeleteWay
{
    const char* name;
    std::function<bool(TScanEngine&, PFileItem, TActionRun&)> run;
} kDeleteWays[] = {
    {"one item",
     [](TScanEngine&, PFileItem item, TActionRun& run) { return DeleteItems(item, run, false, false); }},
    {"bulk recycle",
     [](TScanEngine& engine, PFileItem item, TActionRun& run) {
         for (PFileItem other : engine.Files())
             other->fSelected = other == item;
         return RecycleItemsBulk(run).contains(item);
     }},
};

// With the player running, the user is asked before any file is touched; Cancel leaves the song
// where it was and both libraries as they were, OK trashes it and edits both.
TEST_F(MediaLibrarySync, runningPlayer_isAskedBeforeTheFileIsTouched_cancelChangesNothing)
{
    const QByteArray itunesBefore = bytesOf(paths.ITunesLibraryFile);
    const QByteArray playerBefore = bytesOf(rhythmdb());
    for (const DeleteWay& way : kDeleteWays) {
        for (const int answer : {int(mrCancel), int(mrOk)}) {
            SCOPED_TRACE(std::string(way.name) + (answer == mrOk ? ", OK" : ", Cancel"));
            startFakePlayer("quits");
            PFileItem item = scan(copy);
            ASSERT_TRUE(item);
            auto watching = std::make_shared<WatchingDialog>(copy);
            watching->queueAnswer(answer);
            const auto previous = TDialog::installService(watching);
            bool done = false;
            {
                TActionRun run(*engine, history);
                done = way.run(*engine, item, run);
            }
            TDialog::installService(previous);
            ASSERT_EQ(watching->count(), 1u);
            EXPECT_TRUE(watching->last().message.contains(QLatin1String("needs to close Rhythmbox")))
                << watching->last().message.toStdString();
            EXPECT_EQ(watching->inPlaceWhenAsked, std::vector<bool>{true});
            if (answer == mrCancel) {
                EXPECT_FALSE(done);
                EXPECT_TRUE(QFile::exists(copy));
                EXPECT_EQ(player.state(), QProcess::Running) << "Cancel leaves the player alone";
                EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesBefore);
                EXPECT_EQ(bytesOf(rhythmdb()), playerBefore);
                EXPECT_TRUE(Settings.fSync_WMP);
                player.kill();
                player.waitForFinished(10000);
            } else {
                EXPECT_TRUE(done);
                EXPECT_FALSE(QFile::exists(copy));
                EXPECT_TRUE(at(copy).iTunesIds.isEmpty());
                EXPECT_EQ(at(copy).playerEntries, 0);
                ASSERT_TRUE(player.state() == QProcess::NotRunning || player.waitForFinished(10000));
                ASSERT_EQ(undoLast().Restored, 1);
                EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesBefore);
                EXPECT_EQ(bytesOf(rhythmdb()), playerBefore);
            }
            QFile::remove(tree.path("bin/") + paths.PlayerProcessName);
            QFile::remove(playerLog);
            expectSongsUnchanged();
        }
    }
}

// An entry the player had marked as missing (its file was away, on a drive not mounted) comes
// back from undo shown: the file is there again.
TEST_F(MediaLibrarySync, undoOfADeletion_bringsTheEntryBackShown)
{
    QByteArray db = bytesOf(rhythmdb());
    const QByteArray location = "<location>" + FileUrlOf(copy).toUtf8() + "</location>";
    ASSERT_TRUE(db.contains(location));
    db.replace(location, location + "\n    <hidden>1</hidden>");
    kvntest::WriteFile(rhythmdb(), db);
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(item, run, false, false));
    }
    EXPECT_FALSE(bytesOf(rhythmdb()).contains("<hidden>"));
    ASSERT_EQ(undoLast().Restored, 1);
    const QByteArray back = bytesOf(rhythmdb());
    EXPECT_TRUE(back.contains(location)) << back.toStdString();
    EXPECT_FALSE(back.contains("<hidden>")) << back.toStdString();
    RhythmboxLibrary library(paths.RhythmboxFolder);
    ASSERT_TRUE(library.load());
    EXPECT_EQ(library.entriesAt(copy), 1);
}

TEST_F(MediaLibrarySync, runningPlayer_okAsksItToQuit_thenTheLibrariesAreEdited)
{
    startFakePlayer("quits");
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    dialog->queueAnswer(mrOk);
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(item, run, false, false));
    }
    ASSERT_EQ(dialog->count(), 1u);
    // The wait for the player handles events, so its end may have been taken in already.
    ASSERT_TRUE(player.state() == QProcess::NotRunning || player.waitForFinished(10000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0) << "ended by its own quit, no signal";
    EXPECT_EQ(bytesOf(playerLog), QByteArray("ready\nquit\n"));
    const Libraries gone = at(copy);
    EXPECT_TRUE(gone.iTunesIds.isEmpty());
    EXPECT_EQ(gone.playerEntries, 0);
    expectSongsUnchanged();
}

// A player that does not end when asked, or cannot be asked, is never ended by force: the user is
// told, and no library is edited.
TEST_F(MediaLibrarySync, runningPlayerThatStays_isToldAbout_andNothingIsEdited)
{
    const struct
    {
        const char* mode;
        QByteArray log;
    } cases[] = {{"ignores", "ready\nquit\n"}, {"silent", "ready\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        startFakePlayer(c.mode);
        const QByteArray itunesBefore = bytesOf(paths.ITunesLibraryFile);
        const QByteArray playerBefore = bytesOf(rhythmdb());
        PFileItem item = scan(copy);
        ASSERT_TRUE(item);
        dialog->queueAnswer(mrOk);
        {
            TActionRun run(*engine, history);
            DeleteItems(item, run, false, false);
        }
        ASSERT_GE(dialog->count(), 2u);
        EXPECT_TRUE(QFile::exists(copy)) << "the song stays where it is";
        EXPECT_TRUE(dialog->last().message.contains(QLatin1String("can not close Rhythmbox")))
            << dialog->last().message.toStdString();
        EXPECT_EQ(player.state(), QProcess::Running);
        EXPECT_EQ(bytesOf(playerLog), c.log) << "asked at most once, never signalled";
        EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesBefore);
        EXPECT_EQ(bytesOf(rhythmdb()), playerBefore);
        player.kill();
        player.waitForFinished(10000);
        QFile::remove(tree.path("bin/") + paths.PlayerProcessName);
        QFile::remove(playerLog);
        // The song itself was deleted; put it back for the next case.
        if (!QFile::exists(copy)) {
            ASSERT_TRUE(undoLast().Restored == 1);
        }
    }
}

TEST_F(MediaLibrarySync, aLibraryThatIsNotThere_isLeftOutSilently)
{
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    ASSERT_TRUE(QFile::remove(paths.ITunesLibraryFile));
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(item, run, false, false));
    }
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_TRUE(Settings.fSync_iTunes);
    RhythmboxLibrary player(paths.RhythmboxFolder);
    ASSERT_TRUE(player.load());
    EXPECT_EQ(player.entriesAt(copy), 0) << "the library that is there is still synchronised";
    EXPECT_FALSE(QFile::exists(paths.ITunesLibraryFile));
}

TEST_F(MediaLibrarySync, unreadableLibrary_isReported_andItsSyncSwitchedOff)
{
    kvntest::WriteFile(rhythmdb(), QByteArray("<rhythmdb version=\"2.0\"><entry type=\"song\">"));
    const QByteArray itunesBefore = bytesOf(paths.ITunesLibraryFile);
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    const QString settingsFile = Settings.GetSettingsFileName();
    QFile::remove(settingsFile);
    {
        TActionRun run(*engine, history);
        ASSERT_TRUE(DeleteItems(item, run, false, false));
    }
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.startsWith(
        QLatin1String("Rhythmbox is unavailable. Rhythmbox library synchronization is disabled.")));
    EXPECT_FALSE(Settings.fSync_WMP);
    EXPECT_TRUE(Settings.fSync_iTunes);
    EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were saved";
    EXPECT_EQ(bytesOf(paths.ITunesLibraryFile), itunesBefore) << "a batch edits all its libraries or none";
    expectSongsUnchanged();
}

TEST_F(MediaLibrarySync, membershipAskedFromManyThreads_answersEveryoneAlike)
{
    // The scan's threads may ask before anyone filled the lists: the first one fills them, the
    // others wait for it and get the same answers.
    ResetMediaLibraryCache();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const QString& path = (i + t) % 2 ? copy : loose;
                const bool member = path == copy;
                if (IsInITunesLibrary(path) != member || IsInWMPLibrary(path) != member)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MediaLibrarySync, eachLibraryEditIsLogged_whenTheEventIsOn)
{
    const QString logDir = xdg.path() + QStringLiteral("/logs");
    Settings.LogEvents = {leMediaLibSyncOk};
    Logger().StartLogging(logDir, {leMediaLibSyncOk});
    PFileItem item = scan(copy);
    ASSERT_TRUE(item);
    {
        TActionRun run(*engine, history);
        RenameItems(item, run, QStringLiteral("_x"), false, false);
        ASSERT_EQ(run.Failed, 0);
    }
    const QString logFile = Logger().LogFileName();
    Logger().StopLogging();
    Settings.LogEvents = {};
    const QByteArray bytes = bytesOf(logFile); // UTF-16LE
    const QString log =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    const QString renamed = music + QStringLiteral("/copy/song_x.mp3");
    for (const QString& line :
         {QStringLiteral("Rhythmbox track delete"), QStringLiteral("Rhythmbox track add"),
          QStringLiteral("iTunes track rename")}) {
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    }
    EXPECT_TRUE(log.contains(copy + QStringLiteral(" -> ") + renamed)) << log.toStdString();
}

} // namespace
