/*
 * Plays a picture library by answering from public fields that a test sets beforehand. The scanner
 * hands out its `items`, whose pictures hold their folders through shared pointers, and nothing is
 * read from disk. Requests to start, delete an item or display an item or folder are only counted
 * or recorded, so a test can check afterwards what was asked.
 */
#pragma once

#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanSources.h"

#include <QVector>

namespace kvntest {

// A folder and a picture of a picture library, as a library scanner reports them.
class TestPictureFolder : public TFolderBase
{
public:
    explicit TestPictureFolder(QString path) : path(std::move(path)) {}
    // The prefix keeps the id distinct from the path, so the two cannot be swapped unnoticed.
    QString FId() const override { return QStringLiteral("id:") + path; }
    QString GetFolderPath() const override { return path; }
    QString path;
};

class TestPicture : public TItemPictureBase
{
public:
    std::shared_ptr<TFolderBase> FFolder() const override { return folder; }
    bool FIsDeleted() const override { return deleted; }
    bool FIsChecked() const override { return checked; }
    qint64 FSize() const override { return size; }
    int FDuplicateGroup() const override { return group; }
    QDateTime FDate() const override { return date; }
    QString FFilePath() const override { return filePath; }
    int Tag() const override { return tag; }
    void SetTag(int t) override { tag = t; }
    // Returned by reference, so a caller can fill the hash in place.
    TKvnHash& Hash() override { return hash; }

    std::shared_ptr<TFolderBase> folder;
    bool deleted = false, checked = false;
    qint64 size = 0;
    int group = 0, tag = -1;
    QDateTime date;
    QString filePath;
    TKvnHash hash;
};

// A picture-library scanner whose items and folder lists a test sets; it records what it was asked.
class TestPictureScanner : public TScannerPictureBase
{
public:
    QVector<std::shared_ptr<TItemBase>> items;
    QStringList scanFolders, excludeFolders;
    // These pointers own nothing; they are valid only while `items` or the test keeps the objects
    // alive.
    QVector<TItemBase*> deletedItems, displayedItems;
    QVector<TFolderBase*> displayedFolders;

    int starts = 0;

    void StartScan() override { ++starts; }
    void CancelScan() override {}
    const QVector<std::shared_ptr<TItemBase>>& FItems() const override { return items; }
    // Same vector as FItems returns, so changes made through it show there at once.
    QVector<std::shared_ptr<TItemBase>>& MutableItems() override { return items; }
    bool DeleteItem(TItemBase* item) override
    {
        // Only the request is recorded: the item stays in `items` and its `deleted` field does not
        // change.
        deletedItems << item;
        return true;
    }
    bool CanPreviewFile(TItemBase*) const override { return true; }
    void DisplayItem(TItemBase* item) override { displayedItems << item; }
    void DisplayFolder(TFolderBase* folder) override { displayedFolders << folder; }
    void DisplayTrash() override {}
    QString GetPreviewFilePath(TItemBase* item) const override
    {
        // An item that is not a picture gives a null cast result and so an empty path.
        const auto* picture = dynamic_cast<const TItemPictureBase*>(item);
        return picture ? picture->FFilePath() : QString();
    }
    bool CanDisplayFolders() const override { return true; }
    bool CanDisplayTrash() const override { return false; }
    bool CanDisplayItems() const override { return true; }
    void SetScanFolderPaths(const QStringList& paths) override { scanFolders = paths; }
    QStringList GetScanFolderPaths() const override { return scanFolders; }
    void SetExcludeFolderPaths(const QStringList& paths) override { excludeFolders = paths; }
    QStringList GetExcludeFolderPaths() const override { return excludeFolders; }
    QString AddScanFolderFromDialog() override { return {}; }
    QString AddExcludeFolderFromDialog() override { return {}; }
    // Only the first value follows the item list; the rest are constants.
    TSummaryInfo SummaryInfo() const override { return {int(items.size()), 1, 10, 1, 10}; }
    TScanInfo ScanInfo() const override { return {QStringLiteral("/lib"), 100, int(items.size()), ssNone}; }
};

} // namespace kvntest
