#pragma once

#include "engine/actions/kvnMediaLibSync.h"
#include "engine/results/kvnFileItem.h"
#include "platform/Result.h"

#include <functional>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class TScanEngine;

// The per-item steps of the file actions. Each step is first planned as a value (which file,
// what to do, where to, how undo reverses it), the plan is written to the log, and only then
// run: the run checks that the file is still the scanned one just before acting, never replaces
// an existing file, and leaves the file where it was when it fails halfway. A step that ends
// processed is booked into the current action batch for undo (kvnUndo.h).
//
// Main thread only; the main window walks the ticked items and calls one step per item.

// The numbered batches of one result list; the main window owns it for the list's life.
struct TActionHistory
{
    qint32 fActionNo = 0;
    QVector<QDateTime> fActionStarted; // batch n started at index n-1
};

// The outcome of one item: what the report and the log show.
struct TActionItemResult
{
    QString Path;   // the item's full path before the step
    QString Target; // where it went (move, rename), or the kept copy (delete, recycle, link)
    TFileItemAction Action = faDelete;
    bool Done = false;
    int ErrorCode = 0; // errno when the system refused; 0 for a check that failed
    QString Reason;    // empty when done
};

// One command run (all items of one delete, move, rename or link command).
class TActionRun
{
public:
    TActionRun(TScanEngine& engine, TActionHistory& history);
    ~TActionRun();
    TActionRun(const TActionRun&) = delete;
    TActionRun& operator=(const TActionRun&) = delete;
    // Ends the media-library batch that a library item of this run started (after each pass); the
    // next pass asks again.
    void FinishMediaSync();

    TScanEngine& Engine;
    TActionHistory& History;
    QDateTime Started;
    bool FirstSuccess = true;
    int Attempted = 0;
    int Failed = 0;
    QVector<TActionItemResult> Results;
    TMediaSyncBatch MediaSync;
};

// One planned step.
struct TFileActionStep
{
    TFileItemAction Action = faDelete;
    PFileItem Item = nullptr;
    QString Source; // the item's full path
    QString Target; // move and rename: the new full path
    // Delete, recycle, link: the kept copy's full path; empty without one. Move: only where the
    // scan found the kept copy to be the item's very file (a hard link).
    QString KeptCopy;
    PFileItem KeptItem = nullptr;
    QStringList FoldersToMake; // move: missing target folders, outermost first
    bool NothingToDo = false;  // rename as original: the copy already bears the kept name
    bool AlreadyRecycled = false;
    bool ContentProven = false; // the scan compared contents: the kept copy holds the same bytes
    bool KeepsDigest = false;   // the item's SHA-256 digests are made before it goes, for undo
    bool AskReadOnly = false;   // a read-only file needs the user's leave first
    bool ByPlugin = false;      // the scanner plug-in acts on the item (kvnFileActionsPlugin.h)
    // Set when planning found a reason not to act; the run then reports it and touches nothing.
    QString Refusal;
    int RefusalCode = 0;

    // The plan's log line.
    QString Describe() const;
};

// Planning (kvnFileActionsPlan.cpp): every check and name choice that needs no change on disk.
namespace KvnActionPlan {
TFileActionStep PlanDelete(const TScanEngine& engine, PFileItem item, bool permanent);
TFileActionStep PlanMove(const TScanEngine& engine, PFileItem item, const QString& targetFolder,
                         bool keepFolderStructure);
TFileActionStep PlanRename(const TScanEngine& engine, PFileItem item, const QString& prefixText,
                           bool asOriginal, bool asPrefix);
TFileActionStep PlanLink(const TScanEngine& engine, PFileItem item);

// The first free name of folder + stem + "(n)" + extension, n from 1; the name itself when free.
// Every candidate fits NAME_MAX (255 bytes): the stem is shortened after a whole character.
QString FreeNumberedName(const QString& folder, const QString& name, int maxNumber);
// A rename prefix or postfix may become part of a file name: no "/" and no NUL in it.
bool RenameTextAllowed(const QString& text);
// True in the modes whose groups are proven equal by content.
bool ContentMode(quint8 mode);
// True when the current plug-in hands its entries over as the real files themselves (the iTunes
// library): actions on them are those of the local files, the trash included.
bool PluginItemsAreLocalFiles();
// True when undo can give back at least one item of the batch: a permanent delete only when the
// scan proved another file equal by content and kept it (or when the plug-in that did it restores
// it); the trash, a move, a rename and a link always.
bool ActionCanBeUndone(const TScanEngine& engine, qint32 actionNo);
} // namespace KvnActionPlan

// Running (kvnFileActionsRun.cpp): carries out one planned step through handles of the files'
// folders opened without following links (kvnHeldStep.h); on success the item's undo record is
// filled. Never books.
kvn::Status RunFileActionStep(TFileActionStep& step);
// The checks the run makes before it touches anything: the plan's refusal, the file (and the kept
// copy where the scan proved it equal) still the scanned one (device, inode, size, modification
// and change time; for items from a saved list size, second and equal content), the read-only
// question.
kvn::Status CheckFileActionStep(const TFileActionStep& step);

// The read-only question. True when the step may go ahead. On Linux a file's write bits do not
// guard its deletion or renaming, so a No skips the item instead of letting the step go through.
bool IsReadOnlyFile(const QString& Path);
bool ConfirmReadOnlyFile(const QString& Path);
void SetReadOnlyAnswer(int Value);
int GetLastFileError();
void SaveLastFileError(int code);

// The steps of one item of a batch, as the main window calls them.
bool DeleteItems(PFileItem Item, TActionRun& Run, bool AlreadyHandled, bool Permanent);
bool MoveItems(PFileItem Item, TActionRun& Run, const QString& TargetFolder, bool KeepFolderStructure);
void RenameItems(PFileItem Item, TActionRun& Run, const QString& PrefixText, bool AsOriginal, bool AsPrefix);
void ReplaceItemsWithLinks(PFileItem Item, TActionRun& Run);
// The bulk recycle pass of the delete command: every ticked, unprocessed item of the visible
// list goes to the trash in one pass, then each one the trash holds is booked from the trash's
// own record of it. Booking always runs to the end, also after a cancel: a file that went to the
// trash must be booked, or undo could not bring it back. Paths of any length are recycled.
enum class TBulkItemAnswer
{
    Go,   // recycle the item
    Skip, // leave it, go on with the next
    Stop  // collect no more; what was collected is still recycled and booked
};
struct TBulkRecycleHooks
{
    // Asked for each ticked item before it is collected (the media-library question).
    std::function<TBulkItemAnswer(PFileItem item, int index)> AskItem;
    // Polled between items and by the trash pass (the window is closing).
    std::function<bool()> Cancelled;
    // The pass's overall fraction done, 0 to 1.
    std::function<void(float fraction)> Progress;
};
// Returns the items booked. Failures are counted and reported in Run like the per-item steps.
QVector<PFileItem> RecycleItemsBulk(TActionRun& Run, const TBulkRecycleHooks& Hooks = {});

// A mail or contact item through the mail scanner, a picture-library item through its scanner
// (modes 6 and 8); processed when the scanner deleted it, counted as failed otherwise.
void DeleteVirtualItem(const TScanEngine& engine, PFileItem Item, int& Attempted, int& Failed);
