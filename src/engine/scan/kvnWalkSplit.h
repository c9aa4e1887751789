#pragma once

#include "engine/scan/kvnBlockPool.h"
#include "engine/scan/kvnJobLatch.h"
#include "engine/scan/kvnScanEngineLog.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "engine/scan/kvnWorkerPool.h"
#include "platform/DirWalk.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <QString>
#include <vector>

struct TWalkOptions;

// Memory for a segment's lists of files and names once they outgrow a few pages: blocks of the
// pool, whose pages are made in one call. Grown by doubling in a helper's own heap, a list took
// every page it grew into by a fault of its own (some six hundred a scan of a tree of documents,
// each costing what a few files' reading does on a virtual machine).
template <typename T> struct TSegmentAllocator
{
    using value_type = T;
    static constexpr std::size_t kPooledFrom = TBlockPool::kBlockBytes / 2;

    TSegmentAllocator() = default;
    template <typename U> TSegmentAllocator(const TSegmentAllocator<U>&) {}
    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kPooledFrom)
            return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(TBlockPool::MapBlock(blockBytes(bytes)));
    }
    void deallocate(T* p, std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kPooledFrom)
            ::operator delete(p);
        else
            TBlockPool::UnmapBlock(p, blockBytes(bytes));
    }
    bool operator==(const TSegmentAllocator&) const { return true; }

private:
    static std::size_t blockBytes(std::size_t bytes)
    {
        return (bytes + TBlockPool::kBlockBytes - 1) / TBlockPool::kBlockBytes * TBlockPool::kBlockBytes;
    }
};

// What one walker found below a folder it took from another walker, in the order the walk on one
// thread would have found it: folders entered and left, their files, the log lines, and the
// sub-folders other walkers took from it in turn (parts). Nothing reaches the result or the log
// until the walk that owns the include folder goes through it in order; only then is it known
// whether a folder was met before, which the one-thread walk would have decided on the way.
struct TWalkSegment
{
    enum class TStep : quint8
    {
        Enter,  // arg: folders[arg]; the folder passed every test and was not met before here
        Listed, // the folder is being listed: progress names it
        Files,  // the files of the innermost folder entered follow
        Items,  // arg: the next arg files taken
        Line,   // arg: lines[arg]
        Leave,  // arg: regular files and file links the folder listed
        Again,  // arg: folders[arg]; a folder met before within this segment, walked here only once
        Part,   // arg: parts[arg]
    };
    struct TMark
    {
        TStep step;
        quint32 arg;
    };
    struct TFolder
    {
        QString path;
        quint64 device, inode, parentDevice;
    };
    // A log line; unread: 1 for a file, 2 for a folder that could not be read.
    struct TLine
    {
        TKvnLogEvent event;
        quint8 unread;
        QString folderSlash, name, data;
    };

    void Mark(TStep step, quint32 arg = 0) { steps.push_back({step, arg}); }
    // A file taken: its item is made when the walk in order comes to it, on the walk's own
    // thread, so that the helpers share no allocator of the items. Its name lies in `names`,
    // with the names of the segment's other files: the walk reads them in order, and frees no
    // string a helper made.
    struct TFile
    {
        quint32 nameAt = 0, nameSize = 0; // set by AddFile
        qint64 size, modifiedNs;
        quint64 device, inode;
        qint64 changedNs;
        TFilterCategory category;
        bool master;
    };
    void AddFile(QStringView name, TFile file);
    QStringView NameOf(const TFile& file) const
    {
        return QStringView(names.data() + file.nameAt, file.nameSize);
    }

    std::vector<TMark> steps;
    std::vector<TFile, TSegmentAllocator<TFile>> files;
    std::vector<char16_t, TSegmentAllocator<char16_t>> names;
    std::vector<TFolder> folders;
    std::vector<TLine> lines;
    std::vector<std::shared_ptr<TWalkSegment>> parts;
    bool done = false; // under the split's lock
};

// The walkers that share one walk on trees of many small folders. Each walker keeps the folders it
// is inside and the sub-folders each has left to enter (frames); an idle walker takes the next
// sub-folder of another walker's outermost frame, the first that walker has not come to yet, and
// walks that sub-tree into a segment of its own. Whole sub-trees change hands, not folders one by
// one, and what was taken is put in order soon after it is done, so that little waits in memory.
// Walkers start as folders still to enter pile up (as many as those found already call for when
// helpers are let in, then one at a time) and idle ones sleep until there are; none spins.
class TWalkSplit
{
public:
    // A walker started costs about what walking 16 folders does (a thread's start, 0.5-0.85 ms of
    // CPU on a virtual machine; a folder of a tree of documents, its listing and its files' facts,
    // some 50 us): a helper joins only where the folders left give each walker that many.
    static constexpr qsizetype kFoldersPerWalker = 16;

    // A sub-folder taken from a frame: its parent stays open until Opened() is called.
    struct TClaim
    {
        int slot = -1; // the frame's walker
        const kvn::fs::DirHandle* parent = nullptr;
        QByteArray name;
        bool isLink = false;
        quint64 parentDevice = 0;
        quint64 inode = 0; // as the parent's listing gave it
        std::shared_ptr<TWalkSegment> segment;
    };
    // Runs a claim on a helper's walker: what a helper thread does with a sub-tree it took.
    using TRunner = std::function<void(int slot, TClaim& claim)>;

    // helpers: at most this many threads besides the walk's own; they run in `pool`, or in
    // threads of the split's own when none is given.
    TWalkSplit(int helpers, TWorkerPool* pool, const std::atomic<bool>* cancel);
    ~TWalkSplit();
    TWalkSplit(const TWalkSplit&) = delete;
    TWalkSplit& operator=(const TWalkSplit&) = delete;

    // The walker of each helper, made on the helper's thread: runner(slot, claim) walks a claim.
    void SetRunner(std::function<TRunner(int slot)> makeRunner) { m_makeRunner = std::move(makeRunner); }
    // Lets helpers start from now on, as the folders left call for them.
    void Allow();

    // A folder's sub-folders, entries[folders[k]] for k in [0, count), which the walker in `slot`
    // enters in turn; `dir` stays open until Pop.
    void Push(int slot, const kvn::fs::DirHandle& dir, quint64 device,
              const QVector<kvn::fs::RawDirEntry>& entries,
              const std::vector<std::pair<qsizetype, bool>>&
                  folders); // The walker comes to sub-folder k of its innermost frame, in order: the segment
                            // of the
    // walker that took it, or none when the walker is to enter it itself.
    std::shared_ptr<TWalkSegment> Next(int slot, size_t k);
    // Ends the innermost frame once nothing is opened through it any more.
    void Pop(int slot);
    // Called once the claim's folder is open (or will not be): its parent may close.
    void Opened(const TClaim& claim);

    // Returns once the helper walking the segment is done with it; walks other sub-trees
    // meanwhile.
    void WaitDone(const TWalkSegment& segment);
    // A segment the walk has put in order (so its helper is done with it): a small one is
    // emptied and kept for a later claim, its lists with the room they grew to, so that most
    // claims cost no allocation (each one a turn at the heap's lock that every thread shares).
    void Recycle(std::shared_ptr<TWalkSegment> segment);

private:
    struct TFrame
    {
        const kvn::fs::DirHandle* dir;
        quint64 device;
        const QVector<kvn::fs::RawDirEntry>* entries;
        const std::vector<std::pair<qsizetype, bool>>* folders;
        size_t next = 0;                                  // the first neither entered nor taken yet
        int opening = 0;                                  // claims still opening through dir
        std::vector<std::shared_ptr<TWalkSegment>> taken; // by sub-folder, once one is taken
    };
    struct TFrames
    {
        std::mutex lock;
        std::condition_variable opened;
        bool waiting = false;
        std::vector<TFrame> frames;
    };

    std::optional<TClaim> Steal();
    // A segment kept by Recycle, or a new one.
    std::shared_ptr<TWalkSegment> FreshSegment();
    void Help(int slot);
    // Starts one helper more where the folders left call for it; true when it did.
    bool GrowIfNeeded();
    bool Stopped() const;

    const std::atomic<bool>* m_cancel;
    const int m_helpers;
    // One per walker: 0 is the walk's own, the last its walker of sub-trees while it waits.
    std::deque<TFrames> m_frames;
    // Sub-folders in frames not entered nor taken yet.
    std::atomic<qsizetype> m_left{0};
    std::atomic<bool> m_allowed{false};
    std::atomic<int> m_idle{0};
    std::atomic<bool> m_waking{false}; // a helper was woken and has not looked yet
    std::atomic<int> m_started{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_work;  // helpers: something to take, or the end
    std::condition_variable m_ended; // the walk: a segment done
    const TWalkSegment* m_waitingFor = nullptr;
    std::function<TRunner(int slot)> m_makeRunner;
    TRunner m_ownRunner; // the walk's own thread's, while it waits for a helper
    std::mutex m_spareLock;
    std::vector<std::shared_ptr<TWalkSegment>> m_spare; // emptied segments for later claims
    TWorkerPool m_ownPool;
    TWorkerPool* m_pool;
    TJobLatch m_helpersEnded;
};
