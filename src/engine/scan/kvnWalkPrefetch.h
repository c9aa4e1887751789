#pragma once

#include "engine/scan/kvnJobLatch.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "platform/DirWalk.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <QString>
#include <QThreadPool>
#include <unordered_map>
#include <vector>

// Reads folders ahead of the walk on other threads: their listings and the facts of their regular
// files, which are most of what a walk costs. The walk stays on its own thread and decides
// everything as before (order, filters, log lines, folders visited once); it only takes what was
// read ahead instead of reading it again. Folders are read in the order the walk enters them
// (depth first), at most kMaxFilesAhead files' facts wait at any time, and a pseudo file system
// is never read.
class TWalkPrefetch
{
public:
    struct TFolder
    {
        quint64 device = 0;
        quint64 inode = 0;
        // Entry kinds resolved where the listing did not give them.
        kvn::fs::DirListing listing;
        // Per entry: the facts of each regular file; nothing for other entries.
        std::vector<std::optional<kvn::Result<kvn::fs::EntryStat>>> stats;
    };

    // Enough to keep the helpers a few hundred folders ahead; each waiting file's facts cost a
    // hundred bytes or more, held on top of the items the walk has made so far.
    static constexpr qsizetype kMaxFilesAhead = 16384;

    TWalkPrefetch(int helpers, const TWalkOptions& options, const std::atomic<bool>* cancel);
    ~TWalkPrefetch();
    TWalkPrefetch(const TWalkPrefetch&) = delete;
    TWalkPrefetch& operator=(const TWalkPrefetch&) = delete;

    // Folders the walk will enter, the first to be entered first.
    void Offer(const QStringList& folders);
    // What was read of the folder. Waits while a helper is reading it; nothing when no helper has
    // begun it, and then no helper will: the walk reads it itself and offers its sub-folders.
    std::optional<TFolder> Take(const QString& folder);

private:
    enum class TState : quint8
    {
        Queued,
        Reading,
        Done,
        Taken
    };
    struct TEntry
    {
        TState state = TState::Queued;
        std::optional<TFolder> folder;
    };

    void Help();
    // Reads one folder; its sub-folders worth reading ahead go to children.
    std::optional<TFolder> Read(const QString& path, QStringList& children) const;
    void OfferLocked(const QStringList& folders);
    bool Stopped() const;

    const TWalkOptions& m_options;
    const std::atomic<bool>* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_work; // helpers: a folder to read, or room to hold it
    std::condition_variable m_read; // the walk: a folder finished
    std::unordered_map<QString, TEntry> m_entries;
    std::vector<QString> m_stack;         // folders to read, the next on top
    qsizetype m_held = 0;                 // files whose facts wait for the walk
    int m_idle = 0;                       // helpers waiting for work
    const TEntry* m_waitingFor = nullptr; // the folder the walk waits for
    std::atomic<bool> m_stop{false}; // read by helpers outside the lock too
    QThreadPool m_ownPool;  // when the options name no pool
    QThreadPool* m_pool;    // where the helpers run
    int m_helpers = 0;
    TJobLatch m_helpersEnded;
};
