/*
 * Shows a folder tree in one dialog and returns the chosen folder, in three ways.
 * SelectVirtualFolder reads the complete tree before showing it, SelectVirtualFolderLive reads
 * further levels as nodes are opened, and SelectFolder copies the tree a library scanner holds.
 * FNodes ties the items of the first two to their folders and FLibraryFolders those of the third.
 * Live loading lets events in between levels, so FLoading, FCancelled and FGeneration tell the
 * calls still running what happened to the tree meanwhile.
 */
#include "sources/ui/kvnSelectFolderBase.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "sources/kvnScannerBase.h"
#include "sources/kvnSelectFolderSeam.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <algorithm>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A source whose folders lead back to themselves must not make the complete tree endless.
constexpr int kMaxCompleteDepth = 64;

// The stable sort keeps the source's order among names that differ only in case. It needs a parent
// item, so the top level stays in the order the source gives.
void SortChildren(QTreeWidgetItem* AItem)
{
    QList<QTreeWidgetItem*> children = AItem->takeChildren();
    std::stable_sort(children.begin(), children.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return QString::compare(a->text(0), b->text(0), Qt::CaseInsensitive) < 0;
    });
    AItem->addChildren(children);
}

} // namespace

TfmSelectFolderBase::TfmSelectFolderBase(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("fmSelectFolderBase"));
    setWindowTitle(Translate(QStringLiteral("Please Select Folder")));
    resize(360, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    tvFolderList = new QTreeWidget(this);
    tvFolderList->setHeaderHidden(true);
    tvFolderList->setColumnCount(1);
    layout->addWidget(tvFolderList, 1);
    AIProgress = new QProgressBar(this);
    AIProgress->setRange(0, 0);
    AIProgress->setTextVisible(false);
    AIProgress->setMaximumHeight(8);
    AIProgress->hide();
    layout->addWidget(AIProgress);
    auto* layBtn = new QHBoxLayout;
    bRefresh = new QPushButton(Translate(QStringLiteral("Refresh")), this);
    bOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    bOk->setDefault(true);
    layBtn->addWidget(bRefresh);
    layBtn->addStretch(1);
    layBtn->addWidget(bOk);
    layBtn->addWidget(Cancel);
    layout->addLayout(layBtn);
    TimerExpand = new QTimer(this);
    TimerExpand->setSingleShot(true);
    TimerExpand->setInterval(500); // lets the reloaded tree paint before the first folder opens again
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bRefresh, &QPushButton::clicked, this, &TfmSelectFolderBase::RefreshClick);
    connect(tvFolderList, &QTreeWidget::itemExpanded, this, &TfmSelectFolderBase::ItemExpanded);
    // A placeholder has no folder, so a double click on it does nothing. The item is made both
    // current and selected because ChosenItem, which done asks, wants both.
    connect(tvFolderList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (FolderOf(item)) {
            tvFolderList->clearSelection();
            tvFolderList->setCurrentItem(item);
            item->setSelected(true);
            done(QDialog::Accepted);
        }
    });
    // In a live window this expansion reaches ItemExpanded, which reads the next folders if they
    // are still unread.
    connect(TimerExpand, &QTimer::timeout, this, [this] {
        if (QTreeWidgetItem* first = tvFolderList->topLevelItem(0))
            first->setExpanded(true);
    });
}

// Null for a null or unknown item and for a placeholder, the dummy child that gives an unread
// folder its expand arrow.
IVirtualFolderRef TfmSelectFolderBase::FolderOf(QTreeWidgetItem* AItem) const
{
    const auto it = FNodes.constFind(AItem);
    return it == FNodes.cend() || it->placeholder ? nullptr : it->fVFolder;
}

// Qt can make an item current without selecting it, for example when the tree gets the focus. Such
// an item does not count as the user's choice.
QTreeWidgetItem* TfmSelectFolderBase::ChosenItem() const
{
    QTreeWidgetItem* current = tvFolderList->currentItem();
    return current && current->isSelected() ? current : nullptr;
}

// accept and reject come through here too, so the buttons, Escape and the close box follow the
// same rules.
void TfmSelectFolderBase::done(int r)
{
    // OK needs a folder; the window stays.
    if (r == QDialog::Accepted && !FolderOf(ChosenItem()) && !FLibraryFolders.contains(ChosenItem()))
        return;
    if (r != QDialog::Accepted)
        FCancelled = true; // a load that runs stops at its next folder
    QDialog::done(r);
}

void TfmSelectFolderBase::SetStatus(const QString& AText)
{
    if (IMainWindowServices* main = MainWindowServices())
        main->SetMainStatus(AText);
}

// Waits nest: RefreshClick raises the count to 1 and ReloadTree to 2, and the buttons come back
// only when both have ended.
void TfmSelectFolderBase::BeginWait()
{
    ++FWaits;
    AIProgress->show();
    bOk->setEnabled(false);
    bRefresh->setEnabled(false);
}

void TfmSelectFolderBase::EndWait()
{
    // LoadLevel ends the wait early to show its error message, so the outer call may find 0 here.
    // The count then stays at 0 and the buttons are simply enabled again.
    if (FWaits > 0 && --FWaits > 0)
        return;
    AIProgress->hide();
    bOk->setEnabled(true);
    bRefresh->setEnabled(true);
}

QTreeWidgetItem* TfmSelectFolderBase::AddItem(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder)
{
    auto* item = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(tvFolderList);
    item->setText(0, AFolder->DisplayName());
    QPixmap picture;
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const QByteArray icon = plugin ? plugin->GetIconOrThumbnail(AFolder, true) : QByteArray();
    item->setIcon(
        0, !icon.isEmpty() && picture.loadFromData(icon)
               ? QIcon(picture)
               : QIcon::fromTheme(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirIcon)));
    // The key is the item's address, so whoever deletes an item has to remove its entry as well.
    FNodes.insert(item, TNode{AFolder, false, false});
    return item;
}

// AOnPath holds the display paths of the current branch, not of all folders seen. With A
// containing B and B containing A again, the second A is skipped, while a folder found in two
// separate branches is shown in both.
void TfmSelectFolderBase::FillComplete(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder,
                                       QSet<QString>& AOnPath)
{
    // The set grows by one per level, so its size is the depth. This ends a loop whose paths
    // differ on each round, which the path check cannot notice.
    if (AOnPath.size() >= kMaxCompleteDepth)
        return;
    for (const IVirtualFolderRef& sub : VirtualFSEnumerator->GetVirtualSubFolders(AFolder)) {
        if (!sub || AOnPath.contains(sub->DisplayPath()))
            continue;
        QTreeWidgetItem* item = AddItem(AParent, sub);
        AOnPath.insert(sub->DisplayPath());
        FillComplete(item, sub, AOnPath);
        AOnPath.remove(sub->DisplayPath());
        SortChildren(item);
    }
}

// Adds the sub-folders of AFolder under AParent, or at the top level when that is null; ANext also
// reads one level below each of them. False means stopped, empty or rebuilt meanwhile. True does
// not rule out a cancel, since the loop may break off with part of the level added, so callers
// look at FCancelled too.
bool TfmSelectFolderBase::LoadLevel(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder, bool ANext)
{
    const QString processing = Translate(QStringLiteral("Processing ..."));
    // "Processing ..." becomes "Processing : /Photos" for a folder with the path /Photos.
    SetStatus(AFolder ? QString(processing).replace(QStringLiteral("..."), QStringLiteral(": ")) +
                            AFolder->DisplayPath()
                      : processing);
    // Once per level: a click on Cancel gets through. Only this window takes input meanwhile.
    FLoading = true;
    QCoreApplication::processEvents();
    if (FCancelled) {
        FLoading = false;
        SetStatus({});
        return false;
    }
    const TVirtualFolderList list = VirtualFSEnumerator->GetVirtualSubFolders(AFolder);
    if (list.isEmpty()) {
        FLoading = false;
        SetStatus({});
        auto* remote = Supports<IVirtualRemoteStorage>(VirtualFSEnumerator);
        // An empty list may just be an empty folder. It counts as a failure when the storage is
        // remote, not connected and has an error to tell.
        if (remote && !remote->IsConnected() && !remote->GetLastError().isEmpty()) {
            EndWait();
            const int answer = TDialog::Message(
                Translate(QStringLiteral("Failed to establish connection with cloud storage:")) +
                    QStringLiteral("\r\n\"") + remote->GetLastError() + QStringLiteral("\"\r\n") +
                    Translate(QStringLiteral("Please check your Internet connection and try again.")),
                mtError, {mbCancel, mbRetry});
            if (answer == mrRetry) {
                // Builds the whole tree anew, so AParent is gone afterwards. The false below and
                // the changed generation keep the callers from touching it.
                ReloadTree();
                if (remote->IsConnected())
                    return false;
            }
            FCancelled = true;
            // Calls the base directly, as FCancelled is already set. During a first load the
            // window may not be visible yet; then SelectVirtualFolderLive ends on the flag alone.
            if (isVisible())
                QDialog::done(QDialog::Rejected);
        } else if (!AParent) {
            FCancelled = true; // nothing at the top: nothing to choose
        }
        return false;
    }
    for (const IVirtualFolderRef& sub : list) {
        if (!sub)
            continue;
        QTreeWidgetItem* item = AddItem(AParent, sub);
        // Below an item with ANext set the real children follow at once, so only the deepest level
        // read needs a placeholder.
        if (FOneLevel && !ANext) {
            auto* placeholder = new QTreeWidgetItem(item);
            FNodes.insert(placeholder, TNode{nullptr, false, true});
        }
        FNodes[item].fisLiveFilled = ANext;
        if (ANext) {
            // The nested call can end in a Retry that deletes this item, so the number is compared
            // before the item is used again.
            const int generation = FGeneration;
            LoadLevel(item, sub, false);
            if (generation != FGeneration)
                return false; // a Retry rebuilt the tree meanwhile
            SortChildren(item);
        }
        if (FCancelled)
            break;
    }
    FLoading = false;
    SetStatus({});
    return true;
}

bool TfmSelectFolderBase::ReloadTree()
{
    BeginWait();
    // Raised before the items go, so that each load still on the stack finds its own number
    // outdated and drops its pointers.
    ++FGeneration;
    tvFolderList->clear();
    FNodes.clear();
    FCancelled = false;
    const bool loaded = LoadLevel(nullptr, FInitialDir, true);
    EndWait();
    return loaded;
}

// In one-level mode the opened folder itself is read now. Otherwise its children are already
// there, and the levels below them are read ahead.
void TfmSelectFolderBase::ItemExpanded(QTreeWidgetItem* AItem)
{
    if (!FLive || FLoading || !FNodes.contains(AItem))
        return;
    BeginWait();
    if (FOneLevel) {
        TNode& node = FNodes[AItem];
        if (!node.fisLiveFilled) {
            // Marked before the load, so that opening the folder again does not read it twice.
            node.fisLiveFilled = true;
            // Copied out because FNodes changes below, after which the reference may no longer
            // hold.
            const IVirtualFolderRef folder = node.fVFolder;
            for (QTreeWidgetItem* child : AItem->takeChildren()) {
                FNodes.remove(child);
                delete child;
            }
            const int generation = FGeneration;
            LoadLevel(AItem, folder, false);
            if (generation == FGeneration)
                SortChildren(AItem);
        }
    } else {
        const int generation = FGeneration;
        // Each unread child gets two levels, so reading happens at every second opening. Opening
        // level 1 reads levels 3 and 4, opening level 2 finds level 3 already filled, and opening
        // level 3 reads levels 5 and 6.
        for (int i = 0; generation == FGeneration && i < AItem->childCount(); ++i) {
            QTreeWidgetItem* child = AItem->child(i);
            if (FNodes.contains(child) && !FNodes[child].fisLiveFilled) {
                FNodes[child].fisLiveFilled = true;
                LoadLevel(child, FNodes[child].fVFolder, true);
            }
        }
    }
    EndWait();
    raise();
}

void TfmSelectFolderBase::RefreshClick()
{
    // The timer counts as busy too, so a second click within the half second after a refresh is
    // ignored.
    if (!FRefresh || TimerExpand->isActive() || FLoading)
        return;
    BeginWait();
    // When the callback returns false the present tree stays.
    if (FRefresh())
        ReloadTree();
    EndWait();
    activateWindow();
    raise();
    TimerExpand->start();
}

int TfmSelectFolderBase::SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool,
                                             IVirtualFSEnumerator* FSEnumerator,
                                             const IVirtualFolderRef& aInitialDir,
                                             IVirtualFolderRef& aUserDir)
{
    // Cleared first, so that each way out other than OK leaves the caller with a null folder.
    aUserDir = nullptr;
    if (!FSEnumerator)
        return mrCancel;
    TfmSelectFolderBase form(MainFormWidget());
    form.setWindowTitle(aTitle);
    form.tvFolderList->setToolTip(aPrompt);
    form.VirtualFSEnumerator = FSEnumerator;
    form.FInitialDir = aInitialDir;
    form.bRefresh->hide();
    QSet<QString> onPath;
    // Reads everything before the window appears, and FLive is not set, so opening a node later
    // loads nothing.
    form.FillComplete(nullptr, aInitialDir, onPath);
    if (form.tvFolderList->topLevelItemCount() == 0)
        return mrCancel;
    form.tvFolderList->topLevelItem(0)->setExpanded(true);
    AlignCenterOnMainForm(&form);
    if (form.exec() != QDialog::Accepted)
        return mrCancel;
    aUserDir = form.FolderOf(form.ChosenItem());
    return aUserDir ? mrOk : mrCancel;
}

int TfmSelectFolderBase::SelectVirtualFolderLive(const QString& ATitle, const QString& APrompt, bool,
                                                 IVirtualFSEnumerator* FSEnumerator,
                                                 const IVirtualFolderRef& AInitialDir,
                                                 IVirtualFolderRef& AUserDir,
                                                 const TVirtualSelectDialogRefresh& ARefresh,
                                                 bool AReadOneLevel)
{
    AUserDir = nullptr;
    if (!FSEnumerator)
        return mrCancel;
    TfmSelectFolderBase form(MainFormWidget());
    form.FLive = true;
    form.FOneLevel = AReadOneLevel;
    form.FRefresh = ARefresh;
    form.FInitialDir = AInitialDir;
    form.setWindowTitle(ATitle);
    form.tvFolderList->setToolTip(APrompt);
    form.VirtualFSEnumerator = FSEnumerator;
    form.bRefresh->setVisible(bool(ARefresh));
    // A slow first load shows the window with its busy bar, so that Cancel can end it; a quick
    // one (an empty account answers at once) shows nothing before the tree is there.
    AlignCenterOnMainForm(&form);
    // The timer shows the window with show, not exec, while the load lets events in. Without this
    // the main window would take clicks in the middle of a load.
    form.setWindowModality(Qt::ApplicationModal);
    QTimer reveal;
    reveal.setSingleShot(true);
    QObject::connect(&reveal, &QTimer::timeout, &form, &QWidget::show);
    // The timer can fire only when LoadLevel lets events in. A load of 100 ms stops it first; a
    // longer one shows the window at the first level begun after 250 ms.
    reveal.start(250);
    form.ReloadTree();
    reveal.stop();
    // Covers a Cancel during the load, a connection given up and a source with nothing at the top.
    if (form.FCancelled || form.tvFolderList->topLevelItemCount() == 0)
        return mrCancel;
    form.TimerExpand->start();
    if (form.exec() != QDialog::Accepted)
        return mrCancel;
    AUserDir = form.FolderOf(form.ChosenItem());
    return AUserDir ? mrOk : mrCancel;
}

std::shared_ptr<kvnScannerBase::TFolderBase>
TfmSelectFolderBase::SelectFolder(kvnScannerBase::TScannerBase& AScanner)
{
    TfmSelectFolderBase form(MainFormWidget());
    form.bRefresh->hide();
    // The library's tree as it stands, every level, in its own order.
    std::function<void(QTreeWidgetItem*, const kvnScannerBase::TFolderBase&)> fill =
        [&](QTreeWidgetItem* AParent, const kvnScannerBase::TFolderBase& AFolder) {
            for (const std::shared_ptr<kvnScannerBase::TFolderBase>& child : AFolder.Childs()) {
                auto* item = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(form.tvFolderList);
                item->setText(0, child->FName);
                QPixmap icon;
                if (child->FIcon.isEmpty() || !icon.loadFromData(child->FIcon))
                    item->setIcon(0, QIcon::fromTheme(QStringLiteral("folder")));
                else
                    item->setIcon(0, QIcon(icon));
                form.FLibraryFolders.insert(item, child);
                fill(item, *child);
            }
        };
    fill(nullptr, AScanner.RootFolder());
    if (form.FLibraryFolders.isEmpty()) {
        TDialog::MessageOpenLog(
            Translate(QStringLiteral("Cannot get any folders from iPhoto. Please ensure the "
                                     "application is installed properly.")) +
                QStringLiteral("   "),
            mtWarning, {mbOK});
        return nullptr;
    }
    AlignCenterOnMainForm(&form);
    if (form.exec() != QDialog::Accepted)
        return nullptr;
    // The shared pointer keeps the folder alive after the form and its map are gone.
    return form.FLibraryFolders.value(form.ChosenItem());
}

// Sets the hooks through which the scanners ask for a folder without knowing this dialog. The
// library browser answers a cancelled selection with an empty path, and the live picker turns mrOk
// into true and any other result into false.
void TfmSelectFolderBase::Install()
{
    kvnScannerBase::SetLibraryFolderPicker(
        [](kvnScannerBase::TScannerBase& AScanner) { return SelectFolder(AScanner); });
    kvnScannerBase::SetLibraryBrowser([](const QString& AStartFolder) {
        RememberFileDialogFolder(AStartFolder);
        QString folder;
        return SelectFolderChecked(Translate(QStringLiteral("Photos Library")), folder, true) ? folder
                                                                                              : QString();
    });
    SetLiveFolderPicker([](const TLiveFolderRequest& ARequest, IVirtualFolderRef& AUserDir) {
        return SelectVirtualFolderLive(ARequest.Title, ARequest.Prompt, ARequest.AllowCreate,
                                       ARequest.Enumerator, ARequest.InitialDir, AUserDir, ARequest.Refresh,
                                       ARequest.OneLevel) == mrOk;
    });
}
