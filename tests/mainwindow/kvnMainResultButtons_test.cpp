// The button bar of the result step as a user works it: a rule picked from the selection
// button's menu, the trash button with its option window, the undo button with its question.
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "core/ui/FMXBalloonHint.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "MainWindowFixture.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/results/kvnCombinedView.h"
#include "views/dialogs/kvnDelete.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <set>

namespace {

// Drives the result step's buttons with real mouse clicks on a scanned tree of duplicates and
// checks the files on disk, the dialogs and the button states. A test usually scans to step 3,
// ticks files through the selection menu, and then deletes, undoes or looks at the buttons. The
// fixture answers the delete options by itself, while the undo question takes the answer a test
// has queued before its click. Commands may be deferred on the window's run timer, so a test waits
// until no call is pending before it looks at the result.
class ResultButtons : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        // The delete options are answered: recycle to the trash.
        answer = [](QWidget* modal) {
            // The cast gives null for another kind of window, which this handler then leaves
            // alone.
            if (auto* d = qobject_cast<TfmDelete*>(modal)) {
                d->rbMoveToRecycleBin->setChecked(true);
                d->bYes->click();
            }
        };
        // The base set-up comes last, so the answer is already in place when it runs.
        DuplicateTreeWindowTest::SetUp();
    }

    // Opens the button's menu with the mouse and chooses the entry named `entry` by keyboard.
    void chooseFromMenu(QPushButton* button, const char* entry)
    {
        ASSERT_TRUE(ChooseFromButtonMenu(button, entry).second) << entry << " is not an entry of the menu";
        // The chosen command may only have been put on the run timer; waiting here lets the caller
        // check its effect on the next line.
        if (window->Scan().RunTimer().HasPendingCall()) {
            ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
        }
    }

    QList<QPushButton*> bar() const
    {
        return {Ui(window).button("btnModifySelection"), Ui(window).button("btnManageDuplicates"), Ui(window).button("btnTrash"), Ui(window).button("btnUndo")};
    }
};

TEST_F(ResultButtons, aRuleFromTheMenuTheTrashButtonAndTheUndoButtonRestoreTheTree)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    // Taken before anything is deleted: it tells what the trash should receive and what the undo
    // has to bring back.
    const TDigest before = DigestListing(tree.root());
    ASSERT_TRUE(Ui(window).button("btnTrash")->isEnabled());
    EXPECT_FALSE(Ui(window).button("btnUndo")->isEnabled()) << "nothing done yet";

    chooseFromMenu(Ui(window).button("btnModifySelection"), "miLeaveOldest");
    // Each group keeps one file: the three pictures give 2 ticks and the two notes give 1,
    // together 3.
    ASSERT_EQ(window->FileCommands().SelectedCount(), 3) << "the three newer copies";

    QTest::mouseClick(Ui(window).button("btnTrash"), Qt::LeftButton);
    if (window->Scan().RunTimer().HasPendingCall()) {
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }
    // Exactly one modal window came up, so the deletion asked nothing beyond its options.
    EXPECT_EQ(shown, QStringList{"TfmDelete"});
    for (const char* rel : {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"})
        EXPECT_FALSE(QFile::exists(tree.path(rel))) << rel;
    for (const char* rel : {"keep/pic.jpg", "keep/notes.txt", "alone.bin"})
        EXPECT_TRUE(QFile::exists(tree.path(rel))) << rel;
    // The three copies, by size and content, went to the trash of the sandbox.
    std::multiset<QByteArray> recycled, copies;
    // Only the digest is compared, not the name, because two of the files are called pic.jpg and
    // cannot both keep that name in one folder. A multiset is needed since those two are equal in
    // content and a set would count them once.
    for (const auto& [name, entry] : DigestListing(xdg.path() + "/data/Trash/files"))
        recycled.insert(entry);
    for (const char* rel : {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"})
        copies.insert(before.at(rel));
    EXPECT_EQ(recycled, copies);
    ASSERT_TRUE(Ui(window).button("btnUndo")->isEnabled());

    // The answer is queued before the click because the question is asked while the click is still
    // being handled.
    dialog->queueAnswer(mrYes);
    QTest::mouseClick(Ui(window).button("btnUndo"), Qt::LeftButton);
    ASSERT_EQ(dialog->count(), 2u) << "the question and the report";
    EXPECT_EQ(dialog->requests()[0].message,
              QStringLiteral("You are about to UNDO the following action:\r\nMove 3 items to Trash.\r\n\r\n"
                             "Do you want to proceed?"));
    EXPECT_EQ(dialog->requests()[1].message.trimmed(), "Action completed successfully!");
    const TDigest after = DigestListing(tree.root());
    // Comparing the whole listing also finds a file that came back in the wrong place or was left
    // over, not just a missing one.
    EXPECT_EQ(after, before) << "after:\n" << Describe(after) << "before:\n" << Describe(before);
    EXPECT_FALSE(Ui(window).button("btnUndo")->isEnabled()) << "the one batch is undone";
}

// With tips on, the pointer on the Undo button invites to undelete; on a disabled button (nothing
// to undo, or the last batch just undone with the pointer still there) it invites to nothing.
TEST_F(ResultButtons, undoTip_onlyWhileThereIsSomethingToUndo)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    QPushButton* undo = Ui(window).button("btnUndo");
    ASSERT_FALSE(undo->isEnabled());
    Settings.TurnOnTipMode = true;
    // Settings outlives the test, and the guard turns the tips off again even when an ASSERT
    // leaves the test early.
    const auto tipsOff = qScopeGuard([] { Settings.TurnOnTipMode = false; });
    // The enter event is sent by hand, so the test does not depend on where the real pointer is;
    // the events are then processed so that a tip due at once can appear.
    const auto enter = [undo] {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), undo->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(undo, &event);
        QApplication::processEvents();
    };
    // Step 3 opens with a tip of its own: only the Undo button's counts here.
    const auto tipShown = [] {
        // The window is tested for null first, as there may be no balloon yet, and the text is
        // read only from a visible one.
        return BalloonHintWindow() && BalloonHintWindow()->isVisible() &&
               BalloonHintWindow()->BalloonBody().startsWith("Deleted a file by accident");
    };
    enter();
    EXPECT_FALSE(tipShown());

    chooseFromMenu(Ui(window).button("btnModifySelection"), "miLeaveOldest");
    QTest::mouseClick(Ui(window).button("btnTrash"), Qt::LeftButton);
    if (window->Scan().RunTimer().HasPendingCall()) {
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }
    ASSERT_TRUE(undo->isEnabled());
    enter();
    // The tip may take a moment to appear, so it is waited for and not checked just once.
    ASSERT_TRUE(waitUntil(tipShown)) << "a batch to undo: the tip invites to it";
    // The tip is put away first, or the last check could find this one still open and take it for
    // a new one.
    HideBalloonHint();
    dialog->queueAnswer(mrYes);
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_FALSE(undo->isEnabled());
    // No leave event is sent in between, which matches a pointer that stayed on the button during
    // the undo.
    enter();
    EXPECT_FALSE(tipShown()) << "the last batch is undone";
}

// Declining the question must change nothing: the tree stays as the deletion left it and the batch
// remains available to the button.
TEST_F(ResultButtons, undoAnsweredNoLeavesTheFilesInTheTrash)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    chooseFromMenu(Ui(window).button("btnModifySelection"), "miLeaveOldest");
    QTest::mouseClick(Ui(window).button("btnTrash"), Qt::LeftButton);
    if (window->Scan().RunTimer().HasPendingCall()) {
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }
    const TDigest deleted = DigestListing(tree.root());
    // Had the deletion not happened, the comparison below would hold for an untouched tree and
    // prove nothing.
    ASSERT_FALSE(deleted.count("copies/pic.jpg"));

    dialog->queueAnswer(mrNo);
    QTest::mouseClick(Ui(window).button("btnUndo"), Qt::LeftButton);
    EXPECT_EQ(DigestListing(tree.root()), deleted);
    EXPECT_TRUE(Ui(window).button("btnUndo")->isEnabled()) << "the batch can still be undone";
}

TEST_F(ResultButtons, theActionMenuOffersTheFileCommandsOfTheWindowAndRunsThem)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    // Opened twice: the entries are laid out afresh each time, never added again.
    for (int opening = 1; opening <= 2; ++opening) {
        // The list is shared with the timer's callback, so it stays alive for as long as either
        // side needs it.
        auto entries = std::make_shared<QStringList>();
        // The timer is set before the click because the open menu holds up the click until it is
        // closed; the callback runs inside that wait, reads the entries and closes the menu.
        QTimer::singleShot(0, [entries] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            // Separators are recorded as "-", so the grouping of the entries is compared along
            // with their order.
            for (QAction* action : menu->actions())
                *entries << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
            menu->close();
        });
        QTest::mouseClick(Ui(window).button("btnManageDuplicates"), Qt::LeftButton);
        EXPECT_EQ(*entries, (QStringList{"actMoveSelected", "actReplaceWithLinks", "actRenameSelected",
                                         "actDeleteSelected", "-", "miExportList", "-", "miClearResults",
                                         "miCleanResolved2"}))
            << "opening " << opening;
    }
    // The delete command works on ticked files, so a rule has to tick some first.
    chooseFromMenu(Ui(window).button("btnModifySelection"), "miLeaveOldest");
    chooseFromMenu(Ui(window).button("btnManageDuplicates"), "actDeleteSelected");
    EXPECT_EQ(shown, QStringList{"TfmDelete"});
    EXPECT_FALSE(QFile::exists(tree.path("copies/pic.jpg")));
    EXPECT_TRUE(QFile::exists(tree.path("keep/pic.jpg")));
}

TEST_F(ResultButtons, theSelectionMenuRulesTickTheFilesTheyName)
{
    // Of the two picture copies "copies/deep" is the newest.
    {
        // Five days back puts this copy between the other two pictures: miLeaveOldest still spares
        // keep/pic.jpg, and miLeaveNewest spares copies/deep/pic.jpg. The inner block closes the
        // file before the scan reads it.
        QFile file(tree.path("copies/pic.jpg"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addDays(-5), QFileDevice::FileModificationTime));
    }
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    struct Case
    {
        const char* entry;
        QStringList ticked;
    };
    // The lists are compared element by element, so the paths here stand in sorted order.
    const QStringList copies{"copies/deep/pic.jpg", "copies/pic.jpg", "other/notes.txt"};
    const QStringList originals{"keep/notes.txt", "keep/pic.jpg"};
    const QStringList olderThanNewest{"copies/pic.jpg", "keep/notes.txt", "keep/pic.jpg"};
    const QStringList newest{"copies/deep/pic.jpg", "other/notes.txt"};
    // Each step starts from what the step before left.
    for (const Case& c :
         {Case{"miLeaveOldest", copies}, Case{"miReverse", originals}, Case{"miUnselect", {}},
          Case{"miLeaveNewest", olderThanNewest}, Case{"miReverse", newest}}) {
        // The order of the cases matters because miReverse depends on the ticks before it: with 5
        // listed files, 3 ticked ones become the 2 others. miUnselect in between gives
        // miLeaveNewest an empty start.
        chooseFromMenu(Ui(window).button("btnModifySelection"), c.entry);
        EXPECT_EQ(ticked(), c.ticked) << c.entry;
    }
}

TEST_F(ResultButtons, withoutRowsTheButtonsAreDisabled)
{
    // Before a scan the Undo button is checked as well, as there is no batch to undo.
    for (QPushButton* button : bar())
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString() << " before any scan";
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    // Undo is left out here because it depends on a finished batch and not on the rows shown.
    const QList<QPushButton*> rowButtons{Ui(window).button("btnModifySelection"), Ui(window).button("btnManageDuplicates"),
                                         Ui(window).button("btnTrash")};
    for (QPushButton* button : rowButtons)
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " with rows";
    // No music in the tree: the category shows no row.
    QTest::mouseClick(Ui(window).button("btnMusic"), Qt::LeftButton);
    // The rows are counted in whichever view is open. The test stops if some remain, since the
    // buttons would then rightly be enabled.
    ASSERT_EQ(window->Results().TableViewShown() ? Ui(window).find<TResultTableView>("sgFileList")->model()->rowCount()
                                       : Ui(window).find<TkvnCombinedView>("fCombinedView")->CountOrigItem(),
              0);
    for (QPushButton* button : rowButtons)
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString() << " with no row shown";
    QTest::mouseClick(Ui(window).button("btnAllFiles"), Qt::LeftButton);
    for (QPushButton* button : rowButtons)
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " with the rows back";
}

} // namespace
