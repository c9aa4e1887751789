#include "music/kvnFileComparerTags.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"
#include "engine/scan/kvnScanPipelineJobs.h"
#include "music/kvnFingerprints.h"
#include "platform/Memory.h"

#include <algorithm>
#include <numeric>

namespace {

// Union-find over the candidates; a set that holds a group of equal tags or content is anchored
// to it, and two anchored sets stay apart.
class TComponents
{
public:
    explicit TComponents(size_t n) : m_parent(n), m_anchor(n, -1)
    {
        std::iota(m_parent.begin(), m_parent.end(), 0);
    }
    size_t Find(size_t i)
    {
        while (m_parent[i] != i)
            i = m_parent[i] = m_parent[m_parent[i]];
        return i;
    }
    void Anchor(size_t i, int group) { m_anchor[Find(i)] = group; }
    void Join(size_t a, size_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b || (m_anchor[a] >= 0 && m_anchor[b] >= 0))
            return;
        // The lower index stays the root, so the outcome does not hang on the call order's details.
        if (b < a)
            std::swap(a, b);
        m_parent[b] = a;
        m_anchor[a] = std::max(m_anchor[a], m_anchor[b]);
    }

private:
    std::vector<size_t> m_parent;
    std::vector<int> m_anchor;
};

} // namespace

TItemBuckets TFileComparerTags::FingerprintStage(TItemBuckets groups, const TScanStageContext& ctx)
{
    // Every song of the scan, in path order: that order, not the threads', decides ties.
    TItemBucket items;
    for (PFileItem item : *fFiles) {
        if (!item->fExcluded)
            items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), PathLess);
    if (items.size() < 2)
        return groups;

    // Fingerprints of the songs that have none yet, on the digest threads.
    std::vector<size_t> todo;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->Extra().Fingerprints)
            todo.push_back(i);
    }
    std::vector<std::shared_ptr<TFingerprints>> made(todo.size());
    {
        const kvn::platform::TReusedLargeBlocks reused;
        KvnScanJobs::runJobs(todo.size(), ctx, QStringLiteral(KVN_TEXT("Computing fingerprints")),
                             qint64(todo.size()), [&](size_t t, std::atomic<qint64>& done) {
                                 if (ctx.Cancelled())
                                     return;
                                 auto record = std::make_shared<TFingerprints>();
                                 GetFileFingerprints(items[todo[t]]->FullPath(), *record, ctx.cancel);
                                 // A reading cut short by a stop says nothing about the song.
                                 if (!ctx.Cancelled())
                                     made[t] = std::move(record);
                                 done.fetch_add(1, std::memory_order_relaxed);
                             });
    }
    for (size_t t = 0; t < todo.size(); ++t) {
        if (made[t])
            items[todo[t]]->Extra().Fingerprints = std::move(made[t]);
    }
    if (ctx.Cancelled())
        return groups;

    // The pairs that score at least the sensitivity, row by row on the threads.
    const double sensitivity = Settings.FingerprintSensitivity;
    std::vector<const TFingerprints*> prints(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& fp = items[i]->Extra().Fingerprints;
        prints[i] = fp && !fp->Data.empty() ? fp.get() : nullptr;
    }
    std::vector<std::vector<size_t>> matches(items.size());
    KvnScanJobs::runJobs(items.size(), ctx, QStringLiteral(KVN_TEXT("Comparing fingerprints")), qint64(items.size()),
                         [&](size_t i, std::atomic<qint64>& done) {
                             if (prints[i] && !ctx.Cancelled()) {
                                 for (size_t j = i + 1; j < items.size(); ++j) {
                                     if (prints[j] &&
                                         CompareFingerprints(*prints[i], *prints[j]) >= sensitivity)
                                         matches[i].push_back(j);
                                 }
                             }
                             done.fetch_add(1, std::memory_order_relaxed);
                         });
    if (ctx.Cancelled())
        return groups;

    std::unordered_map<const TFileItem*, size_t> indexOf;
    for (size_t i = 0; i < items.size(); ++i)
        indexOf.emplace(items[i], i);
    TComponents components(items.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        size_t first = SIZE_MAX;
        for (PFileItem item : groups[g]) {
            const auto it = indexOf.find(item);
            if (it == indexOf.end())
                continue;
            if (first == SIZE_MAX)
                first = it->second;
            else
                components.Join(first, it->second);
        }
        if (first != SIZE_MAX)
            components.Anchor(first, int(g));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        for (const size_t j : matches[i])
            components.Join(i, j);
    }
    std::unordered_map<size_t, TItemBucket> byRoot;
    for (size_t i = 0; i < items.size(); ++i)
        byRoot[components.Find(i)].push_back(items[i]);
    TItemBuckets out;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto it = byRoot.find(i);
        if (it != byRoot.end() && it->second.size() >= 2)
            out.push_back(std::move(it->second));
    }
    // An entry that names a file twice is still not its own duplicate.
    DropRepeatedEntries(out);
    return out;
}
