#include "engine/scan/kvnBlockPool.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

// The header at the start of every block. Slots follow it, one after another; a free slot holds the
// address of the next free slot of its block.
struct TBlockPool::TBlock
{
    void* freeSlot = nullptr; // the first free slot of the block
    std::size_t used = 0;     // slots handed out
    std::size_t carved = 0;   // slots made so far: the rest of the block is untouched
    TBlock* prev = nullptr;   // in m_open, while the block has a free slot
    TBlock* next = nullptr;
    bool open = false;
};

namespace {

// Where the slots start: after the block's header, on a multiple of 16.
constexpr std::size_t kSlotsOffset = 64;

} // namespace

TBlockPool::TBlockPool(std::size_t slotBytes) : m_slotBytes(std::max<std::size_t>(slotBytes, sizeof(void*)))
{
    static_assert(sizeof(TBlock) <= kSlotsOffset);
    Q_ASSERT(m_slotBytes <= kBlockBytes / 16);
}

TBlockPool::~TBlockPool()
{
    // Objects still alive keep their blocks: a pool is meant to live as long as the process.
}

TBlockPool::TBlock* TBlockPool::NewBlock()
{
    void* memory = MapBlock(kBlockBytes);
    ++m_blocks;
    return new (memory) TBlock;
}

void TBlockPool::Unlink(TBlock* block)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        m_open = block->next;
    if (block->next)
        block->next->prev = block->prev;
    block->prev = block->next = nullptr;
    block->open = false;
}

void* TBlockPool::Take()
{
    std::lock_guard guard(m_lock);
    TBlock* block = m_open;
    if (!block) {
        block = NewBlock();
        block->open = true;
        m_open = block;
    }
    void* slot;
    if (block->freeSlot) {
        slot = block->freeSlot;
        block->freeSlot = *static_cast<void**>(slot);
    } else {
        slot = reinterpret_cast<char*>(block) + kSlotsOffset + block->carved * m_slotBytes;
        ++block->carved;
    }
    ++block->used;
    const std::size_t capacity = (kBlockBytes - kSlotsOffset) / m_slotBytes;
    if (!block->freeSlot && block->carved == capacity)
        Unlink(block);
    return slot;
}

void TBlockPool::Give(void* slot)
{
    if (!slot)
        return;
    auto* block = reinterpret_cast<TBlock*>(reinterpret_cast<std::uintptr_t>(slot) & ~(kBlockBytes - 1));
    std::lock_guard guard(m_lock);
    *static_cast<void**>(slot) = block->freeSlot;
    block->freeSlot = slot;
    --block->used;
    if (block->used == 0) {
        // An empty block goes back to the system, unless it is the only one left to take from.
        if (block->open)
            Unlink(block);
        if (m_open) {
            block->~TBlock();
            UnmapBlock(block, kBlockBytes);
            --m_blocks;
            return;
        }
    }
    if (!block->open) {
        block->open = true;
        block->next = m_open;
        if (m_open)
            m_open->prev = block;
        m_open = block;
    }
}

std::size_t TBlockPool::BlockCount() const
{
    std::lock_guard guard(m_lock);
    return m_blocks;
}

namespace {

// Blocks are cut one after another from larger mappings, and given back in batches: every munmap
// of memory that was used makes the kernel flush the address translations of each processor the
// process has run on, and freeing a list of two million items one block at a time cost thousands
// of such rounds. Blocks freed together mostly lie side by side, so a batch goes back in a few
// calls. A block is never handed out twice: what is given back is unmapped, never reused.
class TBlockSource
{
public:
    static TBlockSource& Instance()
    {
        static auto* source = new TBlockSource; // never destroyed: blocks may outlive static objects
        return *source;
    }

    void* Map(std::size_t bytes)
    {
        if (bytes > kChunkBytes / 4) {
            void* block = mapAligned(bytes);
            madvise(block, bytes, MADV_POPULATE_WRITE);
            return block;
        }
        std::lock_guard guard(m_lock);
        if (m_left < bytes) {
            // The untouched rest of the old mapping holds no pages: giving it back flushes nothing.
            if (m_left > 0)
                munmap(reinterpret_cast<void*>(m_next), m_left);
            void* chunk = mapAligned(kChunkBytes);
            m_next = reinterpret_cast<std::uintptr_t>(chunk);
            m_made = m_next;
            m_left = kChunkBytes;
        }
        void* block = reinterpret_cast<void*>(m_next);
        m_next += bytes;
        m_left -= bytes;
        if (m_next > m_made) {
            // The pages are made in one call rather than one fault each as the blocks are first
            // written: a fault costs the more on a virtual machine. A step at a time, so that a
            // small scan does not make (and the system then free) pages it never uses. Kernels
            // before 5.14 lack the call; their pages still come on first use.
            const std::uintptr_t step = (m_next + kPopulateStep - 1) & ~(kPopulateStep - 1);
            const std::uintptr_t end = std::min(m_next + m_left, step);
            madvise(reinterpret_cast<void*>(m_made), end - m_made, MADV_POPULATE_WRITE);
            m_made = end;
        }
        return block;
    }

    void Unmap(void* block, std::size_t bytes)
    {
        std::lock_guard guard(m_lock);
        m_pending.push_back({reinterpret_cast<std::uintptr_t>(block), bytes});
        m_pendingBytes += bytes;
        if (m_pendingBytes >= kBatchBytes)
            flush();
    }

private:
    static constexpr std::size_t kChunkBytes = std::size_t(4) << 20;
    static constexpr std::size_t kPopulateStep = std::size_t(256) << 10;
    static constexpr std::size_t kBatchBytes = TBlockPool::kUnmapBatchBytes;

    struct TRange
    {
        std::uintptr_t start;
        std::size_t bytes;
    };

    TBlockSource() { m_pending.reserve(kBatchBytes / TBlockPool::kBlockBytes + 1); }

    // bytes of fresh memory aligned to a block: twice the alignment is mapped, and the parts before
    // and after the aligned range given back (never touched, so no flush).
    static void* mapAligned(std::size_t bytes)
    {
        constexpr std::size_t align = TBlockPool::kBlockBytes;
        const std::size_t span = bytes + align;
        void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + align - 1) & ~(align - 1);
        if (aligned > start)
            munmap(mapped, aligned - start);
        const std::uintptr_t tail = aligned + bytes;
        if (start + span > tail)
            munmap(reinterpret_cast<void*>(tail), start + span - tail);
        return reinterpret_cast<void*>(aligned);
    }

    // Gives back the waiting blocks, neighbours joined into one call.
    void flush()
    {
        std::sort(m_pending.begin(), m_pending.end(),
                  [](const TRange& a, const TRange& b) { return a.start < b.start; });
        std::size_t i = 0;
        while (i < m_pending.size()) {
            const std::uintptr_t start = m_pending[i].start;
            std::uintptr_t end = start + m_pending[i].bytes;
            for (++i; i < m_pending.size() && m_pending[i].start == end; ++i)
                end += m_pending[i].bytes;
            munmap(reinterpret_cast<void*>(start), end - start);
        }
        m_pending.clear();
        m_pendingBytes = 0;
    }

    std::mutex m_lock;
    std::uintptr_t m_next = 0; // the rest of the current mapping
    std::size_t m_left = 0;
    std::uintptr_t m_made = 0; // the current mapping's pages are made up to here
    std::vector<TRange> m_pending;
    std::size_t m_pendingBytes = 0;
};

} // namespace

void* TBlockPool::MapBlock(std::size_t bytes)
{
    return TBlockSource::Instance().Map(bytes);
}

void TBlockPool::UnmapBlock(void* block, std::size_t bytes)
{
    TBlockSource::Instance().Unmap(block, bytes);
}
