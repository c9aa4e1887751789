// The commands on one item of the result: open it, open it with, show its folder, its
// properties (whose renames the result then follows), the trash, delete it, and the removal of a
// folder or a file type from the result. Mail, contact and picture-library items go to their own
// scanners. Also the step from the summary to step 3 with its automatic selection. The menu that
// offers them is built in kvnMainContextMenu.cpp.
#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnShellUtils.h"
#include "engine/scan/kvnFolderMonitor.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>

namespace {

// Maps the verbs the item commands pass to the platform calls. The "trash" verb ignores the path,
// so its caller passes an empty one, and an unknown verb opens nothing and returns false.
bool DefaultItemShell(const QString& verb, const QString& path)
{
    if (verb == QLatin1String("open"))
        return ShellExecuteFile(path, false);
    if (verb == QLatin1String("openwith"))
        return ShellOpenWith(path);
    if (verb == QLatin1String("folder"))
        return ShellOpenInExplorer(path);
    if (verb == QLatin1String("properties"))
        return ShellProperties(path, fmMain);
    if (verb == QLatin1String("trash"))
        return OpenRecycleBin(fmMain);
    return false;
}

// The one handler behind the item commands, made with the default on first use. It is returned by
// reference, so that SetItemShell can assign a new one through it for the calls that follow.
TfmMain::TItemShell& ItemShell()
{
    static TfmMain::TItemShell shell = DefaultItemShell;
    return shell;
}

} // namespace

void TfmMain::SetItemShell(TItemShell shell)
{
    // An empty shell puts the default back, so the commands can call ItemShell() without testing
    // it first.
    ItemShell() = shell ? std::move(shell) : DefaultItemShell;
}

// Both result views must exist before this runs, because the loop connects to them. They share one
// item menu and the same double-click rule.
void TfmMain::BuildItemCommands()
{
    pmForFileList = new TPopupMenu(this);
    pmForFileList->setObjectName(QStringLiteral("pmForFileList"));
    BuildContextMenuEntries();

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(sgFileList), static_cast<QAbstractItemView*>(fCombinedView)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // PrepareForFileListMenu chooses the menu. The item menu is told which view it opens for
        // before it pops up, another menu opens plainly, and null opens nothing. The position is
        // in viewport coordinates, hence the mapping through viewport() and not through the view.
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            QMenu* menu = PrepareForFileListMenu(view, pos);
            if (menu == pmForFileList) {
                pmForFileList->SetPopupComponent(view);
                pmForFileList->Popup(view->viewport()->mapToGlobal(pos));
            } else if (menu) {
                menu->popup(view->viewport()->mapToGlobal(pos));
            }
        });
        // The double click ends before the file opens: a program that takes the focus at once
        // would otherwise leave the view in the middle of its click.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            // The focus is tested at the click, and the deferred command looks the item up again
            // when it runs, so an item lost in between ends in its own index test.
            if (FocusedItemIndex() >= 0)
                fScan->RunTimer().Defer([this] { miOpenFileWithAssocProgClick(); });
        });
    }
}

// Gives the engine index of the item a command acts on, negative when there is none. It reads
// sender(), so a command has to call it within its own slot. In the group view no row is restored
// and the focused item counts.
int TfmMain::MenuCommandItem()
{
    // The row the menu was opened on, even when the selection moved while it was open.
    if (fCurrentViewMode != vmGroup) {
        const int row = GetMenuItemGridRow(qobject_cast<const QAction*>(sender()));
        // Rows may have left the list since the menu opened: a remembered row 5 with 5 rows
        // remaining fails 5 < 5, and the current row stays as it is.
        if (row >= 0 && row < sgFileList->ResultModel()->rowCount())
            sgFileList->setCurrentIndex(sgFileList->ResultModel()->index(row, 1));
    }
    return FocusedItemIndex();
}

// Mode decides who opens the item, and the special modes must be tested before the last branch,
// which hands the item's full name to the shell as a local file.
void TfmMain::miOpenFileWithAssocProgClick()
{
    fScan->RunTimer().SetEnabled(false);
    Logger().WriteLog(QStringLiteral("Click menu: Open file with associated program"));
    const int index = MenuCommandItem();
    if (index < 0)
        return;
    const quint8 mode = Settings.ComparisonMode();
    const PFileItem item = EngineItem(index);
    if (MailMode(mode))
        PluginDisplayItem(item);
    else if (PhotoLibraryMode(mode))
        PhotoScannerDisplayItem(item);
    else if (mode == 9 || mode == 11)
        return; // the plug-in's items have no local file to open
    else if (mode == 14)
        ItemShell()(QStringLiteral("folder"), FileItemFullName(item)); // an empty folder: show it
    else
        ItemShell()(QStringLiteral("open"), FileItemFullName(item));
}

// Mail and picture-library items have no branch here: for them the command is logged and then does
// nothing.
void TfmMain::miOpenWithClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open with ..."));
    const int index = MenuCommandItem();
    const quint8 mode = Settings.ComparisonMode();
    if (index >= 0 && !MailMode(mode) && !PhotoLibraryMode(mode))
        ItemShell()(QStringLiteral("openwith"), RemoveLongPathPrefix(FileItemFullName(EngineItem(index))));
}

// Unlike opening the file, this hands the shell the item's folder, without the long-path prefix.
// Mail and picture-library items are shown by their own scanners.
void TfmMain::miOpenFileFolderClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open the folder containing the file"));
    const int index = MenuCommandItem();
    if (index < 0)
        return;
    const quint8 mode = Settings.ComparisonMode();
    const PFileItem item = EngineItem(index);
    if (MailMode(mode))
        PluginDisplayFolder(item);
    else if (PhotoLibraryMode(mode))
        PhotoScannerDisplayFolder(item);
    else
        ItemShell()(QStringLiteral("folder"), RemoveLongPathPrefix(FileItemPath(item, 2)));
}

// Works without a focused item, so MenuCommandItem is not called; only the mode decides whose
// trash opens.
void TfmMain::miOpenRecycleBinClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Trash"));
    const quint8 mode = Settings.ComparisonMode();
    if (MailMode(mode))
        PluginDisplayDeletedItemsFolder();
    else if (PhotoLibraryMode(mode))
        PhotoScannerDisplayTrash();
    else
        ItemShell()(QStringLiteral("trash"), QString());
}

void TfmMain::miDeleteFileClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Delete this file"));
    // Called for its side effect: it makes the row the menu was opened on current again, so that
    // DeleteCurrentItem does not act on a row chosen since.
    MenuCommandItem();
    fFileCommands->DeleteCurrentItem();
}

void TfmMain::miFilePropertiesClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: File Properties"));
    const int index = MenuCommandItem();
    if (index < 0)
        return;
    const PFileItem item = EngineItem(index);
    const QString folder = FileItemPath(item, 2);
    ItemShell()(QStringLiteral("properties"), FileItemFullName(item));
    // A rename in the properties window must reach the result: the item's folder is watched.
    if (!fFolderMonitor) {
        // Made on the first use and kept for later ones. The connections are made only here;
        // repeating them on each call would handle one rename several times.
        fFolderMonitor = new TFolderMonitor(this);
        fFolderMonitor->setObjectName(QStringLiteral("fFolderMonitor"));
        fFolderMonitor->SetFilter({fnFileName});
        // Only the item's own folder is watched, not the folders below it.
        fFolderMonitor->SetMonitorSubtree(false);
        connect(fFolderMonitor, &TFolderMonitor::FileChanged, this, [this](const TFolderChange& change) {
            if (change.Kind == TFolderChange::Renamed)
                FolderMonitorFileChange(change.Path, change.NewPath);
        });
        connect(fFolderMonitor, &TFolderMonitor::WatchFailed, this,
                [this](const QString&, const QString& reason) { ReportWatchFailure(reason); });
    }
    // The list holds just the latest item's folder. Watching starts only if the list was accepted,
    // and a failure of either step is reported below while the properties request has already gone
    // out.
    kvn::Status status = fFolderMonitor->SetFoldersList({folder});
    if (status.ok())
        status = fFolderMonitor->SetActive(true);
    if (!status.ok())
        ReportWatchFailure(status.error().message);
}

// Reached both when the watch cannot start and when a running one fails later. The message goes to
// the log and the status line, and the command is not undone.
void TfmMain::ReportWatchFailure(const QString& reason)
{
    const QString text =
        Translate(QStringLiteral("Renames in this folder will not show in the results: ")) + reason;
    Logger().WriteLog(text, lsvWarning);
    SetStatusInfo(text);
}

// Finds the item by its old full name, compared exactly, and stops at the first match. A rename of
// a file that is not in the result changes nothing.
void TfmMain::FolderMonitorFileChange(const QString& oldPath, const QString& newPath)
{
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (!item || FileItemFullName(item) != oldPath)
            continue;
        const QFileInfo renamed(newPath);
        FileItemSetName(item, renamed.fileName());
        FileItemSetPath(item, renamed.absolutePath());
        // Both models are refreshed, not just the one on show, or the other view would still have
        // the old name after a switch.
        sgFileList->ResultModel()->RefreshRow(i);
        fCombinedView->ResultModel()->RefreshItem(i);
        if (i == FocusedItemIndex())
            UpdatePreview();
        return;
    }
}

// The focused item names the folder. Which removal runs depends on the view shown and on whether
// subfolders count; without a focused item the result stays untouched.
void TfmMain::RemoveByFolder(bool subFolders)
{
    fScan->RunTimer().SetEnabled(false);
    const int index = FocusedItemIndex();
    if (index < 0)
        return;
    if (fCurrentViewMode == vmGroup) {
        if (subFolders)
            RemoveByFolderSubCombineGrid(fCombinedView->ResultModel(), index);
        else
            RemoveByFolderCombineGrid(fCombinedView->ResultModel(), index);
    } else if (subFolders) {
        RemoveByFolderSubGrid(TGridRef(sgFileList->ResultModel()), index);
    } else {
        RemoveByFolderGrid(TGridRef(sgFileList->ResultModel()), index);
    }
    // The statistics and buttons depend on what is left in the result, so they are updated after
    // the removal.
    fScan->UpdateStatsInfo();
    UpdateResultButtons();
}

// Works like RemoveByFolder, with the focused item's file type as the criterion.
void TfmMain::RemoveByExtension()
{
    fScan->RunTimer().SetEnabled(false);
    const int index = FocusedItemIndex();
    if (index < 0)
        return;
    if (fCurrentViewMode == vmGroup)
        RemoveByExtensionCombineGrid(fCombinedView->ResultModel(), index);
    else
        RemoveByExtensionGrid(TGridRef(sgFileList->ResultModel()), index);
    fScan->UpdateStatsInfo();
    UpdateResultButtons();
}

void TfmMain::AutoSelectForResolve()
{
    fDisablePreview = true;
    // Clears the flag on every way out, including the early return for master folders; otherwise
    // the preview would stay disabled.
    const auto enablePreview = qScopeGuard([this] { fDisablePreview = false; });
    // With master folders the scan has already ticked everything outside them.
    if (Settings.IsMasterMode())
        return;
    const quint8 mode = Settings.ComparisonMode();
    // Of a song the best copy stays; of other files the one with the original name.
    const TSelectMethod keep = mode == 3 || mode == 7 ? smSelectAllLeaveBestSong : smSelectAllLeaveOriginalName;
    // Mode 14 takes the table branch whichever view is shown, and there everything is ticked. Mode
    // 3 in the table view uses the best-song rule, mode 0 in the group view the original-name
    // rule.
    if (TableViewShown() || mode == 14)
        AutoSelectGrid(TGridRef(sgFileList->ResultModel()), mode == 14 ? smSelectAll : keep);
    else
        AutoSelectCombineGrid(fCombinedView->ResultModel(), keep);
}

void TfmMain::crbNextResolveClick()
{
    Logger().WriteLog(QStringLiteral("Next Resolve click"));
    // The ticks are set before step 3 appears, so the page opens with the selection made.
    AutoSelectForResolve();
    SetActiveStep(3, true);
}

// Selects by the same rule as the step to the result page, then goes straight to the deletion,
// which needs the ticks in place first.
void TfmMain::crbRemoveAllClick()
{
    AutoSelectForResolve();
    fFileCommands->DeleteSelected();
}

// Lets code outside this file use the item shell, including a handler set through SetItemShell.
bool TfmMain::RunItemShell(const QString& verb, const QString& path)
{
    return ItemShell()(verb, path);
}
