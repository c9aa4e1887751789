// The tip balloons of the big button and the one over a new result.
#include "core/kvnSettings.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/widgets/kvnHoverHint.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/kvnMainContext.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"

#include <QHeaderView>
#include <QPushButton>

void TMainHelp::WatchStartButton(QWidget* start)
{
    new TEnterHint(start, [this, start] { StartButtonEntered(start); });
}

void TMainHelp::StartButtonEntered(QWidget* start)
{
    if (fContext->scan.StartTag() != 0)
        return;
    const int kind =
        fContext->frame.ActiveStep() == 2 && fContext->scan.LastSummaryInfo().DuplicateItemsCount > 0 ? 4 : 3;
    ShowTip(start, QPointF(start->width() / 2.0, 5), atAuto, kind);
}

void TMainHelp::ShowRightClickTip()
{
    if (!TMainResults::ResultHasRows())
        return;
    const TMainResultViews& views = fContext->views;
    if (TMainResults::TableViewShown()) {
        const int rowHeight = views.table.verticalHeader()->defaultSectionSize();
        ShowTip(&views.table, QPointF(views.table.width() / 4.0, 1.5 * rowHeight), atAuto, 10);
    } else {
        ShowTip(&views.groups, QPointF(views.groups.width() / 4.0, 25), atAuto, 10);
    }
}
