#include "engine/scan/kvnWalkPrefetch.h"

#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <algorithm>

using kvn::fs::DirHandle;
using kvn::fs::FileKind;
using kvn::fs::Follow;

int TWalkPrefetch::MaxHandlesFor(quint64 openFileLimit)
{
    return int(std::clamp<quint64>(openFileLimit / 4, 4, 256));
}


TWalkPrefetch::TWalkPrefetch(int helpers, const TWalkOptions& options, const std::atomic<bool>* cancel)
    : m_options(options), m_cancel(cancel), m_maxHandles(MaxHandlesFor(quint64(kvn::fs::openFileLimit()))),
      m_pool(options.pool ? options.pool : &m_ownPool), m_helpers(std::max(1, helpers))
{
    if (m_pool->maxThreadCount() < m_helpers || m_pool == &m_ownPool)
        m_pool->setMaxThreadCount(m_helpers);
}

TWalkPrefetch::~TWalkPrefetch()
{
    int started = 0;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        started = m_started;
    }
    m_work.notify_all();
    m_helpersEnded.Wait(started);
}

void TWalkPrefetch::GrowLocked()
{
    // A helper more only while the folders waiting outnumber the helpers there are and none of
    // them is idle: a small tree is read by the walk and one helper, a wide one by all.
    if (m_started >= m_helpers || m_idle > 0 || qsizetype(m_stack.size()) <= 2 * m_started)
        return;
    ++m_started;
    // Each helper counts itself out: waiting for a shared pool to be done would end its threads.
    m_pool->start([this] {
        kvn::fs::useOwnCredentials();
        Help();
        m_helpersEnded.CountDown();
    });
}

bool TWalkPrefetch::Stopped() const
{
    return m_stop || (m_cancel && m_cancel->load(std::memory_order_relaxed));
}

std::optional<DirHandle> TWalkPrefetch::OpenAhead(const DirHandle& parent, const QByteArray& name)
{
    if (m_handles.fetch_add(1, std::memory_order_relaxed) >= m_maxHandles) {
        m_handles.fetch_sub(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    auto child = parent.openChild(name, Follow::No);
    if (!child) {
        m_handles.fetch_sub(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    return std::move(*child);
}

void TWalkPrefetch::Offer(std::vector<TOffer> folders)
{
    int wake = 0;
    {
        std::lock_guard lock(m_mutex);
        wake = int(std::min<qsizetype>(m_idle, qsizetype(folders.size())));
        OfferLocked(folders);
        GrowLocked();
    }
    for (int i = 0; i < wake; ++i)
        m_work.notify_one();
}

void TWalkPrefetch::OfferLocked(std::vector<TOffer>& folders)
{
    // Pushed last to first, so that the first is read first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        auto [entry, added] = m_entries.try_emplace(it->path);
        if (added) {
            entry->second.opened = std::move(it->dir);
            entry->second.device = it->device;
            entry->second.inode = it->inode;
            m_stack.push_back(it->path);
        } else if (it->dir) {
            m_handles.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

std::optional<TWalkPrefetch::TFolder> TWalkPrefetch::Take(const QString& folder)
{
    std::unique_lock lock(m_mutex);
    // A folder never offered gets an entry here, which keeps any helper from reading it later.
    TEntry& entry = m_entries[folder];
    if (entry.state == TState::Reading) {
        m_waitingFor = &entry;
        m_read.wait(lock, [&] { return entry.state != TState::Reading; });
        m_waitingFor = nullptr;
    }
    std::optional<TFolder> result;
    bool roomAgain = false;
    if (entry.state == TState::Done && entry.folder) {
        const qsizetype files = entry.folder->listing.entries.size();
        roomAgain = m_held >= kMaxFilesAhead && m_held - files < kMaxFilesAhead;
        m_held -= files;
        result = std::move(entry.folder);
        entry.folder.reset();
    } else if (entry.state == TState::Queued && entry.opened) {
        result.emplace();
        result->dir = std::move(*entry.opened);
        entry.opened.reset();
    }
    if (result) {
        // Helpers waiting for handles go on once a quarter of the share is free, not one by one.
        const int held = m_handles.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (m_waitForHandles && held <= m_maxHandles * 3 / 4) {
            m_waitForHandles = false;
            roomAgain = true;
        }
    }
    entry.state = TState::Taken;
    const bool wake = roomAgain && m_idle > 0;
    lock.unlock();
    // Waking threads costs more than reading a small folder: only when helpers wait for room.
    if (wake)
        m_work.notify_all();
    return result;
}

void TWalkPrefetch::Help()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_work.wait(lock, [&] {
            if (Stopped())
                return true;
            if (m_stack.empty() || m_held >= kMaxFilesAhead)
                return false;
            // Every folder read holds its handle until the walk takes it. A folder offered open
            // holds its handle already: reading it opens nothing more than its sub-folders, which
            // are opened only while there is room.
            if (m_handles.load(std::memory_order_relaxed) >= m_maxHandles &&
                !m_entries[m_stack.back()].opened) {
                m_waitForHandles = true;
                return false;
            }
            return true;
        });
        --m_idle;
        if (Stopped())
            return;
        const QString path = m_stack.back();
        m_stack.pop_back();
        TEntry& entry = m_entries[path];
        if (entry.state != TState::Queued)
            continue;
        entry.state = TState::Reading;
        std::optional<DirHandle> opened = std::move(entry.opened);
        entry.opened.reset();
        const quint64 device = entry.device, inode = entry.inode;
        lock.unlock();
        std::vector<TOffer> children;
        std::optional<TFolder> folder = Read(path, std::move(opened), device, inode, children);
        lock.lock();
        if (folder)
            m_held += folder->listing.entries.size();
        entry.folder = std::move(folder);
        entry.state = TState::Done;
        const qsizetype offered = qsizetype(children.size());
        OfferLocked(children);
        GrowLocked();
        if (m_waitingFor == &entry)
            m_read.notify_one();
        // This helper goes on itself; the others are woken only for the folders it leaves.
        const qsizetype others = std::min<qsizetype>(m_idle, offered - 1);
        for (qsizetype i = 0; i < others; ++i)
            m_work.notify_one();
    }
}

kvn::fs::FileSystemFacts TWalkPrefetch::FactsOf(quint64 device, const DirHandle& dir)
{
    {
        std::lock_guard lock(m_devicesMutex);
        for (const auto& [known, facts] : m_devices)
            if (known == device)
                return facts;
    }
    const kvn::fs::FileSystemFacts facts = dir.fileSystemFacts();
    std::lock_guard lock(m_devicesMutex);
    m_devices.emplace_back(device, facts);
    return facts;
}

std::optional<TWalkPrefetch::TFolder> TWalkPrefetch::Read(const QString& path, std::optional<DirHandle> opened,
                                                           quint64 device, quint64 inode,
                                                           std::vector<TOffer>& children)
{
    // The handle counts against the share of descriptors from here until the walk takes it.
    struct Held
    {
        std::atomic<int>& count;
        bool holds = true;
        ~Held()
        {
            if (holds)
                count.fetch_sub(1, std::memory_order_relaxed);
        }
    };
    const bool byPath = !opened;
    if (byPath) {
        if (Stopped())
            return std::nullopt;
        auto openedByPath = DirHandle::open(path);
        if (!openedByPath)
            return std::nullopt;
        opened = std::move(*openedByPath);
        m_handles.fetch_add(1, std::memory_order_relaxed);
    }
    Held held{m_handles};
    if (Stopped())
        return std::nullopt;
    TFolder folder;
    folder.dir = std::move(*opened);
    const DirHandle& dir = folder.dir;
    // A folder opened through its parent on the parent's mount has the parent's device, and where
    // listings give true inodes, the inode its parent's listing gave: no call asks for them again.
    const bool known = !byPath && device != 0 && inode != 0 && dir.onParentMount() &&
                       FactsOf(device, dir).listingInodes;
    if (!known) {
        auto st = dir.stat();
        if (!st)
            return std::nullopt;
        // The path is looked up afresh and follows links: a folder renamed or replaced by a link
        // since its parent was listed leads elsewhere. Left to the walk, which opens it through
        // its parent's handle without following a link. (A mount point is left to it too: its
        // entry names the folder below the mount.)
        if (byPath && (st->device != device || st->inode != inode))
            return std::nullopt;
        device = st->device;
        inode = st->inode;
    }
    const kvn::fs::FileSystemFacts facts = FactsOf(device, dir);
    if (facts.pseudo)
        return std::nullopt;
    auto listed = dir.list(facts);
    if (!listed)
        return std::nullopt;
    folder.read = true;
    folder.device = device;
    folder.inode = inode;
    folder.listing = std::move(*listed);
    folder.stats.resize(size_t(folder.listing.entries.size()));
    for (qsizetype i = 0; i < folder.listing.entries.size(); ++i) {
        if (Stopped())
            return std::nullopt;
        kvn::fs::RawDirEntry& entry = folder.listing.entries[i];
        if (entry.kind == FileKind::Unknown) {
            auto es = dir.statChild(entry.name, Follow::No);
            entry.kind = es ? es->stat.kind : FileKind::Unknown;
        }
        if (entry.kind == FileKind::Regular) {
            folder.stats[size_t(i)].emplace(dir.statChild(entry.name, Follow::No));
        } else if (entry.kind == FileKind::Directory) {
            // Only what the walk will enter: it skips these folders by the same test (and decides
            // for itself in any case), so reading below them would be work nobody takes.
            const QString child = kvn::fs::joinPathOfBytes(path, entry.name);
            bool silent = false;
            if (!LocalFolderSkipReason(m_options, child, false, false, silent, true))
                children.push_back(TOffer{child, OpenAhead(dir, entry.name), device, entry.inode});
        }
    }
    held.holds = false;
    return folder;
}
