/*
 * Runs a scripted mail scan on its own thread. StartScan joins the previous thread, resets the
 * stop flag and item count, and starts scan(), which calls both handlers under m_lock. CancelScan
 * drops the completion handler, stops and waits; TerminateScan only raises the stop flag, so
 * completion is still reported.
 */
#include "support/TestMailScanner.h"

#include <chrono>
#include <stdexcept>

namespace kvntest {

TestMailScanner::~TestMailScanner()
{
    m_stop = true;
    join();
}

void TestMailScanner::join()
{
    // A thread cannot join itself, so a call made on the scan thread returns without waiting.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TestMailScanner::SetOnScanComplete(std::function<void()> handler)
{
    QMutexLocker lock(&m_lock);
    m_complete = std::move(handler);
}

void TestMailScanner::SetOnFolderProgress(TOlFolderProgress handler)
{
    QMutexLocker lock(&m_lock);
    m_progress = std::move(handler);
}

void TestMailScanner::SetMailScanOptions(TOlScanOptions options)
{
    mailOptions = options;
    optionsWritten = true;
}

void TestMailScanner::SetContactScanOptions(TOlContactScanOptions options)
{
    contactOptions = options;
    optionsWritten = true;
}

void TestMailScanner::StartScan()
{
    join();
    ++starts;
    if (failToStart)
        throw std::runtime_error("the store cannot be reached");
    m_stop = false;
    m_scanned = 0;
    m_thread = std::thread([this] { scan(); });
}

void TestMailScanner::CancelScan()
{
    ++cancels;
    // Cleared before the stop flag is raised, so a scan ended by it finds no completion handler to
    // call.
    SetOnScanComplete(nullptr);
    m_stop = true;
    join();
}

void TestMailScanner::TerminateScan()
{
    ++terminates;
    m_stop = true;
}

void TestMailScanner::scan()
{
    for (const Folder& folder : folders) {
        for (int i = 0; i < folder.count && !m_stop; ++i) {
            {
                QMutexLocker lock(&m_lock);
                if (m_progress)
                    m_progress(this, folder.path, i, folder.count);
            }
            ++m_scanned;
            while (holdUntilStopped && !m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    QMutexLocker lock(&m_lock);
    if (m_complete)
        m_complete();
}

} // namespace kvntest
