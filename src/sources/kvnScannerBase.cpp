#include "sources/kvnScannerBase.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kvnScannerBase {

namespace {

TLibraryFolderPicker& installedPicker()
{
    static TLibraryFolderPicker picker;
    return picker;
}

TLibraryBrowser& installedBrowser()
{
    static TLibraryBrowser browser;
    return browser;
}

} // namespace

void SetLibraryFolderPicker(TLibraryFolderPicker APicker)
{
    installedPicker() = std::move(APicker);
}

TLibraryFolderPicker LibraryFolderPicker()
{
    return installedPicker();
}

void SetLibraryBrowser(TLibraryBrowser ABrowser)
{
    installedBrowser() = std::move(ABrowser);
}

TLibraryBrowser LibraryBrowser()
{
    return installedBrowser();
}

TScannerBase::TScannerBase() : FRoot(std::make_unique<TFolderRoot>()), FContext(std::make_unique<QObject>())
{
    FScanOptions = std::make_unique<TScanOptionsBase>();
}

TScannerBase::~TScannerBase()
{
    StopAndWait();
}

void TScannerBase::Create()
{
    FScanOptions = MakeScanOptions();
    FRoot = std::make_unique<TFolderRoot>();
    FRoot->Self();
    PopulateFolders(*FRoot);
}

std::unique_ptr<TScanOptionsBase> TScannerBase::MakeScanOptions() const
{
    return std::make_unique<TScanOptionsBase>();
}

void TScannerBase::StopAndWait()
{
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
    ++FScanNo; // a hand-over still queued for that scan is dropped
}

void TScannerBase::CancelScan()
{
    FCancel = true;
}

QVector<std::shared_ptr<TFolderBase>> TScannerBase::CollectFolders() const
{
    const bool deep = FScanOptions->ScanInSubFolders;
    TFolders folders;
    for (const auto& folder : FScanFolders) {
        QVector<std::shared_ptr<TFolderBase>> tree{folder};
        if (deep)
            folder->CollectTree(tree, false);
        for (const auto& one : tree)
            folders.Add(one);
    }
    for (const auto& exclude : FExcludeFolders) {
        QVector<std::shared_ptr<TFolderBase>> gone{exclude};
        if (deep)
            exclude->CollectTree(gone, false);
        for (const auto& one : gone)
            folders.removeAll(one);
    }
    return folders;
}

void TScannerBase::StartScan()
{
    StopAndWait();
    FCancel = false;
    FScanInfo = {};
    FScanInfo.Status = ssScanning;
    FSummaryInfo = {};
    FLastError.clear();
    std::shared_ptr<TScanThreadBase> work = MakeScanThread();
    work->ScanFolders = CollectFolders();
    work->ScanOptions = FScanOptions->Clone();
    work->Cancel = &FCancel;
    QObject* context = FContext.get();
    const quint64 scanNo = FScanNo;
    // Progress goes to the main thread without the worker waiting for it: the main thread may be
    // the one waiting for the worker (a stop before destruction).
    work->OnProgress = [this, context, scanNo](const TScanInfo& AInfo) {
        QMetaObject::invokeMethod(
            context,
            [this, scanNo, AInfo] {
                if (scanNo != FScanNo)
                    return;
                FScanInfo = AInfo;
                if (OnProgress)
                    OnProgress(AInfo);
            },
            Qt::QueuedConnection);
    };
    FThread = std::thread([this, work, context, scanNo] {
        work->Execute();
        QMetaObject::invokeMethod(
            context,
            [this, work, scanNo] {
                if (scanNo == FScanNo)
                    HandOver(work);
            },
            Qt::QueuedConnection);
    });
}

void TScannerBase::HandOver(std::shared_ptr<TScanThreadBase> AThread)
{
    if (FThread.joinable())
        FThread.join(); // the worker has posted this as its last act
    FItems = AThread->Items;
    FSummaryInfo = AThread->SummaryInfo;
    FScanInfo = AThread->ScanInfo;
    FLastError = AThread->Failed ? AThread->Error : QString();
    ScanCompleted();
    if (OnComplete)
        OnComplete();
}

void TScannerBase::FillFolders(TFolders& AList, const QStringList& APaths)
{
    AList.clear();
    for (const QString& path : APaths)
        if (auto folder = FRoot->FindByPath(path); folder && folder != FRoot->Self())
            AList.Add(folder);
}

void TScannerBase::SetScanFolderPaths(const QStringList& APaths)
{
    FillFolders(FScanFolders, APaths);
}

void TScannerBase::SetExcludeFolderPaths(const QStringList& APaths)
{
    FillFolders(FExcludeFolders, APaths);
}

void TScannerBase::RefreshFoldersTree()
{
    StopAndWait();
    const QStringList scan = GetScanFolderPaths();
    const QStringList exclude = GetExcludeFolderPaths();
    FScanFolders.clear();
    FExcludeFolders.clear();
    QVector<QString> folderIds;
    for (const auto& item : std::as_const(FItems))
        folderIds << (item->Folder ? item->Folder->FId() : QString());
    FRoot = std::make_unique<TFolderRoot>();
    FRoot->Self();
    PopulateFolders(*FRoot);
    for (qsizetype i = FItems.size() - 1; i >= 0; --i) {
        auto folder = folderIds[i].isNull() ? nullptr : FRoot->FindById(folderIds[i]);
        if (folder)
            FItems[i]->Folder = folder;
        else
            FItems.removeAt(i);
    }
    SetScanFolderPaths(scan);
    SetExcludeFolderPaths(exclude);
}

std::shared_ptr<TFolderBase> TScannerBase::PickFolder()
{
    const TLibraryFolderPicker picker = installedPicker();
    return picker ? picker(*this) : nullptr;
}

std::shared_ptr<TFolderBase> TScannerBase::AddScanFolderFromPicker()
{
    std::shared_ptr<TFolderBase> folder = PickFolder();
    return FScanFolders.Add(folder) ? folder : nullptr;
}

std::shared_ptr<TFolderBase> TScannerBase::AddExcludeFolderFromPicker()
{
    std::shared_ptr<TFolderBase> folder = PickFolder();
    return FExcludeFolders.Add(folder) ? folder : nullptr;
}

void TScannerBase::SetOnlyScanFolder(const std::shared_ptr<TFolderBase>& AFolder)
{
    FScanFolders.clear();
    FScanFolders.Add(AFolder);
}

bool TScannerBase::DeleteItem(TItemBase* AItem)
{
    if (!AItem)
        return false;
    AItem->IsDeleted = true;
    AItem->IsChecked = false;
    return true;
}

bool TScannerBase::MoveItem(TItemBase* AItem, const std::shared_ptr<TFolderBase>& ADestFolder)
{
    if (!DeleteItem(AItem))
        return false;
    AItem->Folder = ADestFolder;
    return true;
}

} // namespace kvnScannerBase
