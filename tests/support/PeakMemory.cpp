#include "support/PeakMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kvntest {

qint64 residentBytes(bool APeak)
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    const char* key = APeak ? "VmHWM:" : "VmRSS:";
    const size_t keyLength = std::strlen(key);
    char line[256];
    qint64 kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, key, keyLength) == 0) {
            kib = std::strtoll(line + keyLength, nullptr, 10);
            break;
        }
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

PeakMemory::PeakMemory()
{
    // "5" resets the peak resident size of the process (proc(5), clear_refs).
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        m_peakReset = ::write(fd, "5", 1) == 1;
        ::close(fd);
    }
    m_base = residentBytes();
    m_sampled = m_base;
    m_sampler = std::thread([this] {
        while (!m_stop.load()) {
            const qint64 now = residentBytes();
            if (now > m_sampled.load())
                m_sampled = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

PeakMemory::~PeakMemory()
{
    stop();
}

qint64 PeakMemory::stop()
{
    if (m_sampler.joinable()) {
        m_stop = true;
        m_sampler.join();
    }
    qint64 peak = m_sampled.load();
    if (m_peakReset)
        peak = std::max(peak, residentBytes(true));
    return peak - m_base;
}

} // namespace kvntest
