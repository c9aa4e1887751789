#include "platform/Memory.h"

#include <malloc.h>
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

} // namespace kvn::platform
