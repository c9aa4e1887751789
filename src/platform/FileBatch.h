#pragma once

#include <cstddef>
#include <functional>
#include <memory>

struct io_uring_sqe;
#include <QtGlobal>

// Opening, reading and closing many files in a few system calls (io_uring). A call into the kernel
// costs about a microsecond before it does anything, more on a virtual machine; a file read whole
// takes an open, a read and a close, and a batch pays that once for dozens of files.
namespace kvn::fs {

class FileBatch
{
public:
    // The most files one call takes.
    static constexpr int kMaxFiles = 64;

    // The calling thread's batch, made on first use; nullptr where the kernel offers none (older
    // than 5.6, or refused by a sandbox) or where batches are turned off: the caller then opens
    // and reads its files one by one.
    static FileBatch* ForThisThread();
    // Whether ForThisThread hands out batches at all, for every thread (tests run the one-by-one
    // path this way). On from the start, but in a thread sanitizer's build.
    static void Allow(bool allowed);

    struct TOpen
    {
        int dirFd;        // the folder `name` is relative to, or AT_FDCWD for a whole path
        const char* name; // NUL-terminated, alive until Open returns
    };
    // Opens each file for reading as FileHandle::openRegularAt does (O_NONBLOCK kept, so that a
    // FIFO put in a file's place does not block). fds[i]: the descriptor, or -errno. A path longer
    // than the system takes in one call fails with -ENAMETOOLONG; a shortage of descriptors with
    // -EMFILE or -ENFILE, at once: the caller retries such files one by one, after it has closed
    // the batch's.
    void Open(const TOpen* opens, int count, int* fds);

    struct TRead
    {
        int fd;
        char* buffer;
        qint64 size;
    };
    // Reads up to `size` bytes of each file from its start. done[i]: the bytes read, which are
    // fewer than asked only at the end of the file or where the kernel stopped early (the caller
    // reads on from there), or -errno.
    void Read(const TRead* reads, int count, qint64* done);

    // Closes each descriptor.
    void Close(const int* fds, int count);

    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

private:
    struct TRing;
    explicit FileBatch(std::unique_ptr<TRing> ring);
    // Submits the `count` requests prepared and waits for all of them; results[user data] = res.
    // Requests the kernel would not take end with -ECANCELED, and the batch is then given up.
    void Run(int count, qint64* results);
    // One request for each of `count` files, made by `prepare` (the request, the file's index),
    // in calls of at most kMaxFiles; results[i]: the kernel's result for file i.
    void Each(int count, qint64* results, const std::function<void(io_uring_sqe*, int)>& prepare);

    std::unique_ptr<TRing> m_ring;
};

} // namespace kvn::fs
