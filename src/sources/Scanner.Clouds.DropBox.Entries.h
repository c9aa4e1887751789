#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/Scanner.Clouds.DropBox.Json.h"

#include <atomic>

namespace Scanner::Clouds::DropBox {

// What every cached entry of the account holds: its metadata and its virtual path
// ("/Dropbox/" followed by the lower-case cloud path).
class TEntries
{
public:
    // "/Dropbox/": the root's virtual path and the key of the root entry.
    static QString RootPath();
    // The virtual path of a cloud path: "/photos/2019/" gives "/Dropbox/photos/2019/", a file's
    // "/photos/a.jpg" gives "/Dropbox/photos/a.jpg".
    static QString MakeVirtualPath(const QString& ACloudPath, bool AFolder);

    // The cloud path: a folder's ends with "/", a file's does not.
    QString Path() const { return FMetadata.path_lower; }
    const TResponseMetadata& Metadata() const { return FMetadata; }
    QString VirtualPath() const { return FPath; }
    bool Deleted() const { return FDeleted.load(); }
    void SetDeleted(bool AValue) { FDeleted = AValue; }

protected:
    TEntries(const TResponseMetadata& AMetadata, bool AFolder);
    void StoreMetadata(const TResponseMetadata& AMetadata, bool AFolder);

    TResponseMetadata FMetadata;
    QString FPath;
    std::atomic<bool> FDeleted{false};
};

class TFolder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>, public TEntries
{
public:
    explicit TFolder(const TResponseMetadata& AMetadata, bool ARead = false);
    void SetMetadata(const TResponseMetadata& AMetadata) { StoreMetadata(AMetadata, true); }

    QString DisplayPath() const override { return FPath; }
    QString DisplayName() const override { return FMetadata.name; }
    bool IsRead() const { return FRead; }
    void SetRead(bool AValue) { FRead = AValue; }
    qint64 FileCount() const { return FFileCount; }
    void AddFile() { ++FFileCount; }
    void ResetFileCount() { FFileCount = 0; }

private:
    bool FRead = false;
    qint64 FFileCount = 0;
};

// The account's root: cloud path "/", name "Dropbox".
class TRootFolder : public TFolder
{
public:
    TRootFolder();
};

class TFile : public TKvnImplements<TKvnInterfacedObject, IVirtualFile>, public TEntries
{
public:
    TFile(const TResponseMetadata& AMetadata, std::shared_ptr<TFolder> AFolder);
    void SetMetadata(const TResponseMetadata& AMetadata);

    void SetData(std::shared_ptr<TVirtualFileCache> aData) override { FData = std::move(aData); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return FData; }
    IVirtualFolderRef ParentFolder() const override { return FFolder; }
    QString DisplayName() const override { return FMetadata.name; }
    QString InternalID() const override { return FMetadata.id; }
    std::shared_ptr<TFolder> Folder() const { return FFolder; }
    // The content identity; empty for a file whose listing gave no content hash.
    const TKvnHash& Hash() const { return FHash; }

private:
    std::shared_ptr<TVirtualFileCache> FData;
    std::shared_ptr<TFolder> FFolder;
    TKvnHash FHash;
};

} // namespace Scanner::Clouds::DropBox
