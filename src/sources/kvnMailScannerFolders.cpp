// The folder lists of the mail scanners and the store folder picker they ask.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "sources/kvnMailScannerBase.h"

QString TMailScannerBase::PickFolderPath()
{
    TOlFolderList folders;
    const int picked = PickFolder(folders);
    // Cancelled (-1) and no picker or folder (-2) both come back as an empty path.
    return picked < 0 ? QString() : folders[picked]->GetFolderPath();
}

QString TMailScannerBase::PickerTitle() const
{
    return Translate(QStringLiteral("Please Select Mail Folder"));
}

void TMailScannerBase::PopulateFolderTree(IOlFolderTree& Tree, TOlFolderList& Folders)
{
    Tree.Clear();
    Folders.clear();
    FPickerRefusals.clear();
    const QVector<TStoreFolder> listed = ListFolders();
    // Holds one node per listed folder in listing order, so a Parent index can be used on it
    // directly. A parent has to come before its children in the listing; a child listed earlier
    // lands at the top level.
    QVector<IOlFolderTree::TNode> nodes;
    for (const TStoreFolder& f : listed) {
        const IOlFolderTree::TNode parent =
            f.Parent >= 0 && f.Parent < nodes.size() ? nodes[f.Parent] : IOlFolderTree::kTop;
        // The path ends in the separator, which is chopped off before the last part is taken: with
        // "/" as separator, "Mail/Inbox/" becomes "Inbox". A path with no other separator gives -1
        // + 1 = 0 and is kept whole.
        QString text = f.Folder->GetFolderPath();
        text.chop(1);
        text = text.mid(text.lastIndexOf(kStoreFolderSep) + 1);
        // A refused folder stays in the tree (its sub-folders are folders of their own) but says so.
        if (!f.Refused.isEmpty()) {
            text += QStringLiteral(" (%1)").arg(Translate(QStringLiteral("damaged change: see message")));
            FPickerRefusals.insert(f.Folder->GetFolderPath(), f.Refused);
        }
        Folders << f.Folder;
        // The number passed is the folder's position in Folders, so a picked node leads back to
        // its folder.
        nodes << Tree.AddFolderNode(parent, text, int(Folders.size()) - 1);
        if (!f.Refused.isEmpty())
            Tree.SetFolderNodeNote(nodes.back(), f.Refused);
    }
}

int TMailScannerBase::PickFolder(TOlFolderList& Folders)
{
    IOlFolderPicker* picker = GetOlFolderPicker();
    if (!picker)
        return -2;
    LookForNewStores();
    TOlAddStore addStore;
    // Left empty when the store takes no further folders.
    if (CanAddStore())
        addStore = [this](const QString& root) { return AddStore(root); };
    // The picker fills `Folders` through PopulateFolderTree, and the index it returns counts into
    // that list.
    const int index = picker->PickOlFolder(
        PickerTitle(), [this](IOlFolderTree& tree, TOlFolderList& list) { PopulateFolderTree(tree, list); },
        Folders, addStore);
    // Catches an answer given for an empty list, such as 0, before it is used as an index.
    if (index >= Folders.size())
        return -2;
    // A refused folder is offered for nothing: the user is told why and what to do instead.
    if (index >= 0) {
        if (const QString why = FPickerRefusals.value(Folders[index]->GetFolderPath()); !why.isEmpty()) {
            Logger().WriteLog(why, lsvWarning);
            TDialog::Message(why + QStringLiteral("    "), mtWarning, {mbOK});
            return -1;
        }
    }
    return index;
}

namespace {

int addUnique(TOlFolderList& list, const TOlFolder& folder)
{
    // Adding a folder a second time returns the index of the existing entry. A new one is stored
    // as a copy, so the list does not depend on the caller's object.
    for (int i = 0; i < list.size(); ++i)
        if (list[i]->GetFolderPath() == folder.GetFolderPath())
            return i;
    list << OlFolderCopy(folder);
    return int(list.size()) - 1;
}

} // namespace

int TMailScannerBase::AddScanFolder()
{
    TOlFolderList folders;
    const int picked = PickFolder(folders);
    // A negative answer is passed on unchanged, so the caller can tell cancelled from no picker.
    return picked < 0 ? picked : addUnique(FScanFolders, *folders[picked]);
}

int TMailScannerBase::AddScanFolder(const TOlFolder& Folder)
{
    return addUnique(FScanFolders, Folder);
}

int TMailScannerBase::AddExcludeFolder()
{
    TOlFolderList folders;
    const int picked = PickFolder(folders);
    return picked < 0 ? picked : addUnique(FExcludeFolders, *folders[picked]);
}

int TMailScannerBase::AddExcludeFolder(const TOlFolder& Folder)
{
    return addUnique(FExcludeFolders, Folder);
}

void TMailScannerBase::RemoveScanFolder(int Index)
{
    if (Index >= 0 && Index < FScanFolders.size())
        FScanFolders.removeAt(Index);
}

void TMailScannerBase::RemoveExcludeFolder(int Index)
{
    if (Index >= 0 && Index < FExcludeFolders.size())
        FExcludeFolders.removeAt(Index);
}

void TMailScannerBase::GetScanFolderNames(QStringList& Names)
{
    Names.clear();
    // Names come in list order, so a name's position is the index RemoveScanFolder expects until
    // the list changes.
    for (const TOlFolderRef& f : FScanFolders)
        Names << f->GetFolderPath();
}

void TMailScannerBase::GetExcludeFolderNames(QStringList& Names)
{
    Names.clear();
    for (const TOlFolderRef& f : FExcludeFolders)
        Names << f->GetFolderPath();
}
