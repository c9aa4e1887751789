#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/kvnScannerFolders.h"

#include <QDialog>
#include <QHash>

class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kvnScannerBase {
class TScannerBase;
}

// The modal picker of one folder of a virtual file system (a cloud drive): either read whole before
// it opens, or read level by level while the user opens folders, with a busy indicator, Cancel
// during a load, Refresh, and Retry after a failed connection.
class TfmSelectFolderBase : public QDialog
{
    Q_OBJECT
public:
    // The whole tree below AInitialDir (null: the source's top). Cancel, with AUserDir null,
    // when there is no folder or the user cancels.
    static int SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                   IVirtualFSEnumerator* FSEnumerator, const IVirtualFolderRef& aInitialDir,
                                   IVirtualFolderRef& aUserDir);
    // Level by level; AReadOneLevel reads only what the user opens (each open is a request).
    static int SelectVirtualFolderLive(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                                       IVirtualFSEnumerator* FSEnumerator,
                                       const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                                       const TVirtualSelectDialogRefresh& ARefresh, bool AReadOneLevel);
    // One folder of a library scanner's tree. Without any folder it warns and answers null; null
    // too when the user cancels.
    static std::shared_ptr<kvnScannerBase::TFolderBase> SelectFolder(kvnScannerBase::TScannerBase& AScanner);
    // Makes the cloud sources' folder choice use the live picker, and the library scanners' use
    // SelectFolder (and the folder dialog for a library to browse for).
    static void Install();

    explicit TfmSelectFolderBase(QWidget* AParent = nullptr);
    QTreeWidget* Tree() const { return tvFolderList; }
    QPushButton* OkButton() const { return bOk; }
    QPushButton* CancelButton() const { return Cancel; }
    QPushButton* RefreshButton() const { return bRefresh; }
    IVirtualFolderRef FolderOf(QTreeWidgetItem* AItem) const;
    // The item the user chose: the current one while it is selected.
    QTreeWidgetItem* ChosenItem() const;

protected:
    void done(int r) override;

private:
    struct TNode
    {
        IVirtualFolderRef fVFolder;
        bool fisLiveFilled = false;
        bool placeholder = false;
    };
    // The complete tree: every level below AFolder; guarded against a source whose folders loop.
    void FillComplete(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder, QSet<QString>& AOnPath);
    // One level below AFolder under AParent (null: the top); with ANext also the level below each.
    bool LoadLevel(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder, bool ANext);
    bool ReloadTree();
    void ItemExpanded(QTreeWidgetItem* AItem);
    void RefreshClick();
    void BeginWait();
    void EndWait();
    QTreeWidgetItem* AddItem(QTreeWidgetItem* AParent, const IVirtualFolderRef& AFolder);
    void SetStatus(const QString& AText);

    QTreeWidget* tvFolderList;
    QProgressBar* AIProgress;
    QPushButton* bRefresh;
    QPushButton* bOk;
    QPushButton* Cancel;
    QTimer* TimerExpand;
    TVirtualSelectDialogRefresh FRefresh;
    IVirtualFolderRef FInitialDir;
    bool FLive = false; // read level by level as folders open
    bool FOneLevel = true;
    IVirtualFSEnumerator* VirtualFSEnumerator = nullptr;
    QHash<QTreeWidgetItem*, TNode> FNodes;
    QHash<QTreeWidgetItem*, std::shared_ptr<kvnScannerBase::TFolderBase>> FLibraryFolders;
    bool FLoading = false;
    bool FCancelled = false;
    int FWaits = 0;
    int FGeneration = 0; // counts reloads: items of an older tree are gone
};
