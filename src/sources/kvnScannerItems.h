#pragma once

#include "sources/kvnScannerFolders.h"

#include <QDateTime>
#include <QSet>

namespace kvnScannerBase {

// An item of a library as the framework keeps it. The engine's item interface is a virtual base,
// so a picture item can add the picture interface on top.
class TItemBase : public virtual ::TItemBase
{
public:
    std::shared_ptr<::TFolderBase> FFolder() const override { return Folder; }
    bool FIsDeleted() const override { return IsDeleted; }
    bool FIsChecked() const override { return IsChecked; }
    qint64 FSize() const override { return Size; }
    int FDuplicateGroup() const override { return DuplicateGroup; }
    QDateTime FDate() const override { return Date; }
    std::shared_ptr<TFolderBase> OwnFolder() const { return Folder; }

    QString ItemId;
    std::shared_ptr<TFolderBase> Folder;
    bool IsDeleted = false;
    bool IsChecked = false;
    qint64 Size = 0;
    int DuplicateGroup = 0;
    QDateTime Date;
};

// Items in scan order; an item id is taken once.
class TItems : public QVector<std::shared_ptr<TItemBase>>
{
public:
    bool AddIfUnique(const std::shared_ptr<TItemBase>& AItem);

private:
    QSet<QString> FIds;
};

// What a scan is asked to do; subclasses add their own and copy them in Clone.
class TScanOptionsBase
{
public:
    virtual ~TScanOptionsBase() = default;
    virtual std::unique_ptr<TScanOptionsBase> Clone() const
    {
        return std::make_unique<TScanOptionsBase>(*this);
    }
    bool ScanInSubFolders = true;
    bool CaseSensitive = false;
};

} // namespace kvnScannerBase
