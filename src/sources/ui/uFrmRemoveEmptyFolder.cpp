#include "sources/ui/uFrmRemoveEmptyFolder.h"

#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"
#include "core/kvnScanLog.h"
#include "core/kvnUtils.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <algorithm>
#include <exception>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kFolderPathRole = Qt::UserRole + 1;

QString withoutSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

TfrmRemoveEmptyFolder::TfrmRemoveEmptyFolder(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("TfrmRemoveEmptyFolder"));
    setWindowTitle(Translate(QStringLiteral("Select empty folders to remove")));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(373, 419);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    tvFolderList = new QTreeWidget;
    tvFolderList->setObjectName(QStringLiteral("tvFolderList"));
    tvFolderList->setHeaderHidden(true);
    tvFolderList->setColumnCount(1);
    // Long paths scroll sideways instead of being cut short.
    tvFolderList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tvFolderList->header()->setStretchLastSection(false);
    tvFolderList->setTextElideMode(Qt::ElideNone);
    bOk = new QPushButton(Translate(QStringLiteral("OK")));
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")));
    Cancel->setObjectName(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bOk);
    buttons->addWidget(Cancel);
    layout->addWidget(tvFolderList, 1);
    layout->addLayout(buttons);
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tvFolderList, &QTreeWidget::itemChanged, this, &TfrmRemoveEmptyFolder::ItemChanged);
}

int TfrmRemoveEmptyFolder::Fill(const QStringList& AList)
{
    for (const QString& given : AList) {
        const QString path = withoutSlash(given);
        if (path.isEmpty() || FList.contains(path))
            continue;
        std::optional<kvn::fs::SeenFolder> seen = kvnProbeEmptyFolder(path);
        if (!seen)
            continue;
        TInfo info;
        info.Path = path;
        info.Seen = std::move(*seen);
        FList.insert(path, info);
        FOrder << path;
    }
    QStringList top;
    for (const QString& path : FOrder) {
        const QString parent = kvn::fs::parentPath(path);
        if (parent != path && FList.contains(parent))
            FChildren[parent] << path;
        else
            top << path;
    }
    FUpdating = true;
    for (const QString& path : top)
        Place(FList[path], nullptr);
    FUpdating = false;
    return int(FOrder.size());
}

void TfrmRemoveEmptyFolder::Place(TInfo& AInfo, QTreeWidgetItem* AParent)
{
    auto* item = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(tvFolderList);
    item->setText(0, AParent ? kvn::fs::baseName(AInfo.Path) : AInfo.Path);
    item->setToolTip(0, AInfo.Path);
    item->setData(0, kFolderPathRole, AInfo.Path);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, AInfo.Check ? Qt::Checked : Qt::Unchecked);
    AInfo.Item = item;
    for (const QString& child : FChildren.value(AInfo.Path))
        Place(FList[child], item);
    item->setExpanded(true);
}

void TfrmRemoveEmptyFolder::SetTree(QTreeWidgetItem* AItem, bool AChecked)
{
    const QString path = AItem->data(0, kFolderPathRole).toString();
    if (auto it = FList.find(path); it != FList.end())
        it->Check = AChecked;
    AItem->setCheckState(0, AChecked ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < AItem->childCount(); ++i)
        SetTree(AItem->child(i), AChecked);
}

void TfrmRemoveEmptyFolder::SetChecked(QTreeWidgetItem* AItem, bool AChecked)
{
    if (!AItem)
        return;
    FUpdating = true;
    SetTree(AItem, AChecked);
    // A folder cannot go while something inside it stays.
    if (!AChecked) {
        for (QTreeWidgetItem* up = AItem->parent(); up; up = up->parent()) {
            up->setCheckState(0, Qt::Unchecked);
            if (auto it = FList.find(up->data(0, kFolderPathRole).toString()); it != FList.end())
                it->Check = false;
        }
    }
    FUpdating = false;
}

void TfrmRemoveEmptyFolder::ItemChanged(QTreeWidgetItem* AItem, int AColumn)
{
    if (FUpdating || AColumn != 0)
        return;
    SetChecked(AItem, AItem->checkState(0) == Qt::Checked);
}

QStringList TfrmRemoveEmptyFolder::CheckedFolders() const
{
    QStringList checked;
    for (const QString& path : FOrder) {
        if (FList.value(path).Check)
            checked << IncludeTrailingChar(path);
    }
    return checked;
}

QHash<QString, kvn::fs::SeenFolder> TfrmRemoveEmptyFolder::SeenFolders() const
{
    QHash<QString, kvn::fs::SeenFolder> seen;
    for (auto it = FList.cbegin(); it != FList.cend(); ++it)
        seen.insert(it.key(), it->Seen);
    return seen;
}

void TfrmRemoveEmptyFolder::Remove(const QStringList& AFolders,
                                   const QHash<QString, kvn::fs::SeenFolder>& ASeen)
{
    Logger().WriteLog(QStringLiteral("Removing empty folders..."), lsvInfo);
    if (AFolders.isEmpty())
        Logger().WriteLog(QStringLiteral("No folders found."), lsvInfo);
    // Deepest first, whatever order they came in: a folder goes only after what lies inside it.
    QStringList order = AFolders;
    std::stable_sort(order.begin(), order.end(), [](const QString& a, const QString& b) {
        return withoutSlash(a).count(QLatin1Char('/')) > withoutSlash(b).count(QLatin1Char('/'));
    });
    for (const QString& path : order) {
        Logger().WriteLog(QStringLiteral("Check folder: ") + path, lsvInfo);
        try {
            const QString folder = withoutSlash(path);
            const auto listed = ASeen.constFind(folder);
            const bool removed = listed != ASeen.cend() && listed->known()
                                     ? kvnRemoveSeenEmptyFolder(*listed)
                                     : kvnDeleteEmptyFolder(folder, true);
            // Success only when the folder is really gone.
            if (removed && !kvn::fs::exists(folder, kvn::fs::Follow::No))
                Logger().WriteLog(QStringLiteral("Deleted folder: ") + path, lsvInfo);
        } catch (const std::exception& error) {
            Logger().WriteLog(QStringLiteral("Could not check and delete folder ") + path +
                                  QStringLiteral(" - ") + QString::fromLocal8Bit(error.what()),
                              lsvError);
        }
    }
}

void TfrmRemoveEmptyFolder::RemoveEmptyFolders(QStringList& AList, QWidget* AOwner)
{
    TfrmRemoveEmptyFolder form(AOwner);
    if (form.Fill(AList) == 0)
        return;
    AlignCenterOnMainForm(&form);
    if (form.exec() != QDialog::Accepted)
        return;
    AList = form.CheckedFolders();
    Remove(AList, form.SeenFolders());
}
