// The tip balloons of step 1 and of the big button, the one over a new result, and the
// keyboard's folder selection on the result view.
#include "core/kvnSettings.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnHoverHint.h"
#include "mainwindow/kvnMain.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

// Ties hover hints and two folder-selection shortcuts to the main window. Entering a widget runs a
// handler that picks the anchor, point, side and balloon kind and hands them to ShowTipBalloon;
// the shortcuts run their rule only if ResultViewAcceptsKeys agrees. The hinted widgets must exist
// before this is called.
void TfmMain::BuildTipBalloons()
{
    new TEnterHint(crbStart, [this] { crbStartMouseEnter(); });
    new TEnterHint(lbExclude, [this] { lbExcludeMouseEnter(); });
    for (QWidget* mask : std::initializer_list<QWidget*>{edIncFileTypes, bIncFileTypes})
        new TEnterHint(mask, [this] { MaskMouseEnter(bIncFileTypes); });
    for (QWidget* mask : std::initializer_list<QWidget*>{edExcFileTypes, bExcFileTypes})
        new TEnterHint(mask, [this] { MaskMouseEnter(bExcFileTypes); });

    // Ctrl+S ticks everything in the focused item's folder, Ctrl+Shift+S its sub-folders too.
    auto shortcut = [this](const char* name, QKeySequence keys, void (TfmMain::*rule)()) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, rule] {
            // The shortcut fires wherever the focus is in the window, so the state of the result
            // view is tested at each press.
            if (ResultViewAcceptsKeys())
                (this->*rule)();
        });
        // Being the action's parent is not enough: its shortcut works only once the action is
        // added to a widget.
        addAction(action);
    };
    shortcut("actSelectFolder", QKeySequence(Qt::CTRL | Qt::Key_S), &TfmMain::miSelectAllInThisFolderClick);
    shortcut("actSelectFolderSub", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
             &TfmMain::miSelectAllInThisFolderAndSubfoldersClick);
}

bool TfmMain::ResultViewAcceptsKeys() const
{
    // The cast gives both branches one pointer type.
    const QWidget* view = TableViewShown() ? static_cast<QWidget*>(sgFileList) : fCombinedView;
    return ActiveStep() == 3 && layResultViews->currentWidget() == view && view->isVisible() &&
           view->isEnabled() && !fDisabledUI;
}

void TfmMain::crbStartMouseEnter()
{
    if (crbStartTag != 0)
        return;
    // Step 2 with 12 duplicates gives kind 4; step 2 with none, or any other step, gives 3.
    const int kind = ActiveStep() == 2 && fLastSummaryInfo.DuplicateItemsCount > 0 ? 4 : 3;
    ShowTipBalloon(crbStart, QPointF(crbStart->width() / 2.0, 5), atAuto, kind);
}

void TfmMain::lbExcludeMouseEnter()
{
    // When the flag is false, one entry passes without a balloon and sets it again, so the next
    // entry shows one.
    if (fShowExcludeBalloon)
        ShowTipBalloon(lbExclude, QPointF(30, 30), atRightTop, Settings.ComparisonMode() == 10 ? 13 : 1);
    fShowExcludeBalloon = true;
}

void TfmMain::MaskMouseEnter(QPushButton* selectButton)
{
    // The edit field and its button share this handler, so the balloon sits at the button's top
    // right corner for both.
    ShowTipBalloon(selectButton, QPointF(selectButton->width(), 0), atLeftBottom, 2);
}

void TfmMain::ShowRightClickTip()
{
    if (!ResultHasRows())
        return;
    if (TableViewShown()) {
        const int rowHeight = sgFileList->verticalHeader()->defaultSectionSize();
        // One and a half row heights down: with rows of 20 and a width of 800 the point is (200,
        // 30).
        ShowTipBalloon(sgFileList, QPointF(sgFileList->width() / 4.0, 1.5 * rowHeight), atAuto, 10);
    } else {
        ShowTipBalloon(fCombinedView, QPointF(fCombinedView->width() / 4.0, 25), atAuto, 10);
    }
}
