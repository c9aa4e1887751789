// The category buttons over a real scan: the rows keep their order through filtering, and a new
// scan or the summary after a file action start from what the user expects.
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/results/kvnMainResults.h"
#include "MainWindowFixture.h"
#include "views/results/kvnCombinedView.h"
#include "views/dialogs/kvnDelete.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

namespace {

class CategoryFilter : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        answer = [](QWidget* w) {
            if (auto* d = qobject_cast<TfmDelete*>(w)) {
                d->rbMoveToRecycleBin->setChecked(true);
                d->bYes->click();
            }
        };
        DuplicateTreeWindowTest::SetUp();
    }

    // The group of each table row, top to bottom.
    static QList<quint32> rowGroups()
    {
        QList<quint32> groups;
        for (int i = 0; i < EngineItemCount(); ++i)
            groups << FileItemDupGroup(EngineItem(i));
        return groups;
    }
    // The members of each group stand together: a group that ended does not come back.
    static bool grouped(const QList<quint32>& groups)
    {
        QList<quint32> seen;
        for (quint32 group : groups) {
            if (!seen.isEmpty() && seen.last() == group)
                continue;
            if (seen.contains(group))
                return false;
            seen << group;
        }
        return true;
    }
    QPushButton* category(int tag) const { return CategoryButton(*window, size_t(tag - 1)); }
};

// In path order the tree's pictures and notes alternate (copies/..., keep/notes, keep/pic,
// other/notes); by group they stand together, as the group arrow of the header says.
TEST_F(CategoryFilter, theRowsKeepTheirGroupOrderThroughFiltering)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    const QList<quint32> before = rowGroups();
    ASSERT_TRUE(grouped(before));
    for (int tag : {5, 1, 3, 1}) { // Pictures, All Files, Documents, All Files
        category(tag)->click();
        EXPECT_TRUE(grouped(rowGroups())) << "after category " << tag;
    }
    EXPECT_EQ(rowGroups(), before);
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 5);
}

TEST_F(CategoryFilter, aNewScanStartsWithAllFiles)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    category(5)->click(); // Pictures
    ASSERT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 3);
    window->Frame().SetActiveStep(1, true);
    Settings.ShowConfMessages = false; // no question about clearing the result
    QTest::qWait(1100);                // past the guard against a bounced click
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    EXPECT_TRUE(category(1)->property("pressed").toBool());
    EXPECT_FALSE(category(5)->property("pressed").toBool());
    EXPECT_EQ(window->Results().FilterCategory(), fcAllFiles);
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 5);
}

// A file action borrows step 2's ring for its progress; the step-2 page shows the scan's summary
// again afterwards, not the action's ring.
TEST_F(CategoryFilter, stepTwoShowsTheSummaryAgainAfterAFileAction)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
    window->FileCommands().DeleteSelected();
    ASSERT_EQ(window->Frame().ActiveStep(), 3);
    window->Frame().cbStepClick(2);
    EXPECT_TRUE(waitUntil([&] { return !Ui(window).widget("layInfoStep2")->isHidden(); })) << "the summary";
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), QStringLiteral("SCAN COMPLETE"));
    EXPECT_TRUE(Ui(window).button("crbStart")->isEnabled());
}

} // namespace
