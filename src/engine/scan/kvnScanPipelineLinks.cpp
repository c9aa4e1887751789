// Hard links in the content stages: a file is read under one of its names in a bucket.
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnScanPipelineJobs.h"

#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

using namespace KvnScanJobs;

namespace {

// One file with several names in a bucket: the name read, and the others.
struct TLinked
{
    PFileItem read = nullptr;
    std::vector<PFileItem> others;
    size_t bucket = 0; // the bucket it came from, among those that held linked names
};

// Takes the other names of every linked file out of the bucket; `linked` gets them, and `whole` the
// bucket as it was when it had any. Sorted by inode number alone first, which sets most buckets
// apart at the cost of a sort of numbers.
bool takeOtherNames(TItemBucket& bucket, std::vector<TLinked>& linked, TItemBucket& whole)
{
    if (bucket.size() == 2 && !(HasFileIdentity(bucket[0]) && bucket[0]->Inode == bucket[1]->Inode))
        return false;
    thread_local std::vector<std::pair<quint64, quint32>> inodes;
    inodes.clear();
    for (size_t i = 0; i < bucket.size(); ++i)
        if (HasFileIdentity(bucket[i]))
            inodes.emplace_back(bucket[i]->Inode, quint32(i));
    std::sort(inodes.begin(), inodes.end());
    std::vector<char> taken;
    for (size_t start = 0; start < inodes.size();) {
        size_t end = start + 1;
        while (end < inodes.size() && inodes[end].first == inodes[start].first)
            ++end;
        // Names of one inode number: one file where the device and the times are the same too.
        for (size_t first = start; first < end; ++first) {
            const quint32 at = inodes[first].second;
            if (!taken.empty() && taken[at])
                continue;
            TLinked file;
            for (size_t k = first + 1; k < end; ++k) {
                const quint32 other = inodes[k].second;
                if ((taken.empty() || !taken[other]) &&
                    FileIdentity(bucket[other]) == FileIdentity(bucket[at])) {
                    if (taken.empty())
                        taken.assign(bucket.size(), 0);
                    taken[other] = 1;
                    file.others.push_back(bucket[other]);
                }
            }
            if (!file.others.empty()) {
                // The name first in the bucket is read (the sort keeps the bucket's order within
                // an inode): the same one on every run.
                file.read = bucket[at];
                linked.push_back(std::move(file));
            }
        }
        start = end;
    }
    if (taken.empty())
        return false;
    whole = bucket;
    size_t kept = 0;
    for (size_t i = 0; i < bucket.size(); ++i)
        if (!taken[i])
            bucket[kept++] = bucket[i];
    bucket.resize(kept);
    return true;
}

TItemBucket allNames(const TLinked& file)
{
    TItemBucket group;
    group.reserve(file.others.size() + 1);
    group.push_back(file.read);
    group.insert(group.end(), file.others.begin(), file.others.end());
    return group;
}

// A bucket of one file's names: equal by what they are. The file is opened under a name, not read;
// a name that no longer opens as the file the walk saw is reported and the next one tried.
void groupByWhatTheyAre(TItemBucket names, const TScanStageContext& ctx, TFolderHandles& folders,
                        TItemBuckets& out)
{
    while (names.size() >= 2) {
        auto opened = openUnchanged(names.front(), TItemPath(names.front()), folders, ctx);
        if (opened) {
            out.push_back(std::move(names));
            return;
        }
        reportFailure(names.front(), opened.error(), ctx);
        if (opened.error().code == ECANCELED) {
            for (PFileItem name : names)
                name->fExcluded = true;
            return;
        }
        names.erase(names.begin());
    }
}

} // namespace

TItemBuckets ReadLinkedOnce(TItemBuckets buckets, const TScanStageContext& ctx, const TContentStages& stages)
{
    std::vector<TLinked> linked;    // files whose name read shares its bucket with other files
    std::vector<TItemBucket> whole; // the buckets those came from, as they were
    std::vector<TItemBucket> alone; // buckets that hold nothing but the names of one file
    for (TItemBucket& bucket : buckets) {
        const size_t before = linked.size();
        TItemBucket original;
        if (!takeOtherNames(bucket, linked, original))
            continue;
        if (bucket.size() == 1 && linked.size() == before + 1) {
            alone.push_back(std::move(original));
            linked.pop_back();
            bucket.clear();
            continue;
        }
        for (size_t k = before; k < linked.size(); ++k)
            linked[k].bucket = whole.size();
        whole.push_back(std::move(original));
    }
    if (linked.empty() && alone.empty())
        return stages(std::move(buckets), ctx);
    std::erase_if(buckets, [](const TItemBucket& bucket) { return bucket.empty(); });

    std::mutex lock;
    std::unordered_set<PFileItem> unread;
    TScanStageContext told = ctx;
    told.unreadItem = [&](PFileItem item, const kvn::Error& error) {
        {
            std::lock_guard hold(lock);
            unread.insert(item);
        }
        if (ctx.unreadItem)
            ctx.unreadItem(item, error);
    };
    TItemBuckets out = stages(std::move(buckets), told);

    // A name read that could not be read says nothing of the file's other names (it may have been
    // removed or replaced since the walk): their bucket is compared again without it.
    std::vector<char> again(whole.size(), 0);
    for (const TLinked& file : linked)
        if (unread.count(file.read))
            again[file.bucket] = 1;
    std::unordered_map<PFileItem, size_t> groupOf;
    for (size_t g = 0; g < out.size(); ++g)
        for (PFileItem item : out[g])
            groupOf.emplace(item, g);
    std::vector<char> dropped(out.size(), 0);
    for (const TLinked& file : linked) {
        if (again[file.bucket]) {
            if (auto found = groupOf.find(file.read); found != groupOf.end())
                dropped[found->second] = 1;
            continue;
        }
        if (auto found = groupOf.find(file.read); found != groupOf.end()) {
            TItemBucket& group = out[found->second];
            group.insert(group.end(), file.others.begin(), file.others.end());
        } else if (file.read->fExcluded) {
            for (PFileItem other : file.others)
                other->fExcluded = true; // left unread by a stop, as the name read was
        } else {
            out.push_back(allNames(file)); // no other file is equal, its names still are
        }
    }
    TItemBuckets retry;
    for (size_t b = 0; b < whole.size(); ++b) {
        if (!again[b])
            continue;
        // Every group of that bucket goes: it is made again with the names that still read.
        for (PFileItem item : whole[b])
            if (auto found = groupOf.find(item); found != groupOf.end())
                dropped[found->second] = 1;
        std::erase_if(whole[b], [&](PFileItem item) { return unread.count(item) != 0; });
        if (whole[b].size() >= 2)
            retry.push_back(std::move(whole[b]));
    }
    if (std::find(dropped.begin(), dropped.end(), 1) != dropped.end()) {
        size_t kept = 0;
        for (size_t g = 0; g < out.size(); ++g)
            if (g >= dropped.size() || !dropped[g])
                out[kept++] = std::move(out[g]);
        out.resize(kept);
    }
    if (!retry.empty() && !ctx.Cancelled())
        for (TItemBucket& group : ReadLinkedOnce(std::move(retry), ctx, stages))
            out.push_back(std::move(group));

    if (!alone.empty()) {
        TFolderHandles folders(FolderCapacity(ctx, 1));
        for (TItemBucket& names : alone)
            groupByWhatTheyAre(std::move(names), ctx, folders, out);
    }
    return out;
}
