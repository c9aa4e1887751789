// The commands on one item of the result: open it, open it with, show its folder, its
// properties (whose renames the result then follows), the trash, delete it, and the removal of a
// folder or a file type from the result. Mail, contact and picture-library items go to their own
// scanners. Also the step from the summary to step 3 with its automatic selection. The menu that
// offers them is built in kvnMainContextMenu.cpp.
#include "mainwindow/commands/kvnMainItemCommands.h"

#include "core/kvnLanguages.h"
#include "core/kvnRecycleBin.h"
#include "platform/PosixFs.h"
#include "core/kvnPaths.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnShellUtils.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnFolderMonitor.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/widgets/kvnHoverHint.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

namespace {

// The window of the item commands: the desktop's property and trash windows stand over it.
QPointer<QWidget>& ItemCommandsOwner()
{
    static QPointer<QWidget> owner;
    return owner;
}

bool ItemCommandsDefaultShell(const QString& verb, const QString& path)
{
    if (verb == QLatin1String("open"))
        return ShellExecuteFile(path, false);
    if (verb == QLatin1String("openwith"))
        return ShellOpenWith(path);
    // Without a file manager the opener finds no program: the user gets the folder to open.
    if (verb == QLatin1String("folder")) {
        ShowInFolder(path, ItemCommandsOwner(),
                     TellNotOpened(Translate(QStringLiteral("The folder could not be opened:")), path));
        return true;
    }
    if (verb == QLatin1String("properties"))
        return ShellProperties(path, ItemCommandsOwner());
    if (verb == QLatin1String("trash")) {
        const QString files = kvn::fs::joinPath(TWinRecycleFiles::HomeTrashFolder(), QStringLiteral("files"));
        OpenRecycleBin(ItemCommandsOwner(),
                       TellNotOpened(Translate(QStringLiteral("The folder could not be opened:")), files));
        return true;
    }
    return false;
}

TMainItemCommands::TItemShell& ItemCommandsShell()
{
    static TMainItemCommands::TItemShell shell = ItemCommandsDefaultShell;
    return shell;
}

} // namespace

TMainItemCommands::TMainItemCommands(QWidget& window) : fWindow(window)
{
    ItemCommandsOwner() = &window;
}

void TMainItemCommands::SetItemShell(TItemShell shell)
{
    ItemCommandsShell() = shell ? std::move(shell) : ItemCommandsDefaultShell;
}

void TMainItemCommands::Build(TResultTableView& table, TkvnCombinedView& groups, QPushButton* processButton,
                              QWidget* removeAllLink)
{
    fMenu = new TPopupMenu(&fWindow);
    fMenu->setObjectName(QStringLiteral("pmForFileList"));
    BuildEntries();
    HookCursorMoves(table, groups);
    fProcessButton = processButton;
    new TEnterHint(processButton, [this] { bProcessSelectionMouseEnter(); });
    new TEnterHint(removeAllLink, [this] { lbRemoveAllMouseEnter(); });

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&table), static_cast<QAbstractItemView*>(&groups)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            QMenu* menu = PrepareForFileListMenu(view, pos);
            if (menu == fMenu) {
                fMenu->SetPopupComponent(view);
                fMenu->Popup(view->viewport()->mapToGlobal(pos));
            } else if (menu) {
                menu->popup(view->viewport()->mapToGlobal(pos));
            }
        });
        // The double click ends before the file opens: a program that takes the focus at once
        // would otherwise leave the view in the middle of its click.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            if (fContext->results.FocusedItemIndex() >= 0)
                fContext->scan.RunTimer().Defer([this] { miOpenFileWithAssocProgClick(); });
        });
    }
}

int TMainItemCommands::MenuCommandItem()
{
    // The row the menu was opened on, even when the selection moved while it was open.
    if (fContext->results.ViewMode() != TMainResults::vmGroup) {
        TResultTableView& table = fContext->views.table;
        const int row = GetMenuItemGridRow(qobject_cast<const QAction*>(sender()));
        if (row >= 0 && row < table.ResultModel()->rowCount())
            table.setCurrentIndex(table.ResultModel()->index(row, 1));
    }
    return fContext->results.FocusedItemIndex();
}

void TMainItemCommands::ShowMenuItem(
    void (*inMailStore)(PFileItem), void (*inPictureLibrary)(PFileItem),
    const std::function<void(const TModeProfile& profile, PFileItem item)>& onDesktop)
{
    const int index = MenuCommandItem();
    if (index < 0)
        return;
    const TModeProfile profile = CurrentModeProfile();
    const PFileItem item = EngineItem(index);
    if (profile.StoreItems())
        inMailStore(item);
    else if (profile.PictureLibrary())
        inPictureLibrary(item);
    else
        onDesktop(profile, item);
}

void TMainItemCommands::miOpenFileWithAssocProgClick()
{
    fContext->scan.RunTimer().SetEnabled(false);
    Logger().WriteLog(QStringLiteral("Click menu: Open file with associated program"));
    ShowMenuItem(PluginDisplayItem, PhotoScannerDisplayItem,
                 [](const TModeProfile& profile, PFileItem item) {
                     if (profile.CloudFolders())
                         return; // the plug-in's items have no local file to open
                     if (profile.FolderResults())
                         ItemCommandsShell()(QStringLiteral("folder"),
                                             FileItemFullName(item)); // an empty folder: show it
                     else
                         ItemCommandsShell()(QStringLiteral("open"), FileItemFullName(item));
                 });
}

void TMainItemCommands::miOpenWithClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open with ..."));
    const int index = MenuCommandItem();
    if (index >= 0 && !CurrentModeProfile().ScannerItems())
        ItemCommandsShell()(QStringLiteral("openwith"),
                            RemoveLongPathPrefix(FileItemFullName(EngineItem(index))));
}

void TMainItemCommands::miOpenFileFolderClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open the folder containing the file"));
    ShowMenuItem(PluginDisplayFolder, PhotoScannerDisplayFolder, [](const TModeProfile&, PFileItem item) {
        ItemCommandsShell()(QStringLiteral("folder"), RemoveLongPathPrefix(FileItemPath(item, 2)));
    });
}

void TMainItemCommands::miOpenRecycleBinClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Trash"));
    const TModeProfile profile = CurrentModeProfile();
    if (profile.StoreItems())
        PluginDisplayDeletedItemsFolder();
    else if (profile.PictureLibrary())
        PhotoScannerDisplayTrash();
    else
        ItemCommandsShell()(QStringLiteral("trash"), QString());
}

void TMainItemCommands::miDeleteFileClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Delete this file"));
    MenuCommandItem();
    fContext->fileCommands.DeleteCurrentItem();
}

void TMainItemCommands::miFilePropertiesClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: File Properties"));
    const int index = MenuCommandItem();
    if (index < 0)
        return;
    const PFileItem item = EngineItem(index);
    const QString folder = FileItemPath(item, 2);
    ItemCommandsShell()(QStringLiteral("properties"), FileItemFullName(item));
    // A rename in the properties window must reach the result: the item's folder is watched.
    if (!fFolderMonitor) {
        fFolderMonitor = new TFolderMonitor(&fWindow);
        fFolderMonitor->setObjectName(QStringLiteral("fFolderMonitor"));
        fFolderMonitor->SetFilter({fnFileName});
        fFolderMonitor->SetMonitorSubtree(false);
        connect(fFolderMonitor, &TFolderMonitor::FileChanged, this, [this](const TFolderChange& change) {
            // A rename that comes while a scan or an action holds the result is taken once it is free.
            if (change.Kind == TFolderChange::Renamed)
                fContext->frame.Busy().WhenIdle(
                    [this, change] { FolderMonitorFileChange(change.Path, change.NewPath); });
        });
        connect(fFolderMonitor, &TFolderMonitor::WatchFailed, this,
                [this](const QString&, const QString& reason) { ReportWatchFailure(reason); });
    }
    kvn::Status status = fFolderMonitor->SetFoldersList({folder});
    if (status.ok())
        status = fFolderMonitor->SetActive(true);
    if (!status.ok())
        ReportWatchFailure(status.error().message);
}

void TMainItemCommands::ReportWatchFailure(const QString& reason)
{
    const QString text =
        Translate(QStringLiteral("Renames in this folder will not show in the results: ")) + reason;
    Logger().WriteLog(text, lsvWarning);
    fContext->frame.SetStatusInfo(text);
}

void TMainItemCommands::FolderMonitorFileChange(const QString& oldPath, const QString& newPath)
{
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (!item || FileItemFullName(item) != oldPath)
            continue;
        const QFileInfo renamed(newPath);
        FileItemSetName(item, renamed.fileName());
        FileItemSetPath(item, renamed.absolutePath());
        fContext->views.table.ResultModel()->RefreshRow(i);
        fContext->views.groups.ResultModel()->RefreshItem(i);
        if (i == fContext->results.FocusedItemIndex())
            fContext->results.UpdatePreview();
        return;
    }
}

void TMainItemCommands::RemoveByFolder(bool subFolders)
{
    fContext->scan.RunTimer().SetEnabled(false);
    const int index = fContext->results.FocusedItemIndex();
    if (index < 0)
        return;
    TResultGroupModel* groups = fContext->views.groups.ResultModel();
    TResultTableModel* table = fContext->views.table.ResultModel();
    if (fContext->results.ViewMode() == TMainResults::vmGroup) {
        if (subFolders)
            RemoveByFolderSubCombineGrid(groups, index);
        else
            RemoveByFolderCombineGrid(groups, index);
    } else if (subFolders) {
        RemoveByFolderSubGrid(TGridRef(table), index);
    } else {
        RemoveByFolderGrid(TGridRef(table), index);
    }
    fContext->scan.UpdateStatsInfo();
    fContext->results.UpdateResultButtons();
}

void TMainItemCommands::RemoveByExtension()
{
    fContext->scan.RunTimer().SetEnabled(false);
    const int index = fContext->results.FocusedItemIndex();
    if (index < 0)
        return;
    if (fContext->results.ViewMode() == TMainResults::vmGroup)
        RemoveByExtensionCombineGrid(fContext->views.groups.ResultModel(), index);
    else
        RemoveByExtensionGrid(TGridRef(fContext->views.table.ResultModel()), index);
    fContext->scan.UpdateStatsInfo();
    fContext->results.UpdateResultButtons();
}

std::optional<TSelectMethod> ResolveKeepMethod()
{
    // With master folders the scan has already ticked everything outside them.
    if (Settings.IsMasterMode())
        return std::nullopt;
    // Of a song the best copy stays; of other files the one with the original name.
    return CurrentModeProfile().items == TModeProfile::itSongs ? smSelectAllLeaveBestSong
                                                               : smSelectAllLeaveOriginalName;
}

void TMainItemCommands::AutoSelectForResolve()
{
    fContext->results.SetPreviewDisabled(true);
    const auto enablePreview = qScopeGuard([this] { fContext->results.SetPreviewDisabled(false); });
    const std::optional<TSelectMethod> resolve = ResolveKeepMethod();
    if (!resolve)
        return;
    const TModeProfile profile = CurrentModeProfile();
    const TSelectMethod keep = *resolve;
    // A mode without the view switches shows its result in the table; empty folders are all
    // ticked, there is no copy of them to keep.
    if (TMainResults::TableViewShown() || !profile.controls.viewSwitches)
        AutoSelectGrid(TGridRef(fContext->views.table.ResultModel()),
                       profile.FolderResults() ? smSelectAll : keep);
    else
        AutoSelectCombineGrid(fContext->views.groups.ResultModel(), keep);
}

void TMainItemCommands::crbNextResolveClick()
{
    Logger().WriteLog(QStringLiteral("Next Resolve click"));
    AutoSelectForResolve();
    fContext->frame.SetActiveStep(3, true);
}

void TMainItemCommands::crbRemoveAllClick()
{
    AutoSelectForResolve();
    fContext->fileCommands.DeleteSelected();
}

bool TMainItemCommands::RunItemShell(const QString& verb, const QString& path)
{
    return ItemCommandsShell()(verb, path);
}
