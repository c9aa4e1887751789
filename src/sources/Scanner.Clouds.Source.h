#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/kvnSelectFolderSeam.h"
#include "sources/Scanner.Clouds.h"

#include <atomic>
#include <optional>
#include <QDateTime>
#include <QMutex>

// What the cloud sources share besides their client: the engine's progress callback with the file
// counts of a scan, the columns they offer, the stop rule of their listings and the sign-in that
// comes before their folder picker.
namespace Scanner::Clouds {

class TCloudProgress
{
public:
    TScannerProgress Get() const;
    void Set(const TScannerProgress& AValue);
    // A new scan: counts from zero against a new total.
    void Start(qint64 ATotal = 0);
    void SetTotal(qint64 ATotal) { FTotal = ATotal; }
    void AddToTotal(qint64 ACount) { FTotal += ACount; }
    qint64 Total() const { return FTotal; }
    void ResetCurrent() { FCurrent = 0; }
    // One more file done; the callback, when set, hears it with its title.
    void File(IKvnInterface* ASource, const IVirtualFileRef& AFile, TScanEngineStatus AStatus);

private:
    mutable QMutex FLock;
    TScannerProgress FOnProgress;
    std::atomic<qint64> FTotal{0};
    std::atomic<qint64> FCurrent{0};
};

// "Size", "DateCreate", "DateModified".
QString ColumnName(int AIndex);
// A column value as text: dates in ISO 8601.
QString ColumnText(const QVariant& AValue);
// Listings on the GUI thread (the picker) are not a scan: the scan's stop flag does not end them.
bool ListingCancelled();
// The install file's value of AKey, or AValue when it has none.
QString InstallValueOr(const char* AKey, const QString& AValue);

// What the windows reach of a cloud source without knowing its class: its client and sign-in.
class ICloudSignIn
{
public:
    virtual ~ICloudSignIn() = default;
    virtual TRESTClient& Rest() = 0;
};

// When APlugin is a cloud source whose last sign-in had no application to sign in with, shows
// AMessage with the offer to open the Cloud page of the settings (deferred to the main window)
// and answers true; otherwise shows nothing and answers false. GUI thread.
bool OfferCloudSettings(IScannerPlugin* APlugin, const QString& AMessage);
// Signs in (saying why it failed, unless the user gave up) and shows the live folder picker.
bool PickFolder(const QString& AProvider, TRESTClient& ARest, const TLiveFolderRequest& ARequest,
                IVirtualFolderRef& AUserDir);

// A listed file of any provider in the words the engine reads. Each source fills one from its own
// metadata, whose members the providers name differently; the common answers below read only this.
struct TCloudFileView
{
    qint64 Size = 0;
    QDateTime Modified;               // the engine's modification time, column 2
    std::optional<QDateTime> Created; // column 1; none where the listing carries no such date
    TKvnHash Hash;                    // the content identity; empty when the listing gave none
};

// The value of column AIndex ("Size", "DateCreate", "DateModified") of a file seen through AView;
// an empty value for no file and for a column the file has no value in.
QVariant ColumnValue(const std::optional<TCloudFileView>& AView, int AIndex);
// The errors of a rename or move that every provider words alike.
QString NotAFileNameError(const QString& AName);
QString CannotCreateFolderError(const QString& APath, const QString& AReason);

// The interfaces every cloud source answers for.
using TCloudScannerInterfaces =
    TKvnImplements<TScannerPlugin, IVirtualRemoteStorage, IVirtualFileOperation, IVirtualTrash,
                   IVirtualFileProperty, IScannerProgress, IVirtualFileUID, IVirtualFolderSelectDialog,
                   IVirtualFSEnumerator>;

// What every cloud scanner answers alike: its client and connection, its three columns and the
// progress of a scan, what the engine reads of a file (through the source's view of it), the
// folder picker, and the checks before a rename or a move. TBase is TCloudScannerInterfaces.
template <class TBase> class TCloudScannerCommon : public TBase, public ICloudSignIn
{
public:
    TRESTClient& Rest() override { return FRest; }

    // IScannerPlugin: virtual files that can be moved, and no media library of their own
    bool SupportsVirtualFiles() override { return true; }
    bool SupportsMoveFiles() override { return true; }
    quint8 GetMediaInfo(const IVirtualFileRef&) override { return 0; }
    // IVirtualRemoteStorage
    bool IsConnected() override { return !FRest.AuthCode().isEmpty(); }
    QString GetLastError() override { return FRest.LastError(); }
    // IScannerPlugin
    QString GetFileName(const IVirtualFileRef& aFile) override
    {
        return aFile ? aFile->DisplayName() : QString();
    }
    qint64 GetFileSize(const IVirtualFileRef& aFile) override
    {
        const auto view = FileView(aFile);
        return view ? view->Size : 0;
    }
    QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) override
    {
        const auto view = FileView(aFile);
        return view ? view->Modified : QDateTime();
    }
    // IVirtualFileUID
    TKvnHash GetVirtualFileUID(const IVirtualFileRef& aFile) override
    {
        const auto view = FileView(aFile);
        return view ? view->Hash : TKvnHash();
    }
    // IVirtualFSEnumerator
    IVirtualFolderRef VirtualFolderFromPath(const QString& aPath) override { return FolderAt(aPath); }
    // IVirtualFolderSelectDialog
    bool SelectVirtualFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                             const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                             const TVirtualSelectDialogRefresh& ARefresh) override
    {
        TLiveFolderRequest request;
        request.Title = ATitle;
        request.Prompt = APrompt;
        request.AllowCreate = AAllowCreate;
        request.Enumerator = this;
        request.Remote = this;
        request.InitialDir = AInitialDir;
        request.Refresh = ARefresh;
        request.OneLevel = PickerReadsOneLevel();
        return PickFolder(ProviderName(), Rest(), request, AUserDir);
    }
    // IVirtualFileProperty
    int GetColumnCount() override { return 3; }
    QString GetColumnName(int aColIndex) override { return ColumnName(aColIndex); }
    QVariant GetColumnValueAsVariant(const IVirtualFileRef& aFile, int aColIndex) override
    {
        return ColumnValue(FileView(aFile), aColIndex);
    }
    QString GetColumnValueAsString(const IVirtualFileRef& aFile, int aColIndex) override
    {
        return ColumnText(this->GetColumnValueAsVariant(aFile, aColIndex));
    }
    // IScannerProgress
    TScannerProgress GetOnProgress() override { return FProgress.Get(); }
    void SetOnProgress(const TScannerProgress& Value) override { FProgress.Set(Value); }
    void ResetProgress() override { FProgress.ResetCurrent(); }
    void FolderProgress(const IVirtualFolderRef&, TScanEngineStatus) override {}
    void FileProgress(const IVirtualFileRef& AFile, TScanEngineStatus AStatus) override
    {
        FProgress.File(this, AFile, AStatus);
    }

    qint64 FileTotals() const { return FProgress.Total(); }

protected:
    // IVirtualFileOperation
    bool RenameVirtualFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError) override
    {
        if (!FileView(AFile)) {
            AError = NotOurs();
            return false;
        }
        if (!IsSoundFileName(ANewName)) {
            AError = NotAFileNameError(ANewName);
            return false;
        }
        return RenameOwnFile(AFile, ANewName, AError);
    }
    bool MoveVirtualFile(const IVirtualFileRef& AFile, const IVirtualFolderRef&, const QString& ATargetPath,
                         QString& AError) override
    {
        if (!FileView(AFile)) {
            AError = NotOurs();
            return false;
        }
        IVirtualFolderRef target = FolderAt(ATargetPath);
        if (!target)
            target = MakeFolders(ATargetPath);
        if (!target) {
            AError = CannotCreateFolderError(ATargetPath, Rest().LastError());
            return false;
        }
        return MoveOwnFileInto(AFile, target, ATargetPath, AError);
    }

    // The view of one of this source's own files; none for another source's file or one it no
    // longer holds.
    virtual std::optional<TCloudFileView> FileView(const IVirtualFileRef& AFile) const = 0;
    // The folder at a virtual path, the levels on the way read from the provider where not yet
    // known; null when there is none.
    virtual IVirtualFolderRef FolderAt(const QString& AVirtualPath) = 0;
    // The folder at a virtual path, made (with the levels above it) where missing; null when the
    // provider refuses.
    virtual IVirtualFolderRef MakeFolders(const QString& AVirtualPath) = 0;
    // The provider's part of a rename and a move, for a file of its own and a sound name, and a
    // folder that FolderAt or MakeFolders gave.
    virtual bool RenameOwnFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError) = 0;
    virtual bool MoveOwnFileInto(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                                 const QString& ATargetPath, QString& AError) = 0;
    // Whether the provider can hold this name as one path level.
    virtual bool IsSoundFileName(const QString& AName) const = 0;
    // The error for a file that is not one of this source's files.
    virtual QString NotOurs() const = 0;
    // The provider's name in the picker's sign-in messages.
    virtual QString ProviderName() const = 0;
    // The picker reads one level at a time, or the level shown and the next.
    virtual bool PickerReadsOneLevel() const = 0;

    TRESTClient FRest;
    TCloudProgress FProgress;
};

} // namespace Scanner::Clouds
