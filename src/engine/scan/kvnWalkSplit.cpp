#include "engine/scan/kvnWalkSplit.h"

#include "platform/Descriptors.h"

#include <algorithm>

void TWalkSegment::AddFile(QStringView name, TFile file)
{
    file.nameAt = quint32(names.size());
    file.nameSize = quint32(name.size());
    names.insert(names.end(), name.utf16(), name.utf16() + name.size());
    files.push_back(file);
    if (!steps.empty() && steps.back().step == TStep::Items)
        ++steps.back().arg;
    else
        Mark(TStep::Items, 1);
}

TWalkSplit::TWalkSplit(int helpers, TWorkerPool* pool, const std::atomic<bool>* cancel)
    : m_cancel(cancel), m_helpers(std::max(1, helpers)), m_frames(size_t(m_helpers) + 2),
      m_pool(pool ? pool : &m_ownPool)
{
    if (m_pool->maxThreadCount() < m_helpers || m_pool == &m_ownPool)
        m_pool->setMaxThreadCount(m_helpers);
}

TWalkSplit::~TWalkSplit()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    m_helpersEnded.Wait(m_started.load());
}

bool TWalkSplit::Stopped() const
{
    return m_stop || (m_cancel && m_cancel->load(std::memory_order_relaxed));
}

void TWalkSplit::Allow()
{
    m_allowed = true;
    // The folders found so far may call for every helper at once: a wide tree's helpers would
    // otherwise start one by one, as folders of two sub-folders or more come up.
    while (GrowIfNeeded()) {
    }
}

bool TWalkSplit::GrowIfNeeded()
{
    // One helper more while none of them is idle and the sub-folders left give every walker, the
    // new one too, its start's worth of folders: a narrow or small tree keeps to few threads, a
    // wide one gets them all.
    const auto wanted = [this] {
        const int started = m_started.load();
        return m_allowed.load() && started < m_helpers && m_idle.load() == 0 &&
               m_left.load() >= kFoldersPerWalker * qsizetype(started + 2);
    };
    if (!wanted())
        return false;
    std::lock_guard lock(m_lock);
    if (m_stop || !wanted())
        return false;
    const int slot = m_started.fetch_add(1) + 1;
    // Each helper counts itself out: waiting for a shared pool to be done would end its threads.
    m_pool->start([this, slot] {
        kvn::fs::useOwnCredentials();
        Help(slot);
        m_helpersEnded.CountDown();
    });
    return true;
}

void TWalkSplit::Push(int slot, const kvn::fs::DirHandle& dir, quint64 device,
                      const QVector<kvn::fs::RawDirEntry>& entries,
                      const std::vector<std::pair<qsizetype, bool>>& folders)
{
    TFrames& own = m_frames[size_t(slot)];
    {
        std::lock_guard lock(own.lock);
        own.frames.push_back(TFrame{&dir, device, &entries, &folders, 0, 0, {}});
    }
    m_left += qsizetype(folders.size());
    // A folder of one sub-folder leaves nothing to take: its walker enters it next.
    if (folders.size() < 2)
        return;
    if (m_idle.load() > 0) {
        // One wake at a time: the helper woken takes what is there, and wakes no other.
        if (m_waking.exchange(true))
            return;
        {
            std::lock_guard lock(m_lock);
        }
        m_work.notify_one();
    } else {
        GrowIfNeeded();
    }
}

std::shared_ptr<TWalkSegment> TWalkSplit::Next(int slot, size_t k)
{
    TFrames& own = m_frames[size_t(slot)];
    std::lock_guard lock(own.lock);
    TFrame& frame = own.frames.back();
    // The walker comes to its sub-folders in order, so one behind the mark was taken.
    if (k < frame.next)
        return std::move(frame.taken[k]);
    frame.next = k + 1;
    --m_left;
    return nullptr;
}

void TWalkSplit::Pop(int slot)
{
    TFrames& own = m_frames[size_t(slot)];
    std::unique_lock lock(own.lock);
    own.waiting = true;
    own.opened.wait(lock, [&] { return own.frames.back().opening == 0; });
    own.waiting = false;
    TFrame& frame = own.frames.back();
    // Left only by a walker that stopped early.
    m_left -= qsizetype(frame.folders->size() - frame.next);
    own.frames.pop_back();
}

void TWalkSplit::Opened(const TClaim& claim)
{
    TFrames& owner = m_frames[size_t(claim.slot)];
    std::lock_guard lock(owner.lock);
    for (TFrame& frame : owner.frames) {
        if (frame.dir == claim.parent) {
            --frame.opening;
            break;
        }
    }
    if (owner.waiting)
        owner.opened.notify_all();
}

std::optional<TWalkSplit::TClaim> TWalkSplit::Steal()
{
    // The outermost frame's next sub-folder: a larger sub-tree as a rule than those further in,
    // and one the walk that puts the segments in order comes to soon, so that what was found
    // there does not wait long in memory.
    for (size_t slot = 0; slot < m_frames.size(); ++slot) {
        TFrames& victim = m_frames[slot];
        std::lock_guard lock(victim.lock);
        for (TFrame& frame : victim.frames) {
            const size_t count = frame.folders->size();
            if (frame.next >= count)
                continue;
            const size_t k = frame.next++;
            --m_left;
            ++frame.opening;
            const auto& [entry, isLink] = (*frame.folders)[k];
            TClaim claim;
            claim.slot = int(slot);
            claim.parent = frame.dir;
            claim.name = (*frame.entries)[entry].name;
            claim.inode = (*frame.entries)[entry].inode;
            claim.isLink = isLink;
            claim.parentDevice = frame.device;
            claim.segment = FreshSegment();
            if (frame.taken.empty())
                frame.taken.resize(count);
            frame.taken[k] = claim.segment;
            return claim;
        }
    }
    return std::nullopt;
}

void TWalkSplit::Help(int slot)
{
    TRunner run = m_makeRunner(slot);
    while (!Stopped()) {
        std::optional<TClaim> claim = Steal();
        if (!claim) {
            std::unique_lock lock(m_lock);
            ++m_idle;
            m_waking = false;
            m_work.wait(lock, [&] { return Stopped() || m_left.load() > 0; });
            --m_idle;
            m_waking = false;
            continue;
        }
        run(slot, *claim);
        std::lock_guard lock(m_lock);
        claim->segment->done = true;
        if (m_waitingFor == claim->segment.get())
            m_ended.notify_one();
    }
}

void TWalkSplit::WaitDone(const TWalkSegment& segment)
{
    // Rather than sleep, the walk's own thread walks a sub-tree the way a helper does, with a
    // walker and frames of its own: with one helper, the two would otherwise take turns.
    const int slot = m_helpers + 1;
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (segment.done)
                return;
        }
        std::optional<TClaim> claim = Stopped() ? std::nullopt : Steal();
        if (!claim)
            break;
        if (!m_ownRunner)
            m_ownRunner = m_makeRunner(slot);
        m_ownRunner(slot, *claim);
        std::lock_guard lock(m_lock);
        claim->segment->done = true;
    }
    std::unique_lock lock(m_lock);
    m_waitingFor = &segment;
    m_ended.wait(lock, [&] { return segment.done; });
    m_waitingFor = nullptr;
}

std::shared_ptr<TWalkSegment> TWalkSplit::FreshSegment()
{
    {
        std::lock_guard lock(m_spareLock);
        while (!m_spare.empty()) {
            std::shared_ptr<TWalkSegment> kept = std::move(m_spare.back());
            m_spare.pop_back();
            // Still held by the helper that walked it, about to let go: left to that helper.
            if (kept.use_count() == 1)
                return kept;
        }
    }
    return std::make_shared<TWalkSegment>();
}

void TWalkSplit::Recycle(std::shared_ptr<TWalkSegment> segment)
{
    if (!segment)
        return;
    // Only a small sub-tree's lists are kept: a large one's room goes back at once. Its parts are
    // let go, never kept: one in a span the walk dropped (a folder met before) was never waited
    // for, and its helper may still be filling it.
    constexpr size_t kKeptSteps = 256, kKeptFiles = 64, kKeptNames = 4096, kKeptFolders = 16;
    constexpr size_t kKeptSegments = 64;
    TWalkSegment& s = *segment;
    if (s.steps.capacity() > kKeptSteps || s.files.capacity() > kKeptFiles ||
        s.names.capacity() > kKeptNames || s.folders.capacity() > kKeptFolders || !s.lines.empty())
        return;
    s.steps.clear();
    s.files.clear();
    s.names.clear();
    s.folders.clear();
    s.parts.clear();
    // Set under the split's lock by the helper, and seen there by the walk before it put the
    // segment in order: nobody else looks at it any more.
    s.done = false;
    std::lock_guard lock(m_spareLock);
    if (m_spare.size() < kKeptSegments)
        m_spare.push_back(std::move(segment));
}
