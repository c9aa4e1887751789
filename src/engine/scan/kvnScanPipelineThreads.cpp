#include "engine/scan/kvnScanPipeline.h"

#include "platform/Processes.h"

#include <algorithm>
#include <atomic>
#include <time.h>

namespace {

std::atomic<int> gThreadCount{0};

} // namespace

void SetScanThreadCount(int count)
{
    gThreadCount.store(count);
}

int ScanThreadCount()
{
    const int n = gThreadCount.load();
    if (n > 0)
        return n;
    // Asked at every round of a stage: the cores are looked at again once this long has passed.
    constexpr qint64 kFreshNs = 20'000'000;
    static std::atomic<qint64> lastAt{0};
    static std::atomic<int> lastFree{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 at = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const qint64 seen = lastAt.load(std::memory_order_acquire);
    if (seen != 0 && at - seen < kFreshNs)
        return lastFree.load(std::memory_order_relaxed);
    const int free = kvn::proc::coresFree();
    lastFree.store(free, std::memory_order_relaxed);
    lastAt.store(at, std::memory_order_release);
    return free;
}

int ReadersFor(qint64 bytes, qint64 files, int threads)
{
    // What a reading costs one thread, files in the page cache, on a virtual machine whose calls
    // cost a microsecond each: a small file's open, check, read and close in batches some 8 us
    // (the first blocks of a tree of documents, 9,508 files: 80 ms), and bytes read and compared
    // at some 2 GB/s (its byte comparison, 45 MB in 149 files: 22 ms).
    constexpr qint64 kFileNs = 8'000;
    constexpr qint64 kBytesPerUs = 2'000;
    // A reader more costs some 5-10 ms of CPU of its own there: its start, its buffers' pages, the
    // files' entries and pages fetched from other cores' caches. So one is added for every 12 ms of
    // work, rounded: eight readers took twice the CPU of one for the first blocks of a tree of
    // documents, some 5,000 files and 55 ms of one thread's work, which now takes five.
    constexpr qint64 kReaderNs = 12'000'000;
    const qint64 work =
        std::max<qint64>(0, files) * kFileNs + std::max<qint64>(0, bytes) * 1000 / kBytesPerUs;
    const qint64 readers = (work + kReaderNs / 2) / kReaderNs;
    return int(std::clamp<qint64>(readers, 1, std::max(1, threads)));
}

int TScanStageContext::Threads() const
{
    return threads > 0 ? threads : ScanThreadCount();
}
