#include "music/kvnWMPMediaLibPlugin.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "platform/Processes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <unistd.h>

TWMP_MediaLibPlugin::TWMP_MediaLibPlugin(QString folder, QString processName, QString busName,
                                         QString applicationId)
    : fFolder(std::move(folder)), fProcessName(std::move(processName)), fBusName(std::move(busName)),
      fApplicationId(std::move(applicationId))
{}

bool TWMP_MediaLibPlugin::PlayerRunning() const
{
    // Only the user's own player holds this user's library.
    const qint64 me = qint64(::geteuid());
    for (const auto& process : kvn::proc::listProcesses()) {
        if (process.imageName == fProcessName && kvn::proc::effectiveUid(process.pid) == me &&
            kvn::proc::isRunning(process.pid))
            return true;
    }
    return false;
}

bool TWMP_MediaLibPlugin::WaitUntilPlayerEnded(int timeoutMs) const
{
    IMainWindowServices* window = MainWindowServices();
    if (window)
        window->ShowWaitWindow(Translate(QStringLiteral("Waiting for Rhythmbox to close...")));
    // The window stays alive while the player writes its library: events are handled meanwhile.
    QElapsedTimer clock;
    clock.start();
    bool running = PlayerRunning();
    while (running && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        running = PlayerRunning();
    }
    if (window)
        window->CloseWaitWindow();
    return !running;
}

bool TWMP_MediaLibPlugin::Init()
{
    FInitSuccessful = false;
    fDeclined = false;
    if (PlayerRunning()) {
        const int answer = TDialog::MessageOpenLog(
            Translate(
                QStringLiteral("$APP_NAME$ needs to close Rhythmbox to perform synchronization. Proceed?")) +
                QStringLiteral("    "),
            mtWarning, {mbOK, mbCancel});
        if (answer != mrOk) {
            fDeclined = true;
            return false;
        }
        // The player writes its library when it is asked to quit, not when it is ended by a
        // signal: it is asked, and never ended. One that does not end keeps its library as it is.
        const bool asked = kvn::proc::askApplicationToQuit(fBusName, fApplicationId);
        if (!asked || !WaitUntilPlayerEnded(kQuitWaitMs)) {
            Logger().WriteLog(asked ? QStringLiteral("Rhythmbox was asked to quit and did not end")
                                    : QStringLiteral("Rhythmbox did not take the request to quit"),
                              lsvError);
            TDialog::MessageOpenLog(
                Translate(QStringLiteral("$APP_NAME$ can not close Rhythmbox. Please close it yourself.")) +
                    QStringLiteral("    "),
                mtWarning, {mbOK});
            fDeclined = true;
            return false;
        }
    }
    fLibrary.emplace(fFolder);
    if (auto loaded = fLibrary->load(); !loaded) {
        Logger().WriteLog(QStringLiteral("Rhythmbox library: ") + loaded.error().message, lsvError);
        fLibrary.reset();
        DisableMediaLibSync(
            Settings.fSync_WMP,
            QStringLiteral("Rhythmbox is unavailable. Rhythmbox library synchronization is disabled."));
        return false;
    }
    FInitSuccessful = true;
    return true;
}

namespace {

struct TRhythmboxRemoved : TRemovedLibraryEntry
{
    explicit TRhythmboxRemoved(kvn::platform::RhythmboxRemovedSong song) : Song(std::move(song)) {}
    kvn::platform::RhythmboxRemovedSong Song;
};

} // namespace

void TWMP_MediaLibPlugin::AddNew(const QString& AFileName, const TPlaylistInfoList* AddToPlayLists)
{
    if (!FInitSuccessful)
        return;
    // What the library held of the file goes back as it was, at the new place when it moved.
    bool restored = false;
    if (AddToPlayLists) {
        for (const auto& entry : AddToPlayLists->RemovedEntries) {
            if (const auto* mine = dynamic_cast<const TRhythmboxRemoved*>(entry.get()))
                restored = fLibrary->restoreSong(mine->Song, AFileName) || restored;
        }
    }
    if (restored) {
        LogMediaLibSync(true, QStringLiteral(KVN_TEXT("Rhythmbox track add")), AFileName,
                        QStringLiteral("OK"));
        return;
    }
    const TMediaFileFacts facts = ReadMediaFileFacts(AFileName);
    kvn::platform::RhythmboxEntryFields fields;
    fields.path = AFileName;
    fields.title = facts.Title;
    fields.artist = facts.Artist;
    fields.album = facts.Album;
    fields.genre = facts.Genre;
    fields.trackNumber = facts.Track;
    fields.durationSeconds = facts.Seconds;
    fields.fileSize = facts.Size;
    fields.mtime = facts.ModifiedSecs;
    fields.bitRate = facts.KBitRate;
    fields.mediaType = facts.MimeType;
    if (!fLibrary->addSong(fields)) {
        LogMediaLibSync(false, QStringLiteral(KVN_TEXT("Rhythmbox track add")), AFileName,
                        QStringLiteral("not a local file"));
        return;
    }
    if (AddToPlayLists) {
        const QStringList lists = fLibrary->staticPlaylists();
        for (int i = 0; i < lists.size(); ++i) {
            for (const TPlaylistInfo& info : *AddToPlayLists) {
                if (info.Origin == ploWMP && info.Name == lists[i])
                    fLibrary->appendToPlaylist(i, AFileName);
            }
        }
    }
    LogMediaLibSync(true, QStringLiteral(KVN_TEXT("Rhythmbox track add")), AFileName, QStringLiteral("OK"));
}

void TWMP_MediaLibPlugin::Delete(const QString& AFileName, TPlaylistInfoList& PlayListsAffected)
{
    if (!FInitSuccessful)
        return;
    QList<kvn::platform::RhythmboxRemovedSong> removed;
    for (const QString& name : fLibrary->removeSong(AFileName, &removed))
        PlayListsAffected.append(TPlaylistInfo{name, ploWMP});
    for (auto& song : removed)
        PlayListsAffected.RemovedEntries.append(std::make_shared<TRhythmboxRemoved>(std::move(song)));
    LogMediaLibSync(true, QStringLiteral(KVN_TEXT("Rhythmbox track delete")), AFileName,
                    QStringLiteral("OK"));
}

void TWMP_MediaLibPlugin::Rename(const QString& AOldFileName, const QString& ANewFileName)
{
    TPlaylistInfoList lists;
    Delete(AOldFileName, lists);
    AddNew(ANewFileName, &lists);
}

void TWMP_MediaLibPlugin::Done()
{
    if (FInitSuccessful && fLibrary->isModified()) {
        if (auto saved = fLibrary->save(); !saved) {
            Logger().WriteLog(QStringLiteral("Rhythmbox library not written: ") + saved.error().message,
                              lsvError);
            LogMediaLibSync(false, QStringLiteral(KVN_TEXT("Rhythmbox library write")), fFolder,
                            saved.error().message);
        }
    }
    fLibrary.reset();
    FInitSuccessful = false;
}
