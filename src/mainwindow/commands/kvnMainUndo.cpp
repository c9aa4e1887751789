// Undo of the action batches (the undo part) and the removal of resolved items. The batches
// live in memory only: removing resolved items or clearing the result forgets them.
#include "mainwindow/commands/kvnMainUndo.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/actions/kvnUndo.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/widgets/kvnHoverHint.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>

namespace {

// The modes whose actions can be reversed: the local file modes.
bool UndoMode(quint8 mode)
{
    // The mode's profile decides this, so a mode gains or loses undo there and not here.
    return ModeProfileFor(mode).controls.undo;
}

// In this mode the result is a list of folders without a size, so ShowClearedStatusTexts picks
// other texts for it.
constexpr quint8 kUndoEmptyFoldersMode = 14;

// The resolved items go a moment after a command, so the user sees what it did first.
constexpr int kClearResolvedDelayMs = 1500;

// The language files keep the printf markers: each is filled in place.
QString Filled(const char* text, const char* marker, const QString& value)
{
    // The text is translated before it is filled, because each language puts the marker where its
    // grammar needs it. Every occurrence of the marker gets the same value, so a text with two
    // different values behind the same marker can't go through here.
    return Translate(QLatin1String(text)).replace(QLatin1String(marker), value);
}

} // namespace

TMainUndo::TMainUndo(QWidget& window) : fWindow(window) {}

// The action is also added to the window, since a QAction's shortcut works only through a widget
// that holds it. The closing Update gives it its first enabled state.
void TMainUndo::BuildAction()
{
    fAction = new QAction(Translate(QStringLiteral("Undo last operation")), &fWindow);
    fAction->setObjectName(QStringLiteral("actUndo"));
    fAction->setShortcut(QKeySequence::Undo);
    connect(fAction, &QAction::triggered, this, &TMainUndo::UndoLast);
    fWindow.addAction(fAction);
    Update();
}

// The button shares UndoLast with the action and takes its enabled state from it in Update, so the
// two can't disagree.
void TMainUndo::AdoptButton(QPushButton* button)
{
    fButton = button;
    fButton->setToolTip(Translate(QStringLiteral("Undo last operation")));
    connect(fButton, &QPushButton::clicked, this, &TMainUndo::UndoLast);
    new TEnterHint(fButton, [this] { PointerEntered(); });
}

// Answers from the state the last Update left, and is false until BuildAction has run. Code that
// changes the history must call Update for this to stay true.
bool TMainUndo::CanUndo() const
{
    return fAction && fAction->isEnabled();
}

void TMainUndo::Update()
{
    // A batch of permanent deletes with no proven copy to come back from cannot be undone: Undo
    // is not offered for it.
    const TScanEngine* engine = Engine();
    // The engine pointer is tested before ActionCanBeUndone dereferences it, so the order of these
    // conditions matters. An empty result or an empty history also disables the action.
    if (fAction)
        fAction->setEnabled(UndoMode(Settings.ComparisonMode()) && fHistory.fActionNo > 0 &&
                            EngineRealItemCount() > 0 && engine &&
                            KvnActionPlan::ActionCanBeUndone(*engine, fHistory.fActionNo));
    if (fButton && fAction)
        fButton->setEnabled(fAction->isEnabled());
}

// Undoes the newest batch only. fActionNo is both the number of batches and the number of the
// newest one, and it goes down only after the engine reports success; a No to the question or a
// declined retry leaves the batch in the history.
void TMainUndo::UndoLast()
{
    if (fHistory.fActionNo <= 0)
        return;
    int count = 0;
    quint8 type = 0;
    EngineGetActionInfo(fHistory.fActionNo, count, type);
    // The type indexes kDescriptions below, whose five entries cover 0 to 4; a larger one would
    // read past its end.
    if (count == 0 || type > 4)
        return;
    // The order is the engine's action type: type 1, for example, gives the text about the Trash.
    static const char* const kDescriptions[] = {"Delete %d items permanently.", "Move %d items to Trash.",
                                                "Move %d items to specified folder.", "Rename %d items.",
                                                "Replace %d items with symbolic links."};
    const TMainFrame::TBusyLock busy(fContext->frame, TMainFrame::TResultChange{});
    // The chart of the old result would stand beside files that come back.
    emit undoStarting();
    if (Settings.ShowConfMessages) {
        const QString description = Translate(QLatin1String(kDescriptions[type]))
                                        .replace(QStringLiteral("%d"), QString::number(count));
        const QString question = Translate(QStringLiteral("You are about to UNDO the following action:")) +
                                 QStringLiteral("\r\n") + description + QStringLiteral("\r\n\r\n") +
                                 Translate(QStringLiteral("Do you want to proceed?"));
        if (TDialog::Message(question, mtConfirmation, {mbYes, mbNo}) != mrYes)
            return;
    }
    // Batches count from 1 and the list from 0, so batch 3 has its start time at index 2. value()
    // gives an invalid date instead of failing when there is no such entry.
    const QDateTime started = fHistory.fActionStarted.value(fHistory.fActionNo - 1);
    const QString undoing = Translate(QStringLiteral("Undoing ..."));
    fContext->frame.Busy().Describe(
        undoing, Translate(QStringLiteral("Files already brought back stay back; the others stay where the "
                                          "action put them.")));
    int shown = -1;
    // Runs for each report of the engine but touches the window only when the whole percentage
    // changes: with 10000 items, reports 100 to 199 all give 1, and only the first is shown. A
    // total of 0 counts as 100 percent, which avoids a division by zero.
    const auto progress = [this, &undoing, &shown](int done, int total) {
        const int percent = total > 0 ? done * 100 / total : 100;
        if (percent == shown)
            return;
        shown = percent;
        fContext->frame.Busy().SetProgress(done, total);
        fContext->scan.UpdateNewProgress(percent);
        fContext->frame.SetStatusInfo(
            QStringLiteral("%1 (%2/%3)")
                .arg(undoing, FormatNumberGrouped(done), FormatNumberGrouped(total)));
        // Lets the window repaint during the undo. Pointer events get in as well, which is why
        // PointerEntered checks fUndoing.
        QApplication::processEvents();
    };
    fUndoing = true;
    // Resets the flag on every way out, the return after a declined retry included.
    const auto undone = qScopeGuard([this] { fUndoing = false; });
    // False when the user asked the engine's error window to try the items left again, or kept a
    // media player open: then nothing came back and the batch stays to be undone.
    TUndoOutcome outcome;
    while (!EngineUndoAction(fHistory.fActionNo, count, started, progress, &outcome)) {
        if (outcome.Declined) {
            Update();
            return;
        }
        // No percentage equals -1, so the first report of the next attempt is shown even if it
        // repeats the last one. The count is read anew because the next call passes it on.
        shown = -1;
        EngineGetActionInfo(fHistory.fActionNo, count, type);
        fContext->results.RefreshResultViews(false);
        QApplication::processEvents();
    }
    // The batch before becomes the next to undo: going from 3 to 2 keeps the start times at
    // indexes 0 and 1.
    --fHistory.fActionNo;
    if (fHistory.fActionNo > 0)
        fHistory.fActionStarted.resize(fHistory.fActionNo);
    Update();
    HideTipOfDisabledButton();
}

void TMainUndo::HideTipOfDisabledButton()
{
    const TfmBalloonHint* balloon = BalloonHintWindow();
    if (fButton && !fButton->isEnabled() && balloon && balloon->isVisible() && balloon->HasTarget() &&
        !balloon->isChangeControl(fButton))
        HideBalloonHint();
}

// Drops only the record of the batches; the files stay where the actions put them. With the number
// at 0, Update disables the action and the button.
void TMainUndo::Forget()
{
    fHistory.fActionNo = 0;
    fHistory.fActionStarted.clear();
    Update();
}

void TMainUndo::PointerEntered()
{
    if (Settings.TurnOnTipMode) {
        // The pointer still on the button when the question before an undo closes comes back to
        // it while the undo runs, and the last undo leaves the button disabled: the invitation
        // to undelete would be offered for nothing.
        if (fUndoing || !fButton->isEnabled())
            return;
        fContext->help.ShowTip(fButton, QPointF(5, 10), atRightBottom, 12);
        return;
    }
    ShowToolTip(fButton, Translate(QStringLiteral("Undo last operation")));
}

void TMainUndo::BuildClearCommands()
{
    auto make = [this](const char* text, const char* name, auto handler) {
        auto* action = new QAction(Translate(QLatin1String(text)), &fWindow);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        fWindow.addAction(action);
        return action;
    };
    fCleanResolved = make("Clear resolved duplicates from the list", "actCleanResolved",
                          [this] { miCleanResolvedClick(); });
    // The action passes itself as the sender, which is what makes crbClearResultsClick ask first.
    fClearResults = make("Clear Results", "miClearResults", [this] { crbClearResultsClick(fClearResults); });
    // Only the delay is set here; building the commands doesn't start the timer.
    fClearTimer.setInterval(kClearResolvedDelayMs);
    connect(&fClearTimer, &QTimer::timeout, this, &TMainUndo::ClearTimerTimer);
}

// Both timers are stopped first, so no removal still waiting runs after this one. With an empty
// list it returns early and the undo history stays.
void TMainUndo::RemoveResolved()
{
    TMainScan& scan = fContext->scan;
    scan.RunTimer().SetEnabled(false);
    fClearTimer.stop();
    Logger().WriteLog(QStringLiteral("Clean Resolved"), lsvInfo);
    if (EngineItemCount() == 0)
        return;
    if (TMainResults::TableViewShown())
        CleanResolvedGrid(fContext->views.table.ResultModel());
    else
        CleanResolvedCombineGrid(fContext->views.groups.ResultModel());
    // In the picture library modes the total from before the removal is kept.
    if (!CurrentModeProfile().PictureLibrary()) {
        TScanEngineSummaryInfo info;
        EngineGetSummaryInfo(info);
        scan.LastSummaryInfo().TotalItemsCount = info.TotalFiles;
    }
    scan.RefreshSummary();
    Forget();
    fContext->results.UpdatePreview();
}

// A tick arriving after another command stopped the timer is ignored. The timer is stopped before
// the removal, so one start leads to one removal. AutoRemoveResolved is read now, so switching it
// off during the delay cancels the removal.
void TMainUndo::ClearTimerTimer()
{
    if (!fClearTimer.isActive())
        return;
    fClearTimer.stop();
    if (Settings.AutoRemoveResolved)
        RemoveResolved();
}

// The user's own command works whatever AutoRemoveResolved says. It cancels the pending automatic
// removal, which would otherwise follow it.
void TMainUndo::miCleanResolvedClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Clear resolved duplicates from the list"), lsvInfo);
    fClearTimer.stop();
    fContext->scan.RunTimer().Defer([this] { RemoveResolved(); });
}

void TMainUndo::ShowClearedStatusTexts()
{
    const bool folders = Settings.ComparisonMode() == kUndoEmptyFoldersMode;
    const QString noSize = Translate(QStringLiteral(" 0 B"));
    TMainResults& results = fContext->results;
    results.SelectedLabel()->setText(folders ? Filled("%d Folder(s) Selected", "%d", QStringLiteral("0"))
                                             : Filled("%s Selected", "%s", noSize));
    if (folders) {
        results.FoundLabel()->setText(Filled("Found %d Empty Folder(s)", "%d", QStringLiteral("0")));
    } else {
        QString found = Translate(QStringLiteral("Found %s duplicates taking up %s"));
        // Both markers are the same, so they are filled one at a time from the left: "0" takes the
        // first, and the search then finds the second for the size. A translation lacking a marker
        // is left as it is.
        for (const QString& value : {QStringLiteral("0"), noSize}) {
            const qsizetype at = found.indexOf(QLatin1String("%s"));
            if (at >= 0)
                found.replace(at, 2, value);
        }
        results.FoundLabel()->setText(found);
    }
}

// Only the menu action is asked to confirm, and only when there are rows to lose; any other
// sender, null included, clears at once. Answering No returns before anything has changed.
void TMainUndo::crbClearResultsClick(QObject* sender)
{
    if (sender != nullptr && sender == fClearResults && Settings.ShowConfMessages &&
        TMainResults::ResultHasRows() &&
        TDialog::Message(Translate(QStringLiteral("Are you sure you want to clear results?")) +
                             QStringLiteral("    "),
                         mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    Logger().WriteLog(QStringLiteral("Clear results"), lsvInfo);
    fContext->scan.Chart()->Clear();

    ShowClearedStatusTexts();

    // The engine's list must be emptied before the refresh below, or the views would read the old
    // rows again.
    EngineClearResults();
    // The views read the engine's list: told that it changed, they show no rows.
    fContext->results.RefreshResultViews(true);
    fContext->scan.LastSummaryInfo() = {};
    for (THeaderClickController* header :
         {fContext->views.table.HeaderClickController(), fContext->views.groups.HeaderClickController()}) {
        // A sort order chosen for the old rows must not carry over to the next result.
        if (header)
            header->ResetSorting();
    }
    fContext->scan.SetFirstScan(false);
    if (!TMainResults::TableViewShown())
        fContext->results.SetSortBySizeTag(-1);
    fContext->results.UpdateResultButtons();
    // The batches belong to the result just cleared, so undo ends with it.
    Forget();
}
