#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <QRunnable>
#include <QThreadPool>

// Counts jobs out as they end, for the thread that waits for them. A mutex and a condition
// variable, which the thread checker sees as the hand-over they are, where a QSemaphore's futex is
// hidden from it. A job's last touch of the latch is under its lock, so the waiter may let the
// latch go as soon as its wait has returned.
class TJobLatch
{
public:
    // expected: the jobs the waiter waits for, if known; it is then woken once, when the last one
    // ends, rather than at every job's end to find it is not the last. 0: woken at every end.
    explicit TJobLatch(int expected = 0) : m_expected(expected) {}

    // Locks and unlocks a lock of the whole process, nothing else: called by the starting thread
    // once what the jobs read (the latch among it) is in place, and by each job before it reads any
    // of it, so that the thread checker sees the hand-over that a thread pool's own queue (a futex
    // again) hides. The lock is made when the program is loaded, before any thread.
    static void HandOver()
    {
        static constinit std::mutex gate;
        std::lock_guard lock(gate);
    }
    // Starts job on pool, the hand-over stated on both sides: the job's own storage (what it
    // captured) is made before the starting thread's lock, and the job takes the lock before it
    // runs. Made after the lock, as the pool's start makes it, the captures reach the job past
    // the thread checker's sight.
    static void Start(QThreadPool* pool, std::function<void()> job)
    {
        QRunnable* runnable = QRunnable::create([job = std::move(job)] {
            HandOver();
            job();
        });
        HandOver();
        pool->start(runnable);
    }
    void CountDown()
    {
        std::lock_guard lock(m_lock);
        ++m_ended;
        if (m_expected == 0 || m_ended >= m_expected)
            m_changed.notify_all();
    }
    // True once count jobs have ended; false when timeoutMs passed first.
    bool WaitFor(int count, int timeoutMs)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_ended >= count; });
    }
    void Wait(int count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_ended >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const int m_expected;
    int m_ended = 0;
};
