#include "engine/results/kvnItemName.h"

#include "engine/scan/kvnBlockPool.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kBlockBytes = TBlockPool::kBlockBytes;

// At the start of every block: how many names in it are alive, plus one while the arena still writes
// into it.
struct TNameBlock
{
    explicit TNameBlock(std::size_t size) : bytes(quint32(size / kBlockBytes)) {}
    std::atomic<quint32> refs{1};
    quint32 bytes; // in units of kBlockBytes
};
constexpr std::size_t kRecordsOffset = sizeof(char16_t) * 4;
static_assert(sizeof(TNameBlock) <= kRecordsOffset);

TNameBlock* blockOf(const char16_t* record)
{
    return reinterpret_cast<TNameBlock*>(reinterpret_cast<std::uintptr_t>(record) & ~(kBlockBytes - 1));
}

void unref(TNameBlock* block)
{
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::size_t bytes = std::size_t(block->bytes) * kBlockBytes;
        block->~TNameBlock();
        TBlockPool::UnmapBlock(block, bytes);
    }
}

// Blocks are filled one after another; a name too long for a block's rest starts the next one, and
// a name longer than a quarter of a block gets a block of its own (mail subjects, plug-in titles).
class TNameArena
{
public:
    static TNameArena& Instance()
    {
        static auto* arena = new TNameArena; // never destroyed: items may outlive static objects
        return *arena;
    }

    char16_t* Allocate(std::size_t units)
    {
        const std::size_t bytes = units * sizeof(char16_t);
        if (bytes > kBlockBytes / 4) {
            const std::size_t total = (kRecordsOffset + bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
            auto* block = newBlock(total);
            return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(block) + kRecordsOffset);
        }
        std::lock_guard guard(m_lock);
        if (!m_block || m_used + bytes > kBlockBytes) {
            if (m_block)
                unref(m_block);
            m_block = newBlock(kBlockBytes);
            m_used = kRecordsOffset;
        }
        auto* record = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(m_block) + m_used);
        m_used += bytes;
        // The name's own reference; the arena keeps the one the block was made with.
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
        return record;
    }

private:
    static TNameBlock* newBlock(std::size_t bytes)
    {
        return new (TBlockPool::MapBlock(bytes)) TNameBlock(bytes);
    }

    std::mutex m_lock;
    TNameBlock* m_block = nullptr;
    std::size_t m_used = 0;
};

} // namespace

void TItemName::Set(QStringView text)
{
    char16_t* record = nullptr;
    if (!text.isEmpty()) {
        const std::size_t length = std::size_t(text.size());
        const std::size_t head = length < std::size_t(kLongLength) ? 1 : 3;
        record = TNameArena::Instance().Allocate(head + length);
        if (head == 1) {
            record[0] = char16_t(length);
        } else {
            record[0] = kLongLength;
            record[1] = char16_t(length & 0xFFFF);
            record[2] = char16_t(length >> 16);
        }
        std::memcpy(record + head, text.utf16(), length * sizeof(char16_t));
    }
    Release();
    fRecord = record;
}

void TItemName::Release()
{
    if (fRecord)
        unref(blockOf(fRecord));
    fRecord = nullptr;
}
