#include "sources/ui/kvnOutlookExpressSelectFolder.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "views/kvnMainFormPlace.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The folder index a node carries; nodes are never removed while the window lives.
constexpr int kFolderIndexRole = Qt::UserRole + 1;

} // namespace

TfmSelectOutlookExMailFolder::TfmSelectOutlookExMailFolder(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(Translate(QStringLiteral("Please Select Mail Folder")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    tvFolderList = new QTreeWidget(this);
    tvFolderList->setObjectName(QStringLiteral("tvFolderList"));
    tvFolderList->setHeaderHidden(true);
    tvFolderList->setColumnCount(1);
    tvFolderList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvFolderList->setDragEnabled(true);
    bOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bOk->setEnabled(false);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton* b : {bOk, Cancel})
        b->setMinimumWidth(80);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addStretch();
    buttons->addWidget(bOk);
    buttons->addWidget(Cancel);
    layout->addWidget(tvFolderList, 1);
    layout->addLayout(buttons);
    resize(316, 226);
    // OK only with a folder chosen; a double click chooses at once.
    connect(tvFolderList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { bOk->setEnabled(current != nullptr); });
    connect(tvFolderList, &QTreeWidget::itemDoubleClicked, this, [this] { done(mrOk); });
    connect(bOk, &QPushButton::clicked, this, [this] {
        if (SelectedFolderIndex() >= 0)
            done(mrOk);
    });
    connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    AlignCenterOnMainForm(this);
}

void TfmSelectOutlookExMailFolder::Clear()
{
    tvFolderList->clear();
}

IOlFolderTree::TNode TfmSelectOutlookExMailFolder::AddFolderNode(TNode AParent, const QString& AText,
                                                                 int AFolderIndex)
{
    auto* parent = reinterpret_cast<QTreeWidgetItem*>(AParent);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolderList);
    item->setText(0, AText);
    item->setToolTip(0, AText);
    item->setData(0, kFolderIndexRole, AFolderIndex);
    item->setIcon(0, QIcon::fromTheme(QStringLiteral("folder")));
    if (parent)
        parent->setExpanded(true);
    return reinterpret_cast<TNode>(item);
}

int TfmSelectOutlookExMailFolder::SelectedFolderIndex() const
{
    const QTreeWidgetItem* item = tvFolderList->currentItem();
    return item ? item->data(0, kFolderIndexRole).toInt() : -1;
}

void TfmSelectOutlookExMailFolder::SelectFolderIndex(int AFolderIndex)
{
    for (QTreeWidgetItemIterator it(tvFolderList); *it; ++it) {
        if ((*it)->data(0, kFolderIndexRole).toInt() == AFolderIndex) {
            tvFolderList->setCurrentItem(*it);
            return;
        }
    }
}

int TOlFolderPickerWindow::PickOlFolder(const QString& ATitle, const TOlPopulateFolderTree& APopulate,
                                        TOlFolderList& AFolders)
{
    TfmSelectOutlookExMailFolder window(MainFormWidget());
    if (!ATitle.isEmpty())
        window.setWindowTitle(ATitle);
    APopulate(window, AFolders);
    if (AFolders.isEmpty()) {
        TDialog::Message(Translate(QStringLiteral("The mail store holds no folder to choose.")) +
                             QStringLiteral("    "),
                         mtWarning, {mbOK});
        return -1;
    }
    if (window.exec() != mrOk)
        return -1;
    const int index = window.SelectedFolderIndex();
    return index >= 0 && index < AFolders.size() ? index : -1;
}

void InstallMailFolderPicker()
{
    static TOlFolderPickerWindow picker;
    SetOlFolderPicker(&picker);
}
