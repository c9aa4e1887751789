// The per-item steps of a batch: plan, log the plan, run, book for undo, log the outcome.
#include "engine/actions/kvnFileActions.h"

#include "core/kvnDialog.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/actions/kvnHeldStep.h"
#include "engine/actions/kvnMediaLibSync.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/plugins/kvnScannerPlugin.h"
#include "engine/scan/kvnScanSources.h"
#include "engine/actions/kvnUndo.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <sys/stat.h>

namespace {

int readOnlyAnswer = mrNone; // 0 ask, mrNoToAll, mrYesToAll
int lastFileError = 0;

QString folderOf(const QString& fullPath)
{
    QString folder = kvn::fs::parentPath(fullPath);
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool logging(TKvnLogEvent event)
{
    return Settings.LogEvents.contains(event);
}

// "[code] <what failed>. - <path>: <reason>"; without a code (a check refused) the reason alone.
QString failureText(const char* what, const kvn::Error& error)
{
    const QString head = QString::fromLatin1(what);
    if (error.code > 0)
        return QStringLiteral("[%1] %2 - %3").arg(error.code).arg(head, error.message);
    return head + QStringLiteral(" - ") + error.message;
}

// After removing or moving one name of a file with several (a hard link, of the kept copy or of
// another ticked copy): the other names of that file are up to date.
void noteOwnLinkChange(TActionRun& run, PFileItem item)
{
    const TFileItemExtra* extra = item->ExtraIfAny();
    const TUndoRecord* record = extra ? extra->UndoRecord.get() : nullptr;
    if (!record || item->Inode == 0)
        return;
    const qint64 now = record->OwnLinkChange     ? record->OwnLinkChange
                       : record->KeptIsSameFile ? record->Kept.changedNs
                                                : 0;
    if (now != 0)
        NoteOwnLinkChange(run.Engine.Files(), ScannedIdentity(*item), now);
}

void book(TActionRun& run, PFileItem item, TFileItemAction action, const QString& target)
{
    noteOwnLinkChange(run, item);
    if (run.FirstSuccess) {
        run.FirstSuccess = false;
        ++run.History.fActionNo;
        run.History.fActionStarted.append(run.Started);
    }
    TFileItem::SetProcessed(item, true);
    item->Recycled = action == faRecycle;
    item->SetActionGroup(run.History.fActionNo);
    item->SetActionType(action);
    TFileItem::SetTargetPath(item, target);
}

// A step on a local file that planning let through is mirrored into the media libraries; the
// plug-in modes and refused steps touch no library.
bool mirrored(const TFileActionStep& step)
{
    return step.Refusal.isEmpty() && !step.ByPlugin && !step.NothingToDo;
}

// Plans are written before anything is touched, so that the log tells what was about to happen
// even when the process dies in the middle of a step.
kvn::Status runLogged(TFileActionStep& step)
{
    Logger().WriteLog(step.Describe());
    kvn::Status done = RunFileActionStep(step);
    SaveLastFileError(done ? 0 : done.error().code);
    return done;
}

// The reason of a failed step about its own file. The system names what it could not reach: one
// of the file's folders when that went away, and then every file of the folder would be given
// the same line. That folder's name gives way to the file's; a reason that names no file at all
// is led by it.
QString reasonNamingFile(const QString& file, const QString& reason)
{
    if (reason.startsWith(file + QLatin1Char(':')) || reason.startsWith(file + QLatin1Char(' ')))
        return reason;
    for (QString folder = kvn::fs::parentPath(file); !folder.isEmpty() && folder != file;) {
        if (reason.startsWith(folder + QStringLiteral(": ")))
            return file + reason.mid(folder.size());
        const QString up = kvn::fs::parentPath(folder);
        if (up == folder)
            break;
        folder = up;
    }
    if (reason.contains(file))
        return reason;
    return file + QStringLiteral(": ") + reason;
}

void report(TActionRun& run, const TFileActionStep& step, const kvn::Status& done)
{
    TActionItemResult result;
    result.Path = step.Source;
    result.Action = step.Action;
    result.Target = (step.Action == faMove || step.Action == faRename) ? step.Target : step.KeptCopy;
    result.Done = done.ok();
    if (!done) {
        result.ErrorCode = done.error().code;
        result.Reason = reasonNamingFile(step.Source, done.error().message);
        ++run.Failed;
    }
    run.Results.append(result);
}

} // namespace

TActionRun::TActionRun(TScanEngine& engine, TActionHistory& history)
    : Engine(engine), History(history), Started(QDateTime::currentDateTime())
{}

TActionRun::~TActionRun()
{
    FinishMediaSync();
}

void TActionRun::FinishMediaSync()
{
    const bool started = MediaSync.Started;
    MediaSync = {};
    if (started)
        MediaLibSyncDone();
}

bool IsReadOnlyFile(const QString& Path)
{
    auto st = kvn::fs::statPath(Path, kvn::fs::Follow::Yes);
    return st && st->isRegular() && (st->mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool ConfirmReadOnlyFile(const QString& Path)
{
    if (readOnlyAnswer == mrNone && !Settings.ShowConfMessages)
        readOnlyAnswer = mrYesToAll;
    if (readOnlyAnswer == mrYesToAll)
        return true;
    if (readOnlyAnswer == mrNoToAll)
        return false;
    const int answer =
        TDialog::Message(Path + QStringLiteral(" is marked as READ ONLY.\r\n"
                                               "Do you really want to process a read only file?     "),
                         mtConfirmation, {mbYes, mbNo, mbCancel, mbNoToAll, mbYesToAll});
    if (answer == mrNoToAll || answer == mrYesToAll)
        readOnlyAnswer = answer;
    return answer == mrYes || answer == mrYesToAll;
}

void SetReadOnlyAnswer(int Value)
{
    readOnlyAnswer = Value;
}

int GetLastFileError()
{
    return lastFileError;
}

void SaveLastFileError(int code)
{
    lastFileError = code;
}

bool DeleteItems(PFileItem Item, TActionRun& Run, bool AlreadyHandled, bool Permanent)
{
    TFileActionStep step = KvnActionPlan::PlanDelete(Run.Engine, Item, Permanent);
    // The caller may have recycled the file in its bulk call; the step then books it from the
    // trash's own record of the file, and fails when there is none.
    step.AlreadyRecycled = AlreadyHandled && !Permanent;
    const bool media = mirrored(step);
    // The player kept open: the file stays, so that it and the library do not part.
    if (media && !KvnMediaSteps::Before(Item, step.Source, true, Run.MediaSync))
        return false;
    const kvn::Status done = runLogged(step);
    if (media)
        KvnMediaSteps::After(Item, step.Source, QString(), true, done.ok());
    ++Run.Attempted;
    report(Run, step, done);
    if (!done) {
        Item->Recycled = false;
        if (Item->fProcessed)
            TFileItem::SetProcessed(Item, false);
        if (logging(leFileDeleted))
            Logger().LogEvent(leError, folderOf(step.Source), Item->Name,
                              failureText("Failed to delete file.", done.error()));
        return false;
    }
    book(Run, Item, step.Action, step.KeptCopy);
    if (logging(leFileDeleted))
        Logger().LogEvent(leFileDeleted, folderOf(step.Source), Item->Name, QString());
    return true;
}

namespace {

// Runs a planned step, counts and reports it, books it on success and writes its log event
// (under the step's switch): `success` gives the event's data, `failure` the failure's wording.
bool runAndBook(TActionRun& run, TFileActionStep& step, TKvnLogEvent event, const char* failure,
                const std::function<void()>& logSuccess)
{
    const bool media = (step.Action == faMove || step.Action == faRename) && mirrored(step);
    if (media && !KvnMediaSteps::Before(step.Item, step.Source, false, run.MediaSync))
        return false;
    const kvn::Status done = runLogged(step);
    if (media)
        KvnMediaSteps::After(step.Item, step.Source, step.Target, false, done.ok());
    ++run.Attempted;
    report(run, step, done);
    if (!done) {
        if (logging(event))
            Logger().LogEvent(leError, folderOf(step.Source), step.Item->Name,
                              failureText(failure, done.error()));
        return false;
    }
    const bool toKeptCopy = step.Action != faMove && step.Action != faRename;
    book(run, step.Item, step.Action, toKeptCopy ? step.KeptCopy : step.Target);
    if (logging(event))
        logSuccess();
    return true;
}

} // namespace

bool MoveItems(PFileItem Item, TActionRun& Run, const QString& TargetFolder, bool KeepFolderStructure)
{
    TFileActionStep step = KvnActionPlan::PlanMove(Run.Engine, Item, TargetFolder, KeepFolderStructure);
    return runAndBook(Run, step, leFileMoved, "Failed to move file.", [&] {
        Logger().LogEvent(leFileMoved, folderOf(step.Source), Item->Name,
                          QStringLiteral(" -> ") + step.Target);
    });
}

void RenameItems(PFileItem Item, TActionRun& Run, const QString& PrefixText, bool AsOriginal, bool AsPrefix)
{
    TFileActionStep step = KvnActionPlan::PlanRename(Run.Engine, Item, PrefixText, AsOriginal, AsPrefix);
    runAndBook(Run, step, leFileRenamed, "Failed to rename file.", [&] {
        Logger().LogEvent(leFileRenamed, folderOf(step.Source), Item->Name,
                          QStringLiteral(" -> ") + kvn::fs::baseName(step.Target));
    });
}

void ReplaceItemsWithLinks(PFileItem Item, TActionRun& Run)
{
    TFileActionStep step = KvnActionPlan::PlanLink(Run.Engine, Item);
    runAndBook(Run, step, leSymLink, "Failed to replace file.", [&] {
        Logger().LogEvent(leSymLink, folderOf(step.KeptCopy), kvn::fs::baseName(step.KeptCopy),
                          QStringLiteral(" -> ") + step.Source);
    });
}

namespace {

// The three stages of the bulk pass and their share of its progress: collecting is quick, the
// trash pass does the file-system work, booking touches no file.
constexpr float kCollectShare = 0.1f;
constexpr float kTrashShare = 0.8f;

void reportUnrecycled(TActionRun& run, PFileItem item, const kvn::Error& error)
{
    TFileActionStep step;
    step.Action = faRecycle;
    step.Source = item->FullPath();
    ++run.Attempted;
    report(run, step, error);
    ReleaseFileTimes(item);
    if (logging(leFileDeleted))
        Logger().LogEvent(leError, folderOf(step.Source), item->Name,
                          failureText("Failed to delete file.", error));
}

} // namespace

QVector<PFileItem> RecycleItemsBulk(TActionRun& Run, const TBulkRecycleHooks& Hooks)
{
    auto cancelled = [&] { return Hooks.Cancelled && Hooks.Cancelled(); };
    auto progress = [&](float fraction) {
        if (Hooks.Progress)
            Hooks.Progress(fraction);
    };
    const TFileItemList& files = Run.Engine.Files();
    const float count = float(std::max<qsizetype>(files.Count(), 1));
    QVector<PFileItem> collected;
    for (qsizetype i = 0; i < files.Count() && !cancelled(); ++i) {
        PFileItem item = files[i];
        if (!item->fSelected || item->fProcessed)
            continue;
        const TBulkItemAnswer answer = Hooks.AskItem ? Hooks.AskItem(item, int(i)) : TBulkItemAnswer::Go;
        if (answer == TBulkItemAnswer::Stop)
            break;
        if (answer == TBulkItemAnswer::Skip)
            continue;
        collected << item;
        progress(kCollectShare * float(i + 1) / count);
    }
    // A running player is asked to close before the first file goes to the trash: the user's
    // answer may still be to touch nothing.
    if (!KvnMediaSteps::Start(collected, Run.MediaSync))
        return {};
    Logger().WriteLog(QStringLiteral("Recycling %1 files").arg(collected.size()));
    // The checks of the per-item step are made right before each file goes, through the same
    // folder handles the trash move then uses.
    QVector<kvn::Status> trashed;
    bool stop = false;
    for (qsizetype i = 0; i < collected.size(); ++i) {
        if (stop) {
            trashed << kvn::Status(kvn::Error{ECANCELED, QStringLiteral("cancelled")});
            continue;
        }
        const TFileActionStep step = KvnActionPlan::PlanDelete(Run.Engine, collected[i], false);
        THeldStep held;
        kvn::Status outcome = step.Refusal.isEmpty()
                                  ? THeldStep::Hold(step, held)
                                  : kvn::Status(kvn::Error{step.RefusalCode, step.Refusal});
        TPinnedInode pinned;
        if (outcome) {
            SaveFileTimes(collected[i]);
            pinned = TPinnedInode::Pin(held.Source);
            outcome = TWinRecycleFiles::DeleteEntry(held.Source, held.SourceId, held.KeptCheck());
        }
        if (outcome && pinned.Pinned() && collected[i]->Inode != 0) {
            kvn::fs::FileIdentity placed;
            if (auto trashed = TWinRecycleFiles::RecycledItem(held.Source.path))
                if (auto st = kvn::fs::statPath(trashed->trashedPath, kvn::fs::Follow::No))
                    placed = kvn::fs::FileIdentity::of(*st);
            if (const qint64 now = pinned.OwnChangeLeaving(placed))
                NoteOwnLinkChange(Run.Engine.Files(), held.SourceId, now);
        } else if (outcome && held.KeptIsSameFile && collected[i]->Inode != 0) {
            if (auto now = kvn::fs::statEntry(*held.Kept))
                NoteOwnLinkChange(Run.Engine.Files(), held.SourceId, now->changedNs);
        }
        trashed << outcome;
        stop = cancelled();
        progress(kCollectShare + kTrashShare * float(i + 1) / float(collected.size()));
    }
    TWinRecycleFiles::Flush();
    QVector<PFileItem> booked;
    for (qsizetype i = 0; i < collected.size(); ++i) {
        PFileItem item = collected[i];
        const kvn::Status& outcome = trashed.value(i);
        if (!outcome) {
            // A cancelled file was never tried: it stays ticked for the next pass, uncounted.
            if (outcome.error().code == ECANCELED)
                ReleaseFileTimes(item);
            else
                reportUnrecycled(Run, item, outcome.error());
            continue;
        }
        if (DeleteItems(item, Run, true, false))
            booked << item;
        progress(kCollectShare + kTrashShare +
                 (1 - kCollectShare - kTrashShare) * float(i + 1) / float(collected.size()));
    }
    return booked;
}

void DeleteVirtualItem(const TScanEngine& engine, PFileItem Item, int& Attempted, int& Failed)
{
    ++Attempted;
    bool done = false;
    if (const TEmailInfo* mail = Item->Emails(); mail && engine.ScannerPlugin()) {
        // The mail store reports a refused deletion by throwing; the item then stays as it was.
        try {
            engine.ScannerPlugin()->DeleteItem(mail->OutlookIndex);
            done = true;
        } catch (const std::exception& error) {
            Logger().WriteLogException(QStringLiteral("Delete item"), error);
        }
    } else {
        TScannerPictureBase* scanner = engine.PhotoScanner();
        const TFileItemExtra* extra = Item->ExtraIfAny();
        done = scanner && extra && extra->PhotoScannerItem &&
               scanner->DeleteItem(extra->PhotoScannerItem.get());
    }
    if (done)
        TFileItem::SetProcessed(Item, true);
    else
        ++Failed;
}
