/*
 * Runs an inotify watch on a worker thread and turns raw kernel events into created, removed,
 * changed and renamed paths. StartNotifyThread builds a TNotifyThread, whose constructor sets the
 * watches, and hooks up the callbacks before starting it. run() then waits, translates a batch and
 * hands it over, while TRenameHalves keeps an old name until its new one arrives. The callbacks
 * post queued calls to the monitor's thread, stamped with the generation of their start.
 * StopNotifyThread raises FGeneration, so reports of an ended watch that are still queued are
 * ignored.
 */
#include "engine/scan/kvnFolderMonitor.h"

#include "core/kvnLanguages.h"
#include "platform/Inotify.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <sys/inotify.h>

namespace {

// The default filter (names, size, last write) gives IN_CREATE, IN_DELETE, IN_MOVED_FROM,
// IN_MOVED_TO and IN_MODIFY. With subtree set, the mask may ask for more than the filter does;
// Wanted drops that surplus before it is reported.
quint32 KernelMask(TFileChangeFilters filter, bool subtree)
{
    quint32 mask = 0;
    if (filter.contains(fnFileName) || filter.contains(fnDirName))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter.contains(fnAttributes) || filter.contains(fnSecurity))
        mask |= IN_ATTRIB;
    // inotify has no event for size alone, so a size filter also lets through writes that leave
    // the size as it was.
    if (filter.contains(fnSize) || filter.contains(fnLastWrite))
        mask |= IN_MODIFY;
    if (filter.contains(fnLastAccess))
        mask |= IN_ACCESS;
    if (filter.contains(fnCreation))
        mask |= IN_CREATE;
    // New sub-folders must be seen to be watched in turn.
    if (subtree)
        mask |= IN_CREATE | IN_MOVED_TO;
    return mask;
}

// "/home/a//" becomes "/home/a"; the root "/" stays, because the last remaining character is not
// removed.
QString WithoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

// Owns the inotify instance and the map from watch to folder; both are touched only by the
// thread itself once it runs (the constructor fills them before it starts).
class TNotifyThread : public QThread
{
public:
    using TDeliver = std::function<void(QVector<TFolderChange>)>;

    // The watches are set here rather than in run(), so changes made before the thread starts
    // already wait in the kernel's queue.
    TNotifyThread(const QStringList& folders, bool watchSubtree, TFileChangeFilters filter)
        : FFilter(filter), FWatchSubtree(watchSubtree), FMask(KernelMask(filter, watchSubtree))
    {
        for (const QString& folder : folders)
            AddFolder(WithoutTrailingSlash(folder));
    }

    // The worker uses the members, so it must have ended before they are destroyed. Wake is needed
    // because its wait may have no time limit.
    ~TNotifyThread() override
    {
        FInotify.Wake();
        wait();
    }

    bool HasWatches() const { return !FWatches.isEmpty(); }
    const QVector<QPair<QString, QString>>& Failures() const { return FFailures; }

    TDeliver OnChanges;
    std::function<void(QString)> OnFailure;
    std::function<void(QString, QString)> OnWatchFailed; // folder, reason

protected:
    void run() override
    {
        QVector<kvn::fs::InotifyEvent> events;
        kvn::Error error;
        FClock.start();
        while (!isInterruptionRequested() && !FWatches.isEmpty()) {
            // The oldest waiting old name limits the wait, so a move out of the watched folders is
            // reported even if no further event comes.
            const auto result = FInotify.Wait(events, error, FRenames.WaitMs(FClock.elapsed()));
            if (result == kvn::fs::Inotify::WaitResult::Woken)
                break;
            if (result == kvn::fs::Inotify::WaitResult::Failed) {
                if (OnFailure)
                    OnFailure(error.message);
                break;
            }
            // Translated before the expiry check: a new name in this batch must claim its old name
            // first, or a late rename would be reported as a removal and a creation.
            QVector<TFolderChange> changes = ToChanges(events);
            // An old name whose new one did not follow was moved out of the watched folders.
            for (const QString& gone : FRenames.Expired(FClock.elapsed()))
                changes.push_back({TFolderChange::Removed, gone, {}});
            if (!changes.isEmpty() && OnChanges && !isInterruptionRequested())
                OnChanges(std::move(changes));
        }
    }

public:
    // The flag is set before the wake, so a worker busy with a batch can still see it and keep
    // that batch back.
    void Stop()
    {
        requestInterruption();
        FInotify.Wake();
    }

private:
    // Depth first through the real folders when FWatchSubtree is set. A folder that cannot be
    // watched is noted and nothing below it is tried; one that cannot be listed stays watched
    // itself.
    void AddFolder(const QString& folder)
    {
        const auto watch = FInotify.AddWatch(folder, FMask);
        if (!watch) {
            // Before the start the monitor reads the list; afterwards (a new sub-folder) it is told.
            if (OnWatchFailed)
                OnWatchFailed(folder, watch.error().message);
            else
                FFailures.push_back({folder, watch.error().message});
            return;
        }
        // inotify returns the same watch number for a folder it already watches. After a rename
        // inside the tree this insert therefore replaces the old path, and the recursion does the
        // same for the folders below.
        FWatches.insert(*watch, folder);
        if (!FWatchSubtree)
            return;
        const auto entries = kvn::fs::listDirectory(folder);
        if (!entries)
            return;
        for (const kvn::fs::DirEntry& entry : *entries) {
            auto kind = entry.kind;
            const QString path = kvn::fs::joinPath(folder, entry.name);
            // Some file systems give no kind in a listing. If the stat fails too, the kind stays
            // Unknown and the entry is not entered.
            if (kind == kvn::fs::FileKind::Unknown) {
                const auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
                kind = st ? st->kind : kind;
            }
            // Links to folders are not followed: they could lead back into the tree.
            if (kind == kvn::fs::FileKind::Directory)
                AddFolder(path);
        }
    }

    // Decides whether an event is reported. With a filter of fnSize alone and sub-folders watched,
    // IN_CREATE still arrives for a new file, but neither names nor creation were asked for, so
    // the answer is false.
    bool Wanted(quint32 mask) const
    {
        if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
            const bool names =
                (mask & IN_ISDIR) ? FFilter.contains(fnDirName) : FFilter.contains(fnFileName);
            return names || ((mask & IN_CREATE) && FFilter.contains(fnCreation));
        }
        // These flags are in FMask only if the filter asked for them, so the filter needs no
        // second look.
        return (mask & (IN_ATTRIB | IN_MODIFY | IN_ACCESS)) != 0;
    }

    QVector<TFolderChange> ToChanges(const QVector<kvn::fs::InotifyEvent>& events)
    {
        QVector<TFolderChange> changes;
        for (const kvn::fs::InotifyEvent& event : events) {
            // The kernel sends IN_IGNORED unasked when a watch ends. Removing the entry also lets
            // run() finish once no watch is left.
            if (event.mask & IN_IGNORED) {
                FWatches.remove(event.watch); // the folder went away or was unmounted
                continue;
            }
            const auto folder = FWatches.constFind(event.watch);
            if (folder == FWatches.constEnd() || event.name.isEmpty())
                continue;
            // Built before AddFolder is called: its insert into FWatches may invalidate the
            // iterator this reads from.
            const QString path = kvn::fs::joinPath(*folder, event.name);
            // Done before the Wanted test, because a new folder must be watched even when its own
            // creation is not to be reported.
            if (FWatchSubtree && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)))
                AddFolder(path);
            if (!Wanted(event.mask))
                continue;
            if (event.mask & IN_MOVED_FROM) {
                // Nothing is reported yet: the change becomes a rename when the other half comes,
                // or a removal when the wait expires.
                FRenames.From(event.cookie, path, FClock.elapsed());
            } else if (event.mask & IN_MOVED_TO) {
                const QString from = FRenames.To(event.cookie);
                if (from.isEmpty())
                    changes.push_back({TFolderChange::Created, path, {}}); // moved in from outside
                else
                    changes.push_back({TFolderChange::Renamed, from, path});
            } else if (event.mask & IN_CREATE) {
                changes.push_back({TFolderChange::Created, path, {}});
            } else if (event.mask & IN_DELETE) {
                changes.push_back({TFolderChange::Removed, path, {}});
            } else {
                changes.push_back({TFolderChange::Changed, path, {}});
            }
        }
        return changes;
    }

    kvn::fs::Inotify FInotify;
    TRenameHalves FRenames;
    QElapsedTimer FClock;
    QHash<int, QString> FWatches;
    QVector<QPair<QString, QString>> FFailures; // folder, reason
    TFileChangeFilters FFilter;
    bool FWatchSubtree;
    quint32 FMask;
};

void TRenameHalves::From(quint32 cookie, const QString& path, qint64 nowMs)
{
    m_waiting.push_back({cookie, path, nowMs});
}

// A half is handed out once and then forgotten, so it cannot expire as a removal later.
QString TRenameHalves::To(quint32 cookie)
{
    const auto half = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [cookie](const THalf& h) { return h.cookie == cookie; });
    if (half == m_waiting.end())
        return {};
    QString path = std::move(half->path);
    m_waiting.erase(half);
    return path;
}

// Stops at the first half that is still young, which relies on m_waiting being in order of
// arrival. With halves from 100 and 130 ms, a call at 150 returns the first (50 >= kWaitMs) and
// keeps the second (20).
QStringList TRenameHalves::Expired(qint64 nowMs)
{
    QStringList gone;
    auto left = m_waiting.begin();
    while (left != m_waiting.end() && nowMs - left->atMs >= kWaitMs)
        gone << std::move(left++->path);
    m_waiting.erase(m_waiting.begin(), left);
    return gone;
}

// For a half that came at 1000 ms, a call at 1020 gives 30 and a call at 1060 gives 0, not a
// negative number that would read as "no limit".
int TRenameHalves::WaitMs(qint64 nowMs) const
{
    if (m_waiting.empty())
        return -1;
    return int(std::clamp<qint64>(m_waiting.front().atMs + kWaitMs - nowMs, 0, kWaitMs));
}

TFolderMonitor::TFolderMonitor(QObject* parent)
    : QObject(parent), FFilter{fnFileName, fnDirName, fnSize, fnLastWrite}
{}

TFolderMonitor::~TFolderMonitor()
{
    StopNotifyThread();
}

bool TFolderMonitor::Active() const
{
    return FNotifyThread != nullptr;
}

kvn::Status TFolderMonitor::SetActive(bool value)
{
    if (value == Active())
        return {};
    return ApplyActive(value);
}

// The filter is fixed when a thread is built, so a running watch is replaced by a new one. On an
// inactive monitor only the value is stored.
kvn::Status TFolderMonitor::SetFilter(TFileChangeFilters value)
{
    const TFileChangeFilters old = FFilter;
    FFilter = value;
    const bool wasActive = Active();
    kvn::Status started = ApplyActive(wasActive);
    if (!started) {
        FFilter = old;
        if (wasActive)
            (void)ApplyActive(true); // the first failure is the one to report
    }
    return started;
}

kvn::Status TFolderMonitor::SetMonitorSubtree(bool value)
{
    FMonitorSubtree = value;
    return ApplyActive(Active());
}

kvn::Status TFolderMonitor::SetFoldersList(const QStringList& folders)
{
    FFoldersList = folders;
    return ApplyActive(Active());
}

// Stops first in every case, so the setters use it as a restart. With no folders it succeeds
// without a thread and Active() stays false; the caller must activate again after giving folders.
kvn::Status TFolderMonitor::ApplyActive(bool value)
{
    StopNotifyThread();
    if (value && !FFoldersList.isEmpty())
        return StartNotifyThread();
    return {};
}

void TFolderMonitor::StopNotifyThread()
{
    // Raised even when no thread exists, so each start gets a number that no earlier report
    // carries.
    ++FGeneration;
    if (!FNotifyThread)
        return;
    FNotifyThread->Stop();
    FNotifyThread.reset(); // the thread wakes at once, so this wait is short
}

kvn::Status TFolderMonitor::StartNotifyThread()
{
    auto thread = std::make_unique<TNotifyThread>(FFoldersList, FMonitorSubtree, FFilter);
    FFailedWatches.clear();
    // Read before the thread starts, while this thread is still the only one using the list.
    for (const auto& [folder, reason] : thread->Failures()) {
        FFailedWatches << reason;
        emit WatchFailed(folder, reason);
    }
    if (!thread->HasWatches()) {
        const QString reason = FFailedWatches.isEmpty()
                                   ? Translate(QStringLiteral("No folder can be watched."))
                                   : FFailedWatches.join(QLatin1Char('\n'));
        return kvn::Error{0, reason};
    }
    // Taken after ApplyActive has stopped the old watch, so it stays current until the next stop.
    const quint64 generation = FGeneration;
    // The queued calls run later on the monitor's thread and test this pointer there, since the
    // monitor may be gone by then.
    QPointer<TFolderMonitor> self(this);
    thread->OnChanges = [self, generation](QVector<TFolderChange> changes) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, changes = std::move(changes)] {
                if (self)
                    self->Deliver(generation, changes);
            },
            Qt::QueuedConnection);
    };
    thread->OnFailure = [self, generation](QString reason) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, reason] {
                if (self && self->FGeneration == generation)
                    emit self->MonitorFailed(reason);
            },
            Qt::QueuedConnection);
    };
    thread->OnWatchFailed = [self, generation](QString folder, QString reason) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, folder, reason] {
                if (self && self->FGeneration == generation) {
                    self->FFailedWatches << reason;
                    emit self->WatchFailed(folder, reason);
                }
            },
            Qt::QueuedConnection);
    };
    FNotifyThread = std::move(thread);
    FNotifyThread->start();
    return {};
}

void TFolderMonitor::Deliver(quint64 generation, const QVector<TFolderChange>& changes)
{
    if (generation != FGeneration)
        return;
    for (const TFolderChange& change : changes) {
        emit FileChanged(change);
        if (change.Kind == TFolderChange::Renamed && OnFileChange)
            OnFileChange(change.Path + QStringLiteral("->") + change.NewPath);
        if (generation != FGeneration)
            return; // a handler restarted or stopped the watch
    }
}
