#pragma once

#include <QByteArray>

// Opening files when descriptors run short, and paths longer than the system takes in one call.
namespace kvn::fs {

// The process (EMFILE) or the whole system (ENFILE) has no descriptor to give right now. Another
// thread closing one ends the shortage, so it is a reason to wait, never to give up on a file.
bool isDescriptorShortage(int errnoValue);

// openat(2) with O_CLOEXEC added: retried when a signal interrupts it, and, while descriptors are
// short, again after short waits (about a second in all) before the shortage is reported.
// -1 with errno on failure.
int retryingOpenAt(int dirFd, const char* name, int flags);

// As retryingOpenAt for one name inside dirFd, never through a symbolic link, and only where the
// entry lies on dirFd's own mount (openat2 with RESOLVE_NO_XDEV): -1 with EXDEV for a mount point
// or anything mounted over the entry. Where the kernel or a sandbox has no openat2, the entry is
// opened with openat and O_NOFOLLOW, and `onSameMount` is false; otherwise it is true on success.
int retryingOpenOnMount(int dirFd, const char* name, int flags, bool& onSameMount);

// The same for a path of any length: a path the system refuses as too long (more than PATH_MAX
// bytes) is opened folder by folder, each step relative to the folder before, so that files deep
// below a long path open as the walk reached them. dirFd as for openat(2).
int retryingOpenPath(int dirFd, const QByteArray& path, int flags);

// For a path too long for one call: a descriptor (O_PATH) of the folder that holds its last name,
// opened in pieces as retryingOpenPath does, and that name in `name`. The caller closes it. -1 with
// errno on failure.
int openParentOfPath(const QByteArray& path, QByteArray& name);

// How many descriptors the process holds open now (the entries of /proc/self/fd); -1 when that
// cannot be read.
int descriptorsInUse();

// Makes the descriptor table hold `count` descriptors (at most the open-file limit) from now on.
// The kernel grows a process's table as descriptors are opened, and grows it for a process of
// several threads only after every core has passed a quiescent point: some 15-20 ms, during which
// every thread that opens a file waits. At the start of main, before any thread is made, it costs
// nothing. Returns the size made sure of (0 when nothing was done).
int reserveDescriptorTable(int count);
// The descriptors a scan may hold at once at most: its folder handles (kMaxFolders) and every
// thread's open files, with room to spare.
constexpr int kScanDescriptorTable = 8192;

// Gives the calling thread a descriptor table of its own, holding only the standard input, output
// and error, once per thread (close_range with CLOSE_RANGE_UNSHARE). Threads that share one table
// take its lock at every open and close, and past a few threads that lock costs more CPU than the
// reading itself; a table of one thread is taken without it. From then on the thread sees no
// descriptor of any other thread, nor they its: it must not use a descriptor opened elsewhere (a
// folder handle, the log's file), nor hand one of its own to another thread, and it gives its table
// back only as it ends. For threads that only open, read and close files of their own. True when
// the thread has its own table now (false where the kernel has no such call: the table stays shared).
bool useOwnDescriptorTable();
// A build with the thread sanitizer, which keeps one record per descriptor number for the whole
// process.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
// Whether threads may have tables of their own in this build. The thread sanitizer would take one
// number in two tables for one descriptor used by two threads at once: its builds keep every
// thread on the shared table.
constexpr bool kOwnDescriptorTables = !kThreadSanitizer;
// The calling thread was given a table of its own by useOwnDescriptorTable.
bool hasOwnDescriptorTable();

// Gives the calling thread a record of the process's credentials of its own, equal to the one it
// had, once per thread. Every file opened takes a reference on its opener's record and gives it
// back when closed; threads that share one record (all threads, as made) bounce its count between
// their cores at every open and close, where a thread's own record stays in its core's cache.
// Nothing the process may do changes: the same user, groups and capabilities. The kernel makes the
// copy when a thread sets its own "keep capabilities" flag, which is set here to what it was.
// True when the thread has its own record now.
bool useOwnCredentials();

} // namespace kvn::fs
