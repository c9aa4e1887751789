#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <QFile>
#include <QString>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvntest {

// Makes a FIFO at `path`; false when the system refuses.
inline bool MakeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Watches over a call that must not wait on the FIFO at `fifo`. Should the call still run after
// `seconds`, the watchdog opens and closes the FIFO's writing end until it is destroyed: a reader
// waiting in open() or read() then gets the end of the data, so that the fault shows as a failed
// test instead of a test run that never ends.
class FifoWatchdog
{
public:
    FifoWatchdog(const QString& fifo, int seconds = 10)
        : m_path(QFile::encodeName(fifo)), m_thread([this, seconds] { watch(seconds); })
    {}
    ~FifoWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Whether the call outlasted its time and had to be released.
    bool Fired() const { return m_fired; }

private:
    void watch(int seconds)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; }))
            return;
        m_fired = true;
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; })) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread; // last: starts once the rest is ready
};

// Runs `load` and tells whether it came back within `seconds` without being released from the
// FIFO at `fifo` (see FifoWatchdog).
template <typename Load> bool ReturnsPromptly(const QString& fifo, Load&& load, int seconds = 10)
{
    FifoWatchdog watchdog(fifo, seconds);
    load();
    return !watchdog.Fired();
}

} // namespace kvntest
