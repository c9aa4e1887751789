#pragma once

#include "core/ui/kvnFormBase.h"
#include "engine/kvnScannerPlugin.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The window that asks for one folder of a mail store: the store's folder tree, OK and Cancel.
// The scanner fills the tree through IOlFolderTree.
class TfmSelectOutlookExMailFolder : public TKvnForm, public IOlFolderTree
{
    Q_OBJECT
public:
    explicit TfmSelectOutlookExMailFolder(QWidget* parent = nullptr);

    // IOlFolderTree
    void Clear() override;
    TNode AddFolderNode(TNode AParent, const QString& AText, int AFolderIndex) override;

    // The folder index of the chosen node, -1 when none is chosen.
    int SelectedFolderIndex() const;
    void SelectFolderIndex(int AFolderIndex);

    QTreeWidget* tvFolderList;
    QPushButton* bOk;
    QPushButton* Cancel;
};

// The store folder picker of the windows: shows the window above modally.
class TOlFolderPickerWindow : public IOlFolderPicker
{
public:
    int PickOlFolder(const QString& ATitle, const TOlPopulateFolderTree& APopulate,
                     TOlFolderList& AFolders) override;
};

// Installs the picker for the mail scanners (at start-up).
void InstallMailFolderPicker();
