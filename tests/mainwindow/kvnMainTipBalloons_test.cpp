// The tip balloons of step 1, of the big button and over a new result, as the pointer meets the
// controls in tip mode.
#include "core/ui/FMXBalloonHint.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "MainWindowFixture.h"

#include <QEnterEvent>
#include <QStackedWidget>

namespace {

// The title of the balloon on screen; empty when none is shown.
QString balloonTitle()
{
    const TfmBalloonHint* balloon = BalloonHintWindow();
    return balloon && balloon->isVisible() ? balloon->BalloonTitle() : QString();
}

// The old balloon is hidden first, so a title returned here can only come from this entry. The
// event goes straight to the control, and the event loop then runs once for whatever the control
// posted.
QString enter(QWidget* control)
{
    HideBalloonHint();
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), control->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(control, &event);
    QApplication::processEvents();
    return balloonTitle();
}

class TipBalloons : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        Settings.TurnOnTipMode = true;
        window->resize(1100, 760);
        // The window has to be on screen, since a hidden control shows no tip.
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The balloon is reached through a global and is not held by the fixture, so it is hidden
        // before the window it points at goes.
        HideBalloonHint();
        MainWindowFixture::TearDown();
    }
};

TEST_F(TipBalloons, stepOneControlsShowTheirTips)
{
    // The list lbExclude serves two modes: in mode 0 it takes folders to exclude, in mode 10 the
    // target folders, so its tip must follow the mode.
    struct Case
    {
        const char* name;
        std::function<QWidget*(TfmMain&)> control;
        quint8 mode;
        const char* title;
    } cases[] = {
        {"start button", [](TfmMain& w) { return Ui(w).button("crbStart"); }, 0, "Start Scan"},
        {"exclude list", [](TfmMain& w) { return Ui(w).list("lbExclude"); }, 0, "Exclude from scan"},
        {"target list of folder comparison", [](TfmMain& w) { return Ui(w).list("lbExclude"); }, 10,
         "Add Target Folders"},
        {"include mask", [](TfmMain& w) { return Ui(w).edit("edIncFileTypes"); }, 0, "File Types"},
        {"exclude mask button", [](TfmMain& w) { return Ui(w).button("bExcFileTypes"); }, 0, "File Types"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.SetComparisonMode(c.mode);
        EXPECT_EQ(enter(c.control(*window)), QLatin1String(c.title));
    }
    Settings.TurnOnTipMode = false;
    EXPECT_EQ(enter(Ui(window).button("crbStart")), QString()) << "no balloon with tips off";
}

TEST_F(TipBalloons, startButtonAfterAScanWithDuplicatesSaysGoFixThem)
{
    // The state is set by hand in place of a real scan: with 3 duplicates in the summary and step
    // 2 active, the tip changes from Start Scan to Go Fix Them.
    window->Scan().SetFirstScan(true);
    window->Scan().LastSummaryInfo().DuplicateItemsCount = 3;
    window->Frame().SetActiveStep(2, true);
    EXPECT_EQ(enter(Ui(window).button("crbStart")), QStringLiteral("Go Fix Them"));
    // A start tag other than 0 stands for a running scan. It goes back to 0 at the end, so the
    // window is torn down as an idle one.
    window->Scan().SetStartTag(1);
    EXPECT_EQ(enter(Ui(window).button("crbStart")), QString()) << "nothing while a scan runs";
    window->Scan().SetStartTag(0);
}

// The big button's tip speaks of its step: it stays while the step does and goes with it.
TEST_F(TipBalloons, theStartButtonsTipGoesWhenTheStepChanges)
{
    EXPECT_EQ(enter(Ui(window).button("crbStart")), QStringLiteral("Start Scan"));
    window->Frame().SetActiveStep(1, true);
    EXPECT_EQ(balloonTitle(), QStringLiteral("Start Scan")) << "the same step keeps it";
    window->Frame().SetActiveStep(2, true);
    EXPECT_EQ(balloonTitle(), QString());

    // The same is checked for the other text of the button: the tip that step 2 gives must not
    // survive into step 3.
    window->Scan().LastSummaryInfo().DuplicateItemsCount = 3;
    window->Frame().SetActiveStep(2, true);
    EXPECT_EQ(enter(Ui(window).button("crbStart")), QStringLiteral("Go Fix Them"));
    window->Frame().SetActiveStep(3, true);
    EXPECT_EQ(balloonTitle(), QString());
}

TEST_F(TipBalloons, aRefusedDropSkipsTheExcludeListsNextTip)
{
    // A refusal uses up just one tip: the first entry after it shows nothing, the second shows the
    // tip again.
    window->Setup().ShowDropRefused();
    EXPECT_EQ(enter(Ui(window).list("lbExclude")), QString());
    EXPECT_EQ(enter(Ui(window).list("lbExclude")), QStringLiteral("Exclude from scan"));
}

class ResultTip : public DuplicateTreeWindowTest
{
protected:
    void TearDown() override
    {
        HideBalloonHint();
        DuplicateTreeWindowTest::TearDown();
    }
};

TEST_F(ResultTip, stepThreeWithRowsPointsToTheRightClick)
{
    Settings.TurnOnTipMode = true;
    window->resize(1100, 760);
    window->show();
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    // This balloon comes with the step itself, without a pointer event. It is then hidden by hand,
    // so the last check cannot find it still standing.
    EXPECT_EQ(balloonTitle(), QStringLiteral("Right-clicking"));
    HideBalloonHint();
    window->Undo().crbClearResultsClick();
    window->Frame().SetActiveStep(3, true);
    EXPECT_EQ(balloonTitle(), QString()) << "no rows, no tip";
}

} // namespace
