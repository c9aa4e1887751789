#pragma once

#include "sources/kvnScanThreadBase.h"

#include <QObject>
#include <thread>

namespace kvnScannerBase {

// A library scanner: the library's folder tree, the folders to scan and to leave out, and a scan on
// a thread of its own whose result (items in groups, and the summary) is handed over on the main
// thread. Each scanner has its own stop flag. The tree is rebuilt, and the scanner destroyed, only
// after a running scan has been stopped and its thread joined.
class TScannerBase
{
public:
    TScannerBase();
    virtual ~TScannerBase();
    TScannerBase(const TScannerBase&) = delete;
    TScannerBase& operator=(const TScannerBase&) = delete;

    // Builds the tree (PopulateFolders). Called by the most derived constructor, once.
    void Create();

    // Starts the scan and returns at once; OnComplete fires on the main thread when it ends,
    // whatever the end (done, stopped, failed).
    void StartScan();
    void CancelScan();
    bool IsScanning() const { return FThread.joinable(); }
    // Stops a running scan and waits for its thread; its result is dropped.
    void StopAndWait();

    QStringList GetScanFolderPaths() const { return FScanFolders.Paths(); }
    QStringList GetExcludeFolderPaths() const { return FExcludeFolders.Paths(); }
    // Paths that name no folder are left out.
    void SetScanFolderPaths(const QStringList& APaths);
    void SetExcludeFolderPaths(const QStringList& APaths);
    // Rebuilds the tree; items keep their folder by id or are dropped, the lists keep their paths.
    void RefreshFoldersTree();

    TFolderRoot& RootFolder() { return *FRoot; }
    TScanOptionsBase& ScanOptions() { return *FScanOptions; }
    const TItems& Items() const { return FItems; }
    TItems& Items() { return FItems; }
    const TSummaryInfo& SummaryInfo() const { return FSummaryInfo; }
    const TScanInfo& ScanInfo() const { return FScanInfo; }
    // The last scan ended in an error (not a stop): the reason, else empty.
    QString LastError() const { return FLastError; }

    // Marks the item gone (and unticked); subclasses first change the library.
    virtual bool DeleteItem(TItemBase* AItem);
    virtual bool MoveItem(TItemBase* AItem, const std::shared_ptr<TFolderBase>& ADestFolder);

    std::function<void()> OnComplete;
    std::function<void(const TScanInfo&)> OnProgress;

protected:
    virtual void PopulateFolders(TFolderRoot& ARoot) = 0;
    virtual std::unique_ptr<TScanThreadBase> MakeScanThread() = 0;
    virtual std::unique_ptr<TScanOptionsBase> MakeScanOptions() const;
    // Hook after the result was handed over, before OnComplete.
    virtual void ScanCompleted() {}

private:
    QVector<std::shared_ptr<TFolderBase>> CollectFolders() const;
    void FillFolders(TFolders& AList, const QStringList& APaths);
    void HandOver(std::shared_ptr<TScanThreadBase> AThread);

    TScanInfo FScanInfo;
    TSummaryInfo FSummaryInfo;
    std::unique_ptr<TScanOptionsBase> FScanOptions;
    TFolders FScanFolders;
    TFolders FExcludeFolders;
    std::unique_ptr<TFolderRoot> FRoot;
    TItems FItems;
    QString FLastError;
    std::atomic<bool> FCancel{false};
    std::thread FThread;
    std::unique_ptr<QObject> FContext; // lives on the main thread; queued calls die with it
    quint64 FScanNo = 0;
};

} // namespace kvnScannerBase
