#include "sources/kvnScannerPictureBase.h"

#include <QFile>
#include <QFileInfo>

namespace kvnScannerBase {

void TItemPictureBase::SetFilePath(const QString& APath)
{
    FilePath = APath;
    const QFileInfo info(APath);
    if (APath.isEmpty() || !info.exists()) {
        Size = -1;
        return;
    }
    Size = info.size();
    Date = info.lastModified();
}

const TKvnHash& TItemPictureBase::HashShort()
{
    if (FShortTried)
        return FHash;
    FShortTried = true;
    QFile file(FilePath);
    if (!file.open(QIODevice::ReadOnly))
        return FHash;
    const QByteArray block = file.read(TKvnHash::kShortBlock);
    if (block.size() < 0 || (block.size() < TKvnHash::kShortBlock && !file.atEnd()))
        return FHash;
    // The whole file is in the block only when the file ends there, whatever size the library says.
    const bool whole = file.atEnd();
    FHash.BeginCalc(TKvnHash::TType::Short);
    FHash.Calc(block.constData(), block.size());
    FHash.EndCalc(TKvnHash::BoolToType(whole));
    if (whole)
        FFullTried = true;
    return FHash;
}

const TKvnHash& TItemPictureBase::HashFull()
{
    if (FFullTried)
        return FHash;
    FFullTried = true;
    QFile file(FilePath);
    if (!file.open(QIODevice::ReadOnly))
        return FHash;
    FHash.BeginCalc(TKvnHash::TType::Full);
    for (;;) {
        const QByteArray block = file.read(TKvnHash::kShortBlock);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError || !file.atEnd())
                return FHash; // left unfinished: no full digest
            break;
        }
        FHash.Calc(block.constData(), block.size());
    }
    FHash.EndCalc(TKvnHash::TType::Full);
    return FHash;
}

namespace {

int Order(qint64 ALeft, qint64 ARight)
{
    return ALeft < ARight ? -1 : ALeft > ARight ? 1 : 0;
}

// Missing digests first, ordered by path; then the digests themselves.
int ByDigest(TItemPictureBase& ALeft, TItemPictureBase& ARight, const TKvnHash& ALeftHash,
             const TKvnHash& ARightHash, TKvnHash::TType AType)
{
    const bool leftMissing = ALeftHash.IsEmpty(AType), rightMissing = ARightHash.IsEmpty(AType);
    if (leftMissing || rightMissing) {
        if (leftMissing != rightMissing)
            return leftMissing ? -1 : 1;
        const int byPath = ALeft.FilePath.compare(ARight.FilePath);
        return byPath < 0 ? -1 : byPath > 0 ? 1 : 0;
    }
    return TKvnHash::Compare(ALeftHash, ARightHash, AType);
}

} // namespace

int TScanThreadPictureBase::CompareItems(const TItemBase& ALeft, const TItemBase& ARight)
{
    // The digests are computed on demand and kept in the item: the thread owns its items.
    auto& left = const_cast<TItemPictureBase&>(dynamic_cast<const TItemPictureBase&>(ALeft));
    auto& right = const_cast<TItemPictureBase&>(dynamic_cast<const TItemPictureBase&>(ARight));
    if (left.FilePath == right.FilePath)
        return 0;
    if (const int c = Order(left.Size, right.Size))
        return c;
    if (const int c = Order(left.Width, right.Width))
        return c;
    if (const int c = Order(left.Height, right.Height))
        return c;
    if (const int c = ByDigest(left, right, left.HashShort(), right.HashShort(), TKvnHash::TType::Short))
        return c;
    return ByDigest(left, right, left.HashFull(), right.HashFull(), TKvnHash::TType::Full);
}

void TScannerPictureBase::StartScan()
{
    auto& options = static_cast<TScanOptionsPictureBase&>(ScanOptions());
    options.FileSizeMin = FileSizeMin;
    options.FileSizeMax = FileSizeMax;
    kvnScannerBase::TScannerBase::StartScan();
}

void TScannerPictureBase::ScanCompleted()
{
    FEngineItems.clear();
    for (const auto& item : Items())
        FEngineItems << std::dynamic_pointer_cast<::TItemBase>(item);
}

QString TScannerPictureBase::GetPreviewFilePath(::TItemBase* AItem) const
{
    const auto* picture = dynamic_cast<const TItemPictureBase*>(AItem);
    return picture ? picture->FilePath : QString();
}

QString TScannerPictureBase::AddScanFolderFromDialog()
{
    const std::shared_ptr<TFolderBase> folder = AddScanFolderFromPicker();
    return folder ? folder->GetFolderPath() : QString();
}

QString TScannerPictureBase::AddExcludeFolderFromDialog()
{
    const std::shared_ptr<TFolderBase> folder = AddExcludeFolderFromPicker();
    return folder ? folder->GetFolderPath() : QString();
}

bool TScannerPictureBase::DeleteItem(::TItemBase*)
{
    FDeleteError = QStringLiteral("Deleting from this library is not supported.");
    return false;
}

} // namespace kvnScannerBase
