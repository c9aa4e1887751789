#include "engine/kvnScanEngineSetup.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "engine/kvnPluginRegistry.h"
#include "engine/kvnScanEngine.h"
#include "engine/kvnScanEngineInstance.h"
#include "engine/kvnScanEngineMail.h"
#include "engine/kvnScannerPlugin.h"
#include "engine/kvnScanSources.h"
#include "engine/kvnUndo.h"

#include <QPointer>

namespace {

QPointer<QObject> g_headerClickController;

IScannerPluginRef pluginFor(PFileItem item, IVirtualFileRef& file)
{
    if (!ScanEngine() || !item)
        return nullptr;
    const TFileItemExtra* extra = item->ExtraIfAny();
    if (!extra || !extra->fVirtualFile)
        return nullptr;
    file = extra->fVirtualFile;
    return GetCurrentScannerPlugin();
}

IScanEnginePlugin* mailScanner()
{
    return ScanEngine() ? ScanEngine()->ScannerPlugin() : nullptr;
}

// The scanner's index of an item; -1 when the item has no mail record.
int outlookIndex(PFileItem item)
{
    const TEmailInfo* mail = item ? item->Emails() : nullptr;
    return mail ? mail->OutlookIndex : -1;
}

// Runs f(scanner, index) for an item that has a mail record while a scanner exists.
template <typename F> void withMailItem(PFileItem item, F f)
{
    IScanEnginePlugin* scanner = mailScanner();
    const int index = outlookIndex(item);
    if (scanner && index >= 0)
        f(*scanner, index);
}

TScannerPictureBase* photoScanner()
{
    return ScanEngine() ? ScanEngine()->PhotoScanner() : nullptr;
}

TItemBase* photoItem(PFileItem item)
{
    const TFileItemExtra* extra = item ? item->ExtraIfAny() : nullptr;
    return extra ? extra->PhotoScannerItem.get() : nullptr;
}

IMainWindowServices* usableMainWindow()
{
    IMainWindowServices* window = MainWindowServices();
    return window && !window->IsExiting() ? window : nullptr;
}

} // namespace

bool EngineSetIncludeFileMasks(const QString& masks)
{
    return ScanEngine() && bool(ScanEngine()->SetIncludeFileMasks(masks));
}

bool EngineSetExcludeFileMasks(const QString& masks)
{
    return ScanEngine() && bool(ScanEngine()->SetExcludeFileMasks(masks));
}

bool EngineSetIncludeFilePaths(const QStringList& paths)
{
    return ScanEngine() && bool(ScanEngine()->SetIncludeFilePaths(paths));
}

bool EngineSetExcludeFilePaths(const QStringList& paths)
{
    return ScanEngine() && bool(ScanEngine()->SetExcludeFilePaths(paths));
}

bool EngineSetMasterFilePaths(const QStringList& paths)
{
    return ScanEngine() && bool(ScanEngine()->SetMasterFilePaths(paths));
}

void EngineSetFileSizeMin(qint64 size)
{
    if (ScanEngine())
        ScanEngine()->FileSizeMin = size;
}

void EngineSetFileSizeMax(qint64 size)
{
    if (ScanEngine())
        ScanEngine()->FileSizeMax = size;
}

bool EngineSetCompareMode(quint8 mode, TKvnCompareOptions options, QString& AMessage)
{
    if (!ScanEngine()) {
        AMessage = QStringLiteral("Uninitialized engine");
        return false;
    }
    return ScanEngine()->SetCompareMode(mode, options, AMessage);
}

void EngineSetImports(TImportProc proc)
{
    if (ScanEngine())
        ScanEngine()->FImports = std::move(proc);
}

bool EngineHasImports()
{
    return ScanEngine() && bool(ScanEngine()->FImports);
}

void EngineSetHeaderClickController(QObject* controller)
{
    if (ScanEngine())
        g_headerClickController = controller;
}

QObject* EngineHeaderClickController()
{
    return ScanEngine() ? g_headerClickController.data() : nullptr;
}

QStringList EngineIncludeFilePaths()
{
    return ScanEngine() ? ScanEngine()->IncludeFilePaths() : QStringList();
}

bool EngineCleanupActive()
{
    return ScanEngine() && ScanEngine()->Cleanup();
}

void EngineClearResults()
{
    if (ScanEngine())
        ScanEngine()->ClearResults();
}

void EngineCleanupScannerPlugin()
{
    if (ScanEngine())
        ScanEngine()->CleanupScannerPlugin();
}

void EngineCopyPhotoRecords()
{
    if (ScanEngine())
        CopyPhotoRecords(*ScanEngine());
}

bool EngineIsOutlookExpressMode()
{
    return ScanEngine() && IsOutlookExpressMode(*ScanEngine());
}

void EngineGetSummaryInfo(TScanEngineSummaryInfo& info)
{
    if (ScanEngine())
        info = ScanEngine()->SummaryInfo();
}

void EngineGetSelectedInfo(int& SelCount, int& ActiveCount, QString& text)
{
    SelCount = ActiveCount = 0;
    text.clear();
    if (ScanEngine())
        text = ScanEngine()->GetSelectedInfo(SelCount, ActiveCount);
}

void EngineGetSelectedInfoItems(int& SelCount, int& ActiveCount, const QVector<qsizetype>& items,
                                QString& text)
{
    SelCount = ActiveCount = 0;
    text.clear();
    if (!ScanEngine() || items.isEmpty())
        return;
    qsizetype sel = 0, active = 0;
    text = ScanEngine()->GetSelectedInfoItems(sel, active, items);
    SelCount = int(sel);
    ActiveCount = int(active);
}

void EngineCalcGroupStats(int index, int& SelCount, int& TotalCount)
{
    SelCount = TotalCount = 0;
    if (ScanEngine())
        ScanEngine()->CalcGroupStats(index, SelCount, TotalCount);
}

double EngineGetStatsByCategory(TFilterCategory category, bool& Found)
{
    Found = false;
    return ScanEngine() ? ScanEngine()->GetStatsByCategory(category, Found) : 0;
}

PFileItem EngineOriginalItem(PFileItem item)
{
    return ScanEngine() && item ? ScanEngine()->OriginalItem(item) : nullptr;
}

void EngineFillPathList(QStringList& list)
{
    if (ScanEngine())
        ScanEngine()->FillPathList(list);
}

void EngineUpdateItem(int index)
{
    if (ScanEngine())
        ScanEngine()->UpdateItem(index);
}

bool EngineSaveToFile(const QString& fileName)
{
    return ScanEngine() && bool(ScanEngine()->SaveToFile(fileName));
}

void GetDupFileVersion(QString& text)
{
    text = QStringLiteral("[Version 8]");
}

bool EngineUndoAction(int ActionNo, int TotalCount, const QDateTime& ActionStarted)
{
    return ScanEngine() && ScanEngine()->UndoAction(ActionNo, TotalCount, ActionStarted);
}

void EngineGetActionInfo(int ActionNo, int& AffectedCount, quint8& ActionType)
{
    if (ScanEngine())
        ScanEngine()->GetActionInfo(ActionNo, AffectedCount, ActionType);
}

void EngineSaveFileTimes(PFileItem item)
{
    if (ScanEngine() && item)
        SaveFileTimes(item);
}

void EngineReleaseFileTimes(PFileItem item)
{
    if (ScanEngine() && item)
        ReleaseFileTimes(item);
}

void EngineRestoreFileTimes(PFileItem item, const QString& path)
{
    if (ScanEngine() && item)
        RestoreFileTimes(item, path);
}

bool UniPluginMoveFile(PFileItem item, const QString& targetPath)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    QString error;
    return plugin && plugin->SupportsMoveFiles() && plugin->MoveFile(file, nullptr, targetPath, error);
}

bool UniPluginRenameFile(PFileItem item, const QString& newName)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    QString error;
    return plugin && plugin->SupportsRenameFiles() && plugin->RenameFile(file, newName, error);
}

bool DeletePluginItem(PFileItem item)
{
    // A mail or contact scanner deleted its items in one batch already: only ask how it went.
    if (IScanEnginePlugin* scanner = mailScanner()) {
        const int index = outlookIndex(item);
        return index >= 0 && scanner->GetItemDeleted(index);
    }
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    QString error;
    return plugin && plugin->SupportsDeleteFiles() && plugin->DeleteFile(file, error);
}

bool UniPluginMoveFileToTrash(PFileItem item)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    QString trashPath;
    return plugin && plugin->SupportsMoveToTrash() && plugin->MoveFileToTrash(file, trashPath);
}

bool UniPluginRestoreFileFromTrash(PFileItem item)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    return plugin && plugin->RestoreFileFromTrash(file, QString());
}

QByteArray UniPluginGetIconOrThumbnail(PFileItem item)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    return plugin ? plugin->GetIconOrThumbnail(file, false) : QByteArray();
}

int PluginAddScanFolder()
{
    IScanEnginePlugin* scanner = mailScanner();
    return scanner ? scanner->AddScanFolder() : -1;
}

int PluginAddExcludeFolder()
{
    IScanEnginePlugin* scanner = mailScanner();
    return scanner ? scanner->AddExcludeFolder() : -1;
}

int PluginMoveSelected()
{
    IScanEnginePlugin* scanner = mailScanner();
    return scanner ? scanner->MoveSelected() : 0;
}

int PluginDeleteSelected()
{
    IScanEnginePlugin* scanner = mailScanner();
    return scanner ? scanner->DeleteSelected() : 0;
}

void PluginGetScanFolderNames(QStringList& names)
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->GetScanFolderNames(names);
}

void PluginGetExcludeFolderNames(QStringList& names)
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->GetExcludeFolderNames(names);
}

void PluginDeleteItem(PFileItem item)
{
    withMailItem(item, [](IScanEnginePlugin& s, int i) { s.DeleteItem(i); });
}

void PluginDisplayItem(PFileItem item)
{
    withMailItem(item, [](IScanEnginePlugin& s, int i) { s.DisplayItem(i); });
}

void PluginDisplayFolder(PFileItem item)
{
    withMailItem(item, [](IScanEnginePlugin& s, int i) { s.DisplayFolder(i); });
}

void PluginMergeItem(PFileItem item)
{
    withMailItem(item, [](IScanEnginePlugin& s, int i) { s.MergeItem(i); });
}

void PluginClearScanFolders()
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->ClearScanFolders();
}

void PluginClearExcludeFolders()
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->ClearExcludeFolders();
}

void PluginDisplayDeletedItemsFolder()
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->DisplayDeletedItemsFolder();
}

void PluginRemoveScanFolder(int index)
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->RemoveScanFolder(index);
}

void PluginRemoveExcludeFolder(int index)
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->RemoveExcludeFolder(index);
}

void PluginSetEmailChecked(PFileItem item, int addressSlot, bool value)
{
    withMailItem(item, [&](IScanEnginePlugin& s, int i) { s.SetEmailChecked(i, addressSlot, value); });
}

void PluginSetItemChecked(PFileItem item, bool value)
{
    withMailItem(item, [&](IScanEnginePlugin& s, int i) { s.SetItemChecked(i, value); });
}

void PluginSetOnMoveProgress(const std::function<void(void*, int)>& progress)
{
    if (IScanEnginePlugin* scanner = mailScanner())
        scanner->SetOnMoveProgress(progress);
}

bool PhotoScannerCanPreviewFile(PFileItem item)
{
    TScannerPictureBase* scanner = photoScanner();
    TItemBase* picture = photoItem(item);
    return scanner && picture && scanner->CanPreviewFile(picture);
}

bool PhotoScannerCanDisplayFolders()
{
    return photoScanner() && photoScanner()->CanDisplayFolders();
}

bool PhotoScannerCanDisplayTrash()
{
    return photoScanner() && photoScanner()->CanDisplayTrash();
}

bool PhotoScannerCanDisplayItems()
{
    return photoScanner() && photoScanner()->CanDisplayItems();
}

bool PhotoScannerDeleteItem(PFileItem item)
{
    TScannerPictureBase* scanner = photoScanner();
    TItemBase* picture = photoItem(item);
    return scanner && picture && scanner->DeleteItem(picture);
}

void PhotoScannerDisplayItem(PFileItem item)
{
    TScannerPictureBase* scanner = photoScanner();
    if (TItemBase* picture = photoItem(item); scanner && picture)
        scanner->DisplayItem(picture);
}

QString PhotoScannerGetPreviewFilePath(PFileItem item)
{
    TScannerPictureBase* scanner = photoScanner();
    TItemBase* picture = photoItem(item);
    return scanner && picture ? scanner->GetPreviewFilePath(picture) : QString();
}

bool PhotoScannerHasItem(PFileItem item)
{
    TScannerPictureBase* scanner = photoScanner();
    TItemBase* picture = photoItem(item);
    if (!scanner || !picture)
        return false;
    for (const std::shared_ptr<TItemBase>& entry : scanner->FItems())
        if (entry.get() == picture)
            return true;
    return false;
}

void PhotoScannerDisplayFolder(PFileItem item)
{
    TScannerPictureBase* scanner = photoScanner();
    TItemBase* picture = photoItem(item);
    if (scanner && picture && picture->FFolder())
        scanner->DisplayFolder(picture->FFolder().get());
}

void PhotoScannerClearScanFolders()
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->SetScanFolderPaths({});
}

void PhotoScannerClearExcludeFolders()
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->SetExcludeFolderPaths({});
}

void PhotoScannerRemoveScanFolder(int index)
{
    if (TScannerPictureBase* scanner = photoScanner()) {
        QStringList paths = scanner->GetScanFolderPaths();
        if (index >= 0 && index < paths.size()) {
            paths.removeAt(index);
            scanner->SetScanFolderPaths(paths);
        }
    }
}

void PhotoScannerRemoveExcludeFolder(int index)
{
    if (TScannerPictureBase* scanner = photoScanner()) {
        QStringList paths = scanner->GetExcludeFolderPaths();
        if (index >= 0 && index < paths.size()) {
            paths.removeAt(index);
            scanner->SetExcludeFolderPaths(paths);
        }
    }
}

int PhotoScannerScanFolderCount()
{
    return photoScanner() ? int(photoScanner()->GetScanFolderPaths().size()) : 0;
}

int PhotoScannerExcludeFolderCount()
{
    return photoScanner() ? int(photoScanner()->GetExcludeFolderPaths().size()) : 0;
}

QString PhotoScannerAddScanFolderFromDialog()
{
    return photoScanner() ? photoScanner()->AddScanFolderFromDialog() : QString();
}

QString PhotoScannerAddExcludeFolderFromDialog()
{
    return photoScanner() ? photoScanner()->AddExcludeFolderFromDialog() : QString();
}

void PhotoScannerSetScanFolderPaths(const QStringList& paths)
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->SetScanFolderPaths(paths);
}

QStringList PhotoScannerGetScanFolderPaths()
{
    return photoScanner() ? photoScanner()->GetScanFolderPaths() : QStringList();
}

void PhotoScannerSetExcludeFolderPaths(const QStringList& paths)
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->SetExcludeFolderPaths(paths);
}

QStringList PhotoScannerGetExcludeFolderPaths()
{
    return photoScanner() ? photoScanner()->GetExcludeFolderPaths() : QStringList();
}

void PhotoScannerSetFileSizeMin(qint64 size)
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->FileSizeMin = size;
}

void PhotoScannerSetFileSizeMax(qint64 size)
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->FileSizeMax = size;
}

void PhotoScannerSetOnScanComplete(std::function<void()> handler)
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->OnScanComplete = std::move(handler);
}

void PhotoScannerSetOnScanProgress(std::function<void()> handler)
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->OnScanProgress = std::move(handler);
}

void PhotoScannerCancelScan()
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->CancelScan();
}

void PhotoScannerDisplayTrash()
{
    if (TScannerPictureBase* scanner = photoScanner())
        scanner->DisplayTrash();
}

void PhotoScannerGetSummaryInfo(TSummaryInfo& info)
{
    TScannerPictureBase* scanner = photoScanner();
    info = scanner ? scanner->SummaryInfo() : TSummaryInfo{};
}

void PhotoScannerGetScanInfo(TScanInfo& info)
{
    TScannerPictureBase* scanner = photoScanner();
    info = scanner ? scanner->ScanInfo() : TScanInfo{};
}

bool FileItemPhotoDeleted(PFileItem item)
{
    const TItemBase* picture = photoItem(item);
    return picture && picture->FIsDeleted();
}

QString GetPhotoFolderPath(const TFolderBase* folder)
{
    return folder ? folder->GetFolderPath() : QString();
}

bool MainWindowUsable()
{
    return usableMainWindow() != nullptr;
}

int GetMainProgress()
{
    IMainWindowServices* window = usableMainWindow();
    return window ? window->MainProgress() : 0;
}

void SetMainProgress(int value)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->SetMainProgress(value);
}

void SetMainStatus(const QString& text)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->SetMainStatus(text);
}

void ClearMainStatus(bool keep)
{
    if (IMainWindowServices* window = usableMainWindow(); window && !keep)
        window->ClearMainStatus();
}

void EnableUndoButton(bool enabled)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->EnableUndoButton(enabled);
}

void SetMainUserCheck(bool value)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->SetMainUserCheck(value);
}

void MainProcessMessages()
{
    if (IMainWindowServices* window = usableMainWindow())
        window->ProcessMessages();
}

bool ConfirmMasterSelect(bool& AChecked)
{
    if (!MainWindowUsable())
        return false;
    const QString spacer = QStringLiteral("    ");
    const int answer = TDialog::MessageCheck(
        Translate(QStringLiteral("Are you sure you want to select a master file?")) + spacer, mtConfirmation,
        {mbYes, mbNo}, AChecked,
        Translate(QStringLiteral("Disable this warning for this result set")) + spacer);
    return answer == mrNo;
}

void SetMasterSelectWarning(bool value)
{
    MasterSelectWarning = value;
}

bool FileItemInLibrary(PFileItem item, quint8 library)
{
    if (!item || !Settings.ShowDuplicatesInMediaLib())
        return false;
    switch (library) {
    case 1:
        return Settings.fSync_iTunes && (item->MediaInfo & 1);
    case 2:
        return Settings.IsIPhotoSyncMode() && (item->MediaInfo & 2);
    case 4:
        return Settings.fSync_WMP && (item->MediaInfo & 4);
    default:
        return false;
    }
}

bool FileItemInMediaLibrary(PFileItem item)
{
    return item && Settings.ShowDuplicatesInMediaLib() && item->MediaInfo != 0 &&
           (Settings.fSync_iTunes || Settings.IsIPhotoSyncMode() || Settings.fSync_WMP);
}
