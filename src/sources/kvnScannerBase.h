#pragma once

#include "sources/kvnScanThreadBase.h"

#include <functional>
#include <QObject>
#include <thread>

namespace kvnScannerBase {

class TScannerBase;

// The windows' picker of one folder of a library scanner's tree, installed at start-up: the
// chosen folder, or null when the user cancelled or the tree holds no folder (the picker says so).
using TLibraryFolderPicker = std::function<std::shared_ptr<TFolderBase>(TScannerBase& AScanner)>;
void SetLibraryFolderPicker(TLibraryFolderPicker APicker);
TLibraryFolderPicker LibraryFolderPicker();
// The browse step for a library the search did not find, starting in AStartFolder: the chosen
// library folder, or empty when the user cancelled.
using TLibraryBrowser = std::function<QString(const QString& AStartFolder)>;
void SetLibraryBrowser(TLibraryBrowser ABrowser);
TLibraryBrowser LibraryBrowser();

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

    // The folder picker on this scanner's tree: the picked folder, now in the list, when it was not
    // in it yet; else null.
    virtual std::shared_ptr<TFolderBase> AddScanFolderFromPicker();
    std::shared_ptr<TFolderBase> AddExcludeFolderFromPicker();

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
    // The installed picker's choice on this scanner's tree; null without a picker.
    std::shared_ptr<TFolderBase> PickFolder();
    // Empties the scan list and puts this one folder in it.
    void SetOnlyScanFolder(const std::shared_ptr<TFolderBase>& AFolder);
    bool IsScanFolder(const std::shared_ptr<TFolderBase>& AFolder) const
    {
        return FScanFolders.contains(AFolder);
    }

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
