#pragma once

#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <array>
#include <functional>
#include <optional>
#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemView;
class QAction;
class QMenu;
class QPoint;
class QPushButton;
class QWidget;
class TFolderMonitor;
class TkvnCombinedView;
class TPopupMenu;
class TResultTableView;
struct TMainContext;
struct TModeProfile;

// The item at the cursor of the result and what can be done to it: open it, open it with, show its
// folder, its properties (whose renames the result then follows through a folder monitor), the
// trash, delete it, and the removal of its folder or file type from the result. The item menu of
// both result views offers these, laid out from the entries the pressed item and the mode allow,
// together with the entries of the other parts (selection rules, saved lists, clear commands).
// Also the shift-ticks between rows, the action menu's layout and hints, the step from the summary
// to step 3 with its automatic selection, "Remove All Now" and the resolve assistant
// (kvnMainWizard.cpp). Mail, contact and picture-library items go to their own scanners.
// The rule by which the step from the summary to step 3 ticks all but one item of each group in
// the current mode; none with master folders, whose scan has ticked already.
std::optional<TSelectMethod> ResolveKeepMethod();

class TMainItemCommands : public QObject
{
    Q_OBJECT

public:
    // The entries and the menu are made as children of `window`, so they are translated with it.
    explicit TMainItemCommands(QWidget& window);

    // Makes the item menu and its entries, and hooks the views: the right-click, the double click
    // and the cursor moves with Shift; also the hints of the action button and the remove-all link.
    void Build(TResultTableView& table, TkvnCombinedView& groups, QPushButton* processButton,
               QWidget* removeAllLink);
    // The window's parts, once all of them exist; no command runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    // The item menu (pmForFileList).
    TPopupMenu* Menu() const { return fMenu; }
    // Prepares the menu for a right-click at `pos` of `view` (viewport coordinates): the row
    // under the point becomes current. Returns the menu to open: the item menu, the list
    // commands' load menu on an empty list, or none.
    QMenu* PrepareForFileListMenu(QAbstractItemView* view, const QPoint& pos);
    // The entries' availability for the pressed item and their texts for the mode's items; an
    // entry that is not attached does not appear at all.
    void SetForFileListAvailability(bool hasRows, int index);
    void SetForFileListTexts(quint8 mode);
    // A right-click on a contact's address cell in the group view.
    void SetAddressCellAvailability(int index);
    // The menu rebuilt from the available entries, with dividers only between groups that show.
    void NormalizeForFileListMenu();
    // A menu command's item: the table's cursor goes back to the row the menu was opened on.
    int MenuCommandItem();
    // Where the last item menu was asked for, and the control it belongs to.
    struct TPopupMenuInfo
    {
        qreal X = 0;
        qreal Y = 0;
        QMenu* Menu = nullptr;
        QWidget* Control = nullptr;
    };
    const TPopupMenuInfo& PopupMenuInfo() const { return fPopupMenuInfo; }

    // The commands on the item at the cursor; each writes its log line.
    void miFilePropertiesClick();
    void miOpenFileWithAssocProgClick();
    void miOpenWithClick();
    void miOpenFileFolderClick();
    void miOpenRecycleBinClick();
    void miDeleteFileClick();
    void RemoveByFolder(bool subFolders);
    void RemoveByExtension();
    // A file of the watched folder was renamed: the result's item follows it.
    void FolderMonitorFileChange(const QString& oldPath, const QString& newPath);
    void ReportWatchFailure(const QString& reason);

    // Shift held while the cursor moves from one row to another ticks the rows between (Ctrl too:
    // unticks them). -1 for fromRow: only toRow.
    void GridRowChanging(QAbstractItemView* grid, int fromRow, int toRow);

    // The action menu of the result bar laid out from its enabled entries: the file commands, the
    // contact merges, the exports and the clear commands (these three enabled while `hasRows`).
    void NormalizeProcessingMenu(QMenu& menu, bool hasRows);
    void bProcessSelectionMouseEnter();
    void lbRemoveAllMouseEnter();

    // "Next" of the summary: the copies ticked, then step 3.
    void crbNextResolveClick();
    // The copies the step to step 3 would tick, ticked; unless master folders did it already.
    void AutoSelectForResolve();
    // "Remove All Now": the same ticks, then the delete command.
    void crbRemoveAllClick();
    // The resolve assistant: the click defers LaunchResolveWizard, which shows the assistant and
    // runs its keep choice and action (kvnMainWizard.cpp).
    void bResolveWizardClick();
    void LaunchResolveWizard();

    // The desktop side of the item commands ("open", "openwith", "folder", "properties",
    // "trash"); tests install one that records the call.
    using TItemShell = std::function<bool(const QString& verb, const QString& path)>;
    static void SetItemShell(TItemShell shell);
    // Opens a path through it.
    static bool RunItemShell(const QString& verb, const QString& path);

private:
    void BuildEntries();
    // The item of a menu command shown by whoever shows the mode's items: the mail store, the
    // picture library, or the desktop (the item and the mode's profile are handed over).
    void ShowMenuItem(void (*inMailStore)(PFileItem), void (*inPictureLibrary)(PFileItem),
                      const std::function<void(const TModeProfile& profile, PFileItem item)>& onDesktop);
    void BuildProcessingEntries();
    void HookCursorMoves(TResultTableView& table, TkvnCombinedView& groups);

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    TPopupMenu* fMenu = nullptr; // pmForFileList
    TPopupMenuInfo fPopupMenuInfo;
    QAction* fFileProperties = nullptr;
    QAction* fOpenFileWithAssocProg = nullptr;
    QAction* fOpenWith = nullptr;
    QAction* fOpenFileFolder = nullptr;
    QAction* fPicturePreview = nullptr;
    QAction* fOpenRecycleBin = nullptr;
    QAction* fDeleteFile = nullptr;
    QAction* fRemoveByFolder = nullptr;
    QAction* fRemoveByFolderSub = nullptr;
    QAction* fRemoveByExtension = nullptr;
    QAction* fCleanResolved = nullptr;
    QAction* fSaveAllScanToFile = nullptr;
    QAction* fLoadSaveAllScan = nullptr;
    QAction* fSearchFilter = nullptr;
    std::array<QAction*, 5> fDividers{}; // miDivider1 ... miDivider5
    // The action menu's own entries beside the file commands, made the first time it opens.
    QMenu* fExportList = nullptr;
    QAction* fCleanResolved2 = nullptr;
    QAction* fDividerPM1 = nullptr;
    QAction* fDividerPM2 = nullptr;
    TFolderMonitor* fFolderMonitor = nullptr;
    QPushButton* fProcessButton = nullptr;
};
