#include "engine/scan/kvnWorkerPool.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <QThread>
#include <system_error>
#include <thread>

// The cores the process may run on, as a QThreadPool counts them.
TWorkerPool::TWorkerPool() : m_max(std::max(1, QThread::idealThreadCount())) {}

TWorkerPool::~TWorkerPool()
{
    std::unique_lock hold(m_lock);
    m_change.wait(hold, [&] { return m_queue.empty() && m_busy == 0; });
    m_closing = true;
    m_work.notify_all();
    m_change.wait(hold, [&] { return m_threads == 0; });
    // Joined, not left to end on their own: what a thread lets go as it ends (its thread-local
    // rooms, Qt's record of it) is gone when the pool is.
    std::vector<std::thread> threads;
    threads.swap(m_all);
    m_ended.clear();
    hold.unlock();
    for (std::thread& thread : threads)
        thread.join();
}

void TWorkerPool::start(std::function<void()> job)
{
    std::unique_lock hold(m_lock);
    m_queue.push_back(std::move(job));
    joinEnded();
    dispatch(hold);
}

void TWorkerPool::joinEnded()
{
    for (const std::thread::id ended : m_ended) {
        const auto at = std::find_if(m_all.begin(), m_all.end(),
                                     [&](const std::thread& thread) { return thread.get_id() == ended; });
        if (at == m_all.end())
            continue;
        at->join();
        m_all.erase(at);
    }
    m_ended.clear();
}

void TWorkerPool::setMaxThreadCount(int count)
{
    std::unique_lock hold(m_lock);
    m_max = std::max(1, count);
    // Lowered: threads above the bound end as they come back for a job.
    m_work.notify_all();
    dispatch(hold);
}

int TWorkerPool::maxThreadCount() const
{
    const std::lock_guard hold(m_lock);
    return m_max;
}

void TWorkerPool::setExpiryTimeout(int ms)
{
    const std::lock_guard hold(m_lock);
    m_expiryMs = ms;
}

void TWorkerPool::waitForDone()
{
    std::unique_lock hold(m_lock);
    m_change.wait(hold, [&] { return m_queue.empty() && m_busy == 0; });
}

int TWorkerPool::threadCount() const
{
    const std::lock_guard hold(m_lock);
    return m_threads;
}

void TWorkerPool::dispatch(std::unique_lock<std::mutex>& hold)
{
    // Each job queued has a thread coming for it: one woken and not yet back, one made and not yet
    // running, or one busy that takes it next when the bound is reached.
    long unclaimed = long(m_queue.size()) - m_wakes - m_starting;
    while (unclaimed > 0 && m_waiting > m_wakes) {
        ++m_wakes;
        m_work.notify_one();
        --unclaimed;
    }
    while (unclaimed > 0 && m_threads < m_max && spawn())
        --unclaimed;
    if (m_threads > 0 || m_queue.empty())
        return;
    // No thread could be made and none is alive to come back: the jobs run here rather than never.
    std::deque<std::function<void()>> jobs;
    jobs.swap(m_queue);
    m_busy += int(jobs.size());
    hold.unlock();
    for (std::function<void()>& job : jobs) {
        job();
        job = nullptr;
    }
    hold.lock();
    m_busy -= int(jobs.size());
    m_change.notify_all();
}

bool TWorkerPool::spawn()
{
    try {
        m_all.emplace_back(&TWorkerPool::serve, this);
    } catch (const std::system_error&) {
        return false;
    }
    ++m_threads;
    ++m_starting;
    return true;
}

void TWorkerPool::serve()
{
    pthread_setname_np(pthread_self(), "kvn-worker");
    std::unique_lock hold(m_lock);
    --m_starting;
    for (;;) {
        if (!m_queue.empty() && m_busy < m_max) {
            std::function<void()> job = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_busy;
            hold.unlock();
            job();
            // What the job holds goes before it counts as done: a waiter may free what it points at.
            job = nullptr;
            hold.lock();
            --m_busy;
            m_change.notify_all();
            continue;
        }
        if (m_closing || m_threads > m_max)
            break;
        ++m_waiting;
        const auto woken = [&] { return m_wakes > 0 || m_closing || m_threads > m_max; };
        bool expired = false;
        if (m_expiryMs < 0)
            m_work.wait(hold, woken);
        else
            expired = !m_work.wait_for(hold, std::chrono::milliseconds(m_expiryMs), woken);
        --m_waiting;
        if (m_wakes > 0) {
            --m_wakes;
            continue;
        }
        if (expired && m_queue.empty())
            break;
    }
    --m_threads;
    m_ended.push_back(std::this_thread::get_id());
    m_change.notify_all();
}
