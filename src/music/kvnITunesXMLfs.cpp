/*
 * Presents the playlists of an iTunes library as virtual folders and its file tracks as virtual
 * files, for a scan and for a folder picker. The library is loaded by the first question that
 * needs it: the reader's records become a playlist tree, the lists get display paths, then each
 * track is tied to the first list that shows it. Later questions are answered by display path.
 * fLock guards the loaded state and g_seamLock the two window hooks; both are released before a
 * hook runs. Cleanup drops the loaded state, so the next question reads the file again.
 */
#include "music/kvnITunesXMLfs.h"

#include "core/kvnPaths.h"
#include "core/kvnUtils.h"
#include "platform/PosixFs.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "music/kvnMediaLibrarySync.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

namespace {

// Guards the two hooks below. Callers copy a hook under this lock and run the copy after releasing
// it, so a hook may itself set a new one without a deadlock.
QMutex g_seamLock;
TITunesPlaylistPicker g_itunesPicker;
TITunesAccessNotice g_notice;

// The order is shared with the switch in GetColumnValueAsString and the array in
// GetColumnValueAsVariant; a column added or moved here must change in both.
const char* const kColumnNames[] = {"Name",     "Artist",     "Album",      "TrackNumber",
                                    "Year",     "Genre",      "TotalTime",  "BitRate",
                                    "SampleRate", "Size",     "DateModified", "DateAdded"};

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Null for an empty reference and for a file that is not a TTrack, which the callers answer with
// an empty value or false.
const TTrack* asTrack(const IVirtualFileRef& AFile)
{
    return dynamic_cast<const TTrack*>(AFile.get());
}

// A duration as a time of day after midnight, in the user's long time format without a time zone.
QString itunesDurationText(qint32 AMilliseconds)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Qt writes the time zone for "t" in a time format; the trim below takes off the space it
    // leaves. 245000 ms is then shown as four minutes and five seconds.
    format.remove(QLatin1Char('t'));
    return QTime(0, 0).addMSecs(AMilliseconds).toString(format.trimmed());
}

QString dateTimeText(const QDateTime& ADate)
{
    return ADate.isValid() ? QLocale().toString(ADate.toLocalTime(), QLocale::ShortFormat) : QString();
}

} // namespace

TPlayList::TPlayList(const TInfoPlaylists& AInfo)
    : fName(AInfo.Name), fPath(AInfo.Path), fITunesTypeList(AInfo.iTunesTypeList), fIsMaster(AInfo.isMaster),
      fIsFolder(AInfo.isFolder), fPersistentId(AInfo.PersistentId),
      fParentPersistentId(AInfo.ParentPersistentId), fPlaylistsID(AInfo.PlaylistsID),
      fArrTrackId(AInfo.arrTrackId)
{
}

// A track that no list shows has a null playlist and the list ID -1.
TTrack::TTrack(TInfoTracks AInfo, const TPlayListRef& APlayList)
    : fInfo(std::move(AInfo)), fPlayList(APlayList), fPlayListID(APlayList ? APlayList->fPlaylistsID : -1)
{
}

void SetITunesPlaylistPicker(TITunesPlaylistPicker APicker)
{
    QMutexLocker lock(&g_seamLock);
    g_itunesPicker = std::move(APicker);
}

void SetITunesAccessNotice(TITunesAccessNotice ANotice)
{
    QMutexLocker lock(&g_seamLock);
    g_notice = std::move(ANotice);
}

QString TiTunesXMLfs::LocateLibraryFile()
{
    // The same file that the file actions keep in step with.
    return TMediaLibraryPaths::Default().ITunesLibraryFile;
}

// Takes no lock itself, because Init and SelectVirtualFolder call it while they hold fLock.
QString TiTunesXMLfs::LibraryFile()
{
    return fLibraryFile.isEmpty() ? LocateLibraryFile() : fLibraryFile;
}

void TiTunesXMLfs::SetLibraryFile(const QString& APath)
{
    {
        QMutexLocker lock(&fLock);
        fLibraryFile = APath;
    }
    // Called after the block above has released fLock, since Cleanup takes it again. Without this
    // the lists of the former file would go on answering.
    Cleanup();
}

void TiTunesXMLfs::Cleanup()
{
    {
        QMutexLocker lock(&fLock);
        fListTrack.clear();
        fListPlaylists.clear();
        // The path map holds bare pointers to the lists and the child map is keyed by them, so
        // both must be emptied together with the list that owns the objects.
        fByDisplayPath.clear();
        fChildren.clear();
        fTrackKeys.clear();
        fHandedOut.clear();
        fInitialized = false;
    }
    TScannerPlugin::Cleanup();
}

bool TiTunesXMLfs::PrepareFoldersForScan(const QStringList&, const QStringList&, TKvnScanOptions)
{
    QMutexLocker lock(&fLock);
    // A new scan may hand out each file again; the loaded library itself is kept.
    fHandedOut.clear();
    return true;
}

bool TiTunesXMLfs::Initialized()
{
    QMutexLocker lock(&fLock);
    return fInitialized;
}

QString TiTunesXMLfs::LastLoadError()
{
    QMutexLocker lock(&fLock);
    return fLastError;
}

bool TiTunesXMLfs::EnsureLoaded()
{
    // Called with fLock held.
    return fInitialized || Init();
}

// Expects fLock to be held. A failure leaves the lists and maps empty and fInitialized false, so
// lookups find nothing and the next question tries the load again.
bool TiTunesXMLfs::Init()
{
    fListTrack.clear();
    fListPlaylists.clear();
    fByDisplayPath.clear();
    fChildren.clear();
    fTrackKeys.clear();
    const QString file = LibraryFile();
    if (file.isEmpty() || !kvn::fs::exists(file)) {
        fLastError = file.isEmpty() ? QStringLiteral("no music folder") : file + QStringLiteral(": missing");
        // Tells a missing file from one that could not be read or parsed; only the missing one
        // makes SelectVirtualFolder show its notice.
        fMissingFile = true;
        return false;
    }
    fMissingFile = false;
    // Only the scan's own walk is cut short by its stop request; the picker reads the whole file.
    kvn::itunes::TCancelled cancelled;
    if (!onGuiThread())
        cancelled = [] { return IsScanCancelled(); };
    auto content = kvn::itunes::ReadLibraryFile(file, cancelled);
    if (!content) {
        fLastError = content.error().message;
        return false;
    }
    // The tree must stand before MakeTracks runs, which reads the track IDs and display paths of
    // its lists. A refused tree may be half built, so it is cleared here.
    if (!BuildTree(content->Playlists)) {
        fLastError = file + QStringLiteral(": a playlist has no place in the library (no master list)");
        fListPlaylists.clear();
        fByDisplayPath.clear();
        fChildren.clear();
        return false;
    }
    MakeTracks(std::move(content->Tracks));
    fLastError.clear();
    fInitialized = true;
    return true;
}

// Works in passes over lists that Init has emptied. The first places lists by parent ID or kind,
// the second hangs the remaining ones below the music list, and only then are paths made and the
// lookup maps filled.
bool TiTunesXMLfs::BuildTree(const QList<TInfoPlaylists>& AInfos)
{
    TPlayList* master = nullptr;
    TPlayList* music = nullptr;
    QHash<QString, TPlayList*> byId; // the first list made of each persistent ID, in any letter case
    // Takes a child's tracks out of its direct parent, so they show in the child only: a parent
    // with 1, 2, 3 and a child with 2 leaves the parent 1, 3.
    auto removeIds = [](TPlayList* AParent, const QVector<qint32>& AIds) {
        if (!AParent || AIds.isEmpty())
            return;
        const QSet<qint32> gone(AIds.cbegin(), AIds.cend());
        AParent->fArrTrackId.removeIf([&](qint32 id) { return gone.contains(id); });
    };
    for (const TInfoPlaylists& info : AInfos) {
        auto list = std::make_shared<TPlayList>(info);
        if (list->fIsMaster && !master)
            master = list.get();
        if (list->fITunesTypeList == itlMusic && !music)
            music = list.get();
        TPlayList* parent = nullptr;
        if (!list->fParentPersistentId.isEmpty()) {
            // Only a playlist that came before can be a parent: a later one leaves this one out.
            parent = byId.value(list->fParentPersistentId.toCaseFolded());
            if (!parent)
                continue;
        } else if (!list->fIsMaster && list->fITunesTypeList != itlNone) {
            // A list of a media kind without a parent ID goes below the master list, which must
            // have come earlier in the file; otherwise it is left out.
            if (!master || master == list.get())
                continue;
            parent = master;
        }
        if (parent) {
            list->fParentFolder = parent;
            list->fParentPersistentId = parent->fPersistentId;
            removeIds(parent, list->fArrTrackId);
        }
        // Entered only after its own parent was looked up, so a list cannot find itself and parent
        // links made in this pass cannot form a ring. Of two lists with one ID the first stays the
        // parent for later ones.
        if (!list->fPersistentId.isEmpty() && !byId.contains(list->fPersistentId.toCaseFolded()))
            byId.insert(list->fPersistentId.toCaseFolded(), list.get());
        // The move passes on ownership only; the object stays where it is, so the bare pointers
        // taken above remain good.
        fListPlaylists.append(std::move(list));
    }
    if (!music)
        music = master;
    for (const TPlayListRef& list : std::as_const(fListPlaylists)) {
        if (list->fParentFolder || list.get() == master)
            continue;
        // A list without parent belongs below the music list; a library with neither music list
        // nor master has nowhere to put it, and is not read.
        if (!music)
            return false;
        // The music list may itself hang below this list (through its parent ID): it stays at the
        // top then, so that no list ends up its own ancestor.
        bool ancestor = false;
        // The walk begins at the music list itself, so that list is not hung below itself either.
        for (const TPlayList* p = music; p && !ancestor; p = p->fParentFolder)
            ancestor = p == list.get();
        if (ancestor)
            continue;
        list->fParentFolder = music;
        list->fParentPersistentId = music->fPersistentId;
        removeIds(music, list->fArrTrackId);
    }
    MakeDisplayPaths(fListPlaylists);
    // A list without a path has none below it with one, so no list that stays loses its parent
    // here.
    fListPlaylists.removeIf([](const TPlayListRef& list) { return list->fDisplayPath.isEmpty(); });
    for (const TPlayListRef& list : std::as_const(fListPlaylists)) {
        fChildren[list->fParentFolder].append(list);
        // Two lists of the same name under one parent share a path. Both appear among the
        // children, but a lookup by path finds the first.
        if (!fByDisplayPath.contains(list->fDisplayPath))
            fByDisplayPath.insert(list->fDisplayPath, list.get());
    }
    return true;
}

void TiTunesXMLfs::MakeDisplayPaths(const QList<TPlayListRef>& APlaylists)
{
    // Without recursion, so that a tree nested thousands of levels deep costs no stack: walk up to
    // the nearest list whose path is known, then make the paths on the way back down. A list nested
    // too deep, or whose path grows too long, gets no path and is left out with all below it: every
    // list holds its whole path, so a hostile file could otherwise make memory grow with the square
    // of its depth.
    QSet<const TPlayList*> done;
    QVector<TPlayList*> chain;
    for (const TPlayListRef& list : APlaylists) {
        chain.clear();
        for (TPlayList* p = list.get(); p && !done.contains(p); p = p->fParentFolder)
            chain.append(p);
        // The chain runs from the list upwards, so it is read backwards to have each parent's path
        // first. For Rock in Music in Library it makes "/Library/", "/Library/Music/" and
        // "/Library/Music/Rock/", with depths 1, 2 and 3.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            TPlayList* p = *it;
            // Marked even when the list ends up without a path, so it is not tried again and the
            // lists below it see the empty path and are left out too.
            done.insert(p);
            const TPlayList* parent = p->fParentFolder;
            if (parent && parent->fDisplayPath.isEmpty())
                continue; // below a list left out
            p->fDepth = parent ? parent->fDepth + 1 : 1;
            const QString above = parent ? parent->fDisplayPath : QStringLiteral("/");
            if (p->fDepth > kMaxDepth || above.size() + p->fPath.size() + 1 > kMaxPathChars)
                continue;
            p->fDisplayPath = above + p->fPath + QLatin1Char('/');
        }
    }
}

void TiTunesXMLfs::MakeTracks(QList<TInfoTracks> AInfos)
{
    // The first list (in list order) that shows each track.
    QHash<qint32, TPlayListRef> firstList;
    for (const TPlayListRef& list : std::as_const(fListPlaylists))
        for (qint32 id : std::as_const(list->fArrTrackId))
            if (!firstList.contains(id))
                firstList.insert(id, list);
    fListTrack.reserve(AInfos.size());
    for (TInfoTracks& info : AInfos) {
        // Read before the record is moved into the track on the next line. A track in no list gets
        // a null reference.
        const TPlayListRef list = firstList.value(info.TrackID);
        auto track = std::make_shared<TTrack>(std::move(info), list);
        // The key must have the same form as the one VirtualFileExists builds: the folder's
        // display path, which ends in "/", followed by the track's display name.
        fTrackKeys.insert((list ? list->fDisplayPath : QString()) + track->DisplayName());
        fListTrack.append(std::move(track));
    }
}

bool TiTunesXMLfs::VirtualFolderExists(const IVirtualFolderRef& aVirtualFolder)
{
    if (!aVirtualFolder)
        return false;
    QMutexLocker lock(&fLock);
    // The result can be ignored: after a failed load the map is empty and the answer is false.
    EnsureLoaded();
    return fByDisplayPath.contains(aVirtualFolder->DisplayPath());
}

bool TiTunesXMLfs::VirtualFileExists(const IVirtualFileRef& aVirtualFile)
{
    const TTrack* track = asTrack(aVirtualFile);
    if (!track)
        return false;
    const IVirtualFolderRef parent = track->ParentFolder();
    const QString key = (parent ? parent->DisplayPath() : QString()) + track->DisplayName();
    QMutexLocker lock(&fLock);
    EnsureLoaded();
    return fTrackKeys.contains(key);
}

TVirtualFolderList TiTunesXMLfs::GetVirtualSubFolders(const IVirtualFolderRef& aVirtualFolder)
{
    QMutexLocker lock(&fLock);
    EnsureLoaded();
    const TPlayList* parent = nullptr;
    // No folder and "/" both mean the top, whose lists are stored under the null parent. An
    // unknown path returns nothing rather than falling back to the top.
    if (aVirtualFolder && aVirtualFolder->DisplayPath() != QLatin1String("/")) {
        parent = fByDisplayPath.value(aVirtualFolder->DisplayPath());
        if (!parent)
            return {};
    }
    TVirtualFolderList result;
    for (const TPlayListRef& child : fChildren.value(parent)) {
        // The scan's stop request must not shorten the lists that the picker shows on the GUI
        // thread.
        if (!onGuiThread() && IsScanCancelled())
            break;
        result.append(child);
    }
    return result;
}

TVirtualFileList TiTunesXMLfs::GetVirtualFiles(const IVirtualFolderRef& aVirtualFolder)
{
    if (!aVirtualFolder)
        return {};
    QMutexLocker lock(&fLock);
    EnsureLoaded();
    const TPlayList* list = fByDisplayPath.value(aVirtualFolder->DisplayPath());
    if (!list)
        return {};
    // A set keeps the walk over the whole library quick for long lists. The files come out in
    // library order, not in the order of the playlist.
    const QSet<qint32> ids(list->fArrTrackId.cbegin(), list->fArrTrackId.cend());
    TVirtualFileList result;
    for (const TTrackRef& track : std::as_const(fListTrack)) {
        if (IsScanCancelled() && !onGuiThread())
            break;
        if (!ids.contains(track->Info().TrackID))
            continue;
        // Two tracks may name one file. Once track 7 was given out for a path, track 9 with the
        // same path is skipped until the next scan or Cleanup, while 7 may come again through
        // another list.
        const auto handed = fHandedOut.constFind(track->Info().FullPath);
        if (handed != fHandedOut.constEnd() && *handed != track->Info().TrackID)
            continue;
        fHandedOut.insert(track->Info().FullPath, track->Info().TrackID);
        result.append(track);
    }
    return result;
}

IVirtualFolderRef TiTunesXMLfs::VirtualFolderFromPath(const QString& aPath)
{
    // Display paths end in "/", so "/Library/Music" and "/Library/Music/" find the same list.
    const QString path = aPath.endsWith(QLatin1Char('/')) ? aPath : aPath + QLatin1Char('/');
    QMutexLocker lock(&fLock);
    EnsureLoaded();
    const TPlayList* found = fByDisplayPath.value(path);
    if (!found)
        return nullptr;
    // The map holds bare pointers, so the list is searched for the owning reference to return.
    for (const TPlayListRef& list : std::as_const(fListPlaylists))
        if (list.get() == found)
            return list;
    return nullptr;
}

QString TiTunesXMLfs::GetRealPath(const IVirtualFileRef& aVirtualFile)
{
    const TTrack* track = asTrack(aVirtualFile);
    return track ? track->Info().FullPath : QString();
}

TKvnHash TiTunesXMLfs::GetVirtualFileUID(const IVirtualFileRef&)
{
    return TKvnHash();
}

bool TiTunesXMLfs::SelectVirtualFolder(const QString& ATitle, const QString& APrompt, bool,
                                       const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                                       const TVirtualSelectDialogRefresh&)
{
    AUserDir.reset();
    QString missing;
    bool showNotice = false;
    {
        QMutexLocker lock(&fLock);
        fWarningShown = false;
        // Other load errors raise no notice; their text stays in LastLoadError. The picker opens
        // in either case.
        if (!EnsureLoaded() && fMissingFile) {
            fWarningShown = showNotice = true;
            missing = LibraryFile();
        }
    }
    // The notice is a window: it is shown with no lock held.
    if (showNotice) {
        TITunesAccessNotice notice;
        {
            QMutexLocker seam(&g_seamLock);
            notice = g_notice;
        }
        if (notice)
            notice(missing);
    }
    TITunesPlaylistPicker picker;
    {
        QMutexLocker seam(&g_seamLock);
        picker = g_itunesPicker;
    }
    if (!picker)
        return false;
    // The request carries this source, whose methods take fLock, so the picker must run with that
    // lock released.
    TITunesPickerRequest request{ATitle, APrompt, AInitialDir, this};
    // True needs both the picker's consent and a chosen folder; AUserDir was reset at the start,
    // so an old choice cannot pass for a new one.
    return picker(request, AUserDir) && AUserDir;
}

QString TiTunesXMLfs::GetColumnName(int aColIndex)
{
    // GetColumnCount must not exceed the number of entries in kColumnNames, or the lookup below
    // would run past the array.
    if (aColIndex < 0 || aColIndex >= GetColumnCount())
        return {};
    return QString::fromLatin1(kColumnNames[aColIndex]);
}

QString TiTunesXMLfs::GetColumnValueAsString(const IVirtualFileRef& aVirtualFile, int aColIndex)
{
    const TTrack* track = asTrack(aVirtualFile);
    if (!track)
        return {};
    const TInfoTracks& t = track->Info();
    switch (aColIndex) {
    case 0:
        return t.TrackName;
    case 1:
        return t.Artist;
    case 2:
        return t.Album;
    case 3:
        return QString::number(t.TrackNumber);
    case 4:
        return QString::number(t.Year);
    case 5:
        return t.Genre;
    case 6:
        return itunesDurationText(t.TotalTime);
    case 7:
        return QString::number(t.BitRate);
    case 8:
        return QString::number(t.SampleRate);
    case 9:
        return FormatFileSize(t.Size);
    case 10:
        return dateTimeText(t.DateModified);
    case 11:
        return dateTimeText(t.DateAdded);
    default:
        return {};
    }
}

// Gives the raw values behind the display texts: a duration stays in milliseconds, a size in bytes
// and a date a QDateTime. A column out of range gives an invalid QVariant.
QVariant TiTunesXMLfs::GetColumnValueAsVariant(const IVirtualFileRef& aVirtualFile, int aColIndex)
{
    const TTrack* track = asTrack(aVirtualFile);
    if (!track)
        return {};
    const TInfoTracks& t = track->Info();
    const QVariant values[] = {t.TrackName,   t.Artist,  t.Album,      t.TrackNumber,  t.Year,
                               t.Genre,       t.TotalTime, t.BitRate,  t.SampleRate,   t.Size,
                               t.DateModified, t.DateAdded};
    return aColIndex >= 0 && aColIndex < int(std::size(values)) ? values[aColIndex] : QVariant();
}

std::shared_ptr<TiTunesXMLfs> RegisterITunesLibrarySource()
{
    // One source serves the whole process, so each call returns the same object with whatever it
    // has loaded.
    static const std::shared_ptr<TiTunesXMLfs> source = std::make_shared<TiTunesXMLfs>();
    // Registered again after the registry was emptied (the end of a process, or a test).
    if (FindScannerPlugin(TiTunesXMLfs::kMode) != source)
        RegisterScannerPlugin(source);
    return source;
}
