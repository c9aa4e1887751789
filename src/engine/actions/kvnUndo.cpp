// Undo of the last action batch. Nothing here ever replaces a file that is in the way, and the
// content of another file takes a lost item's place only when the scan proved the two equal.
#include "engine/actions/kvnUndo.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnText.h"
#include "engine/actions/kvnActionPace.h"
#include "engine/actions/kvnHeldStep.h"
#include "engine/actions/kvnMediaLibSync.h"
#include "engine/plugins/kvnFileActionsPlugin.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "platform/FileOps.h"
#include "platform/FolderHandles.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <QHash>
#include <QRegularExpression>
#include <unistd.h>

namespace {

using kvn::fs::Follow;

// Why an item was not restored: English in the log, translated in the error window. %1 and %2
// are paths or the system's words, except in kFromTrash, whose both parts are reasons again.
const char* const kOriginalMissing = KVN_TEXT("Original file does not exist");
const char* const kNotProven = KVN_TEXT("Not restorable: no other file was proven to hold the same content");
const char* const kOriginalChanged =
    KVN_TEXT("Not restorable: the original file %1 changed since the action");
const char* const kOriginalContent =
    KVN_TEXT("Not restorable: the original file %1 no longer holds the same content");
const char* const kCannotWrite = KVN_TEXT("Cannot write to destination file: %1");
const char* const kSourceMissing = KVN_TEXT("Source file does not exist");
const char* const kSourceChanged = KVN_TEXT("Source file %1 changed since the action");
const char* const kNotOurLink =
    KVN_TEXT("Unable to delete a symbolic link: %1 is not the link the action made");
const char* const kLinkFailed = KVN_TEXT("Unable to delete a symbolic link: %1");
const char* const kUnknownAction = KVN_TEXT("Unknown action");
const char* const kNoTrashRecord = KVN_TEXT("no trash record");
const char* const kFromTrash = KVN_TEXT("%1 (from the trash: %2)");
const char* const kDeclined =
    KVN_TEXT("Nothing was restored: the media player stays open. You can undo the action later.");

// The wrapper first, then the most particular: a reason that fits two patterns takes the first.
const char* const kReasons[] = {kFromTrash,       kOriginalMissing, kNotProven,     kOriginalChanged,
                                kOriginalContent, kSourceMissing,   kSourceChanged, kNotOurLink,
                                kLinkFailed,      kCannotWrite,     kUnknownAction, kNoTrashRecord};

QString fill(const QString& pattern, const QStringList& args)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar next = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        if (pattern[i] == QLatin1Char('%') && (next == u'1' || next == u'2') &&
            args.size() > next.digitValue() - 1) {
            out += args[next.digitValue() - 1];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

QString reason(const char* pattern, const QString& a1 = {}, const QString& a2 = {})
{
    return fill(QLatin1String(pattern), {a1, a2});
}

// The reason in the current language; none when the text fits no pattern.
std::optional<QString> translatedReason(const QString& text)
{
    for (const char* pattern : kReasons) {
        QStringList pieces;
        for (const QString& piece :
             QString::fromLatin1(pattern).split(QRegularExpression(QStringLiteral("%[12]"))))
            pieces << QRegularExpression::escape(piece);
        const QRegularExpression whole(QStringLiteral("^") + pieces.join(QStringLiteral("(.+)")) +
                                           QStringLiteral("$"),
                                       QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = whole.match(text);
        if (!m.hasMatch())
            continue;
        QStringList args = m.capturedTexts().mid(1);
        if (pattern == kFromTrash) {
            for (QString& part : args)
                part = translatedReason(part).value_or(part);
        }
        return fill(Translate(QLatin1String(pattern)), args);
    }
    return std::nullopt;
}

std::shared_ptr<IUndoErrorWindow>& errorWindow()
{
    static std::shared_ptr<IUndoErrorWindow> window;
    return window;
}

TUndoRecord* recordOf(const TFileItem* item)
{
    const TFileItemExtra* extra = item->ExtraIfAny();
    return extra ? extra->UndoRecord.get() : nullptr;
}

using kvn::fs::FileIdentity;
using kvn::fs::PlacedEntry;

// The kept copy, open and checked: it may stand in for the lost file.
struct TKeptSource
{
    PlacedEntry Entry;
    kvn::fs::FileHandle File;
    // The source is the very file the removed name belonged to: the name comes back as a link.
    bool SameFile = false;
};

// The kept copy may stand in for the lost file: proven equal by the scan, still the file it was
// right after the action, and, where the item's full digest is known, of that digest now.
kvn::Status checkKeptCopy(const TFileItem* item, const QString& kept, TKeptSource& source)
{
    const TUndoRecord* record = recordOf(item);
    const kvn::Error missing{0, QLatin1String(kOriginalMissing)};
    if (kept.isEmpty())
        return missing;
    auto entry = kvn::fs::placeEntry(kept);
    if (!entry)
        return entry.error().code == ENOENT ? missing : entry.error();
    auto st = kvn::fs::statEntry(*entry);
    if (!st)
        return missing;
    // The removed name of the kept file itself needs no proof of equal content.
    if (!record || (!record->ContentProven && !record->KeptIsSameFile))
        return kvn::Error{0, QLatin1String(kNotProven)};
    const kvn::Error changed{0, reason(kOriginalChanged, kept)};
    // The removed name was another name of the kept file: giving it back restores exactly what
    // was there, whatever the file holds now. Its change time moves with every name the batch
    // takes or gives back, so only the file itself counts.
    const bool sameFile = record->KeptIsSameFile && record->Kept.sameInode(*st);
    if (!st->isRegular() || (!sameFile && !record->Kept.matches(*st)))
        return changed;
    if (sameFile) {
        source.Entry = std::move(*entry);
        source.SameFile = true;
        return {};
    }
    if (!record->ContentProven)
        return kvn::Error{0, QLatin1String(kNotProven)};
    auto file = kvn::fs::openEntryRead(*entry);
    if (!file)
        return file.error();
    auto opened = file->stat();
    if (!opened || !record->Kept.matches(*opened))
        return changed;
    const TKvnHash* scanned = item->HashIfAny();
    if (scanned && !scanned->IsEmpty(TKvnHash::TType::Full)) {
        TKvnHash now;
        KvnFileDigest::CalcFull(now, *file, kept, opened->size);
        if (!TKvnHash::EqualAndKnown(now, *scanned, TKvnHash::TType::Full))
            return kvn::Error{0, reason(kOriginalContent, kept)};
        ::lseek(file->fd(), 0, SEEK_SET);
    }
    source.Entry = std::move(*entry);
    source.File = std::move(*file);
    return {};
}

kvn::Error destinationError(const kvn::Error& error)
{
    return kvn::Error{error.code, reason(kCannotWrite, error.message)};
}

// A new entry `temporary` holding the kept copy's content: the kept file's own name again where
// the removed copy was a hard link of it, else a copy of its bytes.
kvn::Status makeFromKept(TKeptSource& kept, const PlacedEntry& temporary)
{
    if (kept.SameFile)
        return kvn::fs::linkEntry(kept.Entry, temporary);
    return kvn::fs::copyIntoEntry(kept.File, kept.Entry.path, temporary);
}

// What the removed name comes back from: `sibling`, another name of the file the item was at the
// scan that this undo already gave back (the names then are names of one file again, as they
// were), else the kept copy once checked.
kvn::Status sourceFor(const TFileItem* item, const QString& kept, const QString& sibling,
                      TKeptSource& source)
{
    if (!sibling.isEmpty()) {
        auto entry = kvn::fs::placeEntry(sibling);
        auto st = entry ? kvn::fs::statEntry(*entry) : kvn::Result<kvn::fs::FileStat>(entry.error());
        if (st && st->isRegular() && st->size == item->Size) {
            source.Entry = std::move(*entry);
            source.SameFile = true;
            return {};
        }
    }
    return checkKeptCopy(item, kept, source);
}

// Puts the kept copy's content back at `path`, where nothing may stand: a file found there is
// someone else's and stays.
kvn::Status copyBack(const TFileItem* item, const QString& path, const QString& sibling)
{
    TKeptSource kept;
    if (auto st = sourceFor(item, item->TargetPath(), sibling, kept); !st)
        return st;
    QStringList made;
    auto target = kvn::fs::placeEntry(path, &made);
    if (!target)
        return destinationError(target.error());
    const PlacedEntry temporary = kvn::fs::freeSibling(*target, ".kvnundo");
    kvn::Status done = makeFromKept(kept, temporary);
    if (done) {
        done = kvn::fs::renameEntry(temporary, *target);
        if (!done)
            kvn::fs::unlinkEntry(temporary);
    }
    if (!done) {
        kvn::fs::removeMadeFolders(made);
        return destinationError(done.error());
    }
    return {};
}

kvn::Status undoRecycle(const TFileItem* item, const QString& path, const QString& sibling)
{
    const TUndoRecord* record = recordOf(item);
    if (auto there = kvn::fs::statPath(path, Follow::No)) {
        // The trashed file itself put back by hand is back. Whatever else stands there is not
        // ours: it keeps its content, times and permissions, and the file stays in the trash.
        if (record && record->Placed.known() && record->Placed.sameInode(*there))
            return {};
        return destinationError(kvn::fs::systemError(EEXIST, path));
    }
    QString trashFailure = QLatin1String(kNoTrashRecord);
    if (record && record->Trashed) {
        kvn::Status restored =
            kvn::trash::restoreChecked(*record->Trashed, record->Placed.known() ? &record->Placed : nullptr);
        if (restored)
            return {};
        trashFailure = restored.error().message;
    }
    kvn::Status copied = copyBack(item, path, sibling);
    if (!copied)
        return kvn::Error{copied.error().code, reason(kFromTrash, copied.error().message, trashFailure)};
    return {};
}

// Moves or renames the file back. The original place must be free; the file at the new place
// must still be the moved one.
kvn::Status undoMove(const TFileItem* item, const QString& path)
{
    const QString moved = item->TargetPath();
    if (moved == path)
        return {}; // a rename that found the name already right changed nothing
    const TUndoRecord* record = recordOf(item);
    const FileIdentity* placed = record && record->Placed.known() ? &record->Placed : nullptr;
    auto entry = moved.isEmpty() ? kvn::Result<PlacedEntry>(kvn::Error{}) : kvn::fs::placeEntry(moved);
    auto st = entry ? kvn::fs::statEntry(*entry) : kvn::Result<kvn::fs::FileStat>(entry.error());
    if (!st)
        return kvn::Error{0, QLatin1String(kSourceMissing)};
    if (!st->isRegular() || st->size != item->Size || (placed && !placed->matches(*st)))
        return kvn::Error{0, reason(kSourceChanged, moved)};
    QStringList made;
    auto target = kvn::fs::placeEntry(path, &made);
    if (!target)
        return destinationError(target.error());
    if (auto back = kvn::fs::moveEntry(*entry, *target, placed); !back) {
        kvn::fs::removeMadeFolders(made);
        return destinationError(back.error());
    }
    return {};
}

// Both entries hold the same bytes.
bool sameBytes(const PlacedEntry& a, const PlacedEntry& b, qint64 size)
{
    auto fa = kvn::fs::openEntryRead(a);
    auto fb = kvn::fs::openEntryRead(b);
    if (!fa || !fb)
        return false;
    // A buffer size that keeps two reads in the cache; the files are compared once per undo.
    constexpr qint64 kChunk = 1 << 16;
    QByteArray ba(kChunk, Qt::Uninitialized), bb(kChunk, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 want = std::min(kChunk, size - at);
        auto ra = fa->readFully(ba.data(), want);
        auto rb = fb->readFully(bb.data(), want);
        if (!ra || !rb || *ra != want || *rb != want || std::memcmp(ba.constData(), bb.constData(), size_t(want)))
            return false;
        at += want;
    }
    return true;
}

// A moved name of a file whose other name this undo already brought back or that stayed as the
// kept copy (`sibling`; `siblingFile`, when given, the file that must still stand there). Across
// file systems the move copied each name on its own; moving the copies back would leave separate
// files of what were names of one. While the moved copy is still the file the move made and holds
// the sibling's bytes, the name comes back as a link of the sibling and the moved copy goes.
// Nothing is done (nullopt) when the moved file is the sibling's very file or does not qualify:
// the ordinary move back then runs and reports.
std::optional<kvn::Status> relinkMovedName(const TFileItem* item, const QString& path, const QString& sibling,
                                           const FileIdentity* siblingFile = nullptr)
{
    const TUndoRecord* record = recordOf(item);
    const QString moved = item->TargetPath();
    if (!record || !record->Placed.known() || moved.isEmpty() || moved == path)
        return std::nullopt;
    auto movedEntry = kvn::fs::placeEntry(moved);
    auto siblingEntry = kvn::fs::placeEntry(sibling);
    if (!movedEntry || !siblingEntry)
        return std::nullopt;
    auto movedSt = kvn::fs::statEntry(*movedEntry);
    auto siblingSt = kvn::fs::statEntry(*siblingEntry);
    if (!movedSt || !siblingSt || !record->Placed.matches(*movedSt) || !siblingSt->isRegular() ||
        (siblingFile && !siblingFile->sameInode(*siblingSt)) || record->Placed.sameInode(*siblingSt) ||
        siblingSt->size != movedSt->size || !sameBytes(*movedEntry, *siblingEntry, movedSt->size))
        return std::nullopt;
    QStringList made;
    auto target = kvn::fs::placeEntry(path, &made);
    if (!target)
        return destinationError(target.error());
    const FileIdentity siblingId = FileIdentity::of(*siblingSt);
    if (auto linked = kvn::fs::linkEntry(*siblingEntry, *target, &siblingId); !linked) {
        kvn::fs::removeMadeFolders(made);
        return destinationError(linked.error());
    }
    if (auto removed = kvn::fs::unlinkEntry(*movedEntry, &record->Placed); !removed) {
        // The moved copy stays: take the name back, so that the file does not exist twice.
        kvn::fs::unlinkEntry(*target);
        kvn::fs::removeMadeFolders(made);
        return destinationError(removed.error());
    }
    return kvn::Status{};
}

// The link goes only when it is still the one the action made; the kept copy's content is put
// under a temporary name and renamed over the link, so the name never stands empty.
kvn::Status undoLink(const TFileItem* item, const QString& path, const QString& sibling)
{
    const QString kept = item->TargetPath();
    const TUndoRecord* record = recordOf(item);
    auto link = kvn::fs::placeEntry(path);
    auto ours = [&]() -> kvn::Status {
        auto target = kvn::fs::readLinkEntry(*link);
        auto st = kvn::fs::statEntry(*link);
        if (!target || *target != kept || !st ||
            (record && record->Placed.known() && !record->Placed.sameInode(*st)))
            return kvn::Error{target ? 0 : target.error().code, reason(kNotOurLink, path)};
        return {};
    };
    if (!link)
        return kvn::Error{link.error().code, reason(kLinkFailed, link.error().message)};
    if (auto st = ours(); !st)
        return st;
    TKeptSource source;
    if (auto st = sourceFor(item, kept, sibling, source); !st)
        return st;
    const PlacedEntry temporary = kvn::fs::freeSibling(*link, ".kvnundo");
    if (auto made = makeFromKept(source, temporary); !made)
        return destinationError(made.error());
    if (auto replaced = kvn::fs::replaceEntry(temporary, *link, ours); !replaced) {
        kvn::fs::unlinkEntry(temporary);
        return destinationError(replaced.error());
    }
    return {};
}

// The folders a batch's moves made, deepest first, each only when empty.
void removeUndoMadeFolders(QStringList folders)
{
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        if (auto entry = kvn::fs::placeEntry(folder))
            kvn::fs::removeFolderEntry(*entry);
    }
}

// The file where the action left the item (its new name, its trash entry), pinned when it has
// other names: giving it back changes their change time, which must not read as someone's edit.
TPinnedInode pinPlaced(const TFileItem* item)
{
    const TUndoRecord* record = recordOf(item);
    QString placed;
    if (item->ActionType() == faMove || item->ActionType() == faRename)
        placed = item->TargetPath();
    else if (item->ActionType() == faRecycle && record && record->Trashed)
        placed = record->Trashed->trashedPath;
    auto entry = placed.isEmpty() ? kvn::Result<PlacedEntry>(kvn::Error{}) : kvn::fs::placeEntry(placed);
    return entry ? TPinnedInode::Pin(*entry) : TPinnedInode();
}

QString sentenceFor(quint8 type)
{
    switch (type) {
    case faDelete:
    case faRecycle:
    case faCreateLink:
        return QStringLiteral("%1 of %2 items were not restored.");
    case faMove:
        return QStringLiteral("%1 of %2 items were not moved back.");
    case faRename:
        return QStringLiteral("%1 of %2 items were not renamed.");
    default:
        return {};
    }
}

} // namespace

// The caller drops the batch from its stack after this call and hands its number to the next
// action: an item left unrestored must not keep that number, or the next batch's undo would
// take it too. The item stays processed, with its target and trash record.
void TScanEngine::forgetBatch(qint32 ActionNo)
{
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        for (PFileItem item : *list) {
            if (item->ActionGroup() == ActionNo)
                item->SetActionGroup(0);
        }
    }
}

QString TranslateUndoError(const QString& line)
{
    // The path may hold the separator itself: the first split whose rest is a known reason.
    static const QString separator = QStringLiteral(" -> ");
    for (qsizetype at = line.indexOf(separator); at >= 0; at = line.indexOf(separator, at + 1)) {
        if (const auto translated = translatedReason(line.mid(at + separator.size())))
            return line.left(at + separator.size()) + *translated;
    }
    return line;
}

QString TUndoOutcome::StatusText() const
{
    QString text =
        QStringLiteral(KVN_TEXT("Action completed with the following warnings:")) + QStringLiteral("\r\n");
    const QString sentence = sentenceFor(LastType);
    if (!sentence.isEmpty())
        text += sentence.arg(Total - Restored).arg(Total) + QLatin1Char(' ');
    return text + QStringLiteral(KVN_TEXT("View error log"));
}

void SetUndoErrorWindow(std::shared_ptr<IUndoErrorWindow> window)
{
    errorWindow() = std::move(window);
}

void SaveFileTimes(PFileItem AItem)
{
    if (!AItem)
        return;
    auto st = kvn::fs::statPath(AItem->FullPath(), Follow::Yes);
    if (!st) {
        ReleaseFileTimes(AItem);
        return;
    }
    auto& times = AItem->Extra().PFileTimes;
    if (!times)
        times = std::make_unique<TFileDateTimeInfo>();
    times->AccessedNs = st->accessedNs;
    times->ModifiedNs = st->modifiedNs;
    times->Mode = st->mode & 07777;
    times->LastAccessTime = QDateTime::fromMSecsSinceEpoch(st->accessedNs / 1'000'000);
    times->LastWriteTime = QDateTime::fromMSecsSinceEpoch(st->modifiedNs / 1'000'000);
    // Linux keeps no settable birth time: the modification time stands in for it.
    times->CreationTime = times->LastWriteTime;
}

void RestoreFileTimes(PFileItem AItem, const QString& ATarget)
{
    const TFileItemExtra* extra = AItem ? AItem->ExtraIfAny() : nullptr;
    if (!extra || !extra->PFileTimes)
        return;
    const TFileDateTimeInfo& times = *extra->PFileTimes;
    // Failures are ignored: the file is back, its times are a courtesy.
    kvn::fs::setPermissions(ATarget, mode_t(times.Mode));
    kvn::fs::setFileTimes(ATarget, times.AccessedNs, times.ModifiedNs);
}

void ReleaseFileTimes(PFileItem AItem)
{
    if (AItem && AItem->ExtraIfAny())
        AItem->Extra().PFileTimes.reset();
}

bool UndoItem(const TScanEngine& engine, PFileItem Item, QStringList& errors, const QString& LinkOf)
{
    if (KvnPluginActions::Handles(engine.CompareMode(), Item, TFileItemAction(Item->ActionType())))
        return KvnPluginActions::UndoItem(Item, errors);
    const QString path = Item->FullPath();
    kvn::Status restored;
    switch (Item->ActionType()) {
    case faDelete:
        restored = copyBack(Item, path, LinkOf);
        break;
    case faRecycle:
        restored = undoRecycle(Item, path, LinkOf);
        break;
    case faMove:
    case faRename: {
        // Undo runs inside the batch its caller started: no second start here. A file is always
        // put back, also when that start was declined.
        TMediaSyncBatch batch{true, false};
        const QString moved = Item->TargetPath();
        const bool media = moved != path;
        if (media)
            KvnMediaSteps::Before(Item, moved, false, batch);
        std::optional<kvn::Status> relinked;
        const TUndoRecord* record = recordOf(Item);
        if (!LinkOf.isEmpty() && Item->ActionType() == faMove)
            relinked = relinkMovedName(Item, path, LinkOf);
        else if (record && record->KeptIsSameFile && !record->KeptPath.isEmpty())
            relinked = relinkMovedName(Item, path, record->KeptPath, &record->Kept);
        restored = relinked ? *relinked : undoMove(Item, path);
        if (media)
            KvnMediaSteps::After(Item, moved, path, false, restored.ok());
        break;
    }
    case faCreateLink:
        restored = undoLink(Item, path, LinkOf);
        break;
    default:
        restored = kvn::Error{0, QLatin1String(kUnknownAction)};
        break;
    }
    if (!restored) {
        errors.append(path + QStringLiteral(" -> ") + restored.error().message);
        return false;
    }
    // A file restored from the trash or moved back kept its own times; a copy needs them.
    if (Item->ActionType() == faDelete || Item->ActionType() == faRecycle || Item->ActionType() == faCreateLink)
        RestoreFileTimes(Item, path);
    ReleaseFileTimes(Item);
    Item->Recycled = false;
    // A file that is back gets its library entries and playlist rows back.
    if ((Item->ActionType() == faDelete || Item->ActionType() == faRecycle) && FileItemInMediaLibrary(Item))
        MediaLibSyncAddNew(path, Item);
    return true;
}

bool TScanEngine::UndoAction(qint32 ActionNo, int TotalCount, const QDateTime& ActionStarted,
                             TUndoOutcome* AOutcome, const std::function<void(int, int)>& AProgress)
{
    Q_UNUSED(ActionStarted); // the folders a move made are recorded; no need to judge by age
    TUndoOutcome outcome;
    outcome.Total = TotalCount;
    // A retry finds the folders that the earlier try emptied only in part.
    QStringList madeFolders = fUndoLeftFolders.take(ActionNo);
    // A batch whose files are in a media library starts the library's synchronisation before any
    // file comes back: when the user keeps the player open, nothing is restored and the batch
    // stays, or the files would be back while the libraries still miss them.
    QList<PFileItem> batchItems;
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        for (PFileItem item : *list) {
            if (item->fProcessed && item->ActionGroup() == ActionNo)
                batchItems.append(item);
        }
    }
    TMediaSyncBatch mediaBatch;
    if (!KvnMediaSteps::Start(batchItems, mediaBatch)) {
        MediaLibSyncDone();
        if (!madeFolders.isEmpty())
            fUndoLeftFolders.insert(ActionNo, madeFolders);
        outcome.Declined = true;
        if (AOutcome)
            *AOutcome = outcome;
        Logger().WriteLog(QStringLiteral("Undo declined: the media player stays open, nothing was restored"),
                          lsvInfo);
        TDialog::Message(Translate(QLatin1String(kDeclined)) + QStringLiteral("    "), mtInformation,
                         {mbOK});
        return false;
    }
    const bool mediaSyncStarted = mediaBatch.Started;
    int done = 0;
    bool stopped = false;
    // The files given back so far, by the file (device, inode) the scan found: the names of one
    // file come back as names of one file.
    QHash<std::pair<quint64, quint64>, PFileItem> restoredFiles;
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        if (stopped)
            break;
        for (PFileItem item : *list) {
            if (!item->fProcessed || item->ActionGroup() != ActionNo)
                continue;
            // Stopped (the window closes): what came back stays back, the rest stays in the batch.
            if (!KvnActionPace::Next(done, TotalCount)) {
                stopped = true;
                break;
            }
            if (AProgress)
                AProgress(done++, TotalCount);
            outcome.LastType = item->ActionType();
            const TUndoRecord* record = recordOf(item);
            // The folders the action made (a move's target folders, a trash on another file
            // system): they go when the batch is back and they are empty.
            QStringList made = record ? record->CreatedFolders : QStringList();
            if (record && record->Trashed)
                made += record->Trashed->madeFolders;
            const bool relinked = record && record->KeptIsSameFile && item->Inode != 0;
            const kvn::fs::FileIdentity before = ScannedIdentity(*item);
            const auto scannedFile = std::make_pair(before.device, before.inode);
            PFileItem sibling = item->Inode != 0 ? restoredFiles.value(scannedFile) : nullptr;
            const TPinnedInode pinned = pinPlaced(item);
            if (!UndoItem(*this, item, outcome.Errors, sibling ? sibling->FullPath() : QString()))
                continue;
            // The file is back as a file this undo moved or made: the item names it from now on,
            // so that a later action takes it for the scanned file it stands for.
            auto now = item->Inode != 0 ? kvn::fs::statPath(item->FullPath(), Follow::No)
                                        : kvn::Result<kvn::fs::FileStat>(kvn::Error{});
            if (now && now->isRegular()) {
                if (relinked)
                    NoteOwnLinkChange(fFiles, before, now->changedNs);
                if (const qint64 own = pinned.OwnChangeLeaving(kvn::fs::FileIdentity::of(*now)))
                    NoteOwnLinkChange(fFiles, pinned.Before(), own);
                // A name given back as a link of its sibling changed the sibling's change time.
                if (sibling && sibling->Inode == now->inode && sibling->Device() == now->device)
                    sibling->Changed = now->changedNs;
                item->SetDevice(now->device);
                item->Inode = now->inode;
                item->Changed = now->changedNs;
                if (!sibling)
                    restoredFiles.insert(scannedFile, item);
            }
            ++outcome.Restored;
            madeFolders += made;
            TFileItem::SetProcessed(item, false);
            item->SetActionGroup(0);
            item->SetActionType(kNoFileItemAction);
            TFileItem::SetTargetPath(item, QString());
            item->Extra().UndoRecord.reset();
        }
    }
    if (AProgress && !stopped)
        AProgress(TotalCount, TotalCount);
    if (mediaSyncStarted)
        MediaLibSyncDone();
    removeUndoMadeFolders(madeFolders);
    QStringList leftFolders;
    for (const QString& folder : std::as_const(madeFolders)) {
        if (kvn::fs::exists(folder, Follow::No))
            leftFolders << folder;
    }
    for (const QString& line : outcome.Errors)
        Logger().WriteLog(QStringLiteral("Not restored: ") + line, lsvError);
    if (stopped) {
        // The rest of the batch stays where the action put it, still to be undone.
        Logger().WriteLog(
            QStringLiteral("Undo stopped: %1 of %2 items restored").arg(outcome.Restored).arg(TotalCount),
            lsvWarning);
        if (!leftFolders.isEmpty())
            fUndoLeftFolders.insert(ActionNo, leftFolders);
        outcome.Declined = true;
        if (AOutcome)
            *AOutcome = outcome;
        return false;
    }
    if (AOutcome)
        *AOutcome = outcome;
    if (outcome.Restored == TotalCount) {
        TDialog::Message(QStringLiteral("Action completed successfully!    "), mtInformation, {mbOK});
        return true;
    }
    const auto& window = errorWindow();
    if (window && window->ShowUndoErrors(outcome.StatusText(), outcome.Errors)) {
        if (!leftFolders.isEmpty())
            fUndoLeftFolders.insert(ActionNo, leftFolders);
        return false; // Retry: the batch stays on top
    }
    forgetBatch(ActionNo);
    return true;
}
