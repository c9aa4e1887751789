// The frame of the step pages: steps 2 and 3 put in their places, the step-3 page with its views,
// the preview panel and the status row, the texts of that row made again in a new language, and
// the commands of the parts made as the window's own.
#include "core/WinUtils.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

void TfmMain::BuildScanRunForm()
{
    QStackedWidget* pages = fFrame->Pages();
    const int step = pages->currentIndex();
    pages->insertWidget(1, fScan->BuildPage());
    pages->insertWidget(2, BuildStep3());
    pages->setCurrentIndex(step);
}

void TfmMain::BuildActionCommands()
{
    fFileCommands->BuildActions();
    fUndo->BuildAction();
    fUndo->BuildClearCommands();
    fContactMerge->BuildActions();
}

QWidget* TfmMain::BuildStep3()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(fResults->BuildViews(*page), 1);
    TStatsChart* chart = fScan->BuildChart(*fResults->PreviewPanel());
    fResults->PreviewPanel()->layout()->addWidget(chart);
    chart->hide();
    fResults->BuildStatusRow(*page);
    column->addWidget(fSelection->BuildResultButtons(page));
    fUndo->AdoptButton(fSelection->UndoButton());
    fFileCommands->AdoptDeleteButton(fSelection->DeleteButton());
    fSelection->BuildControls(*fResults->Table(), *fResults->Groups(), *fResults->PreviewPanel());
    fResults->BuildControls(*page);
    fItemCommands->Build(*fResults->Table(), *fResults->Groups(), fSelection->ProcessButton(),
                         fScan->RemoveAllLink());
    return page;
}

QString TfmMain::WindowCaption()
{
    QString caption = QStringLiteral("Korvane " KORVANE_VERSION);
    if (IsUserAdmin())
        caption += QStringLiteral(" (") + Translate(QStringLiteral("Administrator")) + QLatin1Char(')');
    return caption;
}

void TfmMain::RetranslateStatusTexts()
{
    setWindowTitle(WindowCaption());
    fScan->RetranslatePhase();
    // The chart's legend names the categories and writes its shares as the language does.
    fScan->RedrawPieChart();
    if (fScan->StartTag() != 0)
        return; // the scan's figures come with its next report
    // Step 2's figures grouped as the new language groups digits.
    if (fScan->FirstScan())
        fScan->UpdateStep2Summary();
    if (EngineItemCount() == 0 && fScan->LastSummaryInfo().DuplicateItemsCount == 0)
        fUndo->ShowClearedStatusTexts();
    else
        fResults->FoundLabel()->setText(
            TMainScan::SummaryLine(Settings.ComparisonMode(), fScan->LastSummaryInfo()));
    // The ticked size as the list's selection refresh writes it.
    int selCount = 0;
    int activeCount = 0;
    QString text;
    EngineGetSelectedInfo(selCount, activeCount, text);
    fSelection->UpdateSelectedSizeText(selCount, text);
    fSelection->UpdateSelectionCounters();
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

int TfmMain::MainProgress() const
{
    return fScan->Progress();
}

void TfmMain::SetMainProgress(int value)
{
    fScan->SetProgress(value);
}
