#pragma once

#include "engine/scan/kvnHash.h"
#include "sources/kvnScannerBase.h"

namespace kvnScannerBase {

// A picture of a library: its file, pixel size and digests. A file that cannot be read has no
// digest, and a picture without digest is like no other.
class TItemPictureBase : public TItemBase, public ::TItemPictureBase
{
public:
    QString FFilePath() const override { return FilePath; }
    int Tag() const override { return FTag; }
    void SetTag(int ATag) override { FTag = ATag; }
    TKvnHash& Hash() override { return FHash; }
    // Sets the path and reads size and date from the file system; Size -1 when there is no file.
    void SetFilePath(const QString& APath);
    // The digest of the first block, computed once; empty when the file cannot be read.
    const TKvnHash& HashShort();
    // The digest of the whole file, computed once; empty when the file cannot be read to its end.
    const TKvnHash& HashFull();

    QString FilePath;
    int Width = 0;
    int Height = 0;

private:
    TKvnHash FHash;
    bool FShortTried = false;
    bool FFullTried = false;
    int FTag = -1;
};

// Sizes in bytes that a picture must lie strictly between; 0 is no limit.
class TScanOptionsPictureBase : public TScanOptionsBase
{
public:
    std::unique_ptr<TScanOptionsBase> Clone() const override
    {
        return std::make_unique<TScanOptionsPictureBase>(*this);
    }
    qint64 FileSizeMin = 0;
    qint64 FileSizeMax = 0;
    bool Accepts(qint64 ASize) const
    {
        return ASize > 0 && (FileSizeMin == 0 || ASize > FileSizeMin) &&
               (FileSizeMax == 0 || ASize < FileSizeMax);
    }
};

// The comparison of pictures: the same file; else by size, width, height; then the short digest
// and the full one. Pictures without a digest come before those with one and among themselves by
// path, so they never compare equal and the order stays strict.
class TScanThreadPictureBase : public TScanThreadBase
{
protected:
    int CompareItems(const TItemBase& ALeft, const TItemBase& ARight) override;
};

// The picture-library scanners as the engine sees them.
class TScannerPictureBase : public TScannerBase, public ::TScannerPictureBase
{
public:
    void StartScan() override;
    void CancelScan() override { kvnScannerBase::TScannerBase::CancelScan(); }
    const QVector<std::shared_ptr<::TItemBase>>& FItems() const override { return FEngineItems; }
    QVector<std::shared_ptr<::TItemBase>>& MutableItems() override { return FEngineItems; }
    bool DeleteItem(::TItemBase* AItem) override;
    // A library's picture is a file on disk: the preview shows it.
    bool CanPreviewFile(::TItemBase*) const override { return true; }
    void DisplayItem(::TItemBase*) override {}
    void DisplayFolder(::TFolderBase*) override {}
    void DisplayTrash() override {}
    QString GetPreviewFilePath(::TItemBase* AItem) const override;
    bool CanDisplayFolders() const override { return false; }
    bool CanDisplayTrash() const override { return false; }
    bool CanDisplayItems() const override { return false; }
    void SetScanFolderPaths(const QStringList& APaths) override
    {
        kvnScannerBase::TScannerBase::SetScanFolderPaths(APaths);
    }
    QStringList GetScanFolderPaths() const override
    {
        return kvnScannerBase::TScannerBase::GetScanFolderPaths();
    }
    void SetExcludeFolderPaths(const QStringList& APaths) override
    {
        kvnScannerBase::TScannerBase::SetExcludeFolderPaths(APaths);
    }
    QStringList GetExcludeFolderPaths() const override
    {
        return kvnScannerBase::TScannerBase::GetExcludeFolderPaths();
    }
    QString AddScanFolderFromDialog() override;
    QString AddExcludeFolderFromDialog() override;
    TSummaryInfo SummaryInfo() const override { return kvnScannerBase::TScannerBase::SummaryInfo(); }
    TScanInfo ScanInfo() const override { return kvnScannerBase::TScannerBase::ScanInfo(); }
    // Why the last DeleteItem failed.
    QString LastDeleteError() const { return FDeleteError; }

protected:
    std::unique_ptr<TScanOptionsBase> MakeScanOptions() const override
    {
        return std::make_unique<TScanOptionsPictureBase>();
    }
    void ScanCompleted() override;
    QString FDeleteError;

private:
    QVector<std::shared_ptr<::TItemBase>> FEngineItems;
};

} // namespace kvnScannerBase
