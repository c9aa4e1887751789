#pragma once

#include "platform/SeenFolder.h"

#include <QDialog>
#include <QHash>
#include <QStringList>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Select empty folders to remove": after files were deleted or moved, the folders that held them
// and are now empty are shown as a tree of check boxes, all ticked; OK removes the ticked ones.
// Ticking or unticking a folder does the same to everything below it; unticking also unticks the
// folders above it, which cannot go while something inside them stays.
class TfrmRemoveEmptyFolder : public QDialog
{
    Q_OBJECT
public:
    struct TInfo
    {
        bool Check = true;
        QString Path; // without trailing "/"
        QTreeWidgetItem* Item = nullptr;
        kvn::fs::SeenFolder Seen; // what the folder held when it was listed
    };

    explicit TfrmRemoveEmptyFolder(QWidget* AOwner = nullptr);

    // Lists the folders of AList that are empty now (a missing one included); when there is one and
    // the user confirms, AList becomes the ticked folders (each with a trailing "/") and they are
    // removed, deepest first. Otherwise AList stays as it was.
    static void RemoveEmptyFolders(QStringList& AList, QWidget* AOwner);

    // Fills the tree; the number of folders listed.
    int Fill(const QStringList& AList);
    // The ticked folders in listing order, each with a trailing "/".
    QStringList CheckedFolders() const;
    // Removes the folders, deepest first, logging each one. A folder listed in ASeen loses only
    // the leftover files seen then, each while it is still that file; anything else keeps it, and
    // the log names what stayed. Other folders are judged right before their removal.
    static void Remove(const QStringList& AFolders, const QHash<QString, kvn::fs::SeenFolder>& ASeen = {});
    // What each listed folder held when it was listed, by path without trailing "/".
    QHash<QString, kvn::fs::SeenFolder> SeenFolders() const;
    // What a click on an item's check box does.
    void SetChecked(QTreeWidgetItem* AItem, bool AChecked);

    QTreeWidget* tvFolderList;
    QPushButton* bOk;
    QPushButton* Cancel;

private:
    void Place(TInfo& AInfo, QTreeWidgetItem* AParent);
    void ItemChanged(QTreeWidgetItem* AItem, int AColumn);
    void SetTree(QTreeWidgetItem* AItem, bool AChecked);

    QStringList FOrder;          // listing order
    QHash<QString, TInfo> FList; // by exact path: Linux names differ by letter case
    QHash<QString, QStringList> FChildren;
    bool FUpdating = false;
};
