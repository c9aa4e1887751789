#include "engine/scan/kvnScanEngineFolders.h"

TFolderTable& TFolderTable::Instance()
{
    static TFolderTable table;
    return table;
}

TFolderTable::TFolderTable() : m_chunks(new std::atomic<QString*>[kMaxChunks])
{
    for (quint32 i = 0; i < kMaxChunks; ++i)
        m_chunks[i].store(nullptr, std::memory_order_relaxed);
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
    QString* storage = m_chunks[chunk].load(std::memory_order_relaxed);
    if (!storage) {
        storage = new QString[kChunkSize];
        m_chunks[chunk].store(storage, std::memory_order_release);
    }
    storage[id & (kChunkSize - 1)] = folder;
    m_ids.insert(folder, id);
    m_count.store(id + 1, std::memory_order_release);
    return id;
}

const QString& TFolderTable::Path(TFolderId id) const
{
    Q_ASSERT(id < Count());
    return m_chunks[id >> kChunkBits].load(std::memory_order_acquire)[id & (kChunkSize - 1)];
}
