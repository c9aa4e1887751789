// The commands on the ticked items of the result: delete (to the trash in one pass, or
// permanently item by item), move, rename and replace with links. Each books its successes into
// one action batch for undo, however many passes the failure report asks for.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXToolTips.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/widgets/kvnHoverHint.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "music/ui/kvnMediaLibraryQuestion.h"
#include "platform/PathText.h"
#include "views/results/kvnCombinedView.h"
#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnOperationFailures.h"
#include "views/dialogs/kvnProtection.h"
#include "views/dialogs/kvnRename.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QStackedWidget>

namespace {

// The modes whose items are plain local files. In the mail, contact and picture-library modes
// their scanner deletes (and the mail store moves); renaming and links are not offered there.
bool FileMode(quint8 mode)
{
    return !ModeProfileFor(mode).ScannerItems();
}

bool MailStoreMode(quint8 mode)
{
    // Mail stores are scanner items that can also be moved, so MoveSelected lets them in beside
    // the file modes.
    return ModeProfileFor(mode).StoreItems();
}

// The modes in which recycling goes to the trash in one pass for all files.
bool BulkRecycleMode(quint8 mode)
{
    return ModeProfileFor(mode).fileActions;
}

QString Blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

// One remover for the whole process, created on first use. It stays empty until
// SetEmptyFolderRemover is called, and while it is empty no removal is offered.
TMainFileCommands::TEmptyFolderRemover& emptyFolderRemover()
{
    static TMainFileCommands::TEmptyFolderRemover remover;
    return remover;
}

// The folders the acted-on items were in, each once, in the order they were first met.
class TItemFolders
{
public:
    // Takes the folder from the item's present path, so it suits deletes. A move changes the path,
    // and MoveSelected therefore passes the old folder as text.
    void Add(PFileItem item) { Add(kvn::fs::parentPath(item->FullPath())); }
    void Add(const QString& folder)
    {
        // The set answers whether a folder is known, the list keeps the order.
        if (!fSeen.contains(folder)) {
            fSeen.insert(folder);
            fFolders << folder;
        }
    }
    const QStringList& Folders() const { return fFolders; }

private:
    QSet<QString> fSeen;
    QStringList fFolders;
};

} // namespace

void TMainFileCommands::SetEmptyFolderRemover(TEmptyFolderRemover remover)
{
    emptyFolderRemover() = std::move(remover);
}

TMainFileCommands::TMainFileCommands(QWidget& window) : fWindow(window) {}

void TMainFileCommands::BuildActions()
{
    // Builds one command: the text is the key for the translation, the object name lets other code
    // find the action, and the window owns it. Adding it to the window makes a shortcut work even
    // where no menu shows the action.
    auto make = [this](const char* text, const char* name, void (TMainFileCommands::*handler)()) {
        auto* action = new QAction(Translate(QLatin1String(text)), &fWindow);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        fWindow.addAction(action);
        return action;
    };
    fDelete = make("Delete Selected", "actDeleteSelected", &TMainFileCommands::miDeleteClick);
    fMove = make("Move to Folder...", "actMoveSelected", &TMainFileCommands::miMoveClick);
    fRename = make("Rename Selected", "actRenameSelected", &TMainFileCommands::miRenameClick);
    fLinks = make("Replace with Symbolic Link", "actReplaceWithLinks", &TMainFileCommands::miReplaceClick);
}

// The button runs the same handler as the menu action, log line included. Call this once per
// button, since a second call would connect the click twice and start the delete twice.
void TMainFileCommands::AdoptDeleteButton(QPushButton* button)
{
    fDeleteButton = button;
    connect(fDeleteButton, &QPushButton::clicked, this, &TMainFileCommands::miDeleteClick);
    new TEnterHint(fDeleteButton, [this] { DeleteButtonEntered(); });
}

void TMainFileCommands::OfferEmptyFolderRemoval(const QStringList& folders)
{
    // Folder results (their own removal) and cloud folders leave nothing to look at here.
    const TModeProfile profile = CurrentModeProfile();
    if (!Settings.ScanOptions.contains(soRemoveEmpty) || profile.cloud == TModeProfile::clGoogleDrive ||
        profile.FolderResults() || folders.isEmpty())
        return;
    // An action stopped because the window closes asks nothing more.
    if (fContext->frame.Busy().StopRequested())
        return;
    // Called with the folders in the order in which their items were handled.
    if (emptyFolderRemover())
        emptyFolderRemover()(folders, &fWindow);
}

void TMainFileCommands::DeleteButtonEntered()
{
    // In tip mode the help's own tip takes the place of the plain tooltip.
    if (Settings.TurnOnTipMode) {
        fContext->help.ShowTip(fDeleteButton, QPointF(10, 10), atRightBottom, 16);
        return;
    }
    ShowToolTip(fDeleteButton,
                Translate(CurrentModeProfile().FolderResults() ? QStringLiteral("Delete all selected folders")
                                                               : QStringLiteral("Delete all selected files")));
}

// A gate for the commands: it tells the user itself why there is nothing to do, so callers just
// return on false. Items that are ticked but already processed do not count.
bool TMainFileCommands::HasSelectedItems()
{
    const int rows = EngineItemCount();
    if (rows == 0) {
        TDialog::Message(Translate(QStringLiteral("Nothing to process. Duplicate files list is empty.")) +
                             Blanks(5),
                         mtInformation, {mbOK});
        return false;
    }
    for (int i = 0; i < rows; ++i) {
        const PFileItem item = EngineItem(i);
        if (FileItemSelected(item) && !FileItemProcessed(item))
            return true;
    }
    TDialog::Message(
        Translate(QStringLiteral("Nothing to process. No items selected in duplicate files list.")) +
            Blanks(5),
        mtInformation, {mbOK});
    return false;
}

// Counts by the same rule as HasSelectedItems, so the number falls as items become processed.
int TMainFileCommands::SelectedCount() const
{
    int count = 0;
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        count += FileItemSelected(item) && !FileItemProcessed(item);
    }
    return count;
}

void TMainFileCommands::miDeleteClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Delete Selected"), lsvInfo);
    DeleteSelected();
}

void TMainFileCommands::miMoveClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Move to Folder..."), lsvInfo);
    fContext->scan.RunTimer().Defer([this] { MoveSelected(); });
}

void TMainFileCommands::miRenameClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Rename Selected"), lsvInfo);
    fContext->scan.RunTimer().Defer([this] { RenameSelected(); });
}

void TMainFileCommands::miReplaceClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Replace with Symbolic Link"), lsvInfo);
    fContext->scan.RunTimer().Defer([this] { ReplaceWithSymbolicLinks(); });
}

bool TMainFileCommands::ConfirmDifferingDelete(const TTickedSummary& ticked)
{
    // Files matched by something other than their contents (by name, by tags) may hold other data
    // than the file kept: deleting them for good is asked once more, whatever the confirmations.
    if (ticked.DifferFromKept == 0)
        return true;
    // Anything but a clear Yes, closing the box included, counts as a no.
    return TDialog::Message(DeleteDifferingQuestion(ticked.DifferFromKept) + Blanks(5), mtWarning,
                            {mbYes, mbNo}) == mrYes;
}

// Asks everything first and acts afterwards: selection, group check, dialog, and the extra
// question for differing files. Each refusal returns before the busy lock and the action run
// exist. Then the items go either one by one through DeleteItems or, when recycling in a mode that
// allows it, in bulk through RecycleItemsBulk.
void TMainFileCommands::DeleteSelected()
{
    fContext->scan.RunTimer().SetEnabled(false);
    TScanEngine* engine = Engine();
    const quint8 mode = Settings.ComparisonMode();
    if (!engine)
        return;
    TWinRecycleFiles::Activate();
    if (!HasSelectedItems())
        return;
    // Every command starts from 0 here, so a value left by an earlier command does not carry over.
    SetReadOnlyAnswer(0);
    // Items owned by a scanner take their own way and see none of the file dialogs below.
    if (!FileMode(mode)) {
        DeleteScannerItems();
        return;
    }
    if (!CheckGroupSelection(true, &fWindow))
        return;
    TfmDelete form(&fWindow);
    // Taken once and used for both the dialog and the later question, so the two speak of the same
    // numbers.
    const TTickedSummary ticked = engine->TickedSummary();
    form.ShowTicked(ticked);
    bool permanent = false;
    // An assistant run shows no dialog and takes the choice from the settings. The form is built
    // and filled all the same, because the state of its layNotToBin has a say: the delete is
    // permanent only if the trash setting is off and that layout is enabled.
    if (fAssistantRun) {
        permanent = !Settings.DupDeleteMoveToTrash && form.layNotToBin->isEnabled();
    } else {
        if (form.exec() != mrYes)
            return;
        permanent = form.rbDeletePermanently->isChecked();
    }
    // Stands outside the branches above, so an assistant run is asked as well.
    if (permanent && !ConfirmDifferingDelete(ticked))
        return;
    const QString deleting = Translate(ModeProfileFor(mode).FolderResults() ? QStringLiteral("Deleting folders ...")
                                                                            : QStringLiteral("Deleting files ..."));
    // Holds until the function returns, so it also covers the offer to remove empty folders. The
    // last text depends on the choice made, because trashed files can be put back and deleted ones
    // cannot.
    const TMainFrame::TBusyLock command(
        fContext->frame,
        {9, 10, deleting,
         permanent
             ? Translate(QStringLiteral("Files already deleted are gone; the others stay where they are."))
             : Translate(QStringLiteral("Files already moved to the Trash are there, and the Trash can put "
                                        "them back; the others stay where they are."))});
    Logger().WriteLog(permanent ? QStringLiteral("Delete permanently...") : QStringLiteral("Recycle..."),
                      lsvInfo);

    TActionRun run(*engine, fContext->undo.History());
    const QString notDeleted = QStringLiteral("%1 of %2 files were not deleted.");
    // The folder list and the question live outside the passes, so a repeated pass adds to the
    // same list and keeps the answers already given.
    TItemFolders folders;
    TMediaLibraryQuestion question(&fWindow);
    // One by one for permanent deletes in every mode, and for recycling in modes without bulk
    // support.
    if (permanent || !BulkRecycleMode(mode)) {
        RunActionPasses(run,
                        question.Guard(
                            [permanent, &folders](PFileItem item, TActionRun& r) {
                                // A folder is noted only if its item was really deleted, so
                                // folders with nothing but failures are not offered for removal.
                                if (DeleteItems(item, r, false, permanent))
                                    folders.Add(item);
                            },
                            true),
                        notDeleted, leFileDeleted, &fWindow);
        OfferEmptyFolderRemoval(folders.Folders());
        return;
    }
    // A file that a media library holds is asked about before it is collected.
    TBulkRecycleHooks hooks;
    // Translates the user's answer for the bulk code: Stop gives up the remaining items, Skip
    // leaves out this one, and any other answer lets it go ahead.
    hooks.AskItem = [&question](PFileItem item, int) {
        switch (question.Ask(item, true)) {
        case TMediaLibraryQuestion::kCancelRest:
            return TBulkItemAnswer::Stop;
        case TMediaLibraryQuestion::kSkip:
            return TBulkItemAnswer::Skip;
        default:
            return TBulkItemAnswer::Go;
        }
    };
    // Stops for a closing program as well as for the user's own stop.
    hooks.Cancelled = [this] {
        return fContext->services.IsExiting() || fContext->frame.Busy().StopRequested();
    };
    // The total is counted once, when the hook is made, because SelectedCount shrinks while items
    // are being processed. shown starts at -1 so that 0 percent is drawn too. With 200 items, a
    // fraction of 0.256 gives 51 items and 25 percent.
    hooks.Progress = [this, deleting, total = SelectedCount(), shown = -1](float fraction) mutable {
        fContext->frame.Busy().SetProgress(qRound(fraction * total), total);
        const int percent = int(fraction * 100);
        // The status text is rebuilt only when the whole percent changes, however often the hook
        // is called.
        if (percent != shown) {
            shown = percent;
            fContext->scan.UpdateNewProgress(percent);
            fContext->frame.SetStatusInfo(QStringLiteral("%1 (%2/%3)")
                                              .arg(deleting, FormatNumberGrouped(qRound(fraction * total)),
                                                   FormatNumberGrouped(total)));
        }
        // Lets the window repaint and take a click on stop, which the Cancelled hook then reports.
        QApplication::processEvents();
    };
    // The callback takes the run and no item, so each pass hands all its files over in one bulk
    // call. RecycleItemsBulk returns the items whose folders are to be noted, and the views are
    // refreshed at the end of each pass.
    RunActionPasses(run, std::function<void(TActionRun&)>([this, &hooks, &folders](TActionRun& r) {
                        for (PFileItem item : RecycleItemsBulk(r, hooks))
                            folders.Add(item);
                        fContext->results.RefreshResultViews(false);
                    }),
                    notDeleted, leFileDeleted, &fWindow);
    OfferEmptyFolderRemoval(folders.Folders());
}

// Deletes the item under the cursor, whether it was ticked or not. It is ticked first, so that the
// selection check judges it like any ticked item, and then goes to the file or the scanner branch.
void TMainFileCommands::DeleteCurrentItem()
{
    fContext->scan.RunTimer().SetEnabled(false);
    // Both casts are needed, since the two views have different types and the conditional needs a
    // common one.
    const QAbstractItemView* view = TMainResults::TableViewShown()
                                        ? static_cast<QAbstractItemView*>(&fContext->views.table)
                                        : static_cast<QAbstractItemView*>(&fContext->views.groups);
    // Rows on screen need not follow the engine's order, so the engine's index is read from the
    // cell itself. Without a current cell the variant is invalid and the index becomes -1.
    const QVariant original = view->currentIndex().data(OriginalIndexRole);
    const int index = original.isValid() ? original.toInt() : -1;
    if (!EngineItemValid(index))
        return;
    fContext->scan.RunTimer().Tag = 9;
    PFileItem item = EngineItem(index);
    FileItemSetSelected(item, true);
    // Sent after every change of the tick, here and in the refusal below, so that listeners do not
    // show an old state.
    emit TResultListEvents::Instance().SelectionChanged({index});
    const TMainFrame::TBusyLock busy(fContext->frame, TMainFrame::TItemCommand{10});
    // If the check refuses, the tick is taken back and nothing is deleted.
    if (FileItemSelected(item) && !CheckItemSelection(index, &fWindow)) {
        FileItemSetSelected(item, false);
        emit TResultListEvents::Instance().SelectionChanged({index});
        return;
    }
    if (FileMode(Settings.ComparisonMode()))
        DeleteSingleItem(index);
    else
        DeleteScannerItem(index);
}

// The counterpart of DeleteSelected for one item. It always shows the dialog, and it also recycles
// through DeleteItems, never in bulk.
void TMainFileCommands::DeleteSingleItem(int Index)
{
    TScanEngine* engine = Engine();
    if (!engine || Index < 0 || !EngineItemValid(Index))
        return;
    PFileItem item = EngineItem(Index);
    TMainFrame& frame = fContext->frame;
    fContext->views.stack.setEnabled(false);
    SetReadOnlyAnswer(0);
    // Runs on every way out from here on, a cancelled dialog included; without it the views would
    // stay disabled. As it is declared before the form and the run, it acts after both are gone.
    auto end = qScopeGuard([this, &frame] {
        frame.SetStatusInfo({});
        fContext->frame.ResetStartButton();
        fContext->views.stack.setEnabled(true);
        fContext->results.RefreshResultViews(false);
        frame.SetActiveStep(3, false);
    });
    TfmDelete form(&fWindow);
    // Sums up this item alone, whatever else is ticked in the list.
    const TTickedSummary ticked = engine->TickedSummaryOf({item});
    form.ShowTicked(ticked);
    if (form.exec() != mrYes)
        return;
    const bool permanent = form.rbDeletePermanently->isChecked();
    if (permanent && !ConfirmDifferingDelete(ticked))
        return;
    frame.SetActiveStep(4, false);
    fContext->scan.UpdateNewProgress(0);
    frame.SetStatusInfo(Translate(QStringLiteral("Deleting files ...")));
    QApplication::processEvents();
    TActionRun run(*engine, fContext->undo.History());
    TItemFolders folders;
    TMediaLibraryQuestion question(&fWindow);
    RunActionPasses(run,
                    std::function<void(TActionRun&)>([item, permanent, &folders, &question](TActionRun& r) {
                        // The callback handles one fixed item, so it asks the question itself
                        // instead of going through Guard. A repeated pass calls it again: after a
                        // cancel it does nothing, and the fProcessed test below keeps an item that
                        // is already done from being deleted twice.
                        if (question.Cancelled() || question.Ask(item, true) != TMediaLibraryQuestion::kGo)
                            return;
                        Logger().WriteLog(permanent ? QStringLiteral("Delete permanently (selected item)...")
                                                    : QStringLiteral("Recycle (selected item)..."),
                                          lsvInfo);
                        if (!item->fProcessed && DeleteItems(item, r, false, permanent))
                            folders.Add(item);
                    }),
                    QStringLiteral("%1 of %2 files were not deleted."), leFileDeleted, &fWindow);
    OfferEmptyFolderRemoval(folders.Folders());
}

// Moves the ticked files to the folder chosen in the dialog; mail store items branch off to
// MoveStoreItems before any file dialog. The check of the mode comes before HasSelectedItems, so a
// mode without moving returns without a message.
void TMainFileCommands::MoveSelected()
{
    fContext->scan.RunTimer().SetEnabled(false);
    TScanEngine* engine = Engine();
    const quint8 mode = Settings.ComparisonMode();
    if (!engine || !(FileMode(mode) || MailStoreMode(mode)) || !HasSelectedItems())
        return;
    Logger().WriteLog(QStringLiteral("Moving files ..."), lsvInfo);
    SetReadOnlyAnswer(0);
    if (MailStoreMode(mode)) {
        MoveStoreItems();
        return;
    }
    if (!CheckGroupSelection(true, &fWindow))
        return;
    TfmMove form(&fWindow);
    form.ShowTicked(engine->TickedSummary());
    // An assistant run skips the dialog and uses the folder and the option that the form already
    // holds.
    if (!fAssistantRun && form.exec() != mrYes)
        return;
    const TMainFrame::TBusyLock command(
        fContext->frame,
        {1, 2, Translate(QStringLiteral("Moving files ...")),
         Translate(QStringLiteral("Files already moved are in %1; the others stay where they are."))
             .arg(form.edFolder->text())});
    TActionRun run(*engine, fContext->undo.History());
    TItemFolders folders;
    // Guard gets false as its last argument here, as it does for renaming and links; deletes pass
    // true.
    TMediaLibraryQuestion question(&fWindow);
    RunActionPasses(run,
                    question.Guard(
                        [&form, &folders](PFileItem item, TActionRun& r) {
                            // The item's own folder, taken before the move gives the item its new place.
                            const QString folder = kvn::fs::parentPath(item->FullPath());
                            // The folder is noted only after a successful move, since a file that
                            // stayed behind keeps its folder in use.
                            if (MoveItems(item, r, form.edFolder->text(), form.chkKFS->isChecked()))
                                folders.Add(folder);
                        },
                        false),
                    QStringLiteral("%1 of %2 files were not moved."), leFileMoved, &fWindow);
    OfferEmptyFolderRemoval(folders.Folders());
}

// Renames the ticked files with the text from the form. Unlike delete and move it offers no
// removal of empty folders, because a renamed file stays where it is.
void TMainFileCommands::RenameSelected()
{
    fContext->scan.RunTimer().SetEnabled(false);
    TScanEngine* engine = Engine();
    // The order counts: HasSelectedItems and the group check may speak to the user, so they come
    // after the silent tests.
    if (!engine || !FileMode(Settings.ComparisonMode()) || !HasSelectedItems() ||
        !CheckGroupSelection(true, &fWindow))
        return;
    TfmRename form(&fWindow);
    bool asPrefix = false;
    bool asOriginal = false;
    if (fAssistantRun) {
        asPrefix = Settings.DupRenameSetAsPrefix;
        // The setting is put into the form's field, so the text is read from one place below
        // whether or not the dialog was shown.
        form.edPrefix->setText(Settings.DupRenamePrefixStr);
        asOriginal = Settings.DupRenameAsOriginal;
    } else {
        if (form.exec() != mrYes)
            return;
        asPrefix = form.rbPrefix->isChecked();
        asOriginal = form.chkRenameAsOriginal->isChecked();
    }
    const TMainFrame::TBusyLock command(
        fContext->frame, {7, 8, Translate(QStringLiteral("Renaming files ...")),
                          Translate(QStringLiteral("Files already renamed keep their new names."))});
    TActionRun run(*engine, fContext->undo.History());
    const QString text = form.edPrefix->text();
    TMediaLibraryQuestion question(&fWindow);
    RunActionPasses(
        run,
        question.Guard(
            [&](PFileItem item, TActionRun& r) { RenameItems(item, r, text, asOriginal, asPrefix); }, false),
        QStringLiteral("%1 of %2 files were not renamed."), leFileRenamed, &fWindow);
}

// Puts a symbolic link in the place of each ticked file. The folders keep their entries, so none
// is offered for removal.
void TMainFileCommands::ReplaceWithSymbolicLinks()
{
    fContext->scan.RunTimer().SetEnabled(false);
    TScanEngine* engine = Engine();
    // The group check gets false here, while delete, move and rename pass true.
    if (!engine || !FileMode(Settings.ComparisonMode()) || !HasSelectedItems() ||
        !CheckGroupSelection(false, &fWindow))
        return;
    // Asked only if the user started the command and confirmations are switched on; otherwise the
    // replacing starts at once.
    if (!fAssistantRun && Settings.ShowConfMessages &&
        TDialog::Message(
            Translate(QStringLiteral(
                "Do you really want to replace selected files with symbolic links to original files?")) +
                Blanks(7),
            mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    const TMainFrame::TBusyLock command(
        fContext->frame,
        {3, 4, Translate(QStringLiteral("Replacing files ...")),
         Translate(QStringLiteral("Files already replaced stay links to their kept copies."))});
    TActionRun run(*engine, fContext->undo.History());
    TMediaLibraryQuestion question(&fWindow);
    RunActionPasses(
        run, question.Guard([](PFileItem item, TActionRun& r) { ReplaceItemsWithLinks(item, r); }, false),
        QStringLiteral("%1 of %2 files were not replaced with symbolic link."), leSymLink, &fWindow);
}
