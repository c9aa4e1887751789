// The right-click menu of the result and the commands on one item: open it, open it with,
// show its folder, its properties (whose renames the result then follows), the trash, and the
// removal of a folder or a file type from the result. Also the step from the summary to step 3
// with its automatic selection.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnShellUtils.h"
#include "engine/kvnFolderMonitor.h"
#include "engine/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "views/kvnCombinedView.h"
#include "views/kvnResultGroupModel.h"
#include "views/kvnResultTableModel.h"
#include "views/kvnResultTableView.h"
#include "views/kvnScanEngineGrids.h"

#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>

namespace {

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

TfmMain::TItemShell& ItemShell()
{
    static TfmMain::TItemShell shell = DefaultItemShell;
    return shell;
}

// Modes whose items are files or folders of the local file system.
bool LocalItemMode(quint8 mode)
{
    return mode <= 3 || mode == 7 || mode == 10 || mode == 14;
}

bool HasExtension(const QString& name)
{
    return name.lastIndexOf(QLatin1Char('.')) > 0;
}

} // namespace

void TfmMain::SetItemShell(TItemShell shell)
{
    ItemShell() = shell ? std::move(shell) : DefaultItemShell;
}

void TfmMain::BuildItemCommands()
{
    pmForFileList = new TPopupMenu(this);
    pmForFileList->setObjectName(QStringLiteral("pmForFileList"));
    auto entry = [this](const char* name, const char* text, void (TfmMain::*handler)()) {
        QAction* action = pmForFileList->addAction(Translate(QString::fromLatin1(text)));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    miFileProperties = entry("miFileProperties", "File Properties", &TfmMain::miFilePropertiesClick);
    miOpenFileWithAssocProg = entry("miOpenFileWithAssocProg", "Open file with associated program",
                                    &TfmMain::miOpenFileWithAssocProgClick);
    miOpenWith = entry("miOpenWith", "Open with ...", &TfmMain::miOpenWithClick);
    miOpenFileFolder =
        entry("miOpenFileFolder", "Open the folder containing the file", &TfmMain::miOpenFileFolderClick);
    miOpenRecycleBin = entry("miOpenRecycleBin", "Open Recycle Bin", &TfmMain::miOpenRecycleBinClick);
    pmForFileList->addSeparator()->setObjectName(QStringLiteral("miDivider1"));
    miRemoveByFolder =
        pmForFileList->addAction(Translate(QStringLiteral("Remove this folder from results")));
    miRemoveByFolder->setObjectName(QStringLiteral("miRemoveByFolder"));
    connect(miRemoveByFolder, &QAction::triggered, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Remove this folder from results"));
        RemoveByFolder(false);
    });
    miRemoveByFolderSub = pmForFileList->addAction(
        Translate(QStringLiteral("Remove this folder and subfolders from results")));
    miRemoveByFolderSub->setObjectName(QStringLiteral("miRemoveByFolderSub"));
    connect(miRemoveByFolderSub, &QAction::triggered, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Remove this folder and subfolders from results"));
        RemoveByFolder(true);
    });
    miRemoveByExtension = entry("miRemoveByExtension", "Remove this file type (extension) from results",
                                &TfmMain::RemoveByExtension);

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(sgFileList), static_cast<QAbstractItemView*>(fCombinedView)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            if (!PrepareForFileListMenu(view, pos))
                return;
            pmForFileList->SetPopupComponent(view);
            pmForFileList->Popup(view->viewport()->mapToGlobal(pos));
        });
        // The double click ends before the file opens: a program that takes the focus at once
        // would otherwise leave the view in the middle of its click.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            if (FocusedItemIndex() >= 0)
                RunTimer.Defer([this] { miOpenFileWithAssocProgClick(); });
        });
    }
}

bool TfmMain::PrepareForFileListMenu(QAbstractItemView* view, const QPoint& pos)
{
    const QModelIndex at = view->indexAt(pos);
    if (view == fCombinedView && at.isValid() && !at.parent().isValid()) {
        // A group entry: its first member that can still be acted on stands for it.
        fCombinedView->setCurrentIndex(at);
        fCombinedView->SelectFirstValidItem(at.row());
    } else if (at.isValid()) {
        view->setCurrentIndex(at);
        view->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        view->clearSelection();
    }
    const quint8 mode = Settings.ComparisonMode();
    const bool hasRows = view->model()->rowCount() > 0;
    // Mail, contact, library and plug-in items are opened through their own sources.
    if (!hasRows || !LocalItemMode(mode))
        return false;
    const int index = FocusedItemIndex();
    const bool valid = index >= 0;
    const PFileItem item = valid ? EngineItem(index) : nullptr;
    const bool exists = valid && QFileInfo::exists(FileItemFullName(item));
    miFileProperties->setVisible(exists);
    miOpenFileWithAssocProg->setVisible(exists);
    miOpenWith->setVisible(exists && mode != 14);
    miOpenFileFolder->setVisible(valid);
    miOpenRecycleBin->setVisible(true);
    miRemoveByFolder->setVisible(valid);
    miRemoveByFolderSub->setVisible(valid);
    miRemoveByExtension->setVisible(valid && mode != 14 && HasExtension(FileItemName(item)));
    return true;
}

void TfmMain::miOpenFileWithAssocProgClick()
{
    RunTimer.SetEnabled(false);
    Logger().WriteLog(QStringLiteral("Click menu: Open file with associated program"));
    const int index = FocusedItemIndex();
    const quint8 mode = Settings.ComparisonMode();
    if (index < 0 || !LocalItemMode(mode))
        return;
    const PFileItem item = EngineItem(index);
    // An empty folder has nothing to open: its file manager window shows it.
    if (mode == 14)
        ItemShell()(QStringLiteral("folder"), FileItemFullName(item));
    else
        ItemShell()(QStringLiteral("open"), FileItemFullName(item));
}

void TfmMain::miOpenWithClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open with ..."));
    const int index = FocusedItemIndex();
    if (index >= 0 && LocalItemMode(Settings.ComparisonMode()))
        ItemShell()(QStringLiteral("openwith"), FileItemFullName(EngineItem(index)));
}

void TfmMain::miOpenFileFolderClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open the folder containing the file"));
    const int index = FocusedItemIndex();
    if (index >= 0 && LocalItemMode(Settings.ComparisonMode()))
        ItemShell()(QStringLiteral("folder"), FileItemPath(EngineItem(index), 2));
}

void TfmMain::miOpenRecycleBinClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Recycle Bin"));
    ItemShell()(QStringLiteral("trash"), QString());
}

void TfmMain::miFilePropertiesClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: File Properties"));
    const int index = FocusedItemIndex();
    if (index < 0 || !LocalItemMode(Settings.ComparisonMode()))
        return;
    const PFileItem item = EngineItem(index);
    const QString folder = FileItemPath(item, 2);
    ItemShell()(QStringLiteral("properties"), FileItemFullName(item));
    // A rename in the properties window must reach the result: the item's folder is watched.
    if (!fFolderMonitor) {
        fFolderMonitor = new TFolderMonitor(this);
        fFolderMonitor->SetFilter({fnFileName});
        fFolderMonitor->SetMonitorSubtree(false);
        connect(fFolderMonitor, &TFolderMonitor::FileChanged, this, [this](const TFolderChange& change) {
            if (change.Kind == TFolderChange::Renamed)
                FolderMonitorFileChange(change.Path, change.NewPath);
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

void TfmMain::ReportWatchFailure(const QString& reason)
{
    const QString text =
        Translate(QStringLiteral("Renames in this folder will not show in the results: ")) + reason;
    Logger().WriteLog(text, lsvWarning);
    SetStatusInfo(text);
}

void TfmMain::FolderMonitorFileChange(const QString& oldPath, const QString& newPath)
{
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (!item || FileItemFullName(item) != oldPath)
            continue;
        const QFileInfo renamed(newPath);
        FileItemSetName(item, renamed.fileName());
        FileItemSetPath(item, renamed.absolutePath());
        sgFileList->ResultModel()->RefreshRow(i);
        fCombinedView->ResultModel()->RefreshItem(i);
        if (i == FocusedItemIndex())
            UpdatePreview();
        return;
    }
}

void TfmMain::RemoveByFolder(bool subFolders)
{
    RunTimer.SetEnabled(false);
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
    UpdateStatsInfo();
    UpdateResultButtons();
}

void TfmMain::RemoveByExtension()
{
    Logger().WriteLog(QStringLiteral("Click menu: Remove this file type (extension) from results"));
    RunTimer.SetEnabled(false);
    const int index = FocusedItemIndex();
    if (index < 0)
        return;
    if (fCurrentViewMode == vmGroup)
        RemoveByExtensionCombineGrid(fCombinedView->ResultModel(), index);
    else
        RemoveByExtensionGrid(TGridRef(sgFileList->ResultModel()), index);
    UpdateStatsInfo();
    UpdateResultButtons();
}

void TfmMain::AutoSelectForResolve()
{
    fDisablePreview = true;
    const auto enablePreview = qScopeGuard([this] { fDisablePreview = false; });
    // With master folders the scan has already ticked everything outside them.
    if (Settings.IsMasterMode())
        return;
    if (TableViewShown() || Settings.ComparisonMode() == 14)
        AutoSelectGrid(TGridRef(sgFileList->ResultModel()),
                       Settings.ComparisonMode() == 14 ? smSelectAll : smSelectAllLeaveOriginalName);
    else
        AutoSelectCombineGrid(fCombinedView->ResultModel(), smSelectAllLeaveOriginalName);
}

void TfmMain::crbNextResolveClick()
{
    Logger().WriteLog(QStringLiteral("Next Resolve click"));
    AutoSelectForResolve();
    SetActiveStep(3, true);
}

void TfmMain::crbRemoveAllClick()
{
    AutoSelectForResolve();
    DeleteSelected();
}

bool TfmMain::RunItemShell(const QString& verb, const QString& path)
{
    return ItemShell()(verb, path);
}
