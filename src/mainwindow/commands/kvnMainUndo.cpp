// Undo of the action batches (the undo part) and the removal of resolved items. The batches
// live in memory only: removing resolved items or clearing the result forgets them.
#include "mainwindow/commands/kvnMainUndo.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "views/results/kvnGridUtils.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnHoverHint.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"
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
    return mode <= 3 || mode == 7 || mode == 10 || mode == 14;
}

constexpr quint8 kUndoEmptyFoldersMode = 14;

// The language files keep the printf markers: each is filled in place.
QString Filled(const char* text, const char* marker, const QString& value)
{
    return Translate(QLatin1String(text)).replace(QLatin1String(marker), value);
}

} // namespace

TMainUndo::TMainUndo(QWidget& window) : fWindow(window) {}

void TMainUndo::BuildAction()
{
    fAction = new QAction(Translate(QStringLiteral("Undo last operation")), &fWindow);
    fAction->setObjectName(QStringLiteral("actUndo"));
    fAction->setShortcut(QKeySequence::Undo);
    connect(fAction, &QAction::triggered, this, &TMainUndo::UndoLast);
    fWindow.addAction(fAction);
    Update();
}

void TMainUndo::AdoptButton(QPushButton* button)
{
    fButton = button;
    fButton->setToolTip(Translate(QStringLiteral("Undo last operation")));
    connect(fButton, &QPushButton::clicked, this, &TMainUndo::UndoLast);
    new TEnterHint(fButton, [this] { PointerEntered(); });
}

bool TMainUndo::CanUndo() const
{
    return fAction && fAction->isEnabled();
}

void TMainUndo::Update()
{
    // A batch of permanent deletes with no proven copy to come back from cannot be undone: Undo
    // is not offered for it.
    const TScanEngine* engine = Engine();
    if (fAction)
        fAction->setEnabled(UndoMode(Settings.ComparisonMode()) && fHistory.fActionNo > 0 &&
                            EngineRealItemCount() > 0 && engine &&
                            KvnActionPlan::ActionCanBeUndone(*engine, fHistory.fActionNo));
    if (fButton && fAction)
        fButton->setEnabled(fAction->isEnabled());
}

void TMainUndo::UndoLast()
{
    if (fHistory.fActionNo <= 0)
        return;
    int count = 0;
    quint8 type = 0;
    EngineGetActionInfo(fHistory.fActionNo, count, type);
    if (count == 0 || type > 4)
        return;
    static const char* const kDescriptions[] = {"Delete %d items permanently.", "Move %d items to Trash.",
                                                "Move %d items to specified folder.", "Rename %d items.",
                                                "Replace %d items with symbolic links."};
    TfmMain& window = fContext->window;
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
    const QDateTime started = fHistory.fActionStarted.value(fHistory.fActionNo - 1);
    const QString undoing = Translate(QStringLiteral("Undoing ..."));
    int shown = -1;
    const auto progress = [this, &window, &undoing, &shown](int done, int total) {
        const int percent = total > 0 ? done * 100 / total : 100;
        if (percent == shown)
            return;
        shown = percent;
        fContext->scan.UpdateNewProgress(percent);
        fContext->frame.SetStatusInfo(QStringLiteral("%1 (%2/%3)").arg(undoing).arg(done).arg(total));
        QApplication::processEvents();
    };
    // False only when the user asked the engine's error window to try the items left again.
    while (!EngineUndoAction(fHistory.fActionNo, count, started, progress)) {
        shown = -1;
        EngineGetActionInfo(fHistory.fActionNo, count, type);
        window.RefreshResultViews(false);
        QApplication::processEvents();
    }
    --fHistory.fActionNo;
    if (fHistory.fActionNo > 0)
        fHistory.fActionStarted.resize(fHistory.fActionNo);
    Update();
}

void TMainUndo::Forget()
{
    fHistory.fActionNo = 0;
    fHistory.fActionStarted.clear();
    Update();
}

void TMainUndo::PointerEntered()
{
    if (Settings.TurnOnTipMode) {
        fContext->help.ShowTip(fButton, QPointF(5, 10), atRightBottom, 12);
        return;
    }
    ShowToolTip(fButton, Translate(QStringLiteral("Undo last operation")));
}

void TfmMain::RemoveResolved()
{
    fScan->RunTimer().SetEnabled(false);
    ClearTimer.stop();
    Logger().WriteLog(QStringLiteral("Clean Resolved"), lsvInfo);
    if (EngineItemCount() == 0)
        return;
    if (TableViewShown())
        CleanResolvedGrid(sgFileList->ResultModel());
    else
        CleanResolvedCombineGrid(fCombinedView->ResultModel());
    const quint8 mode = Settings.ComparisonMode();
    if (mode == 6 || mode == 8) {
        // The picture library counts its own pictures.
        PhotoScannerGetSummaryInfo(fScan->LastSummaryInfo());
    } else {
        TScanEngineSummaryInfo info;
        EngineGetSummaryInfo(info);
        fScan->LastSummaryInfo().TotalItemsCount = info.TotalFiles;
        fScan->LastSummaryInfo().OriginalItemsCount = info.OriginalFiles;
        fScan->LastSummaryInfo().OriginalItemsSize = info.OriginalSize;
        fScan->LastSummaryInfo().DuplicateItemsCount = info.DuplicateFiles;
        fScan->LastSummaryInfo().DuplicateItemsSize = info.DuplicateSize;
    }
    fScan->UpdateStatsInfo();
    fUndo->Forget();
    UpdatePreview();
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
    fScan->RunTimer().Defer([this] { RemoveResolved(); });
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
        for (const QString& value : {QStringLiteral("0"), noSize}) {
            const qsizetype at = found.indexOf(QLatin1String("%s"));
            if (at >= 0)
                found.replace(at, 2, value);
        }
        lbStatFoundSizeTotal->setText(found);
    }
}

void TfmMain::UpdateUndoButton()
{
    fUndo->Update();
}

void TfmMain::ForgetActionBatches()
{
    fUndo->Forget();
}

void TfmMain::crbClearResultsClick(QObject* sender)
{
    if (sender != nullptr && sender == miClearResults && Settings.ShowConfMessages && ResultHasRows() &&
        TDialog::Message(Translate(QStringLiteral("Are you sure you want to clear results?")) +
                             QStringLiteral("    "),
                         mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    Logger().WriteLog(QStringLiteral("Clear results"), lsvInfo);
    fScan->Chart()->Clear();

    ShowClearedStatusTexts();

    EngineClearResults();
    // The views read the engine's list: told that it changed, they show no rows.
    RefreshResultViews(true);
    fScan->LastSummaryInfo() = {};
    for (THeaderClickController* header :
         {sgFileList->HeaderClickController(), fCombinedView->HeaderClickController()}) {
        if (header)
            header->ResetSorting();
    }
    fScan->SetFirstScan(false);
    if (!TableViewShown()) {
        fSortBySizeTag = -1;
        UpdateSortButton();
    }
    UpdateResultButtons();
    fUndo->Forget();
}
