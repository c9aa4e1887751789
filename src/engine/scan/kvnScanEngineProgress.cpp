/*
 * Holds how far the running scan has got and turns it into the figures shown to the user. Writers
 * change the record through Update, as the record sink does, while readers take copies under the
 * same lock. StatusSnapshot reads but also writes LastTime and Direction, which carry the
 * smoothing from one call to the next, so each extra call counts as another move.
 */
#include "engine/scan/kvnScanEngineProgress.h"

#include <cmath>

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
    // Set under the same lock as the record's Cancel, so that a Reset on another thread cannot
    // leave the two different.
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

void TScanProgressRecordSink::WorkDone(const QString& path, qint64 current, qint64 total)
{
    TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) {
        info.Path = path;
        info.Current = current;
        info.Total = total;
    });
}

// current must not be 0, as the estimate is divided by it; StatusSnapshot calls this only from one
// percent on. 50 of 100 units after 7000 ms give ln 50 * 350000 * 2 / 50, about 54768, and so 8
// seconds.
int RawRemainingSeconds(qint64 current, qint64 total, qint64 elapsedMs)
{
    qint64 left = qint64(qint32(total)) - qint64(qint32(current));
    if (left <= 0)
        left = 1;
    // The sort behind the figures costs n log n, so the work left weighs more than its share;
    // 7000 scales the milliseconds to seconds with that weight.
    const double estimate = std::log(double(left)) * double(elapsedMs * left) * 2.0 / double(current);
    return int(std::nearbyint(estimate / 7000.0));
}

TScanEngineStatusInfo TScanProgress::StatusSnapshot(qint64 elapsedMs)
{
    QMutexLocker lock(&m_lock);
    TScanEngineStatusInfo out;
    out.Cancel = m_info.Cancel;
    out.Path = m_info.Path;
    out.PercentComplete = m_info.Total > 0 ? quint8(m_info.Current * 100 / m_info.Total) : 0;
    out.FilesScanned = int(m_info.Scanned);
    out.EngineStatus = m_info.Status;
    // Below one percent, as with 1 of 200 units, no time is given and the smoothing starts afresh.
    if (out.PercentComplete == 0) {
        out.TimeRemainingInSeconds = -1;
        m_info.LastTime = -1;
        m_info.Direction = 0;
        return out;
    }
    int seconds = RawRemainingSeconds(m_info.Current, m_info.Total, elapsedMs);
    if (m_info.LastTime == -1) {
        m_info.LastTime = seconds;
        m_info.Direction = 0;
    } else {
        if (seconds < m_info.LastTime)
            --m_info.Direction;
        else if (seconds > m_info.LastTime)
            ++m_info.Direction;
        // With 40 handed out and a raw figure of 30, three calls still answer 40; the fourth
        // brings Direction to -4 and answers 35.
        if (std::abs(m_info.Direction) <= 3) {
            seconds = m_info.LastTime;
        } else {
            m_info.Direction = 0;
            seconds = (seconds + m_info.LastTime) / 2;
            m_info.LastTime = seconds;
        }
    }
    out.TimeRemainingInSeconds = seconds;
    return out;
}
