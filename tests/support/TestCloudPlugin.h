#pragma once

#include "engine/scan/kvnScanEngineIntf.h"

#include <map>
#include <QDateTime>

namespace kvntest {

// A cloud store held in memory, served as the scanner plug-in of mode 9: folders by display path,
// files with a content identity, a trash, and delete, rename and move. Its items are not local
// files. A test fills it with `add` and reads its state back after the engine acted on it.
class TestCloudPlugin : public TKvnImplements<TScannerPlugin, IVirtualFSEnumerator, IVirtualFileOperation,
                                              IVirtualTrash, IVirtualFileUID>
{
public:
    struct Entry;
    class Folder;
    class File;

    // A file of `size` bytes whose content is `content`: equal contents are duplicates.
    void add(const QString& folderPath, const QString& name, qint64 size, const QString& content);
    // The files of a folder by name, trashed ones included; the name of a trashed file ends in " (trash)".
    QStringList namesIn(const QString& folderPath) const;

    quint8 mediaBits = 0; // what GetMediaInfo answers for every file
    int prepared = 0;     // scans the engine let the store prepare (a cloud lists its account then)

    bool PrepareFoldersForScan(const QStringList&, const QStringList&, TKvnScanOptions) override
    {
        ++prepared;
        return true;
    }

    quint8 ScannerType() override { return 9; }
    bool SupportsVirtualFiles() override { return true; }
    QString GetFileName(const IVirtualFileRef& aFile) override;
    QString GetFilePath(const IVirtualFileRef& aFile) override;
    qint64 GetFileSize(const IVirtualFileRef& aFile) override;
    QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) override;
    quint8 GetMediaInfo(const IVirtualFileRef&) override { return mediaBits; }
    QByteArray GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon) override;

    // IVirtualFSEnumerator
    bool VirtualFolderExists(const IVirtualFolderRef& aFolder) override;
    bool VirtualFileExists(const IVirtualFileRef& aFile) override;
    TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef& aFolder) override;
    TVirtualFileList GetVirtualFiles(const IVirtualFolderRef& aFolder) override;
    IVirtualFolderRef VirtualFolderFromPath(const QString& aPath) override;
    // IVirtualFileOperation
    TVirtualOperations SupportedOperations() override { return {voDelete, voRename, voMove}; }
    // IVirtualTrash
    bool IsFolderInTrash(const IVirtualFolderRef&) override { return false; }
    bool IsFileInTrash(const IVirtualFileRef& aFile) override;
    bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) override;
    bool MoveFolderToTrash(const IVirtualFolderRef&, QString&) override { return false; }
    bool RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath) override;
    bool RestoreFolderFromTrash(const IVirtualFolderRef&, const QString&) override { return false; }
    // IVirtualFileUID
    TKvnHash GetVirtualFileUID(const IVirtualFileRef& aFile) override;

protected:
    bool DeleteVirtualFile(const IVirtualFileRef& AFile, QString& AError) override;
    bool RenameVirtualFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError) override;
    bool MoveVirtualFile(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                         const QString& ATargetPath, QString& AError) override;

private:
    std::shared_ptr<Folder> folder(const QString& path);
    static Entry& entryOf(const IVirtualFileRef& file);

    std::map<QString, std::shared_ptr<Folder>> m_folders;
    std::map<QString, QList<std::shared_ptr<File>>> m_files;
};

} // namespace kvntest
