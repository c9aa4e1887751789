#include "engine/results/kvnSpaceFreed.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

namespace {

// A file as the system knows it: its device and inode. Items whose inode is unknown (read from
// a saved list, a plug-in's files) have none and always count on their own.
struct TFileKey
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const TFileKey&) const = default;
};

struct TFileKeyHash
{
    size_t operator()(const TFileKey& key) const
    {
        // The golden-ratio multiplier spreads the few device numbers over the whole word.
        return std::hash<quint64>()(key.inode ^ (key.device * 0x9E3779B97F4A7C15ull));
    }
};

using TFileKeys = std::unordered_set<TFileKey, TFileKeyHash>;

bool hasKey(const TFileItem* item)
{
    return item->Inode != 0;
}

TFileKey keyOf(const TFileItem* item)
{
    return {item->Device(), item->Inode};
}

// The item's bytes when its file is neither kept by a name that stays nor counted already.
qint64 bytesOnce(const TFileItem* item, const TFileKeys& stays, TFileKeys& counted)
{
    if (!hasKey(item))
        return item->Size;
    const TFileKey key = keyOf(item);
    return !stays.count(key) && counted.insert(key).second ? item->Size : 0;
}

TTickedSummary summarize(const TFileItemList& files, std::initializer_list<const TFileItemList*> hidden,
                         const std::vector<PFileItem>& counted,
                         const std::unordered_set<const TFileItem*>* only)
{
    TTickedSummary summary;
    // The kept file of each group, as the actions pick it.
    quint32 highest = 0;
    for (PFileItem item : files)
        highest = std::max(highest, item->DupGroup);
    std::vector<const TFileItem*> kept(size_t(highest) + 1, nullptr);
    for (PFileItem item : files) {
        if (!item->fSelected && !item->fProcessed && !kept[item->DupGroup])
            kept[item->DupGroup] = item;
    }
    TFileKeys going;
    for (const TFileItem* item : counted) {
        if (hasKey(item))
            going.insert(keyOf(item));
    }
    // The files of the counted items that a name outside the count keeps on the disk.
    const auto isCounted = [only](const TFileItem* item) {
        return only ? only->count(item) > 0 : item->fSelected && !item->fProcessed;
    };
    TFileKeys held;
    const auto collectHeld = [&](const TFileItemList& list) {
        for (PFileItem item : list) {
            if (item->fProcessed || !hasKey(item) || isCounted(item))
                continue;
            if (const TFileKey key = keyOf(item); going.count(key))
                held.insert(key);
        }
    };
    if (!going.empty()) {
        collectHeld(files);
        for (const TFileItemList* list : hidden)
            collectHeld(*list);
    }
    TFileKeys seen;
    for (const TFileItem* item : counted) {
        ++summary.Count;
        const TFileItem* keptItem =
            item->DupGroup != 0 && item->DupGroup <= highest ? kept[item->DupGroup] : nullptr;
        if (keptItem && keptItem->Size != item->Size)
            ++summary.DifferFromKept;
        summary.SpaceFreed += bytesOnce(item, held, seen);
    }
    return summary;
}

} // namespace

TTickedSummary SummarizeTicked(const TFileItemList& files,
                               std::initializer_list<const TFileItemList*> hidden)
{
    std::vector<PFileItem> counted;
    for (PFileItem item : files) {
        if (item->fSelected && !item->fProcessed)
            counted.push_back(item);
    }
    return summarize(files, hidden, counted, nullptr);
}

TTickedSummary SummarizeTickedItems(const TFileItemList& files, const std::vector<PFileItem>& items,
                                    std::initializer_list<const TFileItemList*> hidden)
{
    std::vector<PFileItem> counted;
    for (PFileItem item : items) {
        if (!item->fProcessed)
            counted.push_back(item);
    }
    const std::unordered_set<const TFileItem*> only(counted.begin(), counted.end());
    return summarize(files, hidden, counted, &only);
}

bool SameFile(const TFileItem* a, const TFileItem* b)
{
    return a && b && hasKey(a) && a->Inode == b->Inode && a->Device() == b->Device();
}

PFileItem LinkPartnerInGroup(const TFileItemList& items, const TFileItem* item)
{
    if (!item || !hasKey(item) || item->DupGroup == 0)
        return nullptr;
    for (PFileItem other : items) {
        if (other != item && other->DupGroup == item->DupGroup && SameFile(item, other))
            return other;
    }
    return nullptr;
}

TDuplicateSummary SummarizeDuplicates(const TFileItemList& files, const TKeepOrder& keepsBefore)
{
    TDuplicateSummary summary;
    // This runs on every change of the ticks and at the end of every scan, while all of its
    // items are held: two passes over the list, no sort of the whole of it and no hash set of
    // its files. A file's bytes count once, and not at all when an original is that file. Two
    // bit tables by file tell which items may share their file with another item of a group:
    // with eight slots or more per item (2 to 4 bits an item), about one item in nine. Only
    // those are settled by sorting them; every other copy counts as it comes.
    int bits = 6;
    while ((size_t(1) << bits) < size_t(files.Count()) * 8)
        ++bits;
    const size_t slotCount = size_t(1) << bits;
    // Files of one folder mostly have neighbouring inodes: a slot by the inode's low bits keeps
    // the tables' reads close together in the list's usual orders. A poor spread costs time only.
    const auto slotOf = [mask = slotCount - 1](const TFileKey& key) {
        return size_t(key.inode + key.device * 0x9E3779B97F4A7C15ull) & mask;
    };
    std::vector<bool> oneIn(slotCount), twoIn(slotCount);

    // Items in no group (group 0) count neither as originals nor as copies. The original of a
    // group is the item the actions keep: its first remaining item that is not ticked, or its
    // first remaining item while all of them are. Copies of a song need not be of one size, so
    // which one stays decides what the others take up.
    std::vector<const TFileItem*> kept;
    std::vector<bool> keptUnticked;
    std::vector<bool> anyTicked;        // with keepsBefore only
    std::vector<const TFileItem*> best; // the same: the first remaining item by keepsBefore
    for (PFileItem item : files) {
        const quint32 group = item->DupGroup;
        if (group == 0 || item->fProcessed)
            continue;
        if (hasKey(item)) {
            const size_t slot = slotOf(keyOf(item));
            if (oneIn[slot])
                twoIn[slot] = true;
            else
                oneIn[slot] = true;
        }
        if (group >= kept.size()) {
            // Groups are numbered from 1 up: the tables grow a few times, not per group.
            const size_t size = std::max<size_t>(size_t(group) + 1, kept.size() * 2);
            kept.resize(size, nullptr);
            keptUnticked.resize(size, false);
            if (keepsBefore) {
                anyTicked.resize(size, false);
                best.resize(size, nullptr);
            }
        }
        if (keepsBefore) {
            anyTicked[group] = anyTicked[group] || item->fSelected;
            if (!best[group] || keepsBefore(item, best[group]))
                best[group] = item;
        }
        if (keptUnticked[group])
            continue;
        if (!item->fSelected) {
            kept[group] = item;
            keptUnticked[group] = true;
        } else if (!kept[group]) {
            kept[group] = item;
        }
    }
    if (kept.empty())
        return summary;
    if (keepsBefore) {
        for (size_t group = 0; group < kept.size(); ++group)
            if (best[group] && !anyTicked[group])
                kept[group] = best[group];
    }

    std::vector<const TFileItem*> shared; // copies whose file another item may have, in list order
    std::vector<TFileKey> originals;      // originals whose file a copy may have
    for (PFileItem item : files) {
        if (item->DupGroup == 0 || item->fProcessed)
            continue;
        const bool original = kept[item->DupGroup] == item;
        if (original) {
            ++summary.Originals;
            summary.OriginalSize += item->Size;
        } else {
            ++summary.Duplicates;
        }
        if (hasKey(item) && twoIn[slotOf(keyOf(item))]) {
            if (original)
                originals.push_back(keyOf(item));
            else
                shared.push_back(item);
        } else if (!original) {
            summary.DuplicateSize += item->Size;
        }
    }
    // Every item of a file lies in `shared` or `originals` when two do. The copies of one file
    // lie together after a stable sort by file; the first of them counts, unless an original is
    // that file.
    const auto keyLess = [](const TFileKey& a, const TFileKey& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    };
    std::sort(originals.begin(), originals.end(), keyLess);
    std::stable_sort(shared.begin(), shared.end(), [&keyLess](const TFileItem* a, const TFileItem* b) {
        return keyLess(keyOf(a), keyOf(b));
    });
    for (size_t i = 0; i < shared.size();) {
        const TFileKey key = keyOf(shared[i]);
        size_t end = i + 1;
        while (end < shared.size() && keyOf(shared[end]) == key)
            ++end;
        if (!std::binary_search(originals.begin(), originals.end(), key, keyLess))
            summary.DuplicateSize += shared[i]->Size;
        i = end;
    }
    return summary;
}

size_t TFilesMet::THash::operator()(const TKey& key) const
{
    return TFileKeyHash()({key.device, key.inode});
}

bool TFilesMet::FirstName(const TFileItem* item)
{
    return !hasKey(item) || fMet.insert({item->Device(), item->Inode}).second;
}
