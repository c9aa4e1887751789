#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run the jobs handed to them, kept a while when idle for the next ones: the walk's
// helpers and the stages' readers. Plain threads rather than a QThreadPool's: a QThread makes an
// event dispatcher as it starts (a main context, an eventfd and their sources) that none of these
// jobs uses, and the hand-over of each job went through Qt's own locks, which the thread checker
// cannot see into. This pool's lock it sees: what a job reads is seen written before the job was
// started, and what the job wrote is seen by whoever waited for it. The jobs may still use Qt's
// classes: a thread that makes a QObject is adopted then.
class TWorkerPool
{
public:
    TWorkerPool(); // as many threads at most as there are cores to run on
    // Waits for every job started, then for the threads to end.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Runs job on an idle thread, on a new one while fewer than maxThreadCount() run, else as soon
    // as a thread is free, in the order started.
    void start(std::function<void()> job);
    // At least one. Raising it starts threads for jobs waiting; lowering it ends threads as they
    // finish their jobs.
    void setMaxThreadCount(int count);
    int maxThreadCount() const;
    // How long an idle thread waits for a job before it ends; negative: until the pool goes.
    void setExpiryTimeout(int ms);
    // Until no job runs or waits. The threads stay for the next jobs.
    void waitForDone();
    // The threads alive now, idle or not.
    int threadCount() const;

private:
    void serve();
    // With m_lock held: one thread more; false if none could be made.
    bool spawn();
    // With m_lock held (hold): wakes or makes a thread for each job that none is coming for.
    void dispatch(std::unique_lock<std::mutex>& hold);
    // With m_lock held: joins the threads that ended idle.
    void joinEnded();

    mutable std::mutex m_lock;
    std::condition_variable m_work;   // a job queued, the bound lowered or the pool closing
    std::condition_variable m_change; // a job ended or a thread ended
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_all;       // every thread made and not yet joined
    std::vector<std::thread::id> m_ended; // of those, the ones that have ended
    int m_max;
    int m_expiryMs = 30'000;
    int m_threads = 0;  // alive
    int m_starting = 0; // made, not yet come for a job
    int m_waiting = 0;  // waiting for a job
    int m_wakes = 0;    // of the waiting, those woken for a job and not yet back
    int m_busy = 0;     // running a job
    bool m_closing = false;
};
