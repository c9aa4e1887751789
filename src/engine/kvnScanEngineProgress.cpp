#include "engine/kvnScanEngineProgress.h"

TScanProgress& TScanProgress::Instance()
{
    static TScanProgress progress;
    return progress;
}

void TScanProgress::Reset()
{
    QMutexLocker lock(&m_lock);
    m_info = TScanEngineProgressInfo{};
    m_cancel.store(false, std::memory_order_relaxed);
}

void TScanProgress::RequestCancel()
{
    QMutexLocker lock(&m_lock);
    m_info.Cancel = true;
    m_cancel.store(true, std::memory_order_relaxed);
}

TScanEngineProgressInfo TScanProgress::Snapshot() const
{
    QMutexLocker lock(&m_lock);
    return m_info;
}

void TScanProgressRecordSink::FolderEntered(const QString& folder, qint64 filesSeen)
{
    TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) {
        info.Path = folder;
        info.Scanned = filesSeen;
    });
}

void TScanProgressRecordSink::PhaseChanged(TScanEngineStatus status)
{
    TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) { info.Status = status; });
}

void TScanProgressRecordSink::PathChanged(const QString& path)
{
    TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) { info.Path = path; });
}
