/*
 * Answers whether a song is in the iTunes or the Rhythmbox library, and passes a batch's edits on
 * to the plug-ins of those libraries. InstallMediaLibraries stores the paths and hands the engine
 * both a lookup and a TMediaLibrarySync. Lookups copy the shared paths, then search a cached,
 * sorted list per library; a batch runs Init, the edits and Done, which drops the cached lists.
 * The WMP names stand for the Rhythmbox side throughout.
 */
#include "music/kvnMediaLibrarySync.h"

#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "music/kvniTunesMediaLibPlugin.h"
#include "music/kvnMLAvailability.h"
#include "music/kvnWMPMediaLibPlugin.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/stores/RhythmboxLibrary.h"

#include <algorithm>
#include <functional>
#include <QElapsedTimer>
#include <QMutex>

namespace {

// Guards installedPaths, which the lookups read and InstallMediaLibraries replaces.
QMutex pathsLock;
TMediaLibraryPaths installedPaths;

// Returns a copy, so pathsLock is already free when a lookup goes on to read a library file.
TMediaLibraryPaths currentPaths()
{
    QMutexLocker lock(&pathsLock);
    return installedPaths;
}

// One library's sorted list of paths, valid while its file keeps its size and modification time.
class TMembershipCache
{
public:
    explicit TMembershipCache(std::function<QStringList(const QString&)> read) : fRead(std::move(read)) {}

    bool Contains(const QString& file, const QString& path)
    {
        // Held while fRead runs too: threads that ask meanwhile wait for the finished list instead
        // of loading the library again.
        QMutexLocker lock(&fLock);
        // A scan asks once per song: the file is looked at again at most once a second, and our
        // own edits reset the lists (TMediaLibrarySync::Done).
        constexpr qint64 kRecheckMs = 1000;
        // Within the second not even a stat is made, but a different file name skips this
        // shortcut, so new paths take effect at once.
        if (fFilled && file == fFile && fChecked.isValid() && fChecked.elapsed() < kRecheckMs)
            return std::binary_search(fPaths.cbegin(), fPaths.cend(), path);
        // Restarted before the stat and the load, so loading time counts towards the second. After
        // a slow load the next call checks the stamp again, but reloads only if it differs.
        fChecked.start();
        auto st = kvn::fs::statPath(file, kvn::fs::Follow::Yes);
        // A missing file gets the stamp (-1, -1), which no real size matches. So a library that
        // vanishes replaces its list with an empty one, and one that comes back is read again.
        const QPair<qint64, qint64> stamp = st ? qMakePair(st->size, st->modifiedNs) : qMakePair(-1LL, -1LL);
        if (!fFilled || stamp != fStamp || file != fFile) {
            // A library that cannot be read answers "not in it" until it changes.
            fPaths = st ? fRead(file) : QStringList();
            // binary_search needs this order; it compares with the same QString operator, so case
            // counts.
            std::sort(fPaths.begin(), fPaths.end());
            // The stamp was taken before the read: if the file is rewritten during the load, the
            // next check sees another stamp and loads it again.
            fStamp = stamp;
            fFile = file;
            fFilled = true;
        }
        return std::binary_search(fPaths.cbegin(), fPaths.cend(), path);
    }
    void Reset()
    {
        QMutexLocker lock(&fLock);
        // This alone forces a reload, since both tests in Contains look at fFilled; the timer and
        // the stamp may stay as they are.
        fFilled = false;
        fPaths.clear();
    }

private:
    QMutex fLock;
    std::function<QStringList(const QString&)> fRead;
    bool fFilled = false;
    QPair<qint64, qint64> fStamp;
    QString fFile;
    QStringList fPaths;
    QElapsedTimer fChecked;
};

// The function-local static is built on first use, which C++ makes thread-safe, and gives this
// library one cache for the whole program.
TMembershipCache& iTunesCache()
{
    static TMembershipCache cache([](const QString& file) {
        kvn::platform::ITunesLibraryFile library(file);
        QStringList paths;
        if (library.load()) {
            for (const auto& track : library.tracks()) {
                if (track.isFile() && !track.path.isEmpty())
                    paths.append(track.path);
            }
        }
        return paths;
    });
    return cache;
}

TMembershipCache& playerCache()
{
    static TMembershipCache cache([](const QString& file) {
        // The cache watches rhythmdb.xml itself, while RhythmboxLibrary is opened by its folder,
        // hence the parent path.
        kvn::platform::RhythmboxLibrary library(kvn::fs::parentPath(file));
        return library.load() ? library.songPaths() : QStringList();
    });
    return cache;
}

QString rhythmdbFile(const TMediaLibraryPaths& paths)
{
    return paths.RhythmboxFolder + QStringLiteral("/rhythmdb.xml");
}

bool regularFileExists(const QString& path)
{
    // Links are followed, so a library file that is a symbolic link to a regular file counts as
    // present.
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    return st && st->isRegular();
}

} // namespace

// Without a music directory ITunesLibraryFile stays empty, which IsInITunesLibrary and
// IsITunesLibraryAvailable take as no library.
TMediaLibraryPaths TMediaLibraryPaths::Default()
{
    const QStringList music = TKvnSpecialFolders::GetMusicDirectory();
    TMediaLibraryPaths paths;
    if (!music.isEmpty())
        paths.ITunesLibraryFile = music.front() + QStringLiteral("/iTunes/iTunes Music Library.xml");
    paths.RhythmboxFolder = kvn::platform::RhythmboxLibrary::defaultFolder();
    return paths;
}

TMediaLibrarySync::TMediaLibrarySync(TMediaLibraryPaths paths) : fPaths(std::move(paths)) {}

bool TMediaLibrarySync::Init()
{
    fDeclined = false;
    // With both switched off this is a success without plug-ins: the edit calls then only change
    // the status text.
    if (!Settings.fSync_iTunes && !Settings.fSync_WMP)
        return true;
    IMainWindowServices* window = MainWindowServices();
    if (window) {
        window->SetMainStatus(Translate(QStringLiteral("Initializing synchronization...")));
        window->ProcessMessages();
    }
    // A library that is not there is not synchronised, without a word: most users have one of
    // the two. One that is there but cannot be read is reported by its plug-in.
    bool result = true;
    if (Settings.fSync_iTunes && regularFileExists(fPaths.ITunesLibraryFile)) {
        fITunes = std::make_unique<TiTunes_MediaLibPlugin>(fPaths.ITunesLibraryFile);
        result = fITunes->Init();
    }
    if (result && Settings.fSync_WMP && regularFileExists(rhythmdbFile(fPaths))) {
        fWMP = std::make_unique<TWMP_MediaLibPlugin>(fPaths.RhythmboxFolder, fPaths.PlayerProcessName);
        result = fWMP->Init();
    }
    // A batch edits either every library whose synchronisation is on or none: when one did not
    // connect (the user kept the player running), the others are left alone too.
    if (!result) {
        // Has to be asked before the resets, which destroy the plug-ins that know the answer. If
        // iTunes connected and the player declined, fDeclined becomes true and both are released
        // without Done.
        fDeclined = (fITunes && fITunes->Declined()) || (fWMP && fWMP->Declined());
        fITunes.reset();
        fWMP.reset();
    }
    if (window)
        window->ClearMainStatus();
    return result;
}

void TMediaLibrarySync::ShowSynchronizing(const QString& path)
{
    if (IMainWindowServices* window = MainWindowServices())
        window->SetMainStatus(Translate(QStringLiteral("Synchronizing:")) + QLatin1Char(' ') + path);
}

// The status line changes even when no plug-in is connected; the edit itself is then skipped. The
// other edit calls work the same way.
void TMediaLibrarySync::DeleteWMP(const QString& FileName, TPlaylistInfoList& PlayLists)
{
    ShowSynchronizing(FileName);
    if (fWMP)
        fWMP->Delete(FileName, PlayLists);
}

void TMediaLibrarySync::DeleteITunes(const QString& FileName, TPlaylistInfoList& PlayLists)
{
    ShowSynchronizing(FileName);
    if (fITunes)
        fITunes->Delete(FileName, PlayLists);
}

void TMediaLibrarySync::AddNewWMP(const QString& FileName, const TPlaylistInfoList* PlayLists)
{
    ShowSynchronizing(FileName);
    if (fWMP)
        fWMP->AddNew(FileName, PlayLists);
}

void TMediaLibrarySync::AddNewITunes(const QString& FileName, const TPlaylistInfoList* PlayLists)
{
    ShowSynchronizing(FileName);
    if (fITunes)
        fITunes->AddNew(FileName, PlayLists);
}

void TMediaLibrarySync::RenameITunes(const QString& OldFileName, const QString& NewFileName)
{
    ShowSynchronizing(OldFileName);
    if (fITunes)
        fITunes->Rename(OldFileName, NewFileName);
}

void TMediaLibrarySync::Done()
{
    IMainWindowServices* window = MainWindowServices();
    if (window) {
        window->SetMainStatus(Translate(QStringLiteral("Finalizing synchronization...")));
        window->ProcessMessages();
    }
    // Goes through pointers because a unique_ptr cannot be copied into the list. Each plug-in
    // finishes with Done before it is released, iTunes first.
    for (auto* plugin : {&fITunes, &fWMP}) {
        if (*plugin)
            (*plugin)->Done();
        plugin->reset();
    }
    // The libraries may have changed: the next lookup reads them again.
    ResetMediaLibraryCache();
    if (window)
        window->ClearMainStatus();
}

bool IsInITunesLibrary(const QString& Path)
{
    const TMediaLibraryPaths paths = currentPaths();
    return !paths.ITunesLibraryFile.isEmpty() && iTunesCache().Contains(paths.ITunesLibraryFile, Path);
}

bool IsInWMPLibrary(const QString& Path)
{
    const TMediaLibraryPaths paths = currentPaths();
    // The folder is tested, not the joined path: with an empty folder rhythmdbFile would still
    // give "/rhythmdb.xml".
    return !paths.RhythmboxFolder.isEmpty() && playerCache().Contains(rhythmdbFile(paths), Path);
}

void ResetMediaLibraryCache()
{
    iTunesCache().Reset();
    playerCache().Reset();
}

bool IsRhythmboxLibraryAvailable()
{
    const TMediaLibraryPaths paths = currentPaths();
    // Looks at the disk on each call, without the one-second pause of the membership cache.
    return !paths.RhythmboxFolder.isEmpty() && regularFileExists(rhythmdbFile(paths));
}

bool IsITunesLibraryAvailable()
{
    const TMediaLibraryPaths paths = currentPaths();
    return !paths.ITunesLibraryFile.isEmpty() && regularFileExists(paths.ITunesLibraryFile);
}

bool IsAnyMediaLibraryAvailable()
{
    return IsITunesInstalled() || IsITunesLibraryAvailable() || IsRhythmboxLibraryAvailable() ||
           IsIPhotoAvailable() || IsPhotosAvailable();
}

void InstallMediaLibraries(const TMediaLibraryPaths& paths)
{
    {
        // The inner block frees pathsLock before the caches take their own locks, so the two kinds
        // are not held together.
        QMutexLocker lock(&pathsLock);
        installedPaths = paths;
    }
    ResetMediaLibraryCache();
    SetMediaLibraryLookup([](const QString& path) {
        // One bit per library: 1 for iTunes, 4 for Rhythmbox, so a song in both gives 5.
        return quint8((IsInITunesLibrary(path) ? 1 : 0) | (IsInWMPLibrary(path) ? 4 : 0));
    });
    // The sync object keeps its own copy of the paths; installing others later creates a new
    // object.
    SetMediaLibrarySync(std::make_shared<TMediaLibrarySync>(paths));
}
