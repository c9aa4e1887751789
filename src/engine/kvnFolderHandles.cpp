#include "engine/kvnFolderHandles.h"

#include "engine/kvnScanEngineFolders.h"
#include "platform/Descriptors.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <unistd.h>

namespace {

// Kept free for what the process opens besides the comparison: at least this many, and more
// under a high limit.
constexpr qint64 kMinReserve = 32;
constexpr qint64 kReserveShare = 16; // a sixteenth of the limit
// When the process cannot count its descriptors, it is taken to hold this many.
constexpr qint64 kAssumedInUse = 64;
// A folder being opened by one thread; others that want it wait.
constexpr int kOpening = -2;

} // namespace

qint64 StageDescriptorBudget(qint64 minimum)
{
    const qint64 limit = kvn::fs::openFileLimit();
    const int counted = kvn::fs::descriptorsInUse();
    const qint64 inUse = counted >= 0 ? counted : kAssumedInUse;
    const qint64 reserve = std::max(kMinReserve, limit / kReserveShare);
    return std::max(minimum, limit - inUse - reserve);
}

TFolderHandles::TFolderHandles(qint64 capacity) : m_capacity(std::max<qint64>(1, capacity)) {}

TFolderHandles::~TFolderHandles()
{
    for (auto& [id, entry] : m_entries)
        if (entry.fd >= 0)
            ::close(entry.fd);
}

TFolderHandles::TLease::~TLease()
{
    Return();
}

TFolderHandles::TLease::TLease(TLease&& other) noexcept
    : m_owner(other.m_owner), m_id(other.m_id), m_fd(other.m_fd)
{
    other.m_owner = nullptr;
    other.m_fd = -1;
}

TFolderHandles::TLease& TFolderHandles::TLease::operator=(TLease&& other) noexcept
{
    if (this != &other) {
        Return();
        m_owner = other.m_owner;
        m_id = other.m_id;
        m_fd = other.m_fd;
        other.m_owner = nullptr;
        other.m_fd = -1;
    }
    return *this;
}

void TFolderHandles::TLease::Return()
{
    if (m_owner)
        m_owner->Return(m_id);
    m_owner = nullptr;
    m_fd = -1;
}

kvn::Result<TFolderHandles::TLease> TFolderHandles::Lease(TFolderId id)
{
    std::unique_lock lock(m_mutex);
    bool retried = false;
    for (;;) {
        auto found = m_entries.find(id);
        if (found != m_entries.end()) {
            TEntry& entry = found->second;
            if (entry.fd == kOpening) {
                m_returned.wait(lock);
                continue;
            }
            if (entry.users++ == 0)
                m_idle.erase(entry.idle);
            return TLease(this, id, entry.fd);
        }
        if (m_open >= m_capacity && !EvictOneLocked()) {
            m_returned.wait(lock);
            continue;
        }
        ++m_open;
        m_entries[id].fd = kOpening;
        lock.unlock();
        auto opened = kvn::fs::FileHandle::openFolderPath(TFolderTable::Instance().Path(id));
        lock.lock();
        TEntry& entry = m_entries[id];
        if (!opened) {
            m_entries.erase(id);
            --m_open;
            m_returned.notify_all();
            // Descriptors still short after the waits of the open: let go of the idle folders,
            // then one more try.
            if (!retried && kvn::fs::isDescriptorShortage(opened.error().code)) {
                retried = true;
                while (EvictOneLocked()) {
                }
                continue;
            }
            return opened.error();
        }
        entry.fd = opened->release();
        entry.users = 1;
        m_returned.notify_all();
        return TLease(this, id, entry.fd);
    }
}

void TFolderHandles::Return(TFolderId id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    if (found == m_entries.end() || --found->second.users > 0)
        return;
    found->second.idle = m_idle.insert(m_idle.end(), id);
    m_returned.notify_all();
}

bool TFolderHandles::EvictOneLocked()
{
    if (m_idle.empty())
        return false;
    const TFolderId id = m_idle.front();
    m_idle.pop_front();
    auto found = m_entries.find(id);
    ::close(found->second.fd);
    m_entries.erase(found);
    --m_open;
    return true;
}

qint64 TFolderHandles::ReleaseIdle()
{
    std::lock_guard lock(m_mutex);
    qint64 closed = 0;
    while (EvictOneLocked())
        ++closed;
    if (closed > 0)
        m_returned.notify_all();
    return closed;
}

qint64 TFolderHandles::OpenCount() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}
