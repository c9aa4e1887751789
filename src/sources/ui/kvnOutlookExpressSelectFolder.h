#pragma once

#include "core/ui/kvnFormBase.h"
#include "engine/plugins/kvnScannerPlugin.h"

#include <functional>

class QLabel;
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
    void SetFolderNodeNote(TNode ANode, const QString& ANote) override;

    // The folder index of the chosen node, -1 when none is chosen.
    int SelectedFolderIndex() const;
    void SelectFolderIndex(int AFolderIndex);

    // Asks for a store's root folder (starting in the home folder) and hands it to OnAddStore; the
    // button is shown only while OnAddStore is set. A refusal is shown to the user.
    void AddStoreFolder();
    void SetOnAddStore(std::function<QString(const QString& Root)> AOnAddStore);
    // Says, in place of an empty tree, that no store was found and how to add one.
    void UpdateNoStoreNote();

    QTreeWidget* tvFolderList;
    QLabel* lbNoStore;
    QPushButton* bAddStore;
    QPushButton* bOk;
    QPushButton* Cancel;

private:
    std::function<QString(const QString&)> FOnAddStore;
};

// The store folder picker of the windows: shows the window above modally.
class TOlFolderPickerWindow : public IOlFolderPicker
{
public:
    int PickOlFolder(const QString& ATitle, const TOlPopulateFolderTree& APopulate,
                     TOlFolderList& AFolders, const TOlAddStore& AAddStore) override;
};

// Installs the picker for the mail scanners (at start-up).
void InstallMailFolderPicker();
