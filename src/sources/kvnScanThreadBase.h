#pragma once

#include "sources/kvnScannerItems.h"

#include <atomic>
#include <functional>

namespace kvnScannerBase {

// The work of one scan, run on the scanner's own thread: the items of every collected folder, sorted
// and grouped. It works on its own copies (folders, options, items) and hands its result over when done.
class TScanThreadBase
{
public:
    virtual ~TScanThreadBase() = default;

    // Collects, sorts and groups; never throws. Afterwards: Items and SummaryInfo, or Failed/Error.
    void Execute();

    // Set up by the scanner before Execute.
    QVector<std::shared_ptr<TFolderBase>> ScanFolders;
    std::unique_ptr<TScanOptionsBase> ScanOptions;
    const std::atomic<bool>* Cancel = nullptr;
    // Called on this thread; the scanner passes it on to the main thread without waiting.
    std::function<void(const TScanInfo&)> OnProgress;

    TItems Items;
    TScanInfo ScanInfo;
    TSummaryInfo SummaryInfo;
    bool Failed = false;
    QString Error;

    // The expected number of comparisons of a sort of n items: 2 x trunc(n x ln n), 0 below 2.
    static qint64 ExpectedComparisons(qint64 ACount);

protected:
    virtual void Initialize() {}
    virtual void Finalize() {}
    // Adds the items of one folder to Items.
    virtual void ScanFolder(const std::shared_ptr<TFolderBase>& AFolder) = 0;
    // 0: duplicates; otherwise the sort order (negative: ALeft first). Must be a strict weak order.
    virtual int CompareItems(const TItemBase& ALeft, const TItemBase& ARight) = 0;
    bool TerminateScan() const { return Cancel && Cancel->load(); }
    void ReportProgress();

private:
    void SortItems();
};

} // namespace kvnScannerBase
