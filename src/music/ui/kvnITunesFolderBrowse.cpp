#include "music/ui/kvnITunesFolderBrowse.h"

#include "core/kvnLanguages.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnFormBase.h"
#include "music/kvnITunesXMLfs.h"

#include <algorithm>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

namespace {

TfrITFolderBrowse::TIcon iconKind(const IVirtualFolderRef& AFolder)
{
    const auto* list = dynamic_cast<const TPlayList*>(AFolder.get());
    if (!list)
        return TfrITFolderBrowse::imFolder;
    if (list->fIsMaster)
        return TfrITFolderBrowse::imMaster;
    switch (list->fITunesTypeList) {
    case itlNone:
        return list->fIsFolder ? TfrITFolderBrowse::imFolder : TfrITFolderBrowse::imFolderColor;
    case itlMusic:
        return TfrITFolderBrowse::imMusic;
    default:
        return TfrITFolderBrowse::imFolderColor;
    }
}

QIcon browseIconOf(const QWidget* AOwner, TfrITFolderBrowse::TIcon AKind)
{
    QStyle* style = AOwner->style();
    switch (AKind) {
    case TfrITFolderBrowse::imMaster:
        return QIcon::fromTheme(QStringLiteral("folder-music"), style->standardIcon(QStyle::SP_DriveCDIcon));
    case TfrITFolderBrowse::imMusic:
        return QIcon::fromTheme(QStringLiteral("audio-x-generic"), style->standardIcon(QStyle::SP_MediaVolume));
    case TfrITFolderBrowse::imFolderColor:
        return QIcon::fromTheme(QStringLiteral("view-media-playlist"),
                                style->standardIcon(QStyle::SP_FileDialogDetailedView));
    case TfrITFolderBrowse::imFolder:
    case TfrITFolderBrowse::imFolderDark:
        break;
    }
    return QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirIcon));
}

} // namespace

TfrITFolderBrowse::TfrITFolderBrowse(IVirtualFSEnumerator* AEnumerator, const QString& AHint, QWidget* AParent)
    : TKvnForm(AParent), VirtualFSEnumerator(AEnumerator), Hint(AHint)
{
    resize(338, 412);
    auto* layout = new QVBoxLayout(this);
    FoldersTree = new QTreeWidget(this);
    FoldersTree->setObjectName(QStringLiteral("FoldersTree"));
    FoldersTree->setHeaderHidden(true);
    FoldersTree->setColumnCount(1);
    FoldersTree->setWordWrap(false);
    FoldersTree->header()->setStretchLastSection(true);
    FoldersTree->installEventFilter(this);
    layout->addWidget(FoldersTree, 1);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    bar->addWidget(bOk);
    bar->addWidget(Cancel);
    layout->addLayout(bar);
    connect(bOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(Cancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(FoldersTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->childCount() == 0)
            done(1);
    });
}

bool TfrITFolderBrowse::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FoldersTree) {
        if (AEvent->type() == QEvent::Enter && !Hint.isEmpty())
            ShowToolTip(FoldersTree, Hint);
        else if (AEvent->type() == QEvent::Leave)
            HideToolTip();
    }
    return TKvnForm::eventFilter(AWatched, AEvent);
}

QTreeWidgetItem* TfrITFolderBrowse::AddItem(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder)
{
    auto* item = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(FoldersTree);
    item->setText(0, AFolder->DisplayName());
    const TIcon kind = iconKind(AFolder);
    item->setIcon(0, browseIconOf(this, kind));
    item->setData(0, kIconRole, int(kind));
    fVFolders.insert(item, AFolder);
    return item;
}

void TfrITFolderBrowse::FillTree(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder)
{
    if (!VirtualFSEnumerator)
        return;
    // Level by level with a list of work instead of recursion: playlist folders may nest deeper than
    // any stack. Each path is entered once, so a source whose folders loop still ends.
    struct TWork
    {
        QTreeWidgetItem* item;
        IVirtualFolderRef folder;
    };
    std::vector<TWork> work{{AParent, AFolder}};
    QSet<QString> entered;
    while (!work.empty()) {
        TWork next = std::move(work.back());
        work.pop_back();
        if (next.folder) {
            if (entered.contains(next.folder->DisplayPath()))
                continue;
            entered.insert(next.folder->DisplayPath());
        }
        TVirtualFolderList subs = VirtualFSEnumerator->GetVirtualSubFolders(next.folder);
        // Below the top, the playlists are in alphabetical order whatever the letter case.
        if (next.item)
            std::stable_sort(subs.begin(), subs.end(), [](const IVirtualFolderRef& a, const IVirtualFolderRef& b) {
                return a->DisplayName().compare(b->DisplayName(), Qt::CaseInsensitive) < 0;
            });
        for (const IVirtualFolderRef& sub : std::as_const(subs)) {
            if (!sub)
                continue;
            work.push_back({AddItem(next.item, sub), sub});
        }
    }
}

int TfrITFolderBrowse::ShowPlaylistPicker(const QString& ATitle, const QString& APrompt,
                                          const IVirtualFolderRef& AInitialDir, IVirtualFSEnumerator* AEnumerator,
                                          IVirtualFolderRef& AUserDir)
{
    AUserDir.reset();
    TfrITFolderBrowse picker(AEnumerator, APrompt, DialogParent());
    picker.setWindowTitle(ATitle);
    picker.FoldersTree->setUpdatesEnabled(false);
    picker.FillTree(nullptr, AInitialDir);
    picker.FoldersTree->setUpdatesEnabled(true);
    if (picker.FoldersTree->topLevelItemCount() == 0)
        return 2;
    picker.FoldersTree->topLevelItem(0)->setExpanded(true);
    const int result = picker.exec();
    QTreeWidgetItem* chosen = picker.FoldersTree->currentItem();
    if (result != 1 || !chosen || !chosen->isSelected())
        return 2;
    AUserDir = picker.FolderOf(chosen);
    return AUserDir ? 1 : 2;
}
