#pragma once

#include "engine/results/kvnResultList.h"

#include <functional>
#include <initializer_list>
#include <unordered_set>

// What acting on the ticked items of a result gives back. A file with several names (hard links)
// is one file: its bytes count once, and not at all while a name that stays keeps it.

// The ticked items that are not processed yet, as the delete and move windows show them.
struct TTickedSummary
{
    int Count = 0;
    // Bytes given back when every counted item is gone: each file once, none still held by an
    // item that is not ticked.
    qint64 SpaceFreed = 0;
    // Ticked items whose size differs from the file kept in their group (the group's first
    // item neither ticked nor processed): they do not hold the kept file's contents.
    int DifferFromKept = 0;
};

// Over the ticked, unprocessed items of `files`, the list the actions work on (it also gives each
// group's kept file). Items of the `hidden` lists (filtered out of sight) are not acted on, but
// they keep their files.
TTickedSummary SummarizeTicked(const TFileItemList& files,
                               std::initializer_list<const TFileItemList*> hidden = {});
// The same for the given items of `files` alone (the one item of a delete at the cursor): every
// other item keeps its file, ticked or not.
TTickedSummary SummarizeTickedItems(const TFileItemList& files, const std::vector<PFileItem>& items,
                                    std::initializer_list<const TFileItemList*> hidden = {});

// True when both items are known to name the same file (one device, one inode).
bool SameFile(const TFileItem* a, const TFileItem* b);

// The first other item of the item's group that names the same file, or null.
PFileItem LinkPartnerInGroup(const TFileItemList& items, const TFileItem* item);

// The originals and copies of a result that are still to be dealt with: processed items count no
// more; in each group the item the actions keep is the original (the first remaining item that is
// not ticked, else the first remaining one) and the others are copies. The
// copies' bytes count each file once, and not at all for a copy that is the same file as an
// original (a hard link of it).
struct TDuplicateSummary
{
    int Originals = 0;
    qint64 OriginalSize = 0;
    int Duplicates = 0;
    qint64 DuplicateSize = 0;
};
// With `keepsBefore`, a group none of whose remaining items is ticked keeps the item that comes
// first by it (the first in list order among equals), as the automatic selection will keep it: a
// summary made before those ticks then says what they will leave.
using TKeepOrder = std::function<bool(const TFileItem* a, const TFileItem* b)>;
TDuplicateSummary SummarizeDuplicates(const TFileItemList& files, const TKeepOrder& keepsBefore = {});

// Tells, of items met one after the other, which is the first name of its file. An item whose
// inode is unknown is always a file of its own.
class TFilesMet
{
public:
    bool FirstName(const TFileItem* item);

private:
    struct TKey
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const TKey&) const = default;
    };
    struct THash
    {
        size_t operator()(const TKey& key) const;
    };
    std::unordered_set<TKey, THash> fMet;
};
