#include "platform/Memory.h"

#include <cstdlib>
#include <malloc.h>
#include <vector>
#include <mutex>

namespace kvn::platform {

namespace {

constexpr int kMappedThreshold = 128 * 1024;
constexpr int kReusedThreshold = 32 * 1024 * 1024;

std::mutex policyLock;
int reusers = 0;

void applyMapped()
{
    mallopt(M_MMAP_THRESHOLD, kMappedThreshold);
    mallopt(M_TRIM_THRESHOLD, kMappedThreshold);
}

} // namespace

void ReturnFreedMemory()
{
    malloc_trim(0);
}

void KeepLargeBlocksMapped()
{
    const std::lock_guard<std::mutex> hold(policyLock);
    if (reusers == 0)
        applyMapped();
}

TReusedLargeBlocks::TReusedLargeBlocks()
{
    const std::lock_guard<std::mutex> hold(policyLock);
    if (reusers++ == 0) {
        mallopt(M_MMAP_THRESHOLD, kReusedThreshold);
        mallopt(M_TRIM_THRESHOLD, 2 * kReusedThreshold);
    }
}

TReusedLargeBlocks::~TReusedLargeBlocks()
{
    const std::lock_guard<std::mutex> hold(policyLock);
    if (--reusers == 0) {
        applyMapped();
        malloc_trim(0);
    }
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

} // namespace kvn::platform
