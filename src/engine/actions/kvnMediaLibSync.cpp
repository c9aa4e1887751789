/*
 * Forwards media-library work from file actions and undo to one installed IMediaLibrarySync, with
 * the long-path prefix stripped from file names. A batch starts at its first library item; Before
 * then takes the WMP entry out while the file is still in place, and After settles both libraries
 * once the outcome is known. The item's playlist list carries the removed rows from the delete
 * calls to the add calls, so Before and After must be paired around the same file step.
 */
#include "engine/actions/kvnMediaLibSync.h"

#include "core/kvnPaths.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngineSetup.h"

#include <algorithm>
#include <QMutex>

namespace {

// Guards the pointer alone; calls into the library run on a copy, after the lock is released.
QMutex syncLock;
std::shared_ptr<IMediaLibrarySync> installed;

// Creates the list on first use, because the delete calls need somewhere to append their rows.
TPlaylistInfoList& playListsOf(PFileItem item)
{
    auto& list = item->Extra().PlayLists;
    if (!list)
        list = std::make_shared<TPlaylistInfoList>();
    return *list;
}

// Null when the item has no list, so that adding a file allocates nothing.
const TPlaylistInfoList* playListsIfAny(PFileItem item)
{
    const TFileItemExtra* extra = item ? item->ExtraIfAny() : nullptr;
    return extra ? extra->PlayLists.get() : nullptr;
}

bool musicOrVideo(PFileItem item)
{
    return item->Category == fcMusic || item->Category == fcVideo;
}

} // namespace

void SetMediaLibrarySync(std::shared_ptr<IMediaLibrarySync> sync)
{
    QMutexLocker lock(&syncLock);
    installed = std::move(sync);
}

std::shared_ptr<IMediaLibrarySync> MediaLibrarySync()
{
    QMutexLocker lock(&syncLock);
    return installed;
}

// With both settings off this succeeds even when no library is installed; with one on and none
// installed it answers false.
bool MediaLibSyncInit()
{
    if (!Settings.fSync_iTunes && !Settings.fSync_WMP)
        return true;
    auto sync = MediaLibrarySync();
    return sync ? sync->Init() : false;
}

void MediaLibSyncDeleteWMP(const QString& FileName, PFileItem Item)
{
    if (auto sync = MediaLibrarySync())
        sync->DeleteWMP(RemoveLongPathPrefix(FileName), playListsOf(Item));
}

void MediaLibSyncDeleteITunes(const QString& FileName, PFileItem Item)
{
    if (auto sync = MediaLibrarySync())
        sync->DeleteITunes(RemoveLongPathPrefix(FileName), playListsOf(Item));
}

void MediaLibSyncAddNew(const QString& FileName, PFileItem Item)
{
    auto sync = MediaLibrarySync();
    if (!sync)
        return;
    const QString path = RemoveLongPathPrefix(FileName);
    if (Settings.fSync_WMP && (Item->MediaInfo & 4))
        sync->AddNewWMP(path, playListsIfAny(Item));
    if (Settings.fSync_iTunes && (Item->MediaInfo & 1))
        sync->AddNewITunes(path, playListsIfAny(Item));
}

void MediaLibSyncAddNewWMP(const QString& FileName, PFileItem Item)
{
    if (auto sync = MediaLibrarySync())
        sync->AddNewWMP(RemoveLongPathPrefix(FileName), playListsIfAny(Item));
}

void MediaLibSyncRenameITunes(const QString& OldFileName, const QString& NewFileName)
{
    if (auto sync = MediaLibrarySync())
        sync->RenameITunes(RemoveLongPathPrefix(OldFileName), RemoveLongPathPrefix(NewFileName));
}

void MediaLibSyncDone()
{
    if (auto sync = MediaLibrarySync())
        sync->Done();
}

namespace KvnMediaSteps {

namespace {

// Once per batch, whatever the answer: a library that did not connect (the user kept the player
// open, the file is unreadable) is not asked again for every further item.
void startOnce(TMediaSyncBatch& batch)
{
    if (batch.Started)
        return;
    // Set before Init, so a failed start also counts as the batch's one attempt.
    batch.Started = true;
    if (MediaLibSyncInit())
        return;
    auto sync = MediaLibrarySync();
    // A failed Init alone does not block the action: with no library installed, Declined stays
    // false and the files are still processed.
    batch.Declined = sync && sync->Declined();
    if (batch.Declined)
        Logger().WriteLog(QStringLiteral("The media player stays open: the action touches no file"),
                          lsvInfo);
}

} // namespace

bool Start(const QList<PFileItem>& items, TMediaSyncBatch& batch)
{
    if (!batch.Started && std::any_of(items.cbegin(), items.cend(), FileItemInMediaLibrary))
        startOnce(batch);
    return !batch.Declined;
}

bool Before(PFileItem Item, const QString& from, bool deleting, TMediaSyncBatch& batch)
{
    const bool inLibrary = FileItemInMediaLibrary(Item);
    if (inLibrary)
        startOnce(batch);
    if (batch.Declined)
        return false;
    // After repeats this test; if the two differed, a WMP entry removed here might not be put
    // back.
    if (deleting ? !musicOrVideo(Item) : !inLibrary)
        return true;
    // The delete calls append, so rows from an earlier action must go first.
    FileItemClearPlayLists(Item);
    if (FileItemInLibrary(Item, 4))
        MediaLibSyncDeleteWMP(from, Item);
    return true;
}

void After(PFileItem Item, const QString& from, const QString& to, bool deleting, bool done)
{
    if (deleting ? !musicOrVideo(Item) : !FileItemInMediaLibrary(Item))
        return;
    if (deleting) {
        // The rows a deleted file left stay with the item, so that undo can put them back.
        if (done && FileItemInLibrary(Item, 1))
            MediaLibSyncDeleteITunes(from, Item);
        if (done)
            return;
        // The deletion failed and the file is still at `from`: its WMP entry returns with the rows
        // Before collected. iTunes was not touched yet.
        if (FileItemInLibrary(Item, 4))
            MediaLibSyncAddNewWMP(from, Item);
        FileItemClearPlayLists(Item);
        return;
    }
    // Before removed the entry whatever the outcome, so a failed move adds it back under the old
    // path.
    if (FileItemInLibrary(Item, 4))
        MediaLibSyncAddNewWMP(done ? to : from, Item);
    if (done && FileItemInLibrary(Item, 1))
        MediaLibSyncRenameITunes(from, to);
    FileItemClearPlayLists(Item);
}

} // namespace KvnMediaSteps
