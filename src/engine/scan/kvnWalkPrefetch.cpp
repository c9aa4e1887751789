#include "engine/scan/kvnWalkPrefetch.h"

#include "platform/FileName.h"
#include "platform/PathText.h"

#include <algorithm>

using kvn::fs::DirHandle;
using kvn::fs::FileKind;
using kvn::fs::Follow;

TWalkPrefetch::TWalkPrefetch(int helpers, const TWalkOptions& options, const std::atomic<bool>* cancel)
    : m_options(options), m_cancel(cancel), m_pool(options.pool ? options.pool : &m_ownPool),
      m_helpers(std::max(1, helpers))
{
    if (m_pool->maxThreadCount() < m_helpers || m_pool == &m_ownPool)
        m_pool->setMaxThreadCount(m_helpers);
    // Each helper counts itself out: waiting for a shared pool to be done would end its threads.
    TJobLatch::HandOver();
    for (int i = 0; i < m_helpers; ++i)
        m_pool->start([this] {
            TJobLatch::HandOver();
            Help();
            m_helpersEnded.CountDown();
        });
}

TWalkPrefetch::~TWalkPrefetch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    m_helpersEnded.Wait(m_helpers);
}

bool TWalkPrefetch::Stopped() const
{
    return m_stop || (m_cancel && m_cancel->load(std::memory_order_relaxed));
}

void TWalkPrefetch::Offer(const QStringList& folders)
{
    int wake = 0;
    {
        std::lock_guard lock(m_mutex);
        OfferLocked(folders);
        wake = int(std::min<qsizetype>(m_idle, folders.size()));
    }
    for (int i = 0; i < wake; ++i)
        m_work.notify_one();
}

void TWalkPrefetch::OfferLocked(const QStringList& folders)
{
    // Pushed last to first, so that the first is read first.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        if (m_entries.try_emplace(*it).second)
            m_stack.push_back(*it);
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
        m_work.wait(lock, [&] { return Stopped() || (!m_stack.empty() && m_held < kMaxFilesAhead); });
        --m_idle;
        if (Stopped())
            return;
        const QString path = m_stack.back();
        m_stack.pop_back();
        TEntry& entry = m_entries[path];
        if (entry.state != TState::Queued)
            continue;
        entry.state = TState::Reading;
        lock.unlock();
        QStringList children;
        std::optional<TFolder> folder = Read(path, children);
        lock.lock();
        if (folder)
            m_held += folder->listing.entries.size();
        entry.folder = std::move(folder);
        entry.state = TState::Done;
        OfferLocked(children);
        if (m_waitingFor == &entry)
            m_read.notify_one();
        // This helper goes on itself; the others are woken only for the folders it leaves.
        const qsizetype others = std::min<qsizetype>(m_idle, children.size() - 1);
        for (qsizetype i = 0; i < others; ++i)
            m_work.notify_one();
    }
}

std::optional<TWalkPrefetch::TFolder> TWalkPrefetch::Read(const QString& path, QStringList& children) const
{
    if (Stopped())
        return std::nullopt;
    auto dir = DirHandle::open(path);
    if (!dir)
        return std::nullopt;
    auto st = dir->stat();
    if (!st || dir->isPseudoFileSystem())
        return std::nullopt;
    auto listed = dir->list();
    if (!listed)
        return std::nullopt;
    TFolder folder;
    folder.device = st->device;
    folder.inode = st->inode;
    folder.listing = std::move(*listed);
    folder.stats.resize(size_t(folder.listing.entries.size()));
    for (qsizetype i = 0; i < folder.listing.entries.size(); ++i) {
        if (Stopped())
            return std::nullopt;
        kvn::fs::RawDirEntry& entry = folder.listing.entries[i];
        if (entry.kind == FileKind::Unknown) {
            auto es = dir->statChild(entry.name, Follow::No);
            entry.kind = es ? es->stat.kind : FileKind::Unknown;
        }
        if (entry.kind == FileKind::Regular) {
            folder.stats[size_t(i)].emplace(dir->statChild(entry.name, Follow::No));
        } else if (entry.kind == FileKind::Directory) {
            // Only what the walk will enter: it skips these folders by the same test (and decides
            // for itself in any case), so reading below them would be work nobody takes.
            const QString child = kvn::fs::joinPath(path, kvn::platform::decodeFileName(entry.name));
            bool silent = false;
            if (!LocalFolderSkipReason(m_options, child, false, false, silent))
                children.append(child);
        }
    }
    return folder;
}
