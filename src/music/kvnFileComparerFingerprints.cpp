#include "music/kvnFileComparerTags.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"
#include "engine/scan/kvnScanPipelineJobs.h"
#include "music/kvnFingerprints.h"
#include "platform/Memory.h"

#include <algorithm>

namespace {

bool scoresTogether(const std::vector<size_t>& matchesOfLower, size_t higher)
{
    return std::binary_search(matchesOfLower.begin(), matchesOfLower.end(), higher);
}

} // namespace

TItemBuckets TFileComparerTags::FingerprintStage(const TItemBucket& songs, const TScanStageContext& ctx)
{
    // In path order: that order, not the threads', decides which group a song joins.
    TItemBucket items = songs;
    std::stable_sort(items.begin(), items.end(), PathLess);
    TItemBuckets out;
    if (items.size() < 2)
        return out;
    Logger().WriteLog(QStringLiteral("Fingerprinting %1 songs (sensitivity %2)")
                          .arg(items.size())
                          .arg(Settings.FingerprintSensitivity));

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
        return out;

    // The pairs that score at least the sensitivity, row by row on the threads; each row ascending.
    const double sensitivity = Settings.FingerprintSensitivity;
    std::vector<const TFingerprints*> prints(items.size());
    TItemBucket unprinted;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& fp = items[i]->Extra().Fingerprints;
        prints[i] = fp && !fp->Data.empty() ? fp.get() : nullptr;
        if (!prints[i])
            unprinted.push_back(items[i]);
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
        return out;

    // Whichever song of a group the selection keeps, every other one must sound like it: a song
    // joins a group only when it scores with each song in it. Scores are not transitive (a copy
    // may be close to two songs that are not close to each other), so a chain of pairs is no proof.
    std::vector<char> grouped(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (grouped[i] || !prints[i])
            continue;
        std::vector<size_t> members = {i};
        for (const size_t j : matches[i]) {
            if (grouped[j])
                continue;
            const bool withEach = std::all_of(members.begin() + 1, members.end(),
                                              [&](size_t m) { return scoresTogether(matches[m], j); });
            if (withEach)
                members.push_back(j);
        }
        if (members.size() < 2)
            continue;
        TItemBucket group;
        for (const size_t m : members) {
            grouped[m] = 1;
            group.push_back(items[m]);
        }
        out.push_back(std::move(group));
    }
    // A song without fingerprints (not decodable, too short, silent) has nothing to be heard by:
    // only a byte-for-byte copy of it is its duplicate.
    for (TItemBucket& bucket : DigestStages(GroupBySize(unprinted), ctx))
        out.push_back(std::move(bucket));
    // An entry that names a file twice is still not its own duplicate.
    DropRepeatedEntries(out);
    return out;
}
