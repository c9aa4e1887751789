#pragma once

#include "engine/scan/kvnScanSources.h"

#include <QByteArray>
#include <QVector>

namespace kvnScannerBase {

// A folder of a library: a node of the scanner's tree. The tree owns its nodes (parents hold their
// children); a node knows its parent only while the tree exists.
class TFolderBase : public ::TFolderBase
{
public:
    TFolderBase(const QString& AId, const QString& AName, bool ACanStoreItem = true);
    QString FId() const override { return FIdText; }
    // The names from the top-level folder down, each followed by "/"; the root adds nothing.
    QString GetFolderPath() const override;
    TFolderBase* Parent() const { return FParent; }
    const QVector<std::shared_ptr<TFolderBase>>& Childs() const { return FChilds; }
    std::shared_ptr<TFolderBase> AddChild(std::shared_ptr<TFolderBase> AChild);
    // Depth first, this node first: the first folder with this id.
    std::shared_ptr<TFolderBase> FindById(const QString& AId);
    // This folder and all below it, depth first, children in order.
    void CollectTree(QVector<std::shared_ptr<TFolderBase>>& AOut, bool AWithSelf);

    QString FName;
    QByteArray FIcon; // 16x16 picture, empty for the theme's folder icon
    bool FIsCanStoreItem = true;

private:
    QString FIdText;
    TFolderBase* FParent = nullptr;
    QVector<std::shared_ptr<TFolderBase>> FChilds;
    std::weak_ptr<TFolderBase> FSelf;
    friend class TFolderRoot;
};

class TFolderRoot : public TFolderBase
{
public:
    TFolderRoot();
    // By path: a top-level folder whose whole path matches first (a library is one top-level folder
    // named by its own path), else level by level at "/", names compared exactly. "" is the root.
    std::shared_ptr<TFolderBase> FindByPath(const QString& APath);
    std::shared_ptr<TFolderBase> Self();

private:
    std::shared_ptr<TFolderBase> FSelfHolder;
};

// A list of folders that owns none of them; each folder in it once.
class TFolders : public QVector<std::shared_ptr<TFolderBase>>
{
public:
    bool Add(const std::shared_ptr<TFolderBase>& AFolder);
    QStringList Paths() const;
};

} // namespace kvnScannerBase
