// Contact merge: "Merge contacts" writes the addresses picked in a group's address columns into
// each selected contact of that group; "Merge into original and delete" writes them into the
// group's original and removes the selected contacts whose every address a contact that stays
// holds. The address book does the work; merges are not booked for undo.
#include "mainwindow/commands/kvnMainContactMerge.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "sources/kvnContactScannerBase.h"
#include "views/results/kvnResultCells.h"

#include <exception>
#include <QAction>
#include <QApplication>
#include <QScopeGuard>
#include <QStackedWidget>

namespace {

bool ContactMode(quint8 mode)
{
    return ModeProfileFor(mode).items == TModeProfile::itContacts;
}

} // namespace

TMainContactMerge::TMainContactMerge(QWidget& window) : fWindow(window) {}

void TMainContactMerge::BuildActions()
{
    // Each entry writes its log line and defers its routine.
    auto make = [this](const char* text, const char* name, void (TMainContactMerge::*routine)()) {
        auto* action = new QAction(Translate(QLatin1String(text)), &fWindow);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, text, routine] {
            Logger().WriteLog(QStringLiteral("Click menu: ") + QLatin1String(text), lsvInfo);
            fContext->scan.RunTimer().Defer([this, routine] { (this->*routine)(); });
        });
        fWindow.addAction(action);
        return action;
    };
    fMerge = make("Merge contacts", "miMerge", &TMainContactMerge::MergeContacts);
    fMergeAndDelete = make("Merge into original and delete", "miMergeAndDelete",
                           &TMainContactMerge::MergeContactsAndDelete);
    connect(&TResultListEvents::Instance(), &TResultListEvents::AddressPicked, this,
            &TMainContactMerge::EmailSelectionChanged);
}

void TMainContactMerge::MergeContacts()
{
    RunContactMerge(false);
}

void TMainContactMerge::MergeContactsAndDelete()
{
    RunContactMerge(true);
}

void TMainContactMerge::RunContactMerge(bool andDelete)
{
    TMainFrame& frame = fContext->frame;
    QWidget& views = fContext->views.stack;
    fContext->scan.RunTimer().SetEnabled(false);
    if (!fContext->fileCommands.HasSelectedItems())
        return;
    fContext->scan.RunTimer().Tag = 5;
    const TMainFrame::TBusyLock busy(frame, TMainFrame::TStartButton::Running);
    views.setEnabled(false);
    auto restore = qScopeGuard([this, &views, &frame] {
        views.setEnabled(true);
        frame.SetActiveStep(3, false);
        // A merge that deleted contacts leaves fewer duplicates, in the group in focus too.
        fContext->scan.RefreshSummary();
        fContext->selection.UpdateSelectionCounters();
    });
    if (!ContactMode(Settings.ComparisonMode()))
        return;
    if (Settings.ShowConfMessages) {
        const int answer =
            andDelete
                ? TDialog::MessageOpenLog(
                      Translate(QStringLiteral("Warning: only basic information will be merged (E-mail 1, "
                                               "E-mail 2, E-mail 3). Any additional contact information "
                                               "will be lost.")) +
                          QStringLiteral("     "),
                      mtWarning, {mbYes, mbNo})
                : TDialog::Message(Translate(QStringLiteral("Do you really want to merge selected items?")) +
                                       QStringLiteral("     "),
                                   mtConfirmation, {mbYes, mbNo});
        if (answer != mrYes)
            return;
    }
    // A book that refuses writes is told once, here, rather than once by the book and once more
    // as a count of contacts not merged.
    if (const auto* contacts = dynamic_cast<const TContactScannerBase*>(Engine()->ScannerPlugin())) {
        if (const kvn::Status writable = contacts->WritableNow(); !writable) {
            Logger().WriteLog(writable.error().message, lsvWarning);
            TDialog::Message(Translate(writable.error().message) + QStringLiteral("    "), mtWarning, {mbOK});
            return;
        }
    }
    frame.SetActiveStep(4, false);
    fContext->scan.UpdateNewProgress(0);
    const QString merging = Translate(QStringLiteral("Merging contacts ..."));
    frame.Busy().Describe(merging, Translate(QStringLiteral("Contacts already merged stay merged.")));
    frame.SetStatusInfo(merging);
    QApplication::processEvents();
    const int selected = fContext->fileCommands.SelectedCount();
    const QString total = FormatNumberGrouped(selected);
    int merged = 0, failed = 0, processed = 0, shown = 0;
    QVector<int> attempted;
    const int rowsAtStart = EngineItemCount();
    for (int i = 0; i < (andDelete ? rowsAtStart : EngineItemCount()); ++i) {
        if (!EngineItemValid(i))
            continue;
        if (!frame.Busy().Pace(processed, selected))
            break;
        PFileItem item = EngineItem(i);
        if (FileItemSelected(item) && !FileItemProcessed(item) && andDelete) {
            // The picked addresses go into each group's original, after this pass.
            ++processed;
            attempted << i;
        } else if (FileItemSelected(item) && !FileItemProcessed(item)) {
            ++processed;
            ++merged;
            try {
                PluginMergeItem(item);
                Engine()->UpdateItem(i);
            } catch (const std::exception& error) {
                Logger().WriteLogException(QStringLiteral("Merge contacts"), error);
                ++failed;
            }
            emit TResultListEvents::Instance().ItemChanged(i);
        }
        const int rows = EngineItemCount();
        if (rows == 0)
            break;
        if (const int percent = i * 100 / rows; percent != shown) {
            shown = percent;
            fContext->scan.UpdateNewProgress(percent);
            frame.SetStatusInfo(
                QStringLiteral("%1 (%2/%3)").arg(merging, FormatNumberGrouped(processed), total));
            QApplication::processEvents();
        }
    }
    if (failed > 0) {
        TDialog::MessageOpenLog(Translate(QStringLiteral("%1 of %2 contacts were not merged."))
                                        .arg(FormatNumberGrouped(failed), FormatNumberGrouped(merged)) +
                                    QStringLiteral("   "),
                                mtWarning, {mbOK});
        Logger().WriteLog(QStringLiteral("%1 of %2 contacts were not merged.").arg(failed).arg(merged),
                          lsvWarning);
    }
    fContext->scan.UpdateNewProgress(0);
    fContext->scan.RunTimer().Tag = 6;
    frame.SetStatusInfo({});
    // Stopped before the end (the window closes): the merge and delete, which only collected so
    // far, changes nothing.
    if (andDelete && !attempted.isEmpty() && !frame.Busy().StopRequested())
        DeleteMergedContacts(attempted);
    fContext->results.RefreshResultViews(false);
    fContext->selection.SetCheckAll(false);
}

void TMainContactMerge::DeleteMergedContacts(QVector<int> attempted)
{
    // Per group of the ticked contacts: the picked addresses go into the group's original (its
    // first contact neither ticked nor processed, as the file actions keep), then each ticked
    // duplicate goes when a contact that stays holds every address it has; the user reads what
    // was merged, deleted and kept.
    auto* contacts = dynamic_cast<TContactScannerBase*>(Engine()->ScannerPlugin());
    if (!contacts)
        return;
    QStringList report;
    QVector<quint32> groups;
    for (int row : std::as_const(attempted))
        if (!groups.contains(EngineItem(row)->DupGroup))
            groups << EngineItem(row)->DupGroup;
    QHash<int, int> rowOf; // the scanner's index -> the result row
    for (int v = 0; v < EngineItemCount(); ++v)
        if (const PFileItem item = EngineItem(v); item && item->Emails())
            rowOf.insert(item->Emails()->OutlookIndex, v);
    for (quint32 group : std::as_const(groups)) {
        int original = -1;
        QVector<int> duplicates;
        for (int v = 0; v < EngineItemCount(); ++v) {
            const PFileItem item = EngineItem(v);
            if (!item || item->DupGroup != group || FileItemProcessed(item))
                continue;
            if (attempted.contains(v))
                duplicates << item->Emails()->OutlookIndex;
            else if (original < 0 && !FileItemSelected(item))
                original = v;
        }
        if (original < 0) {
            report << Translate(
                          QStringLiteral("Nothing was done in the group of \"%1\": all its contacts are "
                                         "ticked, so none stays as the original."))
                          .arg(contacts->ContactName(duplicates.value(0)));
            continue;
        }
        const TMergeIntoOriginal outcome =
            contacts->MergeIntoOriginalAndDelete(EngineItem(original)->Emails()->OutlookIndex, duplicates);
        report += contacts->Describe(outcome);
        Engine()->UpdateItem(original);
        emit TResultListEvents::Instance().ItemChanged(original);
        for (int deleted : outcome.Deleted) {
            const int row = rowOf.value(deleted, -1);
            if (row < 0)
                continue;
            FileItemSetProcessed(EngineItem(row), true);
            emit TResultListEvents::Instance().ItemChanged(row);
        }
    }
    Logger().WriteLog(QStringLiteral("Merge into original and delete: ") + report.join(QStringLiteral("; ")),
                      lsvInfo);
    TDialog::MessageOpenLog(report.join(QLatin1Char('\n')) + QStringLiteral("   "), mtInformation, {mbOK});
}

void TMainContactMerge::EmailSelectionChanged(int index, int slot)
{
    if (!EngineItemValid(index) || slot < 1 || slot > 3)
        return;
    const PFileItem picked = EngineItem(index);
    // One address per slot and group: picking it in one row takes it from the others.
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (item && item != picked && item->DupGroup == picked->DupGroup &&
            PluginGetEmailChecked(item, slot - 1)) {
            PluginSetEmailChecked(item, slot - 1, false);
            emit TResultListEvents::Instance().ItemChanged(i);
        }
    }
    PluginSetEmailChecked(picked, slot - 1, true);
    emit TResultListEvents::Instance().ItemChanged(index);
}
