// Delete and move in the modes whose items live in a mail store or a picture library: the
// scanner of the mode does the work, one confirmation first, no trash of ours and no undo. What
// the store could not do is counted and named in one warning.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/dialogs/kvnProtection.h"

#include <exception>
#include <QApplication>
#include <QScopeGuard>
#include <QStackedWidget>

namespace {

// The store counts what it moved or deleted; the message names the rest.
QString NotDoneText(const char* format, int failed, int count)
{
    // Both numbers go into one arg call, which fills %1 and %2 in a single pass, so nothing in the
    // first number can be taken for the second placeholder.
    return Translate(QLatin1String(format)).arg(FormatNumberGrouped(failed), FormatNumberGrouped(count));
}

// The text that speaks of the mode's items: its mails, its contacts or its files.
const char* ForItems(quint8 mode, const char* mails, const char* contacts, const char* files)
{
    // Two kinds are tested by name; a mode with any other kind of items falls through to the
    // wording for files.
    const TModeProfile::TItems items = ModeProfileFor(mode).items;
    return items == TModeProfile::itMails ? mails : items == TModeProfile::itContacts ? contacts : files;
}

// The question before a deletion, worded for the mode's items; true when it may go on.
bool Confirmed(quint8 mode, const char* mails, const char* contacts, const char* files)
{
    if (!Settings.ShowConfMessages)
        return true;
    // Only a Yes lets the deletion go on; a No, or a dialog closed in another way, gives false.
    return TDialog::Message(Translate(QLatin1String(ForItems(mode, mails, contacts, files))) +
                                QStringLiteral("     "),
                            mtConfirmation, {mbYes, mbNo}) == mrYes;
}

// Pumping messages after every item would cost more than the deletion of a mail; every this many
// items keeps the window alive.
constexpr int kPumpEvery = 100;

} // namespace

// Copies the user's selection into the store before a batch and returns how many items it ticked.
// The callers subtract the store's own count from that number to get the failures, so it has to be
// called right before the batch. With 5 items selected and 1 of them processed, it returns 4.
int TMainFileCommands::TickItemsInStore()
{
    int ticked = 0;
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (!EngineItemValid(i))
            continue;
        const PFileItem item = EngineItem(i);
        const bool tick = FileItemSelected(item) && !FileItemProcessed(item);
        // Written for unselected items too: a tick left in the store from earlier would otherwise
        // go along with the batch.
        PluginSetItemChecked(item, tick);
        ticked += tick;
    }
    return ticked;
}

// Second half of a store batch, run after a failed one as well. The answer of DeletePluginItem
// overwrites the processed flag of each valid item, ticked or not, and the store's ticks are
// cleared. The views are refreshed once, after the last flag is set.
void TMainFileCommands::TakeStoreOutcome()
{
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (!EngineItemValid(i))
            continue;
        PFileItem item = EngineItem(i);
        FileItemSetProcessed(item, DeletePluginItem(item));
        PluginSetItemChecked(item, false);
    }
    fContext->results.RefreshResultViews(false);
}

void TMainFileCommands::DeleteScannerItems()
{
    const quint8 mode = Settings.ComparisonMode();
    // Comes before the question, so nobody is asked to confirm a selection that is then turned
    // down.
    if (!CheckGroupSelection(false, &fWindow))
        return;
    if (!Confirmed(mode, "Do you really want to delete all selected mails?",
                   "Do you really want to delete all selected contacts?",
                   "Do you really want to delete all selected files?"))
        return;
    const QString deleting = Translate(
        QLatin1String(ForItems(mode, "Deleting emails ...", "Deleting contacts ...", "Deleting files ...")));
    // Held until the method returns, so the busy state also covers the refresh of the views and
    // the closing warning.
    const TMainFrame::TBusyLock command(
        fContext->frame,
        {9, 10, deleting,
         Translate(QLatin1String(ForItems(mode, "E-mails already deleted are gone from their folder.",
                                          "Contacts already deleted are gone from the address book.",
                                          "Files already deleted are gone.")))});
    const int selected = SelectedCount();
    const QString total = FormatNumberGrouped(selected);
    int count = 0;
    int failed = 0;
    int processed = 0;
    // No real percentage is -1, so the first report gets through even when it is 0.
    int shown = -1;
    // The store's batch reports only a percentage; the item walk also says how far it got.
    auto progress = [&](int percent, bool withItems) {
        // Repeated percentages cost neither a repaint nor a round of events. In a walk over 250
        // rows, rows 0 to 2 all give 0 and only row 3 gives 1, so the status text, item numbers
        // included, changes at row 3.
        if (percent == shown)
            return;
        shown = percent;
        fContext->scan.UpdateNewProgress(percent);
        fContext->frame.SetStatusInfo(
            withItems ? QStringLiteral("%1 (%2/%3)").arg(deleting, FormatNumberGrouped(processed), total)
                      : deleting);
        QApplication::processEvents();
    };

    if (ModeProfileFor(mode).batchStoreDelete) {
        // The store deletes its ticked mails in one batch and reports how many went.
        count = TickItemsInStore();
        PluginSetOnMoveProgress([&](void*, int percent) { progress(percent, false); });
        // The callback holds references to locals of this method. The guard takes it out of the
        // plugin when the block is left, whichever way that happens, so no later store operation
        // can call into a dead stack frame.
        auto detach = qScopeGuard([] { PluginSetOnMoveProgress({}); });
        try {
            failed = count - PluginDeleteSelected();
        } catch (const std::exception& error) {
            Logger().WriteLogException(QStringLiteral("Delete Selected"), error);
            // After an exception the number of finished items is unknown, so the whole batch
            // counts as failed.
            failed = count;
        }
        // Also runs after an exception: the store may have deleted part of the batch, and the
        // flags are taken from it item by item.
        TakeStoreOutcome();
    } else {
        const int rows = EngineItemCount();
        for (int i = 0; i < rows && !fContext->services.IsExiting(); ++i) {
            if (!EngineItemValid(i))
                continue;
            PFileItem item = EngineItem(i);
            if (FileItemSelected(item) && !FileItemProcessed(item)) {
                // Pace sees how many items were begun and how many were selected; when it says no,
                // the walk ends and the remaining items stay as they are.
                if (!fContext->frame.Busy().Pace(processed, selected))
                    break;
                ++processed;
                // count and failed travel with each item; nothing else in this branch changes
                // them, and the warning below is built from them.
                DeleteVirtualItem(*Engine(), item, count, failed);
            }
            // Counts rows, not deletions, so a long stretch of unselected rows does not freeze the
            // window either.
            if (i % kPumpEvery == 0)
                QApplication::processEvents();
            // The percentage follows the rows walked, the numbers in brackets the selected items
            // begun. Row 50 of 200 shows 25 percent, even if just 3 items were selected up to
            // there.
            progress(rows > 0 ? i * 100 / rows : 100, true);
        }
        fContext->results.RefreshResultViews(false);
    }
    // A picture library that refused everything has said so itself; a stop on closing asks nothing.
    if (failed > 0 && !fContext->frame.Busy().StopRequested() &&
        !(ModeProfileFor(mode).library == TModeProfile::lbIPhoto && failed == count))
        TDialog::MessageOpenLog(NotDoneText(ForItems(mode, "%1 of %2 emails were not deleted.",
                                                     "%1 of %2 contacts were not deleted.",
                                                     "%1 of %2 files were not deleted."),
                                            failed, count) +
                                    QStringLiteral("   "),
                                mtWarning, {mbOK});
}

// Deletes one item whatever its tick says, so the group selection is not checked here. The index
// is used as it comes and must be that of a valid item.
void TMainFileCommands::DeleteScannerItem(int index)
{
    const quint8 mode = Settings.ComparisonMode();
    if (!Confirmed(mode, "Do you really want to delete the selected mail?",
                   "Do you really want to delete the selected contact?",
                   "Do you really want to delete the selected file?"))
        return;
    PFileItem item = EngineItem(index);
    bool deleted = false;
    try {
        if (ModeProfileFor(mode).PictureLibrary()) {
            // An item already flagged as deleted in the library counts as done, and the library is
            // not asked a second time.
            deleted = FileItemPhotoDeleted(item) || PhotoScannerDeleteItem(item);
        } else {
            PluginDeleteItem(item);
            // Reached only if the call above did not throw; an exception is the one sign of
            // failure looked at here.
            deleted = true;
        }
    } catch (const std::exception& error) {
        Logger().WriteLogException(QStringLiteral("Delete File"), error);
    }
    // After an exception deleted is still false, so the item stays unprocessed and can be tried
    // again.
    FileItemSetProcessed(item, deleted);
    fContext->results.RefreshResultViews(false);
}

// Moves the ticked items in one call to the store, with no question first. The order is fixed:
// tick, attach the progress callback, move, detach, then read the outcome back.
void TMainFileCommands::MoveStoreItems()
{
    if (!CheckGroupSelection(false, &fWindow))
        return;
    const quint8 mode = Settings.ComparisonMode();
    const QString moving =
        Translate(QLatin1String(ForItems(mode, "Moving emails ...", "Moving contacts ...", "Moving files ...")));
    const TMainFrame::TBusyLock command(
        fContext->frame, {1, 2, moving,
                          Translate(QStringLiteral(
                              "The store moves the items in one pass, which ends before Korvane closes."))});
    const int count = TickItemsInStore();
    int shown = -1;
    PluginSetOnMoveProgress([this, &shown, &moving](void*, int percent) {
        if (percent == shown)
            return;
        shown = percent;
        fContext->scan.UpdateNewProgress(percent);
        fContext->frame.SetStatusInfo(moving);
        QApplication::processEvents();
    });
    // Starts at the full count, so an exception leaves every item counted as failed. With 8
    // ticked, a result of 6 gives 2, a throw gives 8.
    int failed = count;
    {
        // The callback refers to shown and moving; the inner block detaches it before the outcome
        // is read and the warning opens.
        auto detach = qScopeGuard([] { PluginSetOnMoveProgress({}); });
        try {
            failed = count - PluginMoveSelected();
        } catch (const std::exception& error) {
            Logger().WriteLogException(QStringLiteral("Move Selected"), error);
        }
    }
    TakeStoreOutcome();
    const char* notMoved = ForItems(mode, "%1 of %2 emails were not moved.", "%1 of %2 contacts were not moved.",
                                    "%1 of %2 files were not moved.");
    if (failed > 0)
        TDialog::MessageOpenLog(NotDoneText(notMoved, failed, count) + QStringLiteral("   "), mtWarning, {mbOK});
    // The log gets the untranslated wording and plain digits, so its lines read the same in every
    // interface language.
    Logger().WriteLog(QString::fromLatin1(notMoved).arg(failed).arg(count), lsvWarning);
}
