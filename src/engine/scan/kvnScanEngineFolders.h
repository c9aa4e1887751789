#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <QMutex>
#include <QString>
#include <vector>

using TFolderId = quint32;

// Every folder path that a result item names, held once. A million items typically live in a
// few tens of thousands of folders, so an item carries a 4-byte id instead of its own copy of the
// folder text. Entries are never removed or moved: an id stays valid for the life of the process,
// and reading a path takes no lock (ids reach other threads only together with the items that
// carry them, which the scan hands over through a thread end or a queued signal).
class TFolderTable
{
public:
    static TFolderTable& Instance();

    // Id 0 is always the empty path.
    TFolderId Intern(const QString& folder);
    const QString& Path(TFolderId id) const;
    quint32 Count() const { return m_count.load(std::memory_order_acquire); }

private:
    TFolderTable();

    // 2^12 entries per chunk and 2^16 chunks: 268 million folders, 512 KiB of chunk pointers.
    static constexpr int kChunkBits = 12;
    static constexpr quint32 kChunkSize = 1u << kChunkBits;
    static constexpr quint32 kMaxChunks = 1u << 16;
    // The index starts with this many places and doubles whenever it is half full.
    static constexpr size_t kFirstPlaces = size_t(1) << 12;

    // The chunk pointers are read and written through std::atomic_ref. Zeroed memory from calloc:
    // the pages of chunks never made are never touched. A chunk holds constructed entries below
    // Count() only; chunks and entries live as long as the process.
    struct TFree
    {
        void operator()(QString** chunks) const { std::free(chunks); }
    };

    // Where a path's id is found: an open-addressed index of places, each the path's hash in its
    // high half and its id + 1 in its low half (0: a free place). A path is hashed once, when it
    // is interned; growing the index moves the places by the hashes they keep, and an entry's
    // path is compared only where its hash matches. A hash table of nodes keyed by the paths made
    // and copied a node and a key for each folder and hashed every path twice: a tenth of an
    // empty-folder scan's own time.
    quint32 Place(size_t hash, const QString& folder) const;
    void Grow();

    mutable QMutex m_lock;
    std::vector<quint64> m_places;
    std::unique_ptr<QString*[], TFree> m_chunks;
    std::atomic<quint32> m_count{0};
};
