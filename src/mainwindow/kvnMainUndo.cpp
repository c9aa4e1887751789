// Undo of the action batches and the removal of resolved items. The batches live in memory
// only: removing resolved items or clearing the result forgets them.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnGridUtils.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainFrame.h"
#include "mainwindow/kvnMainStatistics.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>

namespace {

// The modes whose actions can be reversed: the local file modes.
bool UndoMode(quint8 mode)
{
    // Any mode missing from this list keeps Undo disabled even when batches exist: mode 7 passes,
    // mode 6 does not.
    return mode <= 3 || mode == 7 || mode == 10 || mode == 14;
}

constexpr quint8 kUndoEmptyFoldersMode = 14;

// The language files keep the printf markers: each is filled in place.
QString Filled(const char* text, const char* marker, const QString& value)
{
    // QString::replace fills every occurrence of the marker, so this suits texts with a single
    // value. ShowClearedStatusTexts fills its text with two markers by hand for that reason.
    return Translate(QLatin1String(text)).replace(QLatin1String(marker), value);
}

} // namespace

void TfmMain::UpdateUndoButton()
{
    // A batch of permanent deletes with no proven copy to come back from cannot be undone: Undo
    // is not offered for it.
    const TScanEngine* engine = Engine();
    // The order of the tests matters: ActionCanBeUndone gets a dereferenced engine and a batch
    // number, so it is reached only with an engine present and fActionNo at least 1.
    if (actUndo)
        actUndo->setEnabled(UndoMode(Settings.ComparisonMode()) && fActions.fActionNo > 0 &&
                            EngineRealItemCount() > 0 && engine &&
                            KvnActionPlan::ActionCanBeUndone(*engine, fActions.fActionNo));
    if (btnUndo && actUndo)
        btnUndo->setEnabled(actUndo->isEnabled());
}

// Takes back the newest batch only; the next call takes the one before it. Nothing in the engine
// is undone until the question, if the settings ask for one, is answered with Yes.
void TfmMain::UndoLastAction()
{
    if (fActions.fActionNo <= 0)
        return;
    int count = 0;
    quint8 type = 0;
    EngineGetActionInfo(fActions.fActionNo, count, type);
    // The type indexes the five descriptions below, so a value above 4 has to leave here or it
    // would read past the table.
    if (count == 0 || type > 4)
        return;
    // The order is that of the engine's action types: type 1 picks "Move %d items to Trash.".
    static const char* const kDescriptions[] = {"Delete %d items permanently.", "Move %d items to Trash.",
                                                "Move %d items to specified folder.", "Rename %d items.",
                                                "Replace %d items with symbolic links."};
    // Held to the end of the method, so each return below, also the one after the answer No,
    // releases it.
    const TMainFrame::TBusyLock busy(*fFrame, TMainFrame::TResultChange{});
    // The chart of the old result would stand beside files that come back.
    layChart->Clear();
    if (Settings.ShowConfMessages) {
        const QString description = Translate(QLatin1String(kDescriptions[type]))
                                        .replace(QStringLiteral("%d"), QString::number(count));
        const QString question = Translate(QStringLiteral("You are about to UNDO the following action:")) +
                                 QStringLiteral("\r\n") + description + QStringLiteral("\r\n\r\n") +
                                 Translate(QStringLiteral("Do you want to proceed?"));
        if (TDialog::Message(question, mtConfirmation, {mbYes, mbNo}) != mrYes)
            return;
    }
    // Batches count from 1 and the start times from 0: batch 3 has its time at index 2. value()
    // gives an invalid QDateTime instead of failing when the entry is missing.
    const QDateTime started = fActions.fActionStarted.value(fActions.fActionNo - 1);
    const QString undoing = Translate(QStringLiteral("Undoing ..."));
    int shown = -1;
    const auto progress = [this, &undoing, &shown](int done, int total) {
        // Whole percents, rounded down: 1 of 3 gives 33. A total of zero counts as finished, which
        // also avoids dividing by it.
        const int percent = total > 0 ? done * 100 / total : 100;
        // Repainting and event handling happen once per percent rather than once per item; 1000
        // items cause about a hundred updates.
        if (percent == shown)
            return;
        shown = percent;
        UpdateNewProgress(percent);
        SetStatusInfo(QStringLiteral("%1 (%2/%3)").arg(undoing).arg(done).arg(total));
        QApplication::processEvents();
    };
    // False only when the user asked the engine's error window to try the items left again.
    while (!EngineUndoAction(fActions.fActionNo, count, started, progress)) {
        // The new attempt may start at the percentage last shown; -1 matches none, so its first
        // report is displayed.
        shown = -1;
        // Reads the batch again, since the items already restored no longer need to be counted as
        // before; the next attempt passes on the fresh count.
        EngineGetActionInfo(fActions.fActionNo, count, type);
        RefreshResultViews(false);
        QApplication::processEvents();
    }
    // The batch before becomes the one to undo. With 3 batches the number drops to 2 and the start
    // times are cut to the 2 that remain.
    --fActions.fActionNo;
    if (fActions.fActionNo > 0)
        fActions.fActionStarted.resize(fActions.fActionNo);
    UpdateUndoButton();
}

void TfmMain::btnUndoClick()
{
    UndoLastAction();
}

// Drops the resolved items from the shown view's list, then takes over the new totals and forgets
// the undo batches. It is reached from the menu and, with AutoRemoveResolved set, from ClearTimer.
void TfmMain::RemoveResolved()
{
    RunTimer.SetEnabled(false);
    // A removal still waiting on the timer would only repeat this one.
    ClearTimer.stop();
    Logger().WriteLog(QStringLiteral("Clean Resolved"), lsvInfo);
    if (EngineItemCount() == 0)
        return;
    // Only the model of the view on screen is cleaned; the two views have separate functions for
    // it.
    if (TableViewShown())
        CleanResolvedGrid(sgFileList->ResultModel());
    else
        CleanResolvedCombineGrid(fCombinedView->ResultModel());
    const quint8 mode = Settings.ComparisonMode();
    if (mode == 6 || mode == 8) {
        // The picture library counts its own pictures.
        PhotoScannerGetSummaryInfo(fLastSummaryInfo);
    } else {
        // The engine fills its own summary type, so the five totals are copied over field by
        // field.
        TScanEngineSummaryInfo info;
        EngineGetSummaryInfo(info);
        fLastSummaryInfo.TotalItemsCount = info.TotalFiles;
        fLastSummaryInfo.OriginalItemsCount = info.OriginalFiles;
        fLastSummaryInfo.OriginalItemsSize = info.OriginalSize;
        fLastSummaryInfo.DuplicateItemsCount = info.DuplicateFiles;
        fLastSummaryInfo.DuplicateItemsSize = info.DuplicateSize;
    }
    UpdateStatsInfo();
    ForgetActionBatches();
    UpdatePreview();
}

void TfmMain::ClearTimerTimer()
{
    // A timeout already queued when the timer was stopped is ignored.
    if (!ClearTimer.isActive())
        return;
    // Stopped before the setting is read, so the timer fires once per start whether or not
    // anything is removed.
    ClearTimer.stop();
    if (Settings.AutoRemoveResolved)
        RemoveResolved();
}

void TfmMain::miCleanResolvedClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Clear resolved duplicates from the list"), lsvInfo);
    ClearTimer.stop();
    // The removal runs from RunTimer after this click handler has returned, not inside it.
    RunTimer.Defer([this] { RemoveResolved(); });
}

void TfmMain::ShowClearedStatusTexts()
{
    const bool folders = Settings.ComparisonMode() == kUndoEmptyFoldersMode;
    const QString noSize = Translate(QStringLiteral(" 0 B"));
    lbStatSizeSelected->setText(folders ? Filled("%d Folder(s) Selected", "%d", QStringLiteral("0"))
                                        : Filled("%s Selected", "%s", noSize));
    if (folders) {
        lbStatFoundSizeTotal->setText(Filled("Found %d Empty Folder(s)", "%d", QStringLiteral("0")));
    } else {
        QString found = Translate(QStringLiteral("Found %s duplicates taking up %s"));
        // The text holds two equal markers for different values, so each pass replaces just the
        // first one left: "0" goes into the first, the size into the second.
        for (const QString& value : {QStringLiteral("0"), noSize}) {
            const qsizetype at = found.indexOf(QLatin1String("%s"));
            // A translation with fewer markers is left as it is; the 2 is the length of "%s".
            if (at >= 0)
                found.replace(at, 2, value);
        }
        lbStatFoundSizeTotal->setText(found);
    }
}

// Resets the number and the start times together, because UndoLastAction looks up the time by the
// number.
void TfmMain::ForgetActionBatches()
{
    fActions.fActionNo = 0;
    fActions.fActionStarted.clear();
    UpdateUndoButton();
}

void TfmMain::crbClearResultsClick(QObject* sender)
{
    // The question is asked only for the menu entry, and only if there are rows to lose. A null
    // sender or another one clears at once.
    if (sender != nullptr && sender == miClearResults && Settings.ShowConfMessages && ResultHasRows() &&
        TDialog::Message(Translate(QStringLiteral("Are you sure you want to clear results?")) +
                             QStringLiteral("    "),
                         mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    Logger().WriteLog(QStringLiteral("Clear results"), lsvInfo);
    layChart->Clear();

    ShowClearedStatusTexts();

    EngineClearResults();
    // The views read the engine's list: told that it changed, they show no rows.
    RefreshResultViews(true);
    fLastSummaryInfo = {};
    // The sort marks belong to the rows just cleared; both headers are reset, not only the shown
    // one.
    for (THeaderClickController* header :
         {sgFileList->HeaderClickController(), fCombinedView->HeaderClickController()}) {
        if (header)
            header->ResetSorting();
    }
    fFirstScan = false;
    if (!TableViewShown()) {
        fSortBySizeTag = -1;
        UpdateSortButton();
    }
    UpdateResultButtons();
    // Comes after the engine's list is emptied, so that the Undo button is judged by the cleared
    // state.
    ForgetActionBatches();
}

void TfmMain::btnUndoMouseEnter()
{
    // In tip mode the balloon takes the place of the plain tool tip; the two are never shown
    // together here.
    if (Settings.TurnOnTipMode) {
        ShowTipBalloon(btnUndo, QPointF(5, 10), atRightBottom, 12);
        return;
    }
    ShowToolTip(btnUndo, Translate(QStringLiteral("Undo last operation")));
}

void TfmMain::ResultButtonHint(QObject* watched, const QEvent* event)
{
    // Events of other widgets pass through untouched; only these two buttons have hints here.
    if (watched == nullptr || (watched != btnUndo && watched != crbDeleteChecked))
        return;
    if (event->type() == QEvent::Enter) {
        if (watched == btnUndo)
            btnUndoMouseEnter();
        else
            crbDeleteCheckedMouseEnter();
    } else if (event->type() == QEvent::Leave) {
        // Both kinds are hidden, since the tip mode decides which one was opened on entry.
        HideToolTip();
        HideBalloonHintOnLeave();
    }
}
