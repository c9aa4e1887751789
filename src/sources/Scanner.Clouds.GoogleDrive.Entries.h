#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/Scanner.Clouds.GoogleDrive.Json.h"

#include <atomic>

namespace Scanner::Clouds::GoogleDrive {

class TFile;

// A folder of the drive. Its virtual path ("/My Drive/Photos/") is unique in the drive: the
// provider allows two folders of one title in one parent, and "/" inside a title.
class TFolder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    TFolder(const TResponseMetadata& AMetadata, const QString& APath) : FMetadata(AMetadata), FPath(APath) {}

    QString DisplayPath() const override { return FPath; }
    QString DisplayName() const override { return FMetadata.title; }
    QString ID() const { return FMetadata.id; }
    const TResponseMetadata& Metadata() const { return FMetadata; }
    void SetMetadata(const TResponseMetadata& AMetadata) { FMetadata = AMetadata; }
    void SetPath(const QString& APath) { FPath = APath; }
    bool IsDeleted() const { return FIsDeleted; }
    void SetDeleted(bool AValue) { FIsDeleted = AValue; }

    QList<std::shared_ptr<TFolder>> Folders;
    QList<std::shared_ptr<TFile>> Files;

private:
    TResponseMetadata FMetadata;
    QString FPath;
    std::atomic<bool> FIsDeleted{false};
};

class TFile : public TKvnImplements<TKvnInterfacedObject, IVirtualFile>
{
public:
    TFile(const TResponseMetadata& AMetadata, std::shared_ptr<TFolder> AFolder);

    void SetData(std::shared_ptr<TVirtualFileCache> aData) override { FData = std::move(aData); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return FData; }
    IVirtualFolderRef ParentFolder() const override { return FFolder; }
    QString DisplayName() const override { return FMetadata.title; }
    QString InternalID() const override { return FMetadata.id; }
    std::shared_ptr<TFolder> Folder() const { return FFolder; }
    const TResponseMetadata& Metadata() const { return FMetadata; }
    void SetMetadata(const TResponseMetadata& AMetadata);
    void SetFolder(std::shared_ptr<TFolder> AFolder) { FFolder = std::move(AFolder); }
    // The content identity; empty for a file without md5Checksum.
    const TKvnHash& Hash() const { return FHash; }
    bool IsDeleted() const { return FIsDeleted; }
    void SetDeleted(bool AValue) { FIsDeleted = AValue; }

private:
    std::shared_ptr<TVirtualFileCache> FData;
    TResponseMetadata FMetadata;
    std::shared_ptr<TFolder> FFolder;
    TKvnHash FHash;
    std::atomic<bool> FIsDeleted{false};
};

// A title as one level of a virtual path: the separator inside it becomes U+2215 (a look-alike
// that is no separator), control characters become spaces.
QString PathLevel(const QString& ATitle);
// The key of a folder path (paths are told apart ignoring letter case).
inline QString PathKey(const QString& APath)
{
    return APath.toLower();
}
// A folder path with its closing "/".
inline QString FolderPath(const QString& APath)
{
    return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}
// The cache key of the root entry.
inline QString RootKey()
{
    return QStringLiteral("/");
}

} // namespace Scanner::Clouds::GoogleDrive
