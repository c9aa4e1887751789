#include "engine/scan/kvnScanEngineFolders.h"

#include <new>

TFolderTable& TFolderTable::Instance()
{
    static TFolderTable table;
    return table;
}

TFolderTable::TFolderTable() : m_chunks(static_cast<QString**>(std::calloc(kMaxChunks, sizeof(QString*))))
{
    if (!m_chunks)
        throw std::bad_alloc();
    // Room for the folders of a large tree from the start: the table's keys are hashed again
    // each time it grows, and a path's hash is most of what interning it costs. It costs some
    // hundred kilobytes of buckets once.
    m_ids.reserve(kReservedFolders);
    Intern(QString());
}

TFolderId TFolderTable::Intern(const QString& folder)
{
    QMutexLocker lock(&m_lock);
    const auto found = m_ids.constFind(folder);
    if (found != m_ids.constEnd())
        return found.value();
    const quint32 id = m_count.load(std::memory_order_relaxed);
    const quint32 chunk = id >> kChunkBits;
    Q_ASSERT(chunk < kMaxChunks);
    std::atomic_ref<QString*> slot(m_chunks[chunk]);
    QString* storage = slot.load(std::memory_order_relaxed);
    if (!storage) {
        // Raw room for a chunk: each entry is made when its id is given out, so a scan of a few
        // folders touches a page or two of it, not all 96 KiB (every page first written costs a
        // fault, and a small scan's start is mostly such costs).
        storage = static_cast<QString*>(::operator new(sizeof(QString) * kChunkSize));
        slot.store(storage, std::memory_order_release);
    }
    new (&storage[id & (kChunkSize - 1)]) QString(folder);
    m_ids.insert(folder, id);
    m_count.store(id + 1, std::memory_order_release);
    return id;
}

const QString& TFolderTable::Path(TFolderId id) const
{
    Q_ASSERT(id < Count());
    return std::atomic_ref<QString*>(m_chunks[id >> kChunkBits])
        .load(std::memory_order_acquire)[id & (kChunkSize - 1)];
}
