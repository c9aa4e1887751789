#include "platform/FileBatch.h"

#include "platform/Descriptors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

namespace kvn::fs {

namespace {

// The thread sanitizer sees no open or close that io_uring makes, and keeps one record per
// descriptor number for the whole process: a number one thread's batch closed and another thread's
// open then got again looks to it like one descriptor used by two threads at once. Its builds read
// files one by one unless a test turns batches on.
std::atomic<bool> batchesAllowed{!kThreadSanitizer};

// A request's result before the kernel gave one.
constexpr qint64 kPending = qint64(-1) << 40;

struct TThreadBatch
{
    std::unique_ptr<FileBatch> batch;
    bool tried = false;
    // The descriptor table the ring was made in: the kernel's helpers of a ring work in the table
    // of the thread that made them, so a thread that takes a table of its own needs a new ring.
    bool ownTable = false;
};

thread_local TThreadBatch tBatch;

} // namespace

struct FileBatch::TRing
{
    io_uring ring{};
    bool usable = true;
};

void FileBatch::Allow(bool allowed)
{
    batchesAllowed.store(allowed, std::memory_order_relaxed);
}

FileBatch* FileBatch::ForThisThread()
{
    if (!batchesAllowed.load(std::memory_order_relaxed))
        return nullptr;
    TThreadBatch& own = tBatch;
    const bool ownTable = hasOwnDescriptorTable();
    if (own.batch && (!own.batch->m_ring->usable || own.ownTable != ownTable)) {
        own.batch.reset();
        // A ring given up after a failure is not made again on this thread.
        own.tried = own.ownTable != ownTable ? false : own.tried;
    }
    if (!own.batch && !own.tried) {
        own.tried = true;
        auto ring = std::make_unique<TRing>();
        // A request of each file at a time, at most: the queue never holds more than one call's.
        if (io_uring_queue_init(kMaxFiles, &ring->ring, 0) == 0) {
            own.batch.reset(new FileBatch(std::move(ring)));
            own.ownTable = ownTable;
        }
    }
    return own.batch.get();
}

FileBatch::FileBatch(std::unique_ptr<TRing> ring) : m_ring(std::move(ring)) {}

FileBatch::~FileBatch()
{
    io_uring_queue_exit(&m_ring->ring);
}

void FileBatch::Run(int count, qint64* results)
{
    io_uring& ring = m_ring->ring;
    int submitted = 0; // the queue is taken in order: requests [0, submitted) went to the kernel
    int reaped = 0;
    int idleTries = 0;
    bool failed = false;
    while (reaped < count) {
        if (!failed && submitted < count) {
            const int n = io_uring_submit(&ring);
            if (n > 0)
                submitted += n;
            else if (n == 0 || (n != -EINTR && n != -EAGAIN && n != -EBUSY))
                failed = true; // the kernel takes no more: what it took is waited for
        }
        if (reaped == submitted) {
            // Nothing in flight: given up, or the kernel asked to be tried again.
            if (failed || ++idleTries > 1000) {
                failed = true;
                break;
            }
            continue;
        }
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe(&ring, &cqe);
        if (waited == -EINTR)
            continue;
        if (waited < 0) {
            failed = true;
            break;
        }
        results[cqe->user_data] = cqe->res;
        io_uring_cqe_seen(&ring, cqe);
        ++reaped;
    }
    if (!failed)
        return;
    // The ring is made again on the thread's next batch (ForThisThread), never used as it is.
    m_ring->usable = false;
    for (int i = 0; i < count; ++i) {
        if (results[i] != kPending)
            continue;
        // Never run: -ECANCELED. Run, but its end not seen: -EIO, and what it did is unknown.
        results[i] = i >= submitted ? -ECANCELED : -EIO;
    }
}

void FileBatch::Each(int count, qint64* results, const std::function<void(io_uring_sqe*, int)>& prepare)
{
    for (int start = 0; start < count; start += kMaxFiles) {
        const int n = std::min(kMaxFiles, count - start);
        for (int i = 0; i < n; ++i) {
            results[start + i] = kPending;
            io_uring_sqe* sqe = io_uring_get_sqe(&m_ring->ring);
            prepare(sqe, start + i);
            io_uring_sqe_set_data64(sqe, quint64(i));
        }
        Run(n, results + start);
    }
}

void FileBatch::Open(const TOpen* opens, int count, int* fds)
{
    // A queue's worth at a time, so that the results need no heap: this runs for every few files
    // a scan reads, on several threads at once.
    for (int start = 0; start < count; start += kMaxFiles) {
        const int n = std::min(kMaxFiles, count - start);
        qint64 results[kMaxFiles];
        Each(n, results, [these = opens + start](io_uring_sqe* sqe, int i) {
            io_uring_prep_openat(sqe, these[i].dirFd, these[i].name,
                                 O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
        });
        for (int i = 0; i < n; ++i)
            fds[start + i] = int(results[i]);
    }
}

void FileBatch::Read(const TRead* reads, int count, qint64* done)
{
    Each(count, done, [reads](io_uring_sqe* sqe, int i) {
        // At most 2 GiB in one request, as read(2) itself takes.
        const unsigned size = unsigned(std::min<qint64>(reads[i].size, 0x7ffff000));
        io_uring_prep_read(sqe, reads[i].fd, reads[i].buffer, size, 0);
    });
}

void FileBatch::Close(const int* fds, int count)
{
    for (int start = 0; start < count; start += kMaxFiles) {
        const int n = std::min(kMaxFiles, count - start);
        qint64 results[kMaxFiles];
        Each(n, results,
             [these = fds + start](io_uring_sqe* sqe, int i) { io_uring_prep_close(sqe, these[i]); });
        // A close the kernel never ran is made here: no descriptor stays open.
        for (int i = 0; i < n; ++i)
            if (results[i] == -ECANCELED)
                ::close(fds[start + i]);
    }
}

} // namespace kvn::fs
