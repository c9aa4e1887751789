// The frame of the step pages: steps 2 and 3 put in their places, the step-3 page with its views,
// the preview panel and the status row, the texts of that row made again in a new language, and
// the scan part's commands as the window's own.
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

void TfmMain::BuildScanRunForm()
{
    const int step = tcMain->currentIndex();
    tcMain->insertWidget(1, fScan->BuildPage(*tcMain, *txtStep2Zero));
    tcMain->insertWidget(2, BuildStep3());
    tcMain->setCurrentIndex(step);
}

QWidget* TfmMain::BuildStep3()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* split = new QSplitter(Qt::Horizontal, page);
    layResultViews = new QStackedWidget(split);
    layResultViews->setObjectName(QStringLiteral("layResultViews"));
    tcMain->removeWidget(txtStep3Placeholder);
    layResultViews->addWidget(txtStep3Placeholder);
    sgFileList = new TResultTableView(layResultViews);
    sgFileList->setObjectName(QStringLiteral("sgFileList"));
    layResultViews->addWidget(sgFileList);
    fCombinedView = new TkvnCombinedView(layResultViews);
    fCombinedView->setObjectName(QStringLiteral("fCombinedView"));
    layResultViews->addWidget(fCombinedView);
    PreviewPanel = new QWidget(split);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    auto* previewColumn = new QVBoxLayout(PreviewPanel);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    TStatsChart* chart = fScan->BuildChart(*PreviewPanel);
    previewColumn->addWidget(chart);
    split->addWidget(layResultViews);
    split->addWidget(PreviewPanel);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Room for the pie and a legend of three cells in a row.
    PreviewPanel->setMinimumWidth(3 * TStatsChart::kCellWidth + 20);
    PreviewPanel->hide();
    chart->hide();
    column->addWidget(split, 1);

    auto* status = new QHBoxLayout;
    lbStatFoundSizeTotal = new QLabel(page);
    lbStatFoundSizeTotal->setObjectName(QStringLiteral("lbStatFoundSizeTotal"));
    lbStatSizeSelected = new QLabel(page);
    lbStatSizeSelected->setObjectName(QStringLiteral("lbStatSizeSelected"));
    status->addWidget(lbStatSizeSelected);
    status->addStretch();
    status->addWidget(lbStatFoundSizeTotal);
    column->addLayout(status);
    column->addWidget(BuildResultButtons(page));
    BuildResultControls(page);
    return page;
}

bool TfmMain::TableViewShown() const
{
    return Settings.UseTableView || !GroupViewAllowed();
}

void TfmMain::RetranslateStatusTexts()
{
    if (fScan->StartTag() != 0)
        return; // the scan's figures come with its next report
    if (EngineItemCount() == 0 && fScan->LastSummaryInfo().DuplicateItemsCount == 0)
        ShowClearedStatusTexts();
    else
        lbStatFoundSizeTotal->setText(
            TMainScan::SummaryLine(Settings.ComparisonMode(), fScan->LastSummaryInfo()));
    // The ticked size as the list's selection refresh writes it.
    int selCount = 0;
    int activeCount = 0;
    QString text;
    EngineGetSelectedInfo(selCount, activeCount, text);
    fSelection->UpdateSelectedSizeText(selCount, text);
}

void TfmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The translation walk has set the texts that are one phrase; those made from figures follow.
    if (event->type() == QEvent::LanguageChange && !fExiting) {
        RetranslateStatusTexts();
        fSetup->HideTxtDropFodersTimerTimer(); // the hints over the folder lists, fitted again
    }
}

void TfmMain::ShowResultView()
{
    // The finish has filled the view already.
    fCurrentViewMode = vmNone;
    ReinitViewMode(false);
}

int TfmMain::MainProgress() const
{
    return fScan->Progress();
}

void TfmMain::SetMainProgress(int value)
{
    fScan->SetProgress(value);
}
