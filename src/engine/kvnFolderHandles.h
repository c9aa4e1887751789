#pragma once

#include "engine/kvnFileItem.h"
#include "platform/Result.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <unordered_map>

// The descriptors a comparison stage may hold at once: what the open-file limit leaves after the
// descriptors the process holds already and a reserve for everything else it opens meanwhile (the
// log, settings, the window's own files). At least `minimum`.
qint64 StageDescriptorBudget(qint64 minimum);

// The items' folders, opened for a comparison stage so that a file opens by its name alone
// relative to its folder (as the walk reached it: a path of any length), instead of the whole path
// being looked up again for every file. At most `capacity` folders are held open; a folder no
// thread uses is closed when another needs room, the one unused longest first. Safe to use from
// several threads; each thread should hold at most one lease at a time.
class TFolderHandles
{
public:
    explicit TFolderHandles(qint64 capacity);
    ~TFolderHandles();
    TFolderHandles(const TFolderHandles&) = delete;
    TFolderHandles& operator=(const TFolderHandles&) = delete;

    // An open folder, kept open while the lease lives.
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

    private:
        friend class TFolderHandles;
        TLease(TFolderHandles* owner, TFolderId id, int fd) : m_owner(owner), m_id(id), m_fd(fd) {}
        void Return();
        TFolderHandles* m_owner = nullptr;
        TFolderId m_id = 0;
        int m_fd = -1;
    };

    // The folder of the id, opened when it is not held yet. Waits while every held folder is in
    // use by other threads. Fails only when the folder cannot be opened (gone, no access, or no
    // descriptor to be had for a while).
    kvn::Result<TLease> Lease(TFolderId id);
    // Closes every folder that no thread uses: descriptors ran short elsewhere. How many closed.
    qint64 ReleaseIdle();
    qint64 Capacity() const { return m_capacity; }
    // Folders open now; never above Capacity().
    qint64 OpenCount() const;

private:
    struct TEntry
    {
        int fd = -1;
        int users = 0;
        std::list<TFolderId>::iterator idle; // valid while users is 0
    };

    void Return(TFolderId id);
    // Closes the folder unused longest; false when every held folder is in use.
    bool EvictOneLocked();

    const qint64 m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::unordered_map<TFolderId, TEntry> m_entries;
    std::list<TFolderId> m_idle; // least recently used first
    qint64 m_open = 0;           // held and being opened
};
