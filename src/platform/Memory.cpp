#include "platform/Memory.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace kvn::platform {

namespace {

constexpr int kMappedThreshold = 128 * 1024;

std::mutex policyLock;
// The bounds of the guards alive, each once per guard: the largest of them holds.
std::vector<size_t> reusedBounds;

void applyMapped()
{
    mallopt(M_MMAP_THRESHOLD, kMappedThreshold);
    mallopt(M_TRIM_THRESHOLD, kMappedThreshold);
}

void applyReused(size_t bound)
{
    mallopt(M_MMAP_THRESHOLD, int(bound));
    mallopt(M_TRIM_THRESHOLD, int(2 * bound));
}

} // namespace

void ReturnFreedMemory(size_t worthFrom)
{
    // The C library counts the heap's free bytes without touching them.
    if (worthFrom > 0 && mallinfo2().fordblks < worthFrom)
        return;
    malloc_trim(0);
}

void ShareHeapsAmongThreads()
{
    mallopt(M_ARENA_MAX, 1);
}

void KeepLargeBlocksMapped()
{
    const std::lock_guard<std::mutex> hold(policyLock);
    if (reusedBounds.empty())
        applyMapped();
}

TReusedLargeBlocks::TReusedLargeBlocks(size_t upTo) : m_upTo(std::clamp<size_t>(upTo, kMappedThreshold, kMaxBound))
{
    const std::lock_guard<std::mutex> hold(policyLock);
    reusedBounds.push_back(m_upTo);
    applyReused(*std::max_element(reusedBounds.begin(), reusedBounds.end()));
}

TReusedLargeBlocks::~TReusedLargeBlocks()
{
    const std::lock_guard<std::mutex> hold(policyLock);
    reusedBounds.erase(std::find(reusedBounds.begin(), reusedBounds.end(), m_upTo));
    if (!reusedBounds.empty()) {
        const size_t bound = *std::max_element(reusedBounds.begin(), reusedBounds.end());
        applyReused(bound);
        // Free heap this pass kept beyond the bound that holds now goes back, as it would have
        // gone had the blocks been mappings of their own.
        if (bound < m_upTo)
            malloc_trim(2 * bound);
        return;
    }
    applyMapped();
    malloc_trim(0);
}

THeapReserve::THeapReserve(size_t bytes)
{
    // Below the threshold KeepLargeBlocksMapped sets, with room for the heap's own headers.
    constexpr size_t kBlock = kMappedThreshold - 4096;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (size_t taken = 0; taken < bytes; taken += kBlock) {
        void* block = std::malloc(kBlock);
        if (!block)
            break;
        blocks.push_back(block);
    }
    m_pin = std::malloc(16);
    for (void* block : blocks)
        std::free(block);
}

THeapReserve::~THeapReserve()
{
    std::free(m_pin);
}

TThreadRoom::~TThreadRoom()
{
    Release();
}

void TThreadRoom::Release()
{
    if (m_bytes)
        ::munmap(m_bytes, m_reserved);
    m_bytes = nullptr;
    m_made = 0;
    m_reserved = 0;
}

char* TThreadRoom::Reserve(size_t bytes, size_t setAside)
{
    if (bytes <= m_made)
        return m_bytes;
    constexpr size_t kGrain = 64 * 1024;
    const auto grains = [](size_t n) { return (n + kGrain - 1) / kGrain * kGrain; };
    // Grown by at least half again, so that a run of slightly larger needs makes pages a few
    // times, not once each.
    size_t want = grains(std::max(bytes, m_made + m_made / 2));
    // Never beyond what is set aside for a need that fits in it: the room then stays in place.
    if (bytes <= m_reserved)
        want = std::min(want, m_reserved);
    if (want > m_reserved) {
        Release();
        const size_t span = std::max(want, grains(setAside));
        void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        m_bytes = static_cast<char*>(mapped);
        m_reserved = span;
    }
    // Kernels before 5.14 lack the call: their pages still come on first use.
    (void)::madvise(m_bytes + m_made, want - m_made, MADV_POPULATE_WRITE);
    m_made = want;
    return m_bytes;
}

} // namespace kvn::platform
