// Undo of the action batches and the removal of resolved items. The batches live in memory
// only: removing resolved items or clearing the result forgets them.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/kvnScanEngineControl.h"
#include "engine/kvnScanEngineSetup.h"
#include "engine/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "views/kvnCombinedView.h"
#include "views/kvnResultTableView.h"
#include "views/kvnScanEngineGrids.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>

namespace {

// The modes whose actions can be reversed: the local file modes.
bool UndoMode(quint8 mode)
{
    return mode <= 3 || mode == 7 || mode == 10 || mode == 14;
}

} // namespace

void TfmMain::UpdateUndoButton()
{
    if (actUndo)
        actUndo->setEnabled(UndoMode(Settings.ComparisonMode()) && fActions.fActionNo > 0 &&
                            EngineRealItemCount() > 0);
    if (btnUndo && actUndo)
        btnUndo->setEnabled(actUndo->isEnabled());
}

void TfmMain::UndoLastAction()
{
    if (fActions.fActionNo <= 0)
        return;
    int count = 0;
    quint8 type = 0;
    EngineGetActionInfo(fActions.fActionNo, count, type);
    if (count == 0 || type > 4)
        return;
    static const char* const kDescriptions[] = {
        "Delete %d items permanently.", "Move %d items to Recycle Bin.",
        "Move %d items to specified folder.", "Rename %d items.", "Replace %d items with symbolic links."};
    DisableUI();
    layResultViews->setEnabled(false);
    auto restore = qScopeGuard([this] {
        EnableUI();
        ResetStartButtons();
        layResultViews->setEnabled(true);
        RefreshResultViews(false);
    });
    if (Settings.ShowConfMessages) {
        const QString description = Translate(QLatin1String(kDescriptions[type]))
                                        .replace(QStringLiteral("%d"), QString::number(count));
        const QString question = Translate(QStringLiteral("You are about to UNDO the following action:")) +
                                 QStringLiteral("\r\n") + description + QStringLiteral("\r\n\r\n") +
                                 Translate(QStringLiteral("Do you want to proceed?"));
        if (TDialog::Message(question, mtConfirmation, {mbYes, mbNo}) != mrYes)
            return;
    }
    const QDateTime started = fActions.fActionStarted.value(fActions.fActionNo - 1);
    // False only when the user asked the engine's error window to try the items left again.
    while (!EngineUndoAction(fActions.fActionNo, count, started)) {
        EngineGetActionInfo(fActions.fActionNo, count, type);
        RefreshResultViews(false);
        QApplication::processEvents();
    }
    --fActions.fActionNo;
    if (fActions.fActionNo > 0)
        fActions.fActionStarted.resize(fActions.fActionNo);
    UpdateUndoButton();
}

void TfmMain::btnUndoClick()
{
    UndoLastAction();
}

void TfmMain::RemoveResolved()
{
    RunTimer.SetEnabled(false);
    ClearTimer.stop();
    Logger().WriteLog(QStringLiteral("Clean Resolved"), lsvInfo);
    if (EngineItemCount() == 0)
        return;
    if (TableViewShown())
        CleanResolvedGrid(sgFileList->ResultModel());
    else
        CleanResolvedCombineGrid(fCombinedView->ResultModel());
    TScanEngineSummaryInfo info;
    EngineGetSummaryInfo(info);
    fLastSummaryInfo.TotalItemsCount = info.TotalFiles;
    fLastSummaryInfo.OriginalItemsCount = info.OriginalFiles;
    fLastSummaryInfo.OriginalItemsSize = info.OriginalSize;
    fLastSummaryInfo.DuplicateItemsCount = info.DuplicateFiles;
    fLastSummaryInfo.DuplicateItemsSize = info.DuplicateSize;
    UpdateStatsInfo();
    ForgetActionBatches();
}

void TfmMain::ClearTimerTimer()
{
    if (!ClearTimer.isActive())
        return;
    ClearTimer.stop();
    if (Settings.AutoRemoveResolved)
        RemoveResolved();
}

void TfmMain::miCleanResolvedClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Clear resolved duplicates from the list"), lsvInfo);
    ClearTimer.stop();
    RunTimer.Defer([this] { RemoveResolved(); });
}

void TfmMain::ForgetActionBatches()
{
    fActions.fActionNo = 0;
    fActions.fActionStarted.clear();
    UpdateUndoButton();
}
