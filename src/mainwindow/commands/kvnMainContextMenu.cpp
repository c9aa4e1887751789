// The right-click menu of the result list: which entries the pressed item and the scan mode
// allow, and the menu rebuilt from those alone, so that a command that cannot act is not offered
// at all. The entries of the other parts (selection rules, saved lists, clear commands) join the
// item commands' own. Also ticking a range of rows with Shift, and the action menu of the step-3
// bar with its hints. The search filter the menu opens is still the window's.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnSearchFilterDlg.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QBoxLayout>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// The dot must stand after at least one character: "a.txt" gives 1 and counts, ".profile" gives 0
// and "README" gives -1, so neither counts. The last dot decides, so ".tar.gz" gives 4 and has an
// extension.
bool ItemMenuHasExtension(const QString& name)
{
    return name.lastIndexOf(QLatin1Char('.')) > 0;
}

} // namespace

// Has to run before a menu is prepared, since the routines below use these actions without a null
// test. The order here is not the menu's order; NormalizeForFileListMenu sets that.
void TMainItemCommands::BuildEntries()
{
    // The entries belong to the window, not to the menu: the rebuild detaches and attaches them.
    auto entry = [this](const char* name, const char* text, auto handler) {
        // The text is translated here at creation. The delete, open and folder entries get their
        // text again from SetForFileListTexts at each opening, because their wording depends on
        // the mode.
        auto* action = new QAction(Translate(QString::fromLatin1(text)), &fWindow);
        action->setObjectName(QString::fromLatin1(name));
        // `handler` is either a member function of this class or a lambda. With `this` as the
        // receiver or context, Qt drops the connection when this object goes, so no captured
        // `this` is used after that.
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    fFileProperties =
        entry("miFileProperties", "File Properties", &TMainItemCommands::miFilePropertiesClick);
    fOpenFileWithAssocProg = entry("miOpenFileWithAssocProg", "Open file with associated program",
                                   &TMainItemCommands::miOpenFileWithAssocProgClick);
    fOpenWith = entry("miOpenWith", "Open with ...", &TMainItemCommands::miOpenWithClick);
    fOpenFileFolder = entry("miOpenFileFolder", "Open the folder containing the file",
                            &TMainItemCommands::miOpenFileFolderClick);
    // Never offered: the preview beside the list shows the picture already.
    fPicturePreview = entry("miPicturePreview", "Picture Preview", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Picture Preview"));
        MenuCommandItem();
        fContext->scan.RunTimer().Defer([this] { fContext->results.ShowPicturePreviewDeferred(); });
    });
    fOpenRecycleBin = entry("miOpenRecycleBin", "Open Trash", &TMainItemCommands::miOpenRecycleBinClick);
    fDeleteFile = entry("miDeleteFile", "Delete this file", &TMainItemCommands::miDeleteFileClick);
    fRemoveByFolder = entry("miRemoveByFolder", "Remove this folder from results", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Remove this folder from results"));
        MenuCommandItem();
        RemoveByFolder(false);
    });
    fRemoveByFolderSub =
        entry("miRemoveByFolderSub", "Remove this folder and subfolders from results", [this] {
            Logger().WriteLog(QStringLiteral("Click menu: Remove this folder and subfolders from results"));
            MenuCommandItem();
            RemoveByFolder(true);
        });
    fRemoveByExtension =
        entry("miRemoveByExtension", "Remove this file type (extension) from results", [this] {
            Logger().WriteLog(QStringLiteral("Click menu: Remove this file type (extension) from results"));
            MenuCommandItem();
            RemoveByExtension();
        });
    fCleanResolved = entry("miCleanResolved", "Clear resolved duplicates from the list",
                           [this] { fContext->undo.miCleanResolvedClick(); });
    fSaveAllScanToFile = entry("miSaveAllScanToFile", "Save Scan to file", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Save Scan to file"));
        fContext->scan.RunTimer().Defer([this] { fContext->setup.SaveScanFile(0); });
    });
    fLoadSaveAllScan = entry("miLoadSaveAllScan", "Import Saved Scan", [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Import Saved Scan"));
        fContext->scan.RunTimer().Defer([this] { fContext->setup.LoadScanFile(0); });
    });
    // The search filter is the result page's; the menu only opens it.
    fSearchFilter =
        entry("miSearchFilter", "Search / Filter", [this] { fContext->results.miSearchFilterClick(); });
    // One separator per place: a QAction stands in a menu only once, and adding it again would
    // move it. NormalizeForFileListMenu uses the indexes 0 to 4, so the array must keep at least
    // five. Index 0 is named "miDivider1".
    for (int i = 0; i < int(fDividers.size()); ++i) {
        auto* divider = new QAction(&fWindow);
        divider->setSeparator(true);
        divider->setObjectName(QStringLiteral("miDivider%1").arg(i + 1));
        fDividers[size_t(i)] = divider;
    }
}

// The connections go to the selection models the two views have at this moment. Setting another
// model on a view gives it a new selection model, so this has to be called after the models are
// set.
void TMainItemCommands::HookCursorMoves(TResultTableView& table, TkvnCombinedView& groups)
{
    // A move of the cursor with Shift held ticks the rows it passed.
    connect(table.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, &table](const QModelIndex& current, const QModelIndex& previous) {
                // An invalid previous index, as on the first move into the list, becomes -1, which
                // GridRowChanging takes as "the new row alone".
                if (current.isValid())
                    GridRowChanging(&table, previous.isValid() ? previous.row() : -1, current.row());
            });
    connect(groups.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, &groups](const QModelIndex& current, const QModelIndex& previous) {
                // Rows count within one group; coming from another group only the new row counts.
                if (!current.isValid() || !current.parent().isValid())
                    return;
                // Row numbers start again at 0 under each group, so the old row means something
                // only when both indexes share a parent. Going from row 5 of one group to row 1 of
                // another passes -1 and 1; passing 5 would tick rows 1 to 5 of the new group.
                const bool sameGroup = previous.isValid() && previous.parent() == current.parent();
                GridRowChanging(&groups, sameGroup ? previous.row() : -1, current.row());
            });
}

// Moves the cursor to the pressed row first, because the focused item read later decides what is
// offered. Texts and enabled states are set next, and the menu is rebuilt from them last. The
// result is null when there is nothing to offer, so the caller must test it; for an empty list it
// can be the load menu instead of the item menu.
QMenu* TMainItemCommands::PrepareForFileListMenu(QAbstractItemView* view, const QPoint& pos)
{
    QWidget& window = fWindow;
    TkvnCombinedView& groups = fContext->views.groups;
    TMainListCommands& lists = fContext->listCommands;
    // `pos` is in the coordinates of the view's viewport, which is what indexAt expects and what
    // the mapping to the window below starts from.
    const QModelIndex at = view->indexAt(pos);
    bool hasRows = false;
    if (view == &groups) {
        // A press beside every group leaves no group to act on.
        if (at.isValid() && !at.parent().isValid()) {
            // A group entry: its first member that can still be acted on stands for it.
            groups.setCurrentIndex(at);
            groups.SelectFirstValidItem(at.row());
        } else if (at.isValid()) {
            groups.setCurrentIndex(at);
            // The explicit ClearAndSelect leaves exactly the pressed row selected, whatever
            // selection the view's own mode would make of a cursor move.
            groups.selectionModel()->select(at,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            groups.clearSelection();
        }
        // The group view needs a press on a row or group entry, while the plain table below needs
        // only some row in its model. A press under the table's last row therefore still opens the
        // item menu; clearSelection leaves the cursor where it was.
        hasRows = groups.CountOrigItem() > 0 && at.isValid();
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
    const bool ownSources = ModeProfileFor(mode).ScannerItems();
    // Cleared at each opening, so in a mode with its own sources it does not keep the position or
    // the view of an earlier press.
    fPopupMenuInfo = {};
    if (!ownSources) {
        const QPointF point = view->viewport()->mapTo(&window, pos);
        fPopupMenuInfo.X = window.x() + point.x();
        fPopupMenuInfo.Y = window.y() + point.y();
        fPopupMenuInfo.Control = view;
    }
    if (!hasRows) {
        // An empty list offers the saved lists to load, where the engine keeps lists at all.
        if (ownSources || GetCurrentScannerPlugin())
            return nullptr;
        // Called with null for its check of the last scan, so that the load menu is handed out
        // with that entry up to date.
        lists.crbImportListClick(nullptr);
        return lists.LoadMenu();
    }
    SetForFileListTexts(mode);
    const int index = fContext->results.FocusedItemIndex();
    // The order matters from here: this call sets the general state, the address cell may then
    // override it, and the rebuild reads nothing but the result. An override after
    // NormalizeForFileListMenu would come too late for this opening.
    SetForFileListAvailability(true, index);
    if (view == &groups && at.parent().isValid() && index >= 0 &&
        ResultColumnRadio(groups.ResultModel()->Columns().value(at.column(), rcCheck)))
        SetAddressCellAvailability(index);
    NormalizeForFileListMenu();
    return fMenu;
}

// Works on top of SetForFileListAvailability and must follow it: "Open with" and the search filter
// are not touched here and keep the state set there. The index must be that of an existing item,
// as it is not tested here.
void TMainItemCommands::SetAddressCellAvailability(int index)
{
    TMainListCommands& lists = fContext->listCommands;
    // A contact's address cell: the commands on that contact, none on files or lists.
    const bool open = !FileItemProcessed(EngineItem(index));
    // A contact already processed loses "open" and "delete", but keeps the folder, trash and
    // removal entries enabled below.
    fOpenFileWithAssocProg->setEnabled(open);
    fDeleteFile->setEnabled(open);
    for (QAction* action :
         {fOpenFileFolder, fOpenRecycleBin, fRemoveByFolder, fRemoveByFolderSub, fCleanResolved})
        action->setEnabled(true);
    for (QAction* action :
         {fFileProperties, fPicturePreview, fRemoveByExtension, lists.SaveToFileAction(),
          lists.LoadFromFileAction(), lists.LastScanAction(), fSaveAllScanToFile, fLoadSaveAllScan})
        action->setEnabled(false);
}

// Runs at each opening because the same actions serve every mode: after a mail scan, a file scan
// has to get its own wording back.
void TMainItemCommands::SetForFileListTexts(quint8 mode)
{
    struct TTexts
    {
        const char* deleteFile;
        const char* open;
        const char* folder;
    };
    // The file wording is the default. Mails and contacts replace all three texts, while folders
    // replace only the delete text, so "Open the folder containing the file" stays for them.
    TTexts texts = {"Delete this file", "Open file with associated program",
                    "Open the folder containing the file"};
    const TModeProfile::TItems items = ModeProfileFor(mode).items;
    if (items == TModeProfile::itMails)
        texts = {"Delete this email", "Open email with associated program",
                 "Open the folder containing the email"};
    else if (items == TModeProfile::itContacts)
        texts = {"Delete this contact", "Open contact with associated program",
                 "Open the folder containing the contact"};
    else if (items == TModeProfile::itFolders)
        texts.deleteFile = "Delete this folder";
    fDeleteFile->setText(Translate(QString::fromLatin1(texts.deleteFile)));
    fOpenFileWithAssocProg->setText(Translate(QString::fromLatin1(texts.open)));
    fOpenFileFolder->setText(Translate(QString::fromLatin1(texts.folder)));
    // The empty folders mode finds folders, not duplicates.
    if (fProcessButton)
        fProcessButton->setText(Translate(items == TModeProfile::itFolders ? QStringLiteral("Manage Folders")
                                                                            : QStringLiteral("Manage Duplicates")));
}

// The enabled state set here doubles as "offered", since NormalizeForFileListMenu leaves out most
// disabled entries. With `hasRows` false the states of the previous call stay. An index without an
// item is allowed: `valid` is then false, and it is tested before each use of the null item.
void TMainItemCommands::SetForFileListAvailability(bool hasRows, int index)
{
    if (!hasRows)
        return;
    TMainListCommands& lists = fContext->listCommands;
    const TModeProfile profile = CurrentModeProfile();
    const bool valid = EngineItemValid(index);
    const PFileItem item = valid ? EngineItem(index) : nullptr;
    const bool processed = valid && FileItemProcessed(item);
    if (profile.ScannerItems()) {
        const bool mail = profile.StoreItems();
        const bool outlookExpress = mail && EngineIsOutlookExpressMode();
        fFileProperties->setEnabled(false);
        // Two rules behind one `valid`: a mail must be unprocessed and not in Outlook Express
        // mode, while for other scanner items the scanner says whether it can display them. The
        // folder entry follows the same split, but a processed mail keeps it.
        fOpenFileWithAssocProg->setEnabled(
            valid && (mail ? !processed && !outlookExpress : PhotoScannerCanDisplayItems()));
        fOpenWith->setEnabled(false);
        fOpenFileFolder->setEnabled(valid && (mail ? !outlookExpress : PhotoScannerCanDisplayFolders()));
        // The trash belongs to no single item, so `valid` is not asked for.
        fOpenRecycleBin->setEnabled(mail ? !outlookExpress : PhotoScannerCanDisplayTrash());
        // The processed mark counts only for mails here. For a contact pressed in an address cell,
        // SetAddressCellAvailability applies it afterwards.
        fDeleteFile->setEnabled(valid && (!mail || !processed));
        fRemoveByExtension->setEnabled(false);
        fCleanResolved->setEnabled(true);
        for (QAction* listEntry : {lists.SaveToFileAction(), fSaveAllScanToFile, lists.LoadFromFileAction(),
                                   fLoadSaveAllScan, lists.LastScanAction(), fSearchFilter})
            listEntry->setEnabled(false);
    } else {
        const bool virtualFiles = CurrentPluginSupportsVirtualFiles();
        // The name may carry bytes that are not UTF-8, which only the platform calls keep.
        const bool properties = valid && kvn::fs::exists(FileItemFullName(item));
        fFileProperties->setEnabled(properties);
        fOpenFileWithAssocProg->setEnabled(properties);
        fOpenWith->setEnabled(properties);
        // Needs no file on disk, unlike the three entries above: when the file itself has gone,
        // its folder can still be opened. Virtual files are left out.
        fOpenFileFolder->setEnabled(valid && !virtualFiles);
        fOpenRecycleBin->setEnabled(!virtualFiles);
        // A virtual file may fail the disk test and still be deletable, hence the "or". An
        // ordinary file that is unprocessed but gone from disk gives true, true and (false or
        // false), so deleting is not offered.
        fDeleteFile->setEnabled(valid && !processed && (properties || virtualFiles));
        fRemoveByExtension->setEnabled(valid && ItemMenuHasExtension(FileItemName(item)));
        fCleanResolved->setEnabled(!profile.FolderResults());
        // A scanner plug-in's result is not a list the engine saves or reads.
        const bool saved = !GetCurrentScannerPlugin();
        for (QAction* listEntry :
             {lists.SaveToFileAction(), fSaveAllScanToFile, lists.LoadFromFileAction(), fLoadSaveAllScan})
            listEntry->setEnabled(saved);
        lists.crbImportListClick(nullptr); // asks whether the last scan can be loaded
        fSearchFilter->setEnabled(true);
    }
    fPicturePreview->setEnabled(false);
    fRemoveByFolder->setEnabled(valid);
    fRemoveByFolderSub->setEnabled(valid);
}

// Depends on the enabled states already being set for this opening. Dividers are added along the
// way, tied to the entries around them, so a block that offers nothing brings no divider of its
// own.
void TMainItemCommands::NormalizeForFileListMenu()
{
    const TMainListCommands& lists = fContext->listCommands;
    // actions() returns a copy of the list, so removing while looping is sound. removeAction only
    // detaches; the actions live on for the next rebuild.
    for (QAction* action : fMenu->actions())
        fMenu->removeAction(action);
    auto attach = [this](QAction* action) {
        if (action->isEnabled())
            fMenu->addAction(action);
    };
    for (QAction* action :
         {fFileProperties, fOpenFileWithAssocProg, fOpenWith, fOpenFileFolder, fOpenRecycleBin})
        attach(action);
    // "Open with" is missing from this test because SetForFileListAvailability enables it only
    // together with the file properties.
    if (fFileProperties->isEnabled() || fOpenFileWithAssocProg->isEnabled() ||
        fOpenFileFolder->isEnabled() || fPicturePreview->isEnabled() || fOpenRecycleBin->isEnabled())
        fMenu->addAction(fDividers[0]);
    // The selection part decides how many entries it gives, so the divider depends on the count: 5
    // before and 5 after means none came, and no divider is added.
    const int beforeSelectionEntries = int(fMenu->actions().size());
    // The selection entries the mode offers (bit rate and largest file in the music modes).
    fMenu->addActions(fContext->selection.PrepareSelectionEntries(Settings.ComparisonMode()));
    if (int(fMenu->actions().size()) > beforeSelectionEntries)
        fMenu->addAction(fDividers[4]);
    // The divider can follow without a further test: deleting is enabled only for a valid item,
    // and a valid item also enables the folder removals that come next.
    if (fDeleteFile->isEnabled()) {
        fMenu->addAction(fDeleteFile);
        fMenu->addAction(fDividers[1]);
    }
    const std::array<QAction*, 4> removals = {fRemoveByFolder, fRemoveByFolderSub, fRemoveByExtension,
                                              fCleanResolved};
    bool anyRemoval = false;
    for (QAction* action : removals) {
        attach(action);
        anyRemoval = anyRemoval || action->isEnabled();
    }
    // This divider needs entries on both sides. The two whole-scan entries are not tested, because
    // they are switched together with saving and loading the list.
    if (anyRemoval && (lists.SaveToFileAction()->isEnabled() || lists.LoadFromFileAction()->isEnabled() ||
                       lists.LastScanAction()->isEnabled()))
        fMenu->addAction(fDividers[2]);
    attach(lists.SaveToFileAction());
    attach(fSaveAllScanToFile);
    if (lists.LoadFromFileAction()->isEnabled()) {
        // The last scan stands beside the import even when there is none, greyed.
        fMenu->addAction(lists.LoadFromFileAction());
        // Added directly, not through `attach`, which would drop it when disabled. Without the
        // import entry it is left out as well.
        fMenu->addAction(lists.LastScanAction());
    }
    attach(fLoadSaveAllScan);
    if (fSearchFilter->isEnabled()) {
        fMenu->addAction(fDividers[3]);
        fMenu->addAction(fSearchFilter);
    }
}

// Shift ticks the rows from the old to the new one, both included, and Shift with Ctrl unticks
// them. Moving from row 7 to row 4 covers 4 to 7; a `fromRow` of -1 covers `toRow` alone. Without
// Shift nothing changes.
void TMainItemCommands::GridRowChanging(QAbstractItemView* grid, int fromRow, int toRow)
{
    if (!IsShiftKeyDown() || toRow < 0)
        return;
    const bool tick = !IsCtrlKeyDown();
    const bool groupView = grid == static_cast<QAbstractItemView*>(&fContext->views.groups);
    // Qt has already moved the current index when it signals the row change, so its parent is the
    // group just entered, the one both row numbers count in. The plain table has no parent level.
    const QModelIndex parent = groupView ? grid->currentIndex().parent() : QModelIndex();
    const int first = fromRow < 0 ? toRow : qMin(fromRow, toRow);
    const int last = fromRow < 0 ? toRow : qMax(fromRow, toRow);
    QVector<qsizetype> changed;
    for (int row = first; row <= last; ++row) {
        // A row number of the view is not an engine index; the model gives the index through this
        // role. A row that carries none becomes -1 and is skipped.
        const QVariant original = grid->model()->index(row, 0, parent).data(OriginalIndexRole);
        const int index = original.isValid() ? original.toInt() : -1;
        if (!EngineItemValid(index))
            continue;
        const PFileItem item = EngineItem(index);
        // The group's original is never ticked by a range; an untick takes it too.
        if (FileItemProcessed(item) || (tick && EngineOriginalItem(item) == item))
            continue;
        FileItemSetSelected(item, tick);
        // Holds engine indexes, not view rows. A row that already had the wanted state is listed
        // too, so listeners must not read the list as real changes only.
        changed << index;
    }
    // Sent once for the whole range, after the loop, so listeners see the final state and do not
    // run for every row.
    if (!changed.isEmpty())
        emit TResultListEvents::Instance().SelectionChanged(changed);
    fWindow.update();
}

void TMainItemCommands::BuildProcessingEntries()
{
    // The exports join the file actions the first time the menu opens: the export menus are built
    // after the result bar.
    TMainListCommands& lists = fContext->listCommands;
    fExportList = new QMenu(Translate(QStringLiteral("Export List")), &fWindow);
    fExportList->setObjectName(QStringLiteral("pmExportAllOrSelected"));
    fExportList->menuAction()->setObjectName(QStringLiteral("miExportList"));
    // addMenu returns the submenu's own action and does not take ownership of it. The text set
    // next is therefore the export menu's own, which is why "All" and "Selected" need two separate
    // menus.
    QAction* all = fExportList->addMenu(lists.ExportMenu(false));
    all->setText(Translate(QStringLiteral("All")));
    all->setObjectName(QStringLiteral("miExportAll"));
    QAction* selected = fExportList->addMenu(lists.ExportMenu(true));
    selected->setText(Translate(QStringLiteral("Selected")));
    selected->setObjectName(QStringLiteral("miExportSelect"));
    // A second action for the same command: both menus use the enabled state to decide what is
    // offered, so a shared action would let one menu overwrite the state the other has set.
    fCleanResolved2 =
        new QAction(Translate(QStringLiteral("Clear resolved duplicates from the list")), &fWindow);
    fCleanResolved2->setObjectName(QStringLiteral("miCleanResolved2"));
    connect(fCleanResolved2, &QAction::triggered, this, [this] { fContext->undo.miCleanResolvedClick(); });
    for (QAction** divider : {&fDividerPM1, &fDividerPM2}) {
        *divider = new QAction(&fWindow);
        (*divider)->setSeparator(true);
    }
    fDividerPM1->setObjectName(QStringLiteral("miDeviderPM1"));
    fDividerPM2->setObjectName(QStringLiteral("miDeviderPM2"));
}

// Rebuilds the action menu of the result bar in the same way: entries that are disabled are left
// out. `hasRows` governs only the export and the two clear entries; move, link, merge, rename and
// delete come with the state their own parts gave them.
void TMainItemCommands::NormalizeProcessingMenu(QMenu& menu, bool hasRows)
{
    // A null `fExportList` marks the entries as not yet built, so they are made once and reused at
    // later openings.
    if (!fExportList)
        BuildProcessingEntries();
    QAction* clearResults = fContext->undo.ClearResultsAction();
    for (QAction* action : {fExportList->menuAction(), clearResults, fCleanResolved2})
        action->setEnabled(hasRows);
    // clear() deletes only actions the menu itself owns. The entries built here belong to the
    // window or to their submenu and can be added again.
    menu.clear();
    // The merge entries of the contact modes go after the link entry.
    const TMainFileCommands& files = fContext->fileCommands;
    const QList<QAction*> commands = QList<QAction*>{files.MoveAction(), files.LinksAction()} +
                                     fContext->contactMerge.Actions() +
                                     QList<QAction*>{files.RenameAction(), files.DeleteAction()};
    for (QAction* action : commands)
        if (action->isEnabled())
            menu.addAction(action);
    if (fExportList->menuAction()->isEnabled()) {
        menu.addAction(fDividerPM1);
        menu.addAction(fExportList->menuAction());
    }
    if (clearResults->isEnabled() || fCleanResolved2->isEnabled())
        menu.addAction(fDividerPM2);
    for (QAction* action : {clearResults, fCleanResolved2})
        if (action->isEnabled())
            menu.addAction(action);
}

// With tip mode on, the help part's tip replaces the plain tooltip; the early return keeps the two
// from showing together.
void TMainItemCommands::bProcessSelectionMouseEnter()
{
    if (Settings.TurnOnTipMode) {
        fContext->help.ShowTip(fProcessButton, QPointF(10, 10), atRightBottom, 11);
        return;
    }
    ShowToolTip(fProcessButton,
                Translate(QStringLiteral("Choose what you want to do with selected duplicates")));
}

void TMainItemCommands::lbRemoveAllMouseEnter()
{
    // The link belongs to the scan part and is fetched at each hover, so the anchor uses its
    // present width: a link 120 wide gives the point (120, 5) on its right edge.
    QPushButton* link = fContext->scan.RemoveAllLink();
    fContext->help.ShowTip(link, QPointF(link->width(), 5), atLeftBottom, 5);
}
