#pragma once

#include "core/ui/kvnFormBase.h"
#include "engine/scan/kvnScanEngineIntf.h"

#include <QHash>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The picker of one playlist of the iTunes library: the library's playlists as a tree (children in
// alphabetical order, the top as the library lists it), OK and Cancel. The prompt is the tree's hover
// hint.
class TfrITFolderBrowse : public TKvnForm
{
    Q_OBJECT
public:
    // The icons of the tree's items, by the kind of playlist.
    enum TIcon
    {
        imFolder,      // a playlist folder
        imFolderColor, // a plain playlist, or one of films, shows, podcasts, lectures or books
        imFolderDark,
        imMaster, // the whole library
        imMusic   // the music list
    };
    static constexpr int kIconRole = Qt::UserRole + 1;

    // 1 (OK) with AUserDir set to the playlist chosen, or 2 (Cancel) with AUserDir null. An empty
    // tree answers 2 at once, without a window.
    static int ShowPlaylistPicker(const QString& ATitle, const QString& APrompt,
                                  const IVirtualFolderRef& AInitialDir, IVirtualFSEnumerator* AEnumerator,
                                  IVirtualFolderRef& AUserDir);
    TfrITFolderBrowse(IVirtualFSEnumerator* AEnumerator, const QString& AHint, QWidget* AParent = nullptr);

    // Adds the playlists below AFolder (null: the library's top) under AParent (null: the top) and
    // every level below them.
    void FillTree(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder);
    QTreeWidget* Tree() const { return FoldersTree; }
    QPushButton* OkButton() const { return bOk; }
    IVirtualFolderRef FolderOf(QTreeWidgetItem* AItem) const { return fVFolders.value(AItem); }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    QTreeWidgetItem* AddItem(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder);

    QTreeWidget* FoldersTree;
    QPushButton* bOk;
    QPushButton* Cancel;
    IVirtualFSEnumerator* VirtualFSEnumerator;
    QString Hint;
    QHash<QTreeWidgetItem*, IVirtualFolderRef> fVFolders;
};
