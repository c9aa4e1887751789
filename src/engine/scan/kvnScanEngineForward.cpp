/*
 * Passes calls on the current mode's outside scanners to the object that does the work, and turns
 * a missing engine, scanner or item record into false, empty, zero or no action. The small lookups
 * at the top carry the rest: pluginFor pairs the plug-in with an item's virtual file, withMailItem
 * pairs the mail scanner with an item's index, and photoScanner and photoItem give a picture
 * scanner and its picture. DeletePluginItem is the one place where the mail scanner and the
 * plug-in meet, and there the mail scanner wins. No state is kept here, so a setting or handler
 * reaches only the scanner that exists at the time of the call.
 */
#include "engine/scan/kvnScanEngineForward.h"

#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/plugins/kvnScannerPlugin.h"
#include "engine/scan/kvnScanSources.h"

namespace {

// The file reference is filled in only once engine, item and virtual file have been found. The
// plug-in is handed on exactly as the registry gives it, so callers test the returned plug-in and
// not the file.
IScannerPluginRef pluginFor(PFileItem item, IVirtualFileRef& file)
{
    if (!ScanEngine() || !item)
        return nullptr;
    const TFileItemExtra* extra = item->ExtraIfAny();
    // An item without an extra record and a record without a virtual file end the same way, so no
    // plug-in operation is started on an empty file reference.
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
    // A null item takes the same way out as an item without mail record and gives -1.
    const TEmailInfo* mail = item ? item->Emails() : nullptr;
    return mail ? mail->OutlookIndex : -1;
}

// Runs f(scanner, index) for an item that has a mail record while a scanner exists.
template <typename F> void withMailItem(PFileItem item, F f)
{
    IScanEnginePlugin* scanner = mailScanner();
    const int index = outlookIndex(item);
    // A negative index stops here, whether the mail record is missing or itself holds -1. f runs
    // at most once and before this function returns, which is what lets the callers below capture
    // their locals by reference.
    if (scanner && index >= 0)
        f(*scanner, index);
}

TScannerPictureBase* photoScanner()
{
    return ScanEngine() ? ScanEngine()->PhotoScanner() : nullptr;
}

// The picture is a bare pointer borrowed from the item's extra record. Use it within the call and
// do not store it, since it does not keep the picture alive.
TItemBase* photoItem(PFileItem item)
{
    const TFileItemExtra* extra = item ? item->ExtraIfAny() : nullptr;
    return extra ? extra->PhotoScannerItem.get() : nullptr;
}

} // namespace

// The destination goes out as a path only, with a null folder reference, so a plug-in's move has
// to work from targetPath alone. The && chain asks for the capability first and does not try the
// move when the answer is no.
bool UniPluginMoveFile(PFileItem item, const QString& targetPath)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    QString error;
    return plugin && plugin->SupportsMoveFiles() && plugin->MoveFile(file, nullptr, targetPath, error);
}

// newName is handed on unchanged as the file's new name; it is a bare name and not a path, unlike
// the target of UniPluginMoveFile.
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
        // While a mail scanner exists the plug-in below is not reached at all. An item without
        // mail record has index -1 and is reported as not deleted, without asking the scanner.
        const int index = outlookIndex(item);
        return index >= 0 && scanner->GetItemDeleted(index);
    }
    // Without a mail scanner the deletion happens here and now, one file per call, and the result
    // is that of the deletion itself.
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    QString error;
    return plugin && plugin->SupportsDeleteFiles() && plugin->DeleteFile(file, error);
}

// The trash path the plug-in reports is dropped, which is why the restore below can only pass an
// empty one.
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
    // There is no capability test before this call: TScannerPlugin's default restore answers false
    // by itself when the plug-in has no trash.
    return plugin && plugin->RestoreFileFromTrash(file, QString());
}

QByteArray UniPluginGetIconOrThumbnail(PFileItem item)
{
    IVirtualFileRef file;
    IScannerPluginRef plugin = pluginFor(item, file);
    // The false asks for the thumbnail and not the icon.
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

// Without a scanner the list is left as the caller passed it, not emptied, so pass an empty list
// if old names must not show.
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

// Gives no result. Whether the scanner really deleted the item is asked afterwards through
// DeletePluginItem, which reads GetItemDeleted for the same index.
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

bool PluginGetEmailChecked(PFileItem item, int addressSlot)
{
    // This false is the answer whenever withMailItem does not run the lambda: no scanner, no mail
    // record or a negative index.
    bool checked = false;
    withMailItem(item, [&](IScanEnginePlugin& s, int i) { checked = s.GetEmailChecked(i, addressSlot); });
    return checked;
}

void PluginSetItemChecked(PFileItem item, bool value)
{
    withMailItem(item, [&](IScanEnginePlugin& s, int i) { s.SetItemChecked(i, value); });
}

// The closure is not remembered here. Set before a scanner exists it is lost, so it has to be set
// again once there is one.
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
    // The scanner is looked up once for the test and once for the call; this relies on the
    // main-thread rule, under which the engine is not replaced between the two.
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

// Looks for the very same picture object by address; another object with equal contents does not
// count. The search walks the scanner's list from the start, so its cost grows with the number of
// pictures, which matters when it is called for many items.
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
    // A picture may have no folder; then nothing is displayed.
    if (scanner && picture && picture->FFolder())
        scanner->DisplayFolder(picture->FFolder().get());
}

// Clearing is setting an empty list, so it takes the same way through the scanner as
// PhotoScannerSetScanFolderPaths.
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

// The scanner takes whole lists only, so the list is read, shortened and set again. With three
// paths, index 1 leaves the first and the third; index 3 or -1 changes nothing and the setter is
// not called.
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

// Works as for the scan folders, on the exclude list: an index outside the list leaves the scanner
// untouched.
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
    // The list's size type can be wider than int, hence the cast.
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

// Writes straight into the scanner's field and compares nothing with the maximum, so the caller
// keeps the two limits in order. Without a scanner the value is dropped.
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

// Replaces the handler set before; an empty function removes it. Without a scanner the handler is
// discarded and will not be called, so nothing should wait for it.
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

// The record is overwritten in both cases, so figures from an earlier scan cannot remain in it.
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

// Reads the mark on the picture itself and needs neither engine nor scanner; an item without
// picture counts as not deleted.
bool FileItemPhotoDeleted(PFileItem item)
{
    const TItemBase* picture = photoItem(item);
    return picture && picture->FIsDeleted();
}

// Works on the folder alone, without engine or scanner; null gives an empty path.
QString GetPhotoFolderPath(const TFolderBase* folder)
{
    return folder ? folder->GetFolderPath() : QString();
}
