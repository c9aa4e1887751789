#include "music/kvniTunesMediaLibPlugin.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"

#include <QDateTime>
#include <QTimeZone>

TiTunes_MediaLibPlugin::TiTunes_MediaLibPlugin(QString libraryFile) : fPath(std::move(libraryFile)) {}

bool TiTunes_MediaLibPlugin::Init()
{
    FInitSuccessful = false;
    fLibrary.emplace(fPath);
    if (auto loaded = fLibrary->load(); !loaded) {
        Logger().WriteLog(QStringLiteral("iTunes library: ") + loaded.error().message, lsvError);
        fLibrary.reset();
        DisableMediaLibSync(
            Settings.fSync_iTunes,
            QStringLiteral("iTunes is unavailable. iTunes library synchronization is disabled."));
        return false;
    }
    FInitSuccessful = true;
    return true;
}

// The library's own list holds every track; a track added to the library lands there by itself,
// so its rows are neither remembered nor restored by name.
QStringList TiTunes_MediaLibPlugin::masterNames() const
{
    QStringList names;
    for (const auto& list : fLibrary->playlists()) {
        if (list.master)
            names.append(list.name);
    }
    return names;
}

namespace {

struct TITunesRemoved : TRemovedLibraryEntry
{
    explicit TITunesRemoved(kvn::platform::ITunesLibraryDocument::RemovedTrack track)
        : Track(std::move(track))
    {}
    kvn::platform::ITunesLibraryDocument::RemovedTrack Track;
};

} // namespace

void TiTunes_MediaLibPlugin::AddNew(const QString& AFileName, const TPlaylistInfoList* AddToPlayLists)
{
    if (!FInitSuccessful)
        return;
    // A track removed by this program goes back as it was: its Track ID, counts, dates, place
    // and playlist rows.
    bool restored = false;
    if (AddToPlayLists && fLibrary->trackIdsAt(AFileName).isEmpty()) {
        for (const auto& entry : AddToPlayLists->RemovedEntries) {
            if (const auto* mine = dynamic_cast<const TITunesRemoved*>(entry.get()))
                restored = fLibrary->restoreTrack(mine->Track, AFileName) >= 0 || restored;
        }
    }
    if (restored) {
        LogMediaLibSync(true, QStringLiteral(KVN_TEXT("iTunes track add")), AFileName, QStringLiteral("OK"));
        return;
    }
    const QList<qint64> present = fLibrary->trackIdsAt(AFileName);
    qint64 id = present.isEmpty() ? -1 : present.front();
    if (id < 0) {
        const TMediaFileFacts facts = ReadMediaFileFacts(AFileName);
        kvn::platform::ITunesTrackFields fields;
        fields.path = AFileName;
        fields.name = facts.Title.isEmpty() ? AFileName.section(QLatin1Char('/'), -1) : facts.Title;
        fields.artist = facts.Artist;
        fields.album = facts.Album;
        fields.genre = facts.Genre;
        fields.trackNumber = facts.Track;
        fields.year = facts.Year;
        fields.totalTimeMs = facts.Seconds * 1000;
        fields.bitRate = facts.KBitRate;
        fields.size = facts.Size;
        const QString stamp = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");
        fields.dateModified = QDateTime::fromSecsSinceEpoch(facts.ModifiedSecs, Qt::UTC).toString(stamp);
        fields.dateAdded = QDateTime::currentDateTimeUtc().toString(stamp);
        id = fLibrary->addTrack(fields);
        if (id < 0) {
            LogMediaLibSync(false, QStringLiteral(KVN_TEXT("iTunes track add")), AFileName,
                            QStringLiteral("the library has no track list"));
            return;
        }
        for (const QString& master : masterNames())
            fLibrary->restorePlaylistRow(master, id);
    }
    if (AddToPlayLists) {
        for (const TPlaylistInfo& info : *AddToPlayLists) {
            if (info.Origin == ploITunes)
                fLibrary->restorePlaylistRow(info.Name, id); // a list gone meanwhile is skipped
        }
    }
    LogMediaLibSync(true, QStringLiteral(KVN_TEXT("iTunes track add")), AFileName, QStringLiteral("OK"));
}

void TiTunes_MediaLibPlugin::Delete(const QString& AFileName, TPlaylistInfoList& PlayListsAffected)
{
    if (!FInitSuccessful)
        return;
    const QStringList masters = masterNames();
    for (qint64 id : fLibrary->trackIdsAt(AFileName)) {
        kvn::platform::ITunesLibraryDocument::RemovedTrack removed;
        for (const QString& name : fLibrary->removeTrack(id, &removed)) {
            if (!masters.contains(name))
                PlayListsAffected.append(TPlaylistInfo{name, ploITunes});
        }
        PlayListsAffected.RemovedEntries.append(std::make_shared<TITunesRemoved>(std::move(removed)));
    }
    LogMediaLibSync(true, QStringLiteral(KVN_TEXT("iTunes track delete")), AFileName, QStringLiteral("OK"));
}

void TiTunes_MediaLibPlugin::Rename(const QString& AOldFileName, const QString& ANewFileName)
{
    if (!FInitSuccessful)
        return;
    fLibrary->relocateTracksAt(AOldFileName, ANewFileName);
    LogMediaLibSync(true, QStringLiteral(KVN_TEXT("iTunes track rename")),
                    AOldFileName + QStringLiteral(" -> ") + ANewFileName, QStringLiteral("OK"));
}

void TiTunes_MediaLibPlugin::Done()
{
    if (FInitSuccessful && fLibrary->isModified()) {
        if (auto saved = fLibrary->save(); !saved) {
            Logger().WriteLog(QStringLiteral("iTunes library not written: ") + saved.error().message,
                              lsvError);
            LogMediaLibSync(false, QStringLiteral(KVN_TEXT("iTunes library write")), fPath,
                            saved.error().message);
        }
    }
    fLibrary.reset();
    FInitSuccessful = false;
}
