// The tip balloons of step 1 and of the big button, and the one over a new result.
#include "core/kvnSettings.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnHoverHint.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainContext.h"
#include "views/kvnCombinedView.h"
#include "views/kvnResultTableView.h"

#include <QHeaderView>
#include <QPushButton>

void TMainHelp::WatchTipControls(const TTipControls& controls)
{
    QWidget* start = controls.start;
    new TEnterHint(start, [this, start] { StartButtonEntered(start); });
    QWidget* excluded = controls.excludeList;
    new TEnterHint(excluded, [this, excluded] { ExcludeListEntered(excluded); });
    const std::pair<QWidget*, QPushButton*> masks[] = {{controls.includeMask, controls.includeMaskButton},
                                                       {controls.excludeMask, controls.excludeMaskButton}};
    for (const auto& [field, button] : masks) {
        QPushButton* selectButton = button;
        auto showTip = [this, selectButton] {
            ShowTip(selectButton, QPointF(selectButton->width(), 0), atLeftBottom, 2);
        };
        new TEnterHint(field, showTip);
        new TEnterHint(selectButton, showTip);
    }
}

void TMainHelp::StartButtonEntered(QWidget* start)
{
    const TfmMain& window = fContext->window;
    if (window.crbStartTag != 0)
        return;
    const int kind =
        fContext->frame.ActiveStep() == 2 && window.fLastSummaryInfo.DuplicateItemsCount > 0 ? 4 : 3;
    ShowTip(start, QPointF(start->width() / 2.0, 5), atAuto, kind);
}

void TMainHelp::ExcludeListEntered(QWidget* list)
{
    if (fShowExcludeTip)
        ShowTip(list, QPointF(30, 30), atRightTop, Settings.ComparisonMode() == 10 ? 13 : 1);
    fShowExcludeTip = true;
}

void TMainHelp::ShowRightClickTip()
{
    if (!fContext->window.ResultHasRows())
        return;
    const TMainResultViews& views = fContext->views;
    if (fContext->window.TableViewShown()) {
        const int rowHeight = views.table.verticalHeader()->defaultSectionSize();
        ShowTip(&views.table, QPointF(views.table.width() / 4.0, 1.5 * rowHeight), atAuto, 10);
    } else {
        ShowTip(&views.groups, QPointF(views.groups.width() / 4.0, 25), atAuto, 10);
    }
}
