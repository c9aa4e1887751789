#include "engine/scan/kvnScanEngineFolders.h"

#include <functional>
#include <new>
#include <string_view>

TFolderTable& TFolderTable::Instance()
{
    static TFolderTable table;
    return table;
}

TFolderTable::TFolderTable()
    : m_places(kFirstPlaces, 0), m_chunks(static_cast<QString**>(std::calloc(kMaxChunks, sizeof(QString*))))
{
    if (!m_chunks)
        throw std::bad_alloc();
    Intern(QString());
}

quint32 TFolderTable::Place(size_t hash, const QString& folder) const
{
    const size_t mask = m_places.size() - 1;
    const quint32 high = quint32(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const quint64 place = m_places[i];
        if (place == 0 || (quint32(place >> 32) == high && Path(quint32(place) - 1) == folder))
            return quint32(i);
    }
}

void TFolderTable::Grow()
{
    std::vector<quint64> places(m_places.size() * 2, 0);
    const size_t mask = places.size() - 1;
    for (const quint64 place : m_places) {
        if (place == 0)
            continue;
        // The hash kept is the low half of the path's; the places are indexed by its low bits too.
        size_t i = size_t(place >> 32) & mask;
        while (places[i] != 0)
            i = (i + 1) & mask;
        places[i] = place;
    }
    m_places.swap(places);
}

TFolderId TFolderTable::Intern(const QString& folder)
{
    // The standard library's plain hash: Qt's runs on vector units that the walk, between its
    // system calls, leaves idle long enough to wake up slowly for each folder.
    const size_t hash = std::hash<std::u16string_view>{}(
        std::u16string_view(reinterpret_cast<const char16_t*>(folder.utf16()), size_t(folder.size())));
    QMutexLocker lock(&m_lock);
    const quint32 at = Place(hash, folder);
    if (m_places[at] != 0)
        return quint32(m_places[at]) - 1;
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
    m_places[at] = quint64(quint32(hash)) << 32 | quint64(id + 1);
    m_count.store(id + 1, std::memory_order_release);
    // At most half the places are taken, so that a look-up meets a free place soon.
    if (size_t(id + 1) * 2 > m_places.size())
        Grow();
    return id;
}

const QString& TFolderTable::Path(TFolderId id) const
{
    Q_ASSERT(id < Count());
    return std::atomic_ref<QString*>(m_chunks[id >> kChunkBits])
        .load(std::memory_order_acquire)[id & (kChunkSize - 1)];
}
