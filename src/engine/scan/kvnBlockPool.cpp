#include "engine/scan/kvnBlockPool.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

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

void* TBlockPool::MapBlock(std::size_t bytes)
{
    // Twice the alignment is mapped, and the parts before and after the aligned block given back.
    const std::size_t span = bytes + kBlockBytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kBlockBytes - 1) & ~(kBlockBytes - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    if (start + span > tail)
        munmap(reinterpret_cast<void*>(tail), start + span - tail);
    return reinterpret_cast<void*>(aligned);
}

void TBlockPool::UnmapBlock(void* block, std::size_t bytes)
{
    munmap(block, bytes);
}
