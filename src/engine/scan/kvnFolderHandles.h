#pragma once

#include "engine/results/kvnFileItem.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>

// The descriptors a comparison stage may hold at once: what the open-file limit leaves after the
// descriptors the process holds already and a reserve for everything else it opens meanwhile (the
// log, settings, the window's own files). At least `minimum`.
qint64 StageDescriptorBudget(qint64 minimum);

// The items' folders, opened for a comparison stage so that a file opens by its name alone
// relative to its folder, instead of the whole path being looked up again for every file. A folder
// is opened at its fourth file: most folders of a home hold a file or two of a size met elsewhere,
// and those open by their whole path more cheaply than their folder and then themselves. At most
// `capacity` folders are held open: the first ones to reach that file, kept for the stage. A file of any
// other folder opens by its whole path: the stages take files in the order of their sizes, from
// folders all over the tree, so a folder closed to make room would soon be opened again, and
// that churn cost more than the longer lookups. Safe to use from several threads without a lock;
// each thread should hold at most one lease at a time. A thread with a descriptor table of its own
// is never given a folder.
class TFolderHandles
{
public:
    explicit TFolderHandles(qint64 capacity);
    ~TFolderHandles();
    TFolderHandles(const TFolderHandles&) = delete;
    TFolderHandles& operator=(const TFolderHandles&) = delete;

    // An open folder, kept open while the lease lives; or none (fd() below 0): open the file by its
    // whole path then.
    class TLease
    {
    public:
        TLease() = default;
        ~TLease();
        TLease(TLease&& other) noexcept;
        TLease& operator=(TLease&& other) noexcept;
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        int fd() const { return m_fd; }
        bool held() const { return m_fd >= 0; }

    private:
        friend class TFolderHandles;
        TLease(TFolderHandles* owner, TFolderId id, int fd) : m_owner(owner), m_id(id), m_fd(fd) {}
        void Return();
        TFolderHandles* m_owner = nullptr;
        TFolderId m_id = 0;
        int m_fd = -1;
    };

    // The folder of the id: held open already, or opened now while there is room. No folder (an
    // empty lease) on the first three asks of the folder, when every place is taken, when another thread
    // is opening this folder at the moment, or when descriptors are short. Fails only when the
    // folder cannot be opened (gone, no access).
    kvn::Result<TLease> Lease(TFolderId id);
    // Closes every held folder that no thread uses: descriptors ran short elsewhere. How many closed.
    qint64 ReleaseIdle();
    qint64 Capacity() const { return m_capacity; }
    // Folders open now; never above Capacity().
    qint64 OpenCount() const { return m_open.load(std::memory_order_relaxed); }

private:
    void Return(TFolderId id);
    // One more place taken among the held folders, if there is one.
    bool TakePlace();

    const qint64 m_capacity;
    // Per folder id (the folders known when the stage began): its descriptor in the high half (or
    // kClosed / kOpening) and the leases out on it in the low half.
    const size_t m_count;
    std::unique_ptr<std::atomic<quint64>[]> m_entries;
    std::atomic<qint64> m_open{0}; // held and being opened
};
