#include "engine/scan/kvnFolderHandles.h"

#include "engine/scan/kvnScanEngineFolders.h"
#include "platform/Descriptors.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace {

// Kept free for what the process opens besides the comparison: at least this many, and more
// under a high limit.
constexpr qint64 kMinReserve = 32;
constexpr qint64 kReserveShare = 16; // a sixteenth of the limit
// When the process cannot count its descriptors, it is taken to hold this many.
constexpr qint64 kAssumedInUse = 64;

// An entry: the folder's descriptor (or one of these) above, its lease count below.
constexpr int kClosed = -1; // never asked for
constexpr int kOpening = -2;
// A held folder costs an open and a close of its own, and spares each of its files the lookup of
// the folder's path: a dozen components cost about what those two calls cost. So the first files
// of a folder open by their whole path, and the folder is opened at its fourth file: a folder of
// one to three files to read (most of them in a home of small folders) costs one open a file.
constexpr int kOpenAtFile = 4;
// Asked for `asks` times (1 to kOpenAtFile - 1), not held.
constexpr int asked(int asks)
{
    return -2 - asks;
}
constexpr int asksOf(int fd)
{
    return fd == kClosed ? 0 : -2 - fd;
}
// A path of PATH_MAX bytes or more is opened in pieces, an open and a close per 2 KiB; a path of
// this many characters may be that long in UTF-8, so its folder is held from the first file.
constexpr qsizetype kLongPath = PATH_MAX / 4;

constexpr quint64 entry(int fd, quint32 users)
{
    return (quint64(quint32(fd)) << 32) | users;
}
constexpr int fdOf(quint64 e)
{
    return int(quint32(e >> 32));
}
constexpr quint32 usersOf(quint64 e)
{
    return quint32(e);
}

} // namespace

qint64 StageDescriptorBudget(qint64 minimum)
{
    const qint64 limit = kvn::fs::openFileLimit();
    const int counted = kvn::fs::descriptorsInUse();
    const qint64 inUse = counted >= 0 ? counted : kAssumedInUse;
    const qint64 reserve = std::max(kMinReserve, limit / kReserveShare);
    return std::max(minimum, limit - inUse - reserve);
}

TFolderHandles::TFolderHandles(qint64 capacity)
    : m_capacity(std::max<qint64>(1, capacity)), m_count(TFolderTable::Instance().Count()),
      m_entries(new std::atomic<quint64>[m_count])
{
    for (size_t i = 0; i < m_count; ++i)
        m_entries[i].store(entry(kClosed, 0), std::memory_order_relaxed);
}

TFolderHandles::~TFolderHandles()
{
    for (size_t i = 0; i < m_count; ++i)
        if (const int fd = fdOf(m_entries[i].load(std::memory_order_acquire)); fd >= 0)
            ::close(fd);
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
    // The held folders are descriptors of the shared table, which a thread of a table of its own
    // cannot use, nor may it put its own there: its files open by their whole path.
    if (id >= m_count || kvn::fs::hasOwnDescriptorTable())
        return TLease();
    std::atomic<quint64>& slot = m_entries[id];
    quint64 seen = slot.load(std::memory_order_acquire);
    for (;;) {
        const int fd = fdOf(seen);
        if (fd >= 0) {
            if (slot.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire))
                return TLease(this, id, fd);
            continue;
        }
        if (fd == kOpening)
            return TLease();
        if (const int asks = asksOf(fd); asks + 1 < kOpenAtFile &&
                                             TFolderTable::Instance().Path(id).size() < kLongPath) {
            if (slot.compare_exchange_weak(seen, entry(asked(asks + 1), 0), std::memory_order_relaxed))
                return TLease();
            continue;
        }
        if (!TakePlace())
            return TLease();
        if (slot.compare_exchange_strong(seen, entry(kOpening, 0), std::memory_order_acquire))
            break;
        m_open.fetch_sub(1, std::memory_order_relaxed);
    }
    auto opened = kvn::fs::FileHandle::openFolderPath(TFolderTable::Instance().Path(id));
    if (!opened) {
        slot.store(entry(asked(kOpenAtFile - 1), 0), std::memory_order_release);
        m_open.fetch_sub(1, std::memory_order_relaxed);
        if (kvn::fs::isDescriptorShortage(opened.error().code))
            return TLease();
        return opened.error();
    }
    const int fd = opened->release();
    slot.store(entry(fd, 1), std::memory_order_release);
    return TLease(this, id, fd);
}

bool TFolderHandles::TakePlace()
{
    qint64 open = m_open.load(std::memory_order_relaxed);
    do {
        if (open >= m_capacity)
            return false;
    } while (!m_open.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return true;
}

void TFolderHandles::Return(TFolderId id)
{
    m_entries[id].fetch_sub(1, std::memory_order_release);
}

qint64 TFolderHandles::ReleaseIdle()
{
    qint64 closed = 0;
    if (kvn::fs::hasOwnDescriptorTable())
        return closed;
    for (size_t i = 0; i < m_count; ++i) {
        quint64 seen = m_entries[i].load(std::memory_order_acquire);
        const int fd = fdOf(seen);
        if (fd < 0 || usersOf(seen) != 0)
            continue;
        if (!m_entries[i].compare_exchange_strong(seen, entry(asked(kOpenAtFile - 1), 0),
                                                  std::memory_order_acq_rel))
            continue;
        ::close(fd);
        m_open.fetch_sub(1, std::memory_order_relaxed);
        ++closed;
    }
    return closed;
}
