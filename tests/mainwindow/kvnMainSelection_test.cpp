// The selection commands as a user works them, in the table and in the group view: a row
// clicked, a rule picked from the selection button's menu, the check-all box, and the texts
// that report what is ticked.
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "MainWindowFixture.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/dialogs/kvnSelectCustomFolder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Readable failures: the ticked files as one line.
static void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << "{" << list.join(", ").toStdString() << "}";
}

// Both PrintTo overloads stand outside the unnamed namespace because gtest finds them by
// argument-dependent lookup, which searches the global namespace where QString lives. The quotes
// make blanks at the end visible, and several texts expected below do end in blanks.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Sorted by path. The lists are compared element by element, so the expected lists in the tests
// keep this same order; a right set of files in another order would fail.
const QStringList kAll{"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png",
                       "keep/notes.txt",      "keep/pic.jpg",   "other/notes.txt"};
// A rule that would tick every copy leaves one of each group: with nothing ticked before, the
// first in list order (the kept ones).
const QStringList kAllButTheFirstOfEachGroup{"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png",
                                             "other/notes.txt"};

// The duplicate tree with one more copy of the picture under another extension, three days old:
// the picture group holds four items, the text group two.
// The picture copies by age: keep (10 days), copies/pic.jpg (5), copies/pic.png (3), copies/deep.
class SelectionSession : public DuplicateTreeFixture
{
protected:
    // Builds the files first and the window last. The two ages set here, together with those the
    // base fixture gives the other copies, decide what the oldest and newest rules tick.
    void SetUp() override
    {
        // A fatal assertion returns only from the function it stands in. Without this wrapper a
        // failed base setup would go on to build a window on a half-made tree.
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        // The size matters beyond this line: the size label is later checked against 4 * 900 bytes
        // for the four pictures.
        tree.file("copies/pic.png", 900, 'p');
        for (auto [rel, days] : {std::pair{"copies/pic.png", -3}, std::pair{"copies/pic.jpg", -5}}) {
            QFile file(tree.path(rel));
            // The file has to be open before its time can be set, and ReadWrite opens it without
            // truncating. WriteOnly would empty the copy, which would then no longer be a
            // duplicate.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Ages are counted back from now, so the order by age stays the same whenever the test
            // runs.
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(days),
                                         QFileDevice::FileModificationTime));
        }
        window = std::make_unique<TfmMain>();
        window->show();
    }

    bool groupView() const { return group; }

    // Scans, then brings up the view under test. The tests call it before anything else, since
    // clickRow, startFrom and choose all need a finished result with its rows in place.
    void scanToStep3()
    {
        // Six is the length of kAll: four pictures and two text files.
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 6));
        // Clicks the mode button even if that view might already be showing, so the test does not
        // depend on which view comes up by default.
        QTest::mouseClick(groupView() ? Ui(window).toolButton("imgGroupMode") : Ui(window).toolButton("imgTableMode"), Qt::LeftButton);
        ASSERT_EQ(window->Results().TableViewShown(), !groupView());
        if (groupView())
            Ui(window).find<TkvnCombinedView>("fCombinedView")->expandAll();
    }

    // Gives the position of a file in the engine's list, or -1 when it is not there. The table
    // uses that number directly as its row, while the group view has to translate it with
    // IndexOfOriginal.
    int indexOf(const char* rel) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemFullName(EngineItem(i)) == tree.path(rel))
                return i;
        return -1;
    }

    // A click on the file's name cell, as the user focuses a row.
    void clickRow(const char* rel)
    {
        // Looked up anew on each call, because a rule may reorder the list and a number kept from
        // before would then point at another file.
        const int index = indexOf(rel);
        ASSERT_GE(index, 0) << rel;
        // The cast gives both branches of the conditional one common type; two pointers to
        // different view classes would not compile here. The same pattern returns in later tests.
        QAbstractItemView* view =
            groupView() ? static_cast<QAbstractItemView*>(Ui(window).find<TkvnCombinedView>("fCombinedView")) : Ui(window).find<TResultTableView>("sgFileList");
        // Column 1 is the name cell. Column 0 carries the tick, so a click there could change the
        // very state that the test is about to compare.
        const QModelIndex cell = groupView()
                                     ? Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel()->IndexOfOriginal(index, 1)
                                     : Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(index, 1);
        // An item under a collapsed group has no visible rectangle, so the click below would have
        // nothing to hit.
        if (groupView())
            Ui(window).find<TkvnCombinedView>("fCombinedView")->expand(cell.parent());
        // Has to come before visualRect, which gives viewport coordinates: for a row scrolled out
        // of view the centre would lie outside the widget.
        view->scrollTo(cell);
        // Item views take their mouse events on the viewport, not on the view widget itself.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        // Checks that the window took the click as its selected row, since the commands chosen
        // next act on that row.
        ASSERT_EQ(window->Selection().GetSelectedIndex(), index) << rel;
    }

    // Each view has a check-all box of its own, so a test has to click the one belonging to the
    // view on show.
    QCheckBox* checkAllBox() const { return groupView() ? Ui(window).checkBox("cbCheckAllCombo") : Ui(window).checkBox("cbCheckAll"); }

    // Everything ticked, or nothing, by the check-all box of the view.
    void startFrom(bool all)
    {
        // Goes through "all ticked" even when the aim is nothing. After a rule has left two files
        // ticked the box is unchecked, so one click ticks all six and only a second click clears
        // them.
        if (!checkAllBox()->isChecked())
            QTest::mouseClick(checkAllBox(), Qt::LeftButton);
        ASSERT_EQ(ticked(), kAll);
        // The box is checked at this point, as the assertion above has just shown that all files
        // are ticked, so this click clears them.
        if (!all)
            QTest::mouseClick(checkAllBox(), Qt::LeftButton);
        ASSERT_EQ(ticked(), all ? kAll : QStringList{});
    }

    // Chooses an entry of the selection button's menu; false when the menu does not offer it.
    bool choose(const char* entry, const char* menuName = "pmDuplicates")
    {
        // Yields the name of the menu that opened and whether the entry could be chosen. The two
        // are kept apart so that a wrong menu and a missing entry show up as different failures.
        const auto [opened, chosen] = ChooseFromButtonMenu(Ui(window).button("btnModifySelection"), entry);
        // EXPECT rather than ASSERT, because this function returns a value and gtest's fatal
        // assertions work only in functions returning void.
        EXPECT_EQ(opened, QLatin1String(menuName));
        return chosen;
    }

    // Stays false for the plain TEST_F classes, which therefore run in the table; MainSelection
    // sets it from its parameter.
    bool group = false;
};

// Runs each of its tests twice, once per view, with the same expected ticks. What a rule ticks
// must not depend on how the result is shown.
class MainSelection : public SelectionSession, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        // True means the group view. It has to be set before scanToStep3, which reads it to pick
        // the mode button.
        group = GetParam();
        SelectionSession::SetUp();
    }
};

// One step of the rule table: the state to start from, the row to click, the entry to choose and
// the files that must be ticked afterwards, in the order of kAll.
struct SelectionRuleCase
{
    const char* entry;
    const char* focused; // empty: the rule needs no row
    bool fromAll;        // starts with everything ticked, else with nothing
    QStringList ticked;
};

// One scan serves the whole table; startFrom resets the ticks between cases but not the order of
// the list. The cases therefore cannot be shuffled freely: miReverse expects the order left behind
// by the rule before it.
TEST_P(MainSelection, eachRuleOfTheMenuTicksTheFilesItNames)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    // By age, with keep/pic.jpg 10 days old, copies/pic.jpg 5, copies/pic.png 3 and the one in
    // copies/deep newest, miLeaveOldest spares keep/pic.jpg and miLeaveNewest spares
    // copies/deep/pic.jpg. miLeaveNewestInEachFolder ticks just copies/pic.jpg, because only
    // "copies" holds two files of one group and the png there is newer.
    const SelectionRuleCase cases[] = {
        // Every copy lies on the drive: each group keeps its first copy in list order unticked.
        {"miSelDrive", "keep/notes.txt", false, kAllButTheFirstOfEachGroup},
        {"miSelFolder", "copies/pic.jpg", false, {"copies/pic.jpg", "copies/pic.png"}},
        {"miSelSub", "copies/pic.jpg", false, {"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png"}},
        {"miAllInGroup", "keep/pic.jpg", false, {"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png"}},
        // From everything ticked, every group keeps a copy: the picture group (wholly ticked before)
        // its first in list order.
        {"miAllInGroup",
         "other/notes.txt",
         true,
         {"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png", "keep/notes.txt"}},
        {"miKeepThisFileType", "keep/pic.jpg", false, {"copies/pic.png"}},
        {"miKeepThisFileType",
         "copies/pic.png",
         true,
         {"copies/deep/pic.jpg", "copies/pic.jpg", "keep/pic.jpg"}},
        {"miAllButFolder",
         "copies/pic.jpg",
         true,
         {"copies/deep/pic.jpg", "keep/pic.jpg", "other/notes.txt"}},
        {"miAllButFolderSub", "copies/pic.jpg", true, {"keep/pic.jpg", "other/notes.txt"}},
        {"miLeaveOldest",
         "",
         false,
         {"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png", "other/notes.txt"}},
        {"miLeaveNewest", "", true, {"copies/pic.jpg", "copies/pic.png", "keep/notes.txt", "keep/pic.jpg"}},
        {"miLeaveNewestInEachFolder", "", false, {"copies/pic.jpg"}},
        // The newest-first order of the rule above puts the newest copy of each group first.
        {"miReverse", "", false, {"copies/pic.jpg", "copies/pic.png", "keep/notes.txt", "keep/pic.jpg"}},
        {"miUnselect", "", true, {}},
    };
    for (const SelectionRuleCase& c : cases) {
        // Names the entry and its row in a failure message, since all the cases share the same
        // assertion lines.
        SCOPED_TRACE(std::string(c.entry) + " on " + c.focused);
        ASSERT_NO_FATAL_FAILURE(startFrom(c.fromAll));
        // An empty string ends at its first character, so this skips the click for rules that need
        // no row.
        if (*c.focused) {
            ASSERT_NO_FATAL_FAILURE(clickRow(c.focused));
        }
        ASSERT_TRUE(choose(c.entry)) << "not offered";
        EXPECT_EQ(ticked(), c.ticked);
        // None of the cases ends with all six files ticked, so the box has to come out unchecked
        // each time, also after those that started with it checked.
        EXPECT_EQ(checkAllBox()->isChecked(), c.ticked == kAll) << "the check-all box follows";
    }
    // A rule that missed its focused row would have raised a message, as the next test shows.
    EXPECT_EQ(dialog->count(), 0u) << "every rule had its row";
}

// Covers four rules that need a row. Each must raise exactly one message and leave the ticks as
// they were.
TEST_P(MainSelection, aRuleAboutARowWithoutAFocusedRowSaysSoAndTicksNothing)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    QAbstractItemView* view =
        groupView() ? static_cast<QAbstractItemView*>(Ui(window).find<TkvnCombinedView>("fCombinedView")) : Ui(window).find<TResultTableView>("sgFileList");
    // Removes the current index itself. Clearing only the selection would leave a current row
    // behind.
    view->setCurrentIndex({});
    for (const char* entry : {"miSelFolder", "miAllInGroup", "miKeepThisFileType", "miAllButFolder"}) {
        SCOPED_TRACE(entry);
        // The "all but" rule starts with everything ticked and the others with nothing, so a rule
        // that acted by mistake would have something to change. Building a std::string compares
        // the characters; comparing two char pointers would compare addresses.
        ASSERT_NO_FATAL_FAILURE(startFrom(entry == std::string("miAllButFolder")));
        const QStringList before = ticked();
        // The dialog counter runs on through the loop, so each pass compares it with its own
        // starting value.
        const size_t asked = dialog->count();
        ASSERT_TRUE(choose(entry));
        EXPECT_EQ(ticked(), before);
        ASSERT_EQ(dialog->count(), asked + 1);
        // The four blanks at the end are part of the message, and the comparison is exact.
        EXPECT_EQ(dialog->last().message,
                  "No items selected in scan results list. Please select an item to proceed.    ");
    }
}

TEST_P(MainSelection, theCheckAllBoxTicksAndUnticksAllAndTheTextsFollow)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    ASSERT_NO_FATAL_FAILURE(startFrom(false));
    // The expected text is built with the program's own formatter, so the test checks the number
    // of bytes and not how a size is written.
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(0) + " Selected");
    QTest::mouseClick(checkAllBox(), Qt::LeftButton);
    EXPECT_EQ(ticked(), kAll);
    // 4 * 900 + 2 * 300 = 4200 bytes, the whole result.
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(4 * 900 + 2 * 300) + " Selected");

    // Unticking one row unticks the box, and only that row: setting the box selects nothing.
    ASSERT_NO_FATAL_FAILURE(clickRow("keep/pic.jpg"));
    const int keepPic = indexOf("keep/pic.jpg");
    QAbstractItemModel* model = groupView()
                                    ? static_cast<QAbstractItemModel*>(Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel())
                                    : Ui(window).find<TResultTableView>("sgFileList")->ResultModel();
    const QModelIndex checkCell = groupView()
                                      ? Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel()->IndexOfOriginal(keepPic, 0)
                                      : Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(keepPic, 0);
    // Writes the tick through the model's check state role, the way an item view's delegate does,
    // and not by the check-all box. The box and the labels below then have to follow a change they
    // did not start.
    ASSERT_TRUE(model->setData(checkCell, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(checkAllBox()->isChecked());
    QStringList rest = kAll;
    rest.removeOne("keep/pic.jpg");
    EXPECT_EQ(ticked(), rest);
    // One picture less: 3 * 900 + 2 * 300 = 3300 bytes. Unlike the counters below, this text
    // covers both groups.
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(3 * 900 + 2 * 300) + " Selected");
    EXPECT_EQ(Ui(window).label("txtFound")->text(), "duplicates found ");
    // The focused row is keep/pic.jpg, so the counters speak of the picture group: four files, of
    // which three are still ticked.
    EXPECT_EQ(Ui(window).label("txtCountFound")->text(), "4");
    EXPECT_EQ(Ui(window).label("txtSelected")->text(), "duplicates selected ");
    EXPECT_EQ(Ui(window).label("txtCountSelected")->text(), "3");

    ASSERT_NO_FATAL_FAILURE(clickRow("other/notes.txt"));
    EXPECT_EQ(Ui(window).label("txtCountFound")->text(), "2") << "the counters follow the focused row's group";
    EXPECT_EQ(Ui(window).label("txtCountSelected")->text(), "2");
    if (groupView()) {
        // The focused group row itself counts for its group, never as an empty one.
        TkvnCombinedView& view = *Ui(window).find<TkvnCombinedView>("fCombinedView");
        // In the group model the parent of an item is its group row, which stands for no single
        // file.
        const QModelIndex keepGroup = view.ResultModel()->IndexOfOriginal(keepPic, 0).parent();
        ASSERT_TRUE(keepGroup.isValid());
        view.setCurrentIndex(keepGroup);
        window->Selection().UpdateSelectionCounters();
        EXPECT_EQ(Ui(window).label("txtCountFound")->text(), "4");
        EXPECT_EQ(Ui(window).label("txtCountSelected")->text(), "3");
    }

    // Five of six files are ticked and the box is unchecked. The click has to complete the set,
    // not clear it.
    QTest::mouseClick(checkAllBox(), Qt::LeftButton);
    EXPECT_EQ(ticked(), kAll) << "an unticked box ticks all";
    QTest::mouseClick(checkAllBox(), Qt::LeftButton);
    EXPECT_EQ(ticked(), QStringList{});
    EXPECT_EQ(Ui(window).label("txtCountSelected")->text(), "0");
    EXPECT_EQ(dialog->count(), 0u) << "no master selection, no message";
}

// The counters speak of the row the preview shows. A list made again (a new scan, a file action)
// keeps its view's current index but focuses no row: the counters are then the whole result's,
// never those of whatever row the old index points at now.
TEST_P(MainSelection, theCountersFollowTheFocusedRowNotAStaleCurrentIndex)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    ASSERT_NO_FATAL_FAILURE(startFrom(false));
    ASSERT_NO_FATAL_FAILURE(clickRow("other/notes.txt"));
    ASSERT_EQ(Ui(window).label("txtCountFound")->text(), "2");

    QAbstractItemView* view =
        groupView() ? static_cast<QAbstractItemView*>(Ui(window).find<TkvnCombinedView>("fCombinedView"))
                    : Ui(window).find<TResultTableView>("sgFileList");
    // Drops the selected rows but leaves the current index where it was. That is the stale state
    // this test needs, and the two assertions below make sure it was really reached.
    view->selectionModel()->clearSelection();
    ASSERT_TRUE(view->currentIndex().isValid());
    ASSERT_EQ(window->Results().FocusedItemIndex(), -1);
    // Six files less one to keep in each of the two groups makes 4. The stale index points into
    // the text group, which would give 2, so the two answers can be told apart.
    EXPECT_EQ(Ui(window).label("txtCountFound")->text(), "4") << "six files in two groups: four copies";
    EXPECT_EQ(Ui(window).label("txtCountSelected")->text(), "0");

    // One tick in each group: the whole result counts 2, while the text group under the stale
    // index would count only 1.
    for (const char* rel : {"copies/pic.jpg", "other/notes.txt"}) {
        const int index = indexOf(rel);
        QAbstractItemModel* model =
            groupView() ? static_cast<QAbstractItemModel*>(
                              Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel())
                        : Ui(window).find<TResultTableView>("sgFileList")->ResultModel();
        const QModelIndex cell =
            groupView() ? Ui(window)
                              .find<TkvnCombinedView>("fCombinedView")
                              ->ResultModel()
                              ->IndexOfOriginal(index, 0)
                        : Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(index, 0);
        ASSERT_TRUE(model->setData(cell, Qt::Checked, Qt::CheckStateRole)) << rel;
    }
    EXPECT_EQ(Ui(window).label("txtCountFound")->text(), "4");
    EXPECT_EQ(Ui(window).label("txtCountSelected")->text(), "2") << "two rows ticked";
}

// Ctrl+S ticks everything in the focused row's folder, Ctrl+Shift+S its sub-folders too; the keys
// do nothing outside step 3.
TEST_P(MainSelection, ctrlSSelectsByTheFocusedRowsFolder)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    window->activateWindow();
    // Shortcuts are delivered only to an active window, so without this wait the key presses could
    // be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QAbstractItemView* view =
        groupView() ? static_cast<QAbstractItemView*>(Ui(window).find<TkvnCombinedView>("fCombinedView")) : Ui(window).find<TResultTableView>("sgFileList");
    struct Case
    {
        Qt::KeyboardModifiers keys;
        QStringList ticked;
    } cases[] = {
        {Qt::ControlModifier, {"copies/pic.jpg", "copies/pic.png"}},
        {Qt::ControlModifier | Qt::ShiftModifier,
         {"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png"}},
    };
    for (const Case& c : cases) {
        // Starts again from nothing, so the second case cannot pass on ticks left by the first.
        ASSERT_NO_FATAL_FAILURE(startFrom(false));
        ASSERT_NO_FATAL_FAILURE(clickRow("copies/pic.jpg"));
        // Sent to the view, where the key arrives when the user has just clicked a row.
        QTest::keyClick(view, Qt::Key_S, c.keys);
        EXPECT_EQ(ticked(), c.ticked) << int(c.keys);
    }
    ASSERT_NO_FATAL_FAILURE(startFrom(false));
    ASSERT_NO_FATAL_FAILURE(clickRow("copies/pic.jpg"));
    // The row was clicked while still in step 3, so a missing focused row cannot be the reason why
    // nothing gets ticked.
    window->Frame().SetActiveStep(1, true);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ticked(), QStringList{}) << "not in step 1";
}

// Drives a modal picker: the answer is prepared before the command is chosen, runs while the
// picker is open and records what it sees, and the records are checked after the picker has
// closed.
TEST_P(MainSelection, keepAllFilesInACustomFolderAsksForTheFolderFromTheFocusedRow)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    struct Case
    {
        const char* folder; // empty: the picker is cancelled; ".": the tree above every result folder
        bool subfolders;
        QStringList ticked;
    };
    // All cases start fully ticked, and files in the chosen folder lose their tick. "copies"
    // without subfolders spares the two pictures directly in it, but copies/deep/pic.jpg stays
    // ticked; with subfolders it is spared too. Cancelling must leave all six ticked.
    const Case cases[] = {
        {".", true, {}},
        // No item lies in the tree's own folder: each group keeps its first copy in list order.
        {".", false, kAllButTheFirstOfEachGroup},
        {"copies", true, {"keep/pic.jpg", "other/notes.txt"}},
        {"copies", false, {"copies/deep/pic.jpg", "keep/pic.jpg", "other/notes.txt"}},
        {"keep", false, {"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png", "other/notes.txt"}},
        {"", true, kAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.subfolders ? " with subfolders" : ""));
        ASSERT_NO_FATAL_FAILURE(startFrom(true));
        ASSERT_NO_FATAL_FAILURE(clickRow("other/notes.txt"));
        // Filled from inside the picker's callback, since the picker can no longer be asked once
        // the command has ended.
        QStringList offered;
        QString preselected;
        bool whileShown = false;
        answered = nullptr;
        // The callback holds references to variables of one loop pass. Left connected, the one
        // from the pass before would write to variables that no longer exist.
        watch.disconnect();
        // Has to be set up before choose below, because the picker blocks until something closes
        // it.
        AnswerModalWindows(watch, answered, shown, [&](QWidget* modal) {
            auto* picker = qobject_cast<TfmSelectCustomFolder*>(modal);
            ASSERT_NE(picker, nullptr);
            whileShown = fmSelectCustomFolder == picker;
            preselected = picker->SelectedFolder();
            for (int i = 0; i < picker->cbFolderList->count(); ++i)
                offered << picker->cbFolderList->itemText(i);
            // An empty folder stands for the user cancelling; the return keeps the rest of the
            // callback from touching the picker after that.
            if (!*c.folder) {
                picker->Cancel->click();
                return;
            }
            // "." becomes the root of the tree, which holds no result file directly. That makes
            // the subfolder box decide between keeping all files and keeping none by folder.
            picker->SetSelectedFolder(QLatin1String(c.folder) == "." ? tree.root() : tree.path(c.folder));
            picker->chkSubfoldes->setChecked(c.subfolders);
            picker->bOk->click();
        });
        ASSERT_TRUE(choose("miAllButCustomFolder"));
        watch.stop();
        EXPECT_TRUE(whileShown);
        EXPECT_EQ(fmSelectCustomFolder, nullptr) << "gone after the command";
        // The focused row is other/notes.txt, so the picker has to start at that file's folder.
        EXPECT_EQ(preselected, tree.path("other"));
        // The result's folders and every folder above them, sorted, each once.
        const QString below = tree.root() + "/";
        QStringList resultFolders;
        for (const QString& folder : std::as_const(offered))
            if (folder.startsWith(below))
                resultFolders << folder;
        EXPECT_EQ(resultFolders, (QStringList{tree.path("copies"), tree.path("copies/deep"),
                                              tree.path("keep"), tree.path("other")}));
        // Cuts off one folder name per turn: "/a/b" gives "/a" and then an empty string, which
        // ends the loop. "/" itself never comes up that way and so is checked on its own below.
        for (QString above = tree.root(); !above.isEmpty(); above = above.left(above.lastIndexOf('/')))
            EXPECT_TRUE(offered.contains(above)) << above.toStdString();
        EXPECT_TRUE(offered.contains("/"));
        EXPECT_TRUE(std::is_sorted(offered.cbegin(), offered.cend()));
        // A set drops repeated entries, so equal sizes mean that no folder is offered twice.
        EXPECT_EQ(offered.size(), QSet<QString>(offered.cbegin(), offered.cend()).size());
        EXPECT_EQ(ticked(), c.ticked);
    }
}

// Bool() yields false and true; the lambda turns them into readable names for the test list.
INSTANTIATE_TEST_SUITE_P(Views, MainSelection, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "groupView" : "tableView"; });

// The menu of each mode: its entries in order ("-" a separator) and the captions that name the
// kind of item.
struct SelectionMenuCase
{
    quint8 mode;
    QStringList entries;
    std::map<QString, QString> captions;
};

// Works on the menu alone, without a scan, so the layout is shown to depend on the comparison mode
// and not on a result.
class SelectionMenuLayout : public MainWindowFixture, public ::testing::WithParamInterface<SelectionMenuCase>
{
};

TEST_P(SelectionMenuLayout, offersTheEntriesTheModeCanUse)
{
    const SelectionMenuCase& c = GetParam();
    Settings.SetComparisonMode(c.mode);
    // Lays the menu out for the current mode and reads back what a user would see: hidden entries
    // are left out and separators become "-", so a doubled or stray separator fails as well.
    auto offered = [&] {
        window->Selection().SetupSelectionMenu();
        QStringList entries;
        for (QAction* action : Ui(window).menu("pmDuplicates")->actions())
            if (action->isVisible())
                entries << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
        return entries;
    };
    EXPECT_EQ(offered(), c.entries);
    for (const auto& [name, caption] : c.captions) {
        // Looked up by name in the window and not in the visible list, because a caption can be
        // checked for a hidden entry too: mode 14 does so with miKeepOriginal.
        auto* action = window->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name.toStdString();
        EXPECT_EQ(action->text(), caption) << name.toStdString();
    }
    // Laid out again from another mode, the menu is the same.
    Settings.SetComparisonMode(c.mode == 3 ? 14 : 3);
    window->Selection().SetupSelectionMenu();
    Settings.SetComparisonMode(c.mode);
    EXPECT_EQ(offered(), c.entries);
}

// Modes 4 and 13 share one list of entries and differ in captions, and mode 7 is mode 3 without
// miSelDrive. An empty caption map means that only the entries are compared for that mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, SelectionMenuLayout,
    ::testing::Values(
        SelectionMenuCase{0,
                 {"miSelDrive", "miSelFolder", "miSelSub", "miAllInGroup", "-", "miLeaveNewest",
                  "miLeaveOldest", "miKeepThisFileType", "miKeepOriginal", "miAllButFolder",
                  "miAllButFolderSub", "miAllButCustomFolder", "miLeaveNewestInEachFolder", "-", "miReverse",
                  "miUnselect"},
                 {{"miKeepOriginal", "Keep files with original names in each Duplicate Group"},
                  {"miSelSub", "All in this Folder and Subfolders"}}},
        SelectionMenuCase{3,
                 {"miSelDrive", "miSelFolder", "miSelSub", "miAllInGroup", "miLargest", "miMaxBitrate", "-",
                  "miLeaveNewest", "miLeaveOldest", "miKeepThisFileType", "miKeepOriginal", "miAllButFolder",
                  "miAllButFolderSub", "miAllButCustomFolder", "miLeaveMaxBitrate",
                  "miLeaveNewestInEachFolder", "-", "miReverse", "miUnselect"},
                 {}},
        SelectionMenuCase{4,
                 {"miSelFolder", "miSelSub", "miAllInGroup", "-", "miLeaveNewest", "miLeaveOldest",
                  "miAllButFolder", "miAllButFolderSub", "miAllButCustomFolder", "miLeaveNewestInEachFolder",
                  "-", "miReverse", "miUnselect"},
                 {{"miAllButFolder", "Keep emails from this folder"},
                  {"miAllButCustomFolder", "Keep all emails in custom folder"}}},
        SelectionMenuCase{13,
                 {"miSelFolder", "miSelSub", "miAllInGroup", "-", "miLeaveNewest", "miLeaveOldest",
                  "miAllButFolder", "miAllButFolderSub", "miAllButCustomFolder", "miLeaveNewestInEachFolder",
                  "-", "miReverse", "miUnselect"},
                 {{"miAllButFolderSub", "Keep contacts from this folder and subfolders"}}},
        SelectionMenuCase{7,
                 {"miSelFolder", "miSelSub", "miAllInGroup", "miLargest", "miMaxBitrate", "-",
                  "miLeaveNewest", "miLeaveOldest", "miKeepThisFileType", "miKeepOriginal", "miAllButFolder",
                  "miAllButFolderSub", "miAllButCustomFolder", "miLeaveMaxBitrate",
                  "miLeaveNewestInEachFolder", "-", "miReverse", "miUnselect"},
                 {}},
        SelectionMenuCase{14,
                 {"miSelSub", "-", "miAllButFolderSub", "-", "miReverse", "miUnselect"},
                 {{"miSelSub", "This folder and subfolders"},
                  {"miAllButFolderSub", "Keep this folder and subfolders"},
                  {"miKeepOriginal", "Keep files with original names in each Duplicate Group"}}}),
    [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// Commands that need one view only. The group flag keeps its default, so these tests run in the
// table and may name cbCheckAll directly.
class SelectionCommands : public SelectionSession
{
};

TEST_F(SelectionCommands, withMasterSelectionTheButtonOpensTheMasterMenu)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    Settings.fMasterSelectMode = true;
    ASSERT_TRUE(Settings.IsMasterMode());
    ASSERT_TRUE(choose("miReverseMaster", "pmMasterMode"));
    // Only asks that something got ticked, which gives the unselect command after it something to
    // clear.
    EXPECT_FALSE(ticked().isEmpty());
    ASSERT_TRUE(choose("miUnSelAll", "pmMasterMode"));
    EXPECT_EQ(ticked(), QStringList{});
    // The expected menu still has to open; it is the entry that must be missing from it.
    EXPECT_FALSE(choose("miLeaveOldest", "pmMasterMode")) << "the rules are not offered";

    QTest::mouseClick(Ui(window).checkBox("cbCheckAll"), Qt::LeftButton);
    // Exactly one message in the whole test, so the menu commands before it raised none.
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, "Master Select Mode is ON. Only non-master files were selected.    ");
}

TEST_F(SelectionCommands, theMusicRulesOfTheContextMenuAreOfferedInTheMusicModesOnly)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    auto names = [](const QList<QAction*>& entries) {
        QStringList list;
        for (QAction* action : entries)
            list << action->objectName();
        return list;
    };
    EXPECT_EQ(names(window->Selection().PrepareSelectionEntries(0)), QStringList{});
    EXPECT_EQ(names(window->Selection().PrepareSelectionEntries(6)), QStringList{}) << "no media library here";
    const QStringList music{"miLeaveMaxBitrateFL", "miLargestFL", "miMaxBitRateFL"};
    EXPECT_EQ(names(window->Selection().PrepareSelectionEntries(7)), music);
    for (QAction* media : {Ui(window).action("miSelectIPhotoDup2"), Ui(window).action("miSelectITunesDup2"), Ui(window).action("miSelectWMPDup2")})
        EXPECT_FALSE(media->isVisible()) << media->objectName().toStdString();

    Settings.SetComparisonMode(3);
    window->Selection().AddSelectionEntriesToFileListMenu();
    QStringList inMenu;
    // Filters the context menu down to the three music entries while keeping its order, so other
    // entries in it do not matter but the order of these three does.
    for (QAction* action : Ui(window).menu("pmForFileList")->actions())
        if (music.contains(action->objectName()))
            inMenu << action->objectName();
    EXPECT_EQ(inMenu, music);
    // Items without tags or of one size: each of the three unticks all and ticks nothing.
    for (QAction* entry : {Ui(window).action("miLargestFL"), Ui(window).action("miMaxBitRateFL"), Ui(window).action("miLeaveMaxBitrateFL")}) {
        // Starting from everything ticked shows that the rule really ran: one that did nothing
        // would leave all six ticked.
        ASSERT_NO_FATAL_FAILURE(startFrom(true));
        // Triggered directly, as these entries belong to the context menu and not to the button's
        // menu that choose opens.
        entry->trigger();
        EXPECT_EQ(ticked(), QStringList{}) << entry->objectName().toStdString();
        EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(0) + " Selected");
    }
}

TEST_F(SelectionCommands, theButtonHintIsTheTipBalloonInTipModeElseATooltip)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    for (bool tips : {false, true}) {
        SCOPED_TRACE(tips);
        // Both kinds of hint are cleared first, so one left over from elsewhere or from the pass
        // before cannot satisfy the checks.
        HideBalloonHint();
        HideToolTip();
        Settings.TurnOnTipMode = tips;
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        // A made-up enter event does not depend on where the real mouse pointer is.
        QCoreApplication::sendEvent(Ui(window).button("btnModifySelection"), &enter);
        runEventsFor(50);
        TfmBalloonHint* balloon = BalloonHintWindow();
        // Holds for both passes: with tips off there may be no balloon at all, which the null
        // check allows for, or one that is not visible.
        EXPECT_EQ(balloon && balloon->isVisible(), tips);
        if (tips) {
            EXPECT_EQ(balloon->BalloonTitle(), "Modify Selection");
        } else {
            ASSERT_NE(ToolTipWindow(), nullptr);
            EXPECT_EQ(ToolTipWindow()->Text(), "Quickly modify bulk duplicate selection");
        }
    }
    HideBalloonHint();
    HideToolTip();
}

TEST_F(SelectionCommands, theSelectionTextsFollowTheModeEvenWhenARuleTicksNothing)
{
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    ASSERT_NO_FATAL_FAILURE(startFrom(false));
    ASSERT_NO_FATAL_FAILURE(clickRow("copies/pic.jpg"));
    // In the photo-library mode folders are albums: an item the library does not hold has none.
    Settings.SetComparisonMode(6);
    // A marker text: if the command left the label alone because it ticked nothing, "stale" would
    // still be there.
    Ui(window).label("lbStatSizeSelected")->setText("stale");
    window->Selection().miSelectAllInThisFolderClick();
    EXPECT_EQ(ticked(), QStringList{});
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(0) + " Selected");
    // The folder result counts folders, not bytes.
    Settings.SetComparisonMode(14);
    // Called as a method, so the result of the earlier scan stays in place and only the mode
    // setting changes how it is worded.
    window->Selection().miSelectAllInThisFolderAndSubfoldersClick();
    EXPECT_EQ(ticked(), (QStringList{"copies/deep/pic.jpg", "copies/pic.jpg", "copies/pic.png"}));
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), "3 Folder(s) Selected");
}

// While a scan or a file action runs, nothing that acts on the result list can be used; afterwards
// the selection and action buttons follow the rows again and the check-all box of the view is back.
TEST_P(MainSelection, controlsOfTheResultRestWhileTheUiIsDisabled)
{
    group = GetParam();
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    ASSERT_NO_FATAL_FAILURE(startFrom(false));
    // The check-all box is the one of the view on show, which is why this test runs for both
    // views.
    const std::vector<QWidget*> controls = {Ui(window).button("btnModifySelection"), Ui(window).button("btnManageDuplicates"), checkAllBox(),
                                            Ui(window).toolButton("btnPreview"), Ui(window).widget("layCategoryVisible")};
    window->Frame().Lock();
    for (QWidget* w : controls)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // A disabled widget ignores the click. The same click after Unlock ticks all six files, which
    // shows that the lock was what stopped it here.
    QTest::mouseClick(checkAllBox(), Qt::LeftButton);
    EXPECT_EQ(ticked(), QStringList{});
    window->Frame().Unlock();
    for (QWidget* w : controls)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(checkAllBox(), Qt::LeftButton);
    EXPECT_EQ(ticked(), kAll);
}

} // namespace
