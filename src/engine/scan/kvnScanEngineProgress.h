#pragma once

#include "engine/scan/kvnScanEngineTypes.h"

#include <atomic>
#include <QMutex>
#include <QString>

// The one scan progress record of the process.
struct TScanEngineProgressInfo
{
    QString Path;       // folder, file or mail folder being worked on
    qint64 Current = 0; // work done in the phase
    qint64 Total = 0;   // work expected in the phase (0 = unknown)
    qint64 Scanned = 0; // files seen so far
    int LastTime = -1;  // last remaining-time figure handed out (-1 = none)
    int Direction = 0;  // rises minus falls of the raw remaining-time figure
    TScanEngineStatus Status = esScanning;
    bool Cancel = false;
};

// The record and the progress lock that guards it. The lock is held only for the short moment
// of one read or write and never together with another lock. The stop request also lives in an
// atomic flag, so that the walk, the comparers and the tag readers can poll it without the lock.
class TScanProgress
{
public:
    static TScanProgress& Instance();

    // Cancel false, Path empty, counters 0, Status esScanning, LastTime -1, Direction 0.
    void Reset();
    void RequestCancel();
    bool IsCancelled() const { return m_cancel.load(std::memory_order_relaxed); }
    const std::atomic<bool>& CancelFlag() const { return m_cancel; }

    // Runs f on the record under the lock.
    template <typename F> void Update(F f)
    {
        QMutexLocker lock(&m_lock);
        f(m_info);
    }
    TScanEngineProgressInfo Snapshot() const;
    // The windows' view of the record: percent done and a remaining time that changes only after
    // four moves of the raw estimate in one direction, and then only halfway, so that the shown
    // figure does not jump with every snapshot. elapsedMs: time since the scan started.
    TScanEngineStatusInfo StatusSnapshot(qint64 elapsedMs);

private:
    TScanProgress() = default;

    mutable QMutex m_lock;
    TScanEngineProgressInfo m_info;
    std::atomic<bool> m_cancel{false};
};

// The lock-free read of the stop request.
inline bool IsScanCancelled()
{
    return TScanProgress::Instance().IsCancelled();
}

// Where a long engine stage reports how far it got. Optional: a stage given none reports nothing.
class IScanProgressSink
{
public:
    virtual ~IScanProgressSink() = default;
    // The walk entered a folder; filesSeen counts every file listed so far, taken or not.
    virtual void FolderEntered(const QString& folder, qint64 filesSeen) = 0;
    // The phase changed (a cloud walk lists, then reads each folder).
    virtual void PhaseChanged(TScanEngineStatus status) {}
    // The entry being worked on, without a change of the counts.
    virtual void PathChanged(const QString& path) {}
    // A comparison stage got this far: current of total units (bytes or files) done; path names
    // the stage or the file being read.
    virtual void WorkDone(const QString& path, qint64 current, qint64 total) {}
};

// The sink that writes into the process-wide record, as the scan thread does.
class TScanProgressRecordSink : public IScanProgressSink
{
public:
    void FolderEntered(const QString& folder, qint64 filesSeen) override;
    void PhaseChanged(TScanEngineStatus status) override;
    void PathChanged(const QString& path) override;
    void WorkDone(const QString& path, qint64 current, qint64 total) override;
};

// The remaining-time estimate from the work done and expected and the time spent, in seconds.
int RawRemainingSeconds(qint64 current, qint64 total, qint64 elapsedMs);
