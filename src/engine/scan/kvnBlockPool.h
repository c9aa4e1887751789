#pragma once

#include <cstddef>
#include <mutex>
#include <QtGlobal>

// Memory for many small objects of one kind, carved out of 64 KiB blocks aligned to their size, so
// that the block an object lies in is found from its address alone. A million result items or names
// then cost their own bytes: no allocator header and rounding per object, no scattering over the
// heap. A block goes back to the system once nothing in it is used any more. Thread-safe.
class TBlockPool
{
public:
    // Blocks are aligned to their size: an object's block is its address with the low bits cleared.
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // Slots of slotBytes each, for objects of fixed size (slotBytes at most a sixteenth of a block).
    explicit TBlockPool(std::size_t slotBytes);
    ~TBlockPool();
    TBlockPool(const TBlockPool&) = delete;
    TBlockPool& operator=(const TBlockPool&) = delete;

    // A slot of slotBytes, aligned to 16 bytes at least when slotBytes is a multiple of 16. Throws
    // std::bad_alloc when the system has no memory left, as operator new does.
    void* Take();
    // Gives back a slot that Take returned.
    void Give(void* slot);
    // Blocks held now (for tests).
    std::size_t BlockCount() const;

    // bytes (a multiple of kBlockBytes) of zeroed memory straight from the system, aligned to
    // kBlockBytes and nothing written around it. Blocks are cut from mappings of a few megabytes
    // whose pages are made a step at a time as blocks are handed out, so the process holds at most
    // one such mapping's worth unused; a block of more than a megabyte is a mapping of its own, its
    // pages made at once.
    // Throws std::bad_alloc when the system has no memory left.
    static void* MapBlock(std::size_t bytes);
    // Gives a block back to the system. Blocks are unmapped in batches, so that freeing a large
    // list does not flush every processor's address translations block by block: freed blocks
    // wait until this much is gathered, the most memory the process holds past its need. (At
    // 16 MiB, what the walk's lists and a stage's room left behind stayed resident through the
    // stages after them: 3 to 5 MB at the start of a million tiny files' later stages. Freeing
    // the 700,000 items of no group now takes some 22 batches where it took 3.)
    static constexpr std::size_t kUnmapBatchBytes = std::size_t(2) << 20;
    static void UnmapBlock(void* block, std::size_t bytes);

private:
    struct TBlock;
    TBlock* NewBlock();
    void Unlink(TBlock* block);

    const std::size_t m_slotBytes;
    mutable std::mutex m_lock;
    TBlock* m_open = nullptr; // blocks with a free slot, most recently freed into first
    std::size_t m_blocks = 0;
};
