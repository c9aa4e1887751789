#pragma once

#include <atomic>
#include <QtGlobal>
#include <thread>

namespace kvntest {

// Under a sanitizer the resident memory also holds the sanitizer's shadow of every byte and its own
// allocator's caches: a rise measured there is not the program's, and no bound on it holds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryIsTheProgramsOwn = false;
#else
inline constexpr bool kResidentMemoryIsTheProgramsOwn = true;
#endif

// The resident memory of this process, in bytes, as the kernel counts it (VmRSS, or the peak
// VmHWM); -1 when /proc/self/status cannot be read.
qint64 residentBytes(bool APeak = false);

// Measures how far the resident memory of this process rises above where it stood at construction,
// until stop(). Two views are taken and the larger one wins: the kernel's own peak (VmHWM, reset at
// start through /proc/self/clear_refs, so the earlier tests of the program do not count) and a
// sampling thread that reads VmRSS every millisecond (for kernels that refuse the reset).
class PeakMemory
{
public:
    PeakMemory();
    ~PeakMemory();
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    // The rise in bytes over the resident memory at construction; stops the sampling.
    qint64 stop();

private:
    qint64 m_base = 0;
    bool m_peakReset = false;
    std::atomic<qint64> m_sampled{0};
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

} // namespace kvntest
