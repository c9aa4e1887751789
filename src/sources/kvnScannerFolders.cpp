#include "sources/kvnScannerFolders.h"

namespace kvnScannerBase {

TFolderBase::TFolderBase(const QString& AId, const QString& AName, bool ACanStoreItem)
    : FName(AName), FIsCanStoreItem(ACanStoreItem), FIdText(AId)
{}

QString TFolderBase::GetFolderPath() const
{
    QString path;
    for (const TFolderBase* node = this; node && node->FParent; node = node->FParent)
        path.prepend(node->FName + QLatin1Char('/'));
    return path;
}

std::shared_ptr<TFolderBase> TFolderBase::AddChild(std::shared_ptr<TFolderBase> AChild)
{
    AChild->FParent = this;
    AChild->FSelf = AChild;
    FChilds << AChild;
    return AChild;
}

std::shared_ptr<TFolderBase> TFolderBase::FindById(const QString& AId)
{
    if (FIdText == AId)
        return FSelf.lock();
    for (const auto& child : std::as_const(FChilds))
        if (auto found = child->FindById(AId))
            return found;
    return nullptr;
}

void TFolderBase::CollectTree(QVector<std::shared_ptr<TFolderBase>>& AOut, bool AWithSelf)
{
    if (AWithSelf)
        if (auto self = FSelf.lock())
            AOut << self;
    for (const auto& child : std::as_const(FChilds))
        child->CollectTree(AOut, true);
}

TFolderRoot::TFolderRoot() : TFolderBase(QString(), QString(), false) {}

std::shared_ptr<TFolderBase> TFolderRoot::Self()
{
    // The root is owned by its scanner; the shared handle keeps lookups uniform and owns nothing.
    if (!FSelfHolder) {
        FSelfHolder = std::shared_ptr<TFolderBase>(this, [](TFolderBase*) {});
        FSelf = FSelfHolder;
    }
    return FSelfHolder;
}

std::shared_ptr<TFolderBase> TFolderRoot::FindByPath(const QString& APath)
{
    QString path = APath;
    while (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    if (path.isEmpty())
        return Self();
    for (const auto& child : Childs())
        if (child->FName == path)
            return child;
    std::shared_ptr<TFolderBase> node = Self();
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::shared_ptr<TFolderBase> next;
        for (const auto& child : node->Childs())
            if (child->FName == name) {
                next = child;
                break;
            }
        if (!next)
            return nullptr;
        node = next;
    }
    return node == Self() ? nullptr : node;
}

bool TFolders::Add(const std::shared_ptr<TFolderBase>& AFolder)
{
    if (!AFolder || contains(AFolder))
        return false;
    append(AFolder);
    return true;
}

QStringList TFolders::Paths() const
{
    QStringList paths;
    for (const auto& folder : *this)
        paths << folder->GetFolderPath();
    return paths;
}

} // namespace kvnScannerBase
