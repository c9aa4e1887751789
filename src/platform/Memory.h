#pragma once

#include <cstddef>

namespace kvn::platform {

// Hands the heap's free pages back to the system, unless fewer than `worthFrom` bytes are free. The
// scan frees most of its items at once (the files of no group) and its stages free their buffers on
// threads that end; without this the process would keep those pages as its own until it exits.
void ReturnFreedMemory(size_t worthFrom = 0);

// What a scan's pause between steps (after the walk, after the grouping) hands back at the least.
// Each stretch of free heap given back takes a call and a flush of the address space's
// translations on every core the process runs on, and its pages fault in again as soon as the next
// step allocates: after the walk of a tree of 9,000 files some 0.4-1 MB lay free in 54 stretches,
// which came back as some 100 page faults of 10-15 us each on a virtual machine. A large tree frees
// far more at those points and gives it back as before.
inline constexpr size_t kFreeHeapWorthReturning = size_t(2) << 20;

// The C library raises its threshold for giving large blocks their own mapping each time such a
// block is freed, up to 32 MiB; the scan's large temporary lists (sort keys of every file, buckets)
// then come from the heap and stay with the process as free heap after they go, several tens of
// megabytes on a million files. This fixes the threshold at its usual starting value (128 KiB), so
// that every large block is a mapping of its own, given back when freed.
void KeepLargeBlocksMapped();

// While one lives, blocks of up to `upTo` bytes (the largest bound of the guards alive) come from
// the heap and freed heap is kept, then the fixed threshold above holds again and the free pages
// go back to the system. For passes that make and free the same large blocks file after file on
// several threads (a scan's buckets and lists, the media libraries' contexts and buffers for every
// song): as mappings of their own, each of them costs fresh pages and, when unmapped, a flush of
// every other processor's address translations. A block above the bound stays a mapping of its
// own, given back when freed, rather than free heap that stays resident to the end.
class TReusedLargeBlocks
{
public:
    // The C library's own largest threshold.
    static constexpr size_t kMaxBound = 32 * 1024 * 1024;
    explicit TReusedLargeBlocks(size_t upTo = kMaxBound);
    ~TReusedLargeBlocks();
    TReusedLargeBlocks(const TReusedLargeBlocks&) = delete;
    TReusedLargeBlocks& operator=(const TReusedLargeBlocks&) = delete;

private:
    size_t m_upTo;
};

// Threads made from here on take their blocks from the heaps there are rather than each from a
// heap of its own, as the C library otherwise does up to eight per core. A scan's stages free on
// one thread what others made: spread over a heap per thread, that freed room stays resident beside
// what the next stage makes (a million files on eight threads: 6 MB more at the peak than on one).
// Once the C library has counted its heaps against this limit it keeps it for the process: meant
// to be called before a scan's threads start, and not undone. A scan calls it on its own thread,
// which has made a heap of its own by then, so its helpers share two: that one and the main one.
// One heap alone, the limit set before any thread, kept the helpers waiting on its lock: a tree of
// documents and one of ten thousand files took 2 % more CPU and 4-7 % more time.
void ShareHeapsAmongThreads();

// Grows the calling thread's heap by about `bytes` at once and keeps it so while it lives. A
// thread's heap (other than the main thread's) otherwise grows by the page as a walk keeps adding
// small records, one mprotect call each: some 14,000 calls for a walk of 100,000 folders. The
// room is taken in blocks just below the threshold for mappings of their own and given back to
// the heap at once, held from its end by one small block, so that it stays free heap for the
// records that follow; its pages are touched only as they are used.
class THeapReserve
{
public:
    explicit THeapReserve(size_t bytes);
    ~THeapReserve();
    THeapReserve(const THeapReserve&) = delete;
    THeapReserve& operator=(const THeapReserve&) = delete;

private:
    void* m_pin = nullptr;
};

// Room for a thread's reading buffers: address space set aside once, its pages made in one call
// each time the room grows, kept until the holder goes. A page touched for the first time by a
// read into it costs a fault of its own, and faults of several threads in one process wait on
// each other's locks; on a virtual machine each fault costs the more. Never zeroed for the
// caller: what it holds is read into before it is used.
class TThreadRoom
{
public:
    TThreadRoom() = default;
    ~TThreadRoom();
    TThreadRoom(const TThreadRoom&) = delete;
    TThreadRoom& operator=(const TThreadRoom&) = delete;

    // At least `bytes` of room, its pages made. Throws std::bad_alloc when the system has no
    // memory left.
    // What was there before may be moved: pointers into the room do not outlive a call that grows
    // it. `setAside` is the address space to take at once when the room must move, so that it
    // grows in place up to that much.
    char* Reserve(size_t bytes, size_t setAside = 0);
    char* Bytes() const { return m_bytes; }
    size_t Size() const { return m_made; }
    // Gives the room back to the system.
    void Release();

private:
    char* m_bytes = nullptr;
    size_t m_made = 0;     // bytes whose pages are made
    size_t m_reserved = 0; // address space held
};

} // namespace kvn::platform
