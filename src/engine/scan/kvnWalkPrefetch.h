#pragma once

#include "engine/scan/kvnJobLatch.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnWorkerPool.h"
#include "platform/DirWalk.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <QString>
#include <unordered_map>
#include <vector>

// Reads folders ahead of the walk on other threads: their listings and the facts of their regular
// files, which are most of what a walk costs. The walk stays on its own thread and decides
// everything as before (order, filters, log lines, folders visited once); it only takes what was
// read ahead instead of reading it again. Folders are read in the order the walk enters them
// (depth first), at most kMaxFilesAhead files' facts and a share of the open-file limit in folder
// handles wait at any time, and a pseudo file system is never read. Each folder is opened once:
// relative to its parent where it was found, and its handle goes to the walk with what was read.
//
// One folder read ahead of the walk.
struct TWalkAheadFolder
{
    // The folder's own handle, handed to the walk so that it opens no folder twice.
    kvn::fs::DirHandle dir;
    // False: only the handle; the walk lists the folder itself.
    bool read = false;
    quint64 device = 0;
    quint64 inode = 0;
    // Entry kinds resolved where the listing did not give them.
    kvn::fs::DirListing listing;
    // Per entry: the facts of each regular file; nothing for other entries.
    std::vector<std::optional<kvn::Result<kvn::fs::EntryStat>>> stats;
};

class TWalkPrefetch
{
public:
    using TFolder = TWalkAheadFolder;

    // A folder to read ahead, opened already when `dir` holds it. Else it is opened by its path
    // when it is read, and read only if that path still leads to the folder its parent listed:
    // the device of the parent and the inode of the entry.
    struct TOffer
    {
        QString path;
        std::optional<kvn::fs::DirHandle> dir;
        quint64 device = 0;
        quint64 inode = 0;
    };

    // Enough to keep the helpers a few hundred folders ahead; each waiting file's facts cost a
    // hundred bytes or more, held on top of the items the walk has made so far.
    static constexpr qsizetype kMaxFilesAhead = 16384;

    // helpers: at most this many; they start one by one as folders wait to be read.
    TWalkPrefetch(int helpers, const TWalkOptions& options, const std::atomic<bool>* cancel);
    ~TWalkPrefetch();
    TWalkPrefetch(const TWalkPrefetch&) = delete;
    TWalkPrefetch& operator=(const TWalkPrefetch&) = delete;

    // Folders the walk will enter, the first to be entered first.
    void Offer(std::vector<TOffer> folders);
    // The sub-folder `name` of parent opened for a later offer, while the handles held ahead stay
    // within their share of the open-file limit; nothing otherwise (the folder is then opened by
    // its path when it is read).
    std::optional<kvn::fs::DirHandle> OpenAhead(const kvn::fs::DirHandle& parent, const QByteArray& name);
    // What was read of the folder, or only its handle. Waits while a helper is reading it;
    // nothing when it was never offered or could not be read ahead: the walk opens and reads it
    // itself and offers its sub-folders.
    std::optional<TFolder> Take(const QString& folder);

    // Handles held ahead at most under a given open-file limit: a quarter of it, at most 256.
    static int MaxHandlesFor(quint64 openFileLimit);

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
        std::optional<kvn::fs::DirHandle> opened; // while queued
        quint64 device = 0, inode = 0;            // the folder listed, for an offer not opened
        std::optional<TFolder> folder;            // when done
    };

    void Help();
    // Reads one folder, through `opened` when given; its sub-folders worth reading ahead go to
    // children.
    std::optional<TFolder> Read(const QString& path, std::optional<kvn::fs::DirHandle> opened,
                                quint64 device, quint64 inode, std::vector<TOffer>& children);
    void OfferLocked(std::vector<TOffer>& folders);
    // Starts one more helper when the folders waiting call for it.
    void GrowLocked();
    // Asked once per device, not per folder: a pseudo file system is a device of its own.
    kvn::fs::FileSystemFacts FactsOf(quint64 device, const kvn::fs::DirHandle& dir);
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
    std::atomic<int> m_handles{0};   // folder handles held for the walk, opened or read
    const int m_maxHandles;
    bool m_waitForHandles = false; // helpers wait until the walk takes some handles
    std::mutex m_devicesMutex;
    std::vector<std::pair<quint64, kvn::fs::FileSystemFacts>> m_devices;
    TWorkerPool m_ownPool; // when the options name no pool
    TWorkerPool* m_pool;   // where the helpers run
    int m_helpers = 0; // at most
    int m_started = 0; // so far, started as the folders found call for them
    TJobLatch m_helpersEnded;
};
