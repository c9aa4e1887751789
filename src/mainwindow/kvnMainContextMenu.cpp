// The right-click menu of the result list: which entries the pressed item and the scan mode
// allow, and the menu rebuilt from those alone, so that a command that cannot act is not offered
// at all. Also the search filter it opens, ticking a range of rows with Shift, and the action
// menu of the step-3 bar with its hints.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/kvnHoverHint.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/dialogs/kvnSearchFilterDlg.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"
#include "views/dialogs/kvnSearchFilterDlg.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

namespace {

bool HasExtension(const QString& name)
{
    return name.lastIndexOf(QLatin1Char('.')) > 0;
}

} // namespace

bool TfmMain::MailMode(quint8 mode)
{
    return mode == 4 || mode == 5 || mode == 12 || mode == 13;
}

bool TfmMain::PhotoLibraryMode(quint8 mode)
{
    return mode == 6 || mode == 8;
}

void TfmMain::BuildContextMenuEntries()
{
    // The entries belong to the window, not to the menu: the rebuild detaches and attaches them.
    auto entry = [this](const char* name, const char* text, auto handler) {
        auto* action = new QAction(Translate(QString::fromLatin1(text)), this);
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
    // Never offered: the preview beside the list shows the picture already.
    miPicturePreview = entry("miPicturePreview", "Picture Preview", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Picture Preview"));
        MenuCommandItem();
        fScan->RunTimer().Defer([this] { ShowPicturePreviewDeferred(); });
    });
    miOpenRecycleBin = entry("miOpenRecycleBin", "Open Trash", &TfmMain::miOpenRecycleBinClick);
    miDeleteFile = entry("miDeleteFile", "Delete this file", &TfmMain::miDeleteFileClick);
    miRemoveByFolder = entry("miRemoveByFolder", "Remove this folder from results", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Remove this folder from results"));
        MenuCommandItem();
        RemoveByFolder(false);
    });
    miRemoveByFolderSub =
        entry("miRemoveByFolderSub", "Remove this folder and subfolders from results", [this] {
            Logger().WriteLog(QStringLiteral("Click menu: Remove this folder and subfolders from results"));
            MenuCommandItem();
            RemoveByFolder(true);
        });
    miRemoveByExtension =
        entry("miRemoveByExtension", "Remove this file type (extension) from results", [this] {
            Logger().WriteLog(QStringLiteral("Click menu: Remove this file type (extension) from results"));
            MenuCommandItem();
            RemoveByExtension();
        });
    miCleanResolved =
        entry("miCleanResolved", "Clear resolved duplicates from the list", &TfmMain::miCleanResolvedClick);
    miSaveAllScanToFile = entry("miSaveAllScanToFile", "Save Scan to file", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Save Scan to file"));
        fScan->RunTimer().Defer([this] { fSetup->SaveScanFile(0); });
    });
    miLoadSaveAllScan = entry("miLoadSaveAllScan", "Import Saved Scan", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Import Saved Scan"));
        fScan->RunTimer().Defer([this] { fSetup->LoadScanFile(0); });
    });
    miSearchFilter = entry("miSearchFilter", "Search / Filter", &TfmMain::miSearchFilterClick);
    for (int i = 0; i < int(miDividers.size()); ++i) {
        auto* divider = new QAction(this);
        divider->setSeparator(true);
        divider->setObjectName(QStringLiteral("miDivider%1").arg(i + 1));
        miDividers[size_t(i)] = divider;
    }

    // A move of the cursor with Shift held ticks the rows it passed.
    connect(sgFileList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                if (current.isValid())
                    GridRowChanging(sgFileList, previous.isValid() ? previous.row() : -1, current.row());
            });
    connect(fCombinedView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Rows count within one group; coming from another group only the new row counts.
                if (!current.isValid() || !current.parent().isValid())
                    return;
                const bool sameGroup = previous.isValid() && previous.parent() == current.parent();
                GridRowChanging(fCombinedView, sameGroup ? previous.row() : -1, current.row());
            });

    new TEnterHint(bProcessSelection, [this] { bProcessSelectionMouseEnter(); });
    new TEnterHint(fScan->RemoveAllLink(), [this] { lbRemoveAllMouseEnter(); });
}

QMenu* TfmMain::PrepareForFileListMenu(QAbstractItemView* view, const QPoint& pos)
{
    const QModelIndex at = view->indexAt(pos);
    bool hasRows = false;
    if (view == fCombinedView) {
        // A press beside every group leaves no group to act on.
        if (at.isValid() && !at.parent().isValid()) {
            // A group entry: its first member that can still be acted on stands for it.
            fCombinedView->setCurrentIndex(at);
            fCombinedView->SelectFirstValidItem(at.row());
        } else if (at.isValid()) {
            fCombinedView->setCurrentIndex(at);
            fCombinedView->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        } else {
            fCombinedView->clearSelection();
        }
        hasRows = fCombinedView->CountOrigItem() > 0 && at.isValid();
    } else {
        if (at.isValid()) {
            view->setCurrentIndex(at);
            view->selectionModel()->select(at,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            view->clearSelection();
        }
        hasRows = view->model()->rowCount() > 0;
    }
    const quint8 mode = Settings.ComparisonMode();
    const bool ownSources = MailMode(mode) || PhotoLibraryMode(mode);
    PopupMenuInfo = {};
    if (!ownSources) {
        const QPointF point = view->viewport()->mapTo(this, pos);
        PopupMenuInfo.X = x() + point.x();
        PopupMenuInfo.Y = y() + point.y();
        PopupMenuInfo.Control = view;
    }
    if (!hasRows) {
        // An empty list offers the saved lists to load, where the engine keeps lists at all.
        if (ownSources || GetCurrentScannerPlugin())
            return nullptr;
        fListCommands->crbImportListClick(nullptr);
        return fListCommands->LoadMenu();
    }
    SetForFileListTexts(mode);
    const int index = FocusedItemIndex();
    SetForFileListAvailability(true, index);
    if (view == fCombinedView && at.parent().isValid() && index >= 0 &&
        ResultColumnRadio(fCombinedView->ResultModel()->Columns().value(at.column(), rcCheck)))
        SetAddressCellAvailability(index);
    NormalizeForFileListMenu();
    return pmForFileList;
}

void TfmMain::SetAddressCellAvailability(int index)
{
    // A contact's address cell: the commands on that contact, none on files or lists.
    const bool open = !FileItemProcessed(EngineItem(index));
    miOpenFileWithAssocProg->setEnabled(open);
    miDeleteFile->setEnabled(open);
    for (QAction* action :
         {miOpenFileFolder, miOpenRecycleBin, miRemoveByFolder, miRemoveByFolderSub, miCleanResolved})
        action->setEnabled(true);
    for (QAction* action : {miFileProperties, miPicturePreview, miRemoveByExtension,
                            fListCommands->SaveToFileAction(), fListCommands->LoadFromFileAction(),
                            fListCommands->LastScanAction(), miSaveAllScanToFile, miLoadSaveAllScan})
        action->setEnabled(false);
}

void TfmMain::SetForFileListTexts(quint8 mode)
{
    struct TTexts
    {
        const char* deleteFile;
        const char* open;
        const char* folder;
    };
    TTexts texts = {"Delete this file", "Open file with associated program",
                    "Open the folder containing the file"};
    if (mode == 4 || mode == 12)
        texts = {"Delete this email", "Open email with associated program",
                 "Open the folder containing the email"};
    else if (mode == 5 || mode == 13)
        texts = {"Delete this contact", "Open contact with associated program",
                 "Open the folder containing the contact"};
    else if (mode == 14)
        texts.deleteFile = "Delete this folder";
    miDeleteFile->setText(Translate(QString::fromLatin1(texts.deleteFile)));
    miOpenFileWithAssocProg->setText(Translate(QString::fromLatin1(texts.open)));
    miOpenFileFolder->setText(Translate(QString::fromLatin1(texts.folder)));
}

void TfmMain::SetForFileListAvailability(bool hasRows, int index)
{
    if (!hasRows)
        return;
    const quint8 mode = Settings.ComparisonMode();
    const bool valid = EngineItemValid(index);
    const PFileItem item = valid ? EngineItem(index) : nullptr;
    const bool processed = valid && FileItemProcessed(item);
    if (MailMode(mode) || PhotoLibraryMode(mode)) {
        const bool mail = MailMode(mode);
        const bool outlookExpress = mail && EngineIsOutlookExpressMode();
        miFileProperties->setEnabled(false);
        miOpenFileWithAssocProg->setEnabled(
            valid && (mail ? !processed && !outlookExpress : PhotoScannerCanDisplayItems()));
        miOpenWith->setEnabled(false);
        miOpenFileFolder->setEnabled(valid && (mail ? !outlookExpress : PhotoScannerCanDisplayFolders()));
        miOpenRecycleBin->setEnabled(mail ? !outlookExpress : PhotoScannerCanDisplayTrash());
        miDeleteFile->setEnabled(valid && (!mail || !processed));
        miRemoveByExtension->setEnabled(false);
        miCleanResolved->setEnabled(true);
        for (QAction* listEntry :
             {fListCommands->SaveToFileAction(), miSaveAllScanToFile, fListCommands->LoadFromFileAction(),
              miLoadSaveAllScan, fListCommands->LastScanAction(), miSearchFilter})
            listEntry->setEnabled(false);
    } else {
        const bool virtualFiles = CurrentPluginSupportsVirtualFiles();
        const bool properties = valid && QFileInfo::exists(FileItemFullName(item));
        miFileProperties->setEnabled(properties);
        miOpenFileWithAssocProg->setEnabled(properties);
        miOpenWith->setEnabled(properties);
        miOpenFileFolder->setEnabled(valid && !virtualFiles);
        miOpenRecycleBin->setEnabled(!virtualFiles);
        miDeleteFile->setEnabled(valid && !processed && (properties || virtualFiles));
        miRemoveByExtension->setEnabled(valid && HasExtension(FileItemName(item)));
        miCleanResolved->setEnabled(mode != 14);
        // A scanner plug-in's result is not a list the engine saves or reads.
        const bool lists = !GetCurrentScannerPlugin();
        for (QAction* listEntry : {fListCommands->SaveToFileAction(), miSaveAllScanToFile,
                                   fListCommands->LoadFromFileAction(), miLoadSaveAllScan})
            listEntry->setEnabled(lists);
        fListCommands->crbImportListClick(nullptr); // asks whether the last scan can be loaded
        miSearchFilter->setEnabled(true);
    }
    miPicturePreview->setEnabled(false);
    miRemoveByFolder->setEnabled(valid);
    miRemoveByFolderSub->setEnabled(valid);
}

void TfmMain::NormalizeForFileListMenu()
{
    for (QAction* action : pmForFileList->actions())
        pmForFileList->removeAction(action);
    auto attach = [this](QAction* action) {
        if (action->isEnabled())
            pmForFileList->addAction(action);
    };
    for (QAction* action :
         {miFileProperties, miOpenFileWithAssocProg, miOpenWith, miOpenFileFolder, miOpenRecycleBin})
        attach(action);
    if (miFileProperties->isEnabled() || miOpenFileWithAssocProg->isEnabled() ||
        miOpenFileFolder->isEnabled() || miPicturePreview->isEnabled() || miOpenRecycleBin->isEnabled())
        pmForFileList->addAction(miDividers[0]);
    const int beforeSelectionEntries = int(pmForFileList->actions().size());
    // The selection entries the mode offers (bit rate and largest file in the music modes).
    pmForFileList->addActions(fSelection->PrepareSelectionEntries(Settings.ComparisonMode()));
    if (int(pmForFileList->actions().size()) > beforeSelectionEntries)
        pmForFileList->addAction(miDividers[4]);
    if (miDeleteFile->isEnabled()) {
        pmForFileList->addAction(miDeleteFile);
        pmForFileList->addAction(miDividers[1]);
    }
    const std::array<QAction*, 4> removals = {miRemoveByFolder, miRemoveByFolderSub, miRemoveByExtension,
                                              miCleanResolved};
    bool anyRemoval = false;
    for (QAction* action : removals) {
        attach(action);
        anyRemoval = anyRemoval || action->isEnabled();
    }
    if (anyRemoval &&
        (fListCommands->SaveToFileAction()->isEnabled() ||
         fListCommands->LoadFromFileAction()->isEnabled() || fListCommands->LastScanAction()->isEnabled()))
        pmForFileList->addAction(miDividers[2]);
    attach(fListCommands->SaveToFileAction());
    attach(miSaveAllScanToFile);
    if (fListCommands->LoadFromFileAction()->isEnabled()) {
        // The last scan stands beside the import even when there is none, greyed.
        pmForFileList->addAction(fListCommands->LoadFromFileAction());
        pmForFileList->addAction(fListCommands->LastScanAction());
    }
    attach(miLoadSaveAllScan);
    if (miSearchFilter->isEnabled()) {
        pmForFileList->addAction(miDividers[3]);
        pmForFileList->addAction(miSearchFilter);
    }
}

void TfmMain::miSearchFilterClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Search / Filter"));
    fScan->RunTimer().Defer([this] { ShowSearchFilter(); });
}

void TfmMain::bEditFilterClick()
{
    ShowSearchFilter();
}

void TfmMain::ShowSearchFilter()
{
    fScan->RunTimer().SetEnabled(false);
    int start = 0;
    if (fCurrentViewMode == vmGroup) {
        const int focused = FocusedItemIndex();
        start = focused >= 0 ? focused + 1 : 0;
    } else {
        start = sgFileList->currentIndex().row() + 1;
    }
    const int answer = ShowSearchFilterDialog(
        start, [this](int& from, const TSearchFilterFiles& filter) { return FindNextMatch(from, filter); },
        this);
    if (answer == 1) {
        ApplySearchFilter();
        if (fCurrentViewMode == vmGroup)
            fCombinedView->expandAll();
    }
    fScan->UpdateStatsInfo();
    UpdateResultButtons();
}

bool TfmMain::FindNextMatch(int& index, const TSearchFilterFiles& filter)
{
    for (int i = qMax(index, 0); i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (!item || !filter.IsFileSatisfy(FileItemFullName(item), FileItemSize(item),
                                           FileItemModified(item), FileItemDupGroup(item)))
            continue;
        QAbstractItemView* view = sgFileList;
        QModelIndex row = sgFileList->ResultModel()->index(i, 1);
        if (fCurrentViewMode == vmGroup) {
            view = fCombinedView;
            row = fCombinedView->ResultModel()->IndexOfOriginal(i, 1);
            if (!row.isValid())
                continue; // filtered out of the groups shown
            fCombinedView->expand(row.parent());
        }
        view->setCurrentIndex(row);
        view->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(row);
        index = i + 1;
        return true;
    }
    return false;
}

void TfmMain::GridRowChanging(QAbstractItemView* grid, int fromRow, int toRow)
{
    if (!IsShiftKeyDown() || toRow < 0)
        return;
    const bool tick = !IsCtrlKeyDown();
    const QModelIndex parent = grid == fCombinedView ? grid->currentIndex().parent() : QModelIndex();
    const int first = fromRow < 0 ? toRow : qMin(fromRow, toRow);
    const int last = fromRow < 0 ? toRow : qMax(fromRow, toRow);
    QVector<qsizetype> changed;
    for (int row = first; row <= last; ++row) {
        const QVariant original = grid->model()->index(row, 0, parent).data(OriginalIndexRole);
        const int index = original.isValid() ? original.toInt() : -1;
        if (!EngineItemValid(index))
            continue;
        const PFileItem item = EngineItem(index);
        // The group's original is never ticked by a range; an untick takes it too.
        if (FileItemProcessed(item) || (tick && EngineOriginalItem(item) == item))
            continue;
        FileItemSetSelected(item, tick);
        changed << index;
    }
    if (!changed.isEmpty())
        emit TResultListEvents::Instance().SelectionChanged(changed);
    update();
}

void TfmMain::NormalizeProcessingMenu()
{
    pmProcessing->clear();
    // The merge entries of the contact modes go after the link entry.
    const TMainFileCommands& files = *fFileCommands;
    const QList<QAction*> commands = QList<QAction*>{files.MoveAction(), files.LinksAction()} +
                                     fContactMerge->Actions() +
                                     QList<QAction*>{files.RenameAction(), files.DeleteAction()};
    for (QAction* action : commands)
        if (action->isEnabled())
            pmProcessing->addAction(action);
    if (miExportList->menuAction()->isEnabled()) {
        pmProcessing->addAction(miDeviderPM1);
        pmProcessing->addAction(miExportList->menuAction());
    }
    if (miClearResults->isEnabled() || miCleanResolved2->isEnabled())
        pmProcessing->addAction(miDeviderPM2);
    for (QAction* action : {miClearResults, miCleanResolved2})
        if (action->isEnabled())
            pmProcessing->addAction(action);
}

void TfmMain::bProcessSelectionMouseEnter()
{
    if (Settings.TurnOnTipMode) {
        fHelp->ShowTip(bProcessSelection, QPointF(10, 10), atRightBottom, 11);
        return;
    }
    ShowToolTip(bProcessSelection,
                Translate(QStringLiteral("Choose what you want to do with selected duplicates")));
}

void TfmMain::lbRemoveAllMouseEnter()
{
    fHelp->ShowTip(fScan->RemoveAllLink(), QPointF(fScan->RemoveAllLink()->width(), 5), atLeftBottom, 5);
}
