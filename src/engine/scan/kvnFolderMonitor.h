#pragma once

#include "core/kvnOptionSet.h"
#include "platform/Result.h"

#include <functional>
#include <memory>
#include <QObject>
#include <QStringList>
#include <vector>

// Which changes of a watched folder count. Only the flags asked for are requested from the
// kernel, so a narrow filter costs nothing for the changes it leaves out.
enum TFileChangeFilter : quint8
{
    fnFileName,   // files created, removed, renamed
    fnDirName,    // the same for folders
    fnAttributes, // permissions, owner, link count
    fnSize,
    fnLastWrite,
    fnLastAccess,
    fnCreation,
    fnSecurity, // Linux keeps access rights with the attributes
};
using TFileChangeFilters = TOptionSet<TFileChangeFilter>;

// One change in a watched folder, with full paths.
struct TFolderChange
{
    enum TKind : quint8
    {
        Created,
        Removed,
        Changed,
        Renamed // Path is the old name, NewPath the new one
    };
    TKind Kind = Changed;
    QString Path;
    QString NewPath;

    bool operator==(const TFolderChange&) const = default;
};

// The two halves of renames (the old name and the new one) as the kernel's queue gives them. The
// kernel queues them one after the other, and a read of the queue can come between the two: the
// old name waits here for its other half, up to kWaitMs, before it counts as moved out of the
// watched folders.
class TRenameHalves
{
public:
    static constexpr qint64 kWaitMs = 50;

    void From(quint32 cookie, const QString& path, qint64 nowMs);
    // The old path of the rename whose new name this is; empty when its old name was not seen
    // (the file came from outside the watched folders).
    QString To(quint32 cookie);
    // The old names whose other half has not come within kWaitMs, in the order they came.
    QStringList Expired(qint64 nowMs);
    // How long a wait may last before the next old name expires; -1 when none waits.
    int WaitMs(qint64 nowMs) const;

private:
    struct THalf
    {
        quint32 cookie;
        QString path;
        qint64 atMs;
    };
    std::vector<THalf> m_waiting; // in the order they came: few at a time
};

class TNotifyThread;

// Watches folders on a worker thread and hands every change to the thread that owns the monitor.
// A rename inside the watched folders is also reported as one text "old path->new path" through
// OnFileChange, which is what the result list follows. Watches cost a kernel resource per folder
// (the user's inotify watch limit), so callers watch only the folders they need; a folder that
// cannot be watched is reported through WatchFailed, never passed over silently.
class TFolderMonitor : public QObject
{
    Q_OBJECT
public:
    explicit TFolderMonitor(QObject* parent = nullptr);
    ~TFolderMonitor() override;

    bool Active() const; // a watch thread exists (it may have ended after a failure)
    // Starting fails, and the monitor stays inactive, when no folder of the list can be watched.
    kvn::Status SetActive(bool value);

    TFileChangeFilters Filter() const { return FFilter; }
    // A filter that cannot be started with puts the old one back (and restarts with it).
    kvn::Status SetFilter(TFileChangeFilters value);
    bool MonitorSubtree() const { return FMonitorSubtree; }
    kvn::Status SetMonitorSubtree(bool value);
    QStringList FoldersList() const { return FFoldersList; }
    // Copied; an empty list stops the watch.
    kvn::Status SetFoldersList(const QStringList& folders);

    // Called on the owning thread with each rename, "old->new".
    std::function<void(const QString&)> OnFileChange;

    // "folder: reason" for every folder the last start could not watch.
    QStringList FailedWatches() const { return FFailedWatches; }

signals:
    void FileChanged(const TFolderChange& change);
    void WatchFailed(const QString& folder, const QString& reason);
    // The watch thread ended on an error; no further changes arrive until the next start.
    void MonitorFailed(const QString& reason);

private:
    kvn::Status ApplyActive(bool value);
    void StopNotifyThread();
    kvn::Status StartNotifyThread();
    void Deliver(quint64 generation, const QVector<TFolderChange>& changes);

    std::unique_ptr<TNotifyThread> FNotifyThread;
    TFileChangeFilters FFilter;
    bool FMonitorSubtree = true;
    QStringList FFoldersList;
    QStringList FFailedWatches;
    quint64 FGeneration = 0; // reports of a stopped thread that arrive late are dropped
};
