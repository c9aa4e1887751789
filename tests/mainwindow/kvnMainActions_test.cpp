// The file commands of the main window as a user runs them: a scan of a real tree, a selection
// rule, the command with its option window answered, then undo; the tree is compared with its
// state before by a digest listing.
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "MainWindowFixture.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/results/kvnCombinedView.h"
#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnOperationFailures.h"
#include "views/dialogs/kvnProtection.h"
#include "views/dialogs/kvnRename.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <unistd.h>

namespace {

// Fixture for the command tests below. The base class opens the window on a small tree of
// duplicates and hands option windows to the answer callback; this class decides how they are
// answered, keeps the texts they showed, and offers helpers to tick, focus and look up files by
// path relative to the tree. A test usually sets permanent and moveTarget, calls scanAndSelect(),
// runs a command, then undoes it and compares the tree with before.
class MainActions : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        // The callback is installed before the base set-up runs, so it is in place for whatever
        // that starts. It reads permanent and moveTarget when a window is answered, not here, so a
        // test may set them at any point before its command.
        answer = [this](QWidget* w) { answerYes(w); };
        DuplicateTreeWindowTest::SetUp();
    }
    void TearDown() override
    {
        // The fault hook and the folder remover are global, not part of the window, so they would
        // carry over into the next test. A remover set with a reference capture would then also
        // point at locals of a finished test. Both are cleared before the base class takes its own
        // part down.
        kvn::fs::setFaultInjection({});
        TMainFileCommands::SetEmptyFolderRemover({});
        HideBalloonHint();
        HideToolTip();
        DuplicateTreeWindowTest::TearDown();
    }

    // Scan the tree, go on to step 3 and tick by the oldest-kept rule.
    void scanAndSelect()
    {
        // A fatal failure in the scan leaves this helper at once, so nothing is ticked and no
        // listing is taken on a half-filled result.
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
        // The tree has two groups, three pictures and two texts, and the rule leaves the oldest of
        // each unticked: (3 - 1) + (2 - 1) = 3. The file alone.bin has no copy and belongs to no
        // group.
        ASSERT_EQ(window->FileCommands().SelectedCount(), 3);
        before = DigestListing(tree.root());
    }

    // The options window of the command said Yes; anything else shown is answered Cancel/No.
    void answerYes(QWidget* w)
    {
        // The window's class picks the branch. The labels are read before the button is clicked,
        // because the click ends the window. isVisibleTo() asks whether the label would show
        // inside its dialog, so a label the dialog hid is recorded as an empty string whether or
        // not the dialog itself is on screen.
        if (auto* d = qobject_cast<TfmDelete*>(w)) {
            deleteTicked = d->lbTicked->isVisibleTo(d) ? d->lbTicked->text() : QString();
            deleteDiffer = d->lbDiffer->isVisibleTo(d) ? d->lbDiffer->text() : QString();
            (permanent ? d->rbDeletePermanently : d->rbMoveToRecycleBin)->setChecked(true);
            d->bYes->click();
        } else if (auto* m = qobject_cast<TfmMove*>(w)) {
            moveDiffer = m->lbDiffer->isVisibleTo(m) ? m->lbDiffer->text() : QString();
            // Keeping the folder structure matters here: two of the ticked files are both called
            // pic.jpg and would claim the same name if they were put straight into the target.
            m->edFolder->setText(moveTarget);
            m->chkKFS->setChecked(true);
            m->Button1->click();
        } else if (auto* r = qobject_cast<TfmRename*>(w)) {
            // With the prefix choice, pic.jpg becomes old_pic.jpg in its own folder; the rename
            // case lists these names as the files that must arrive.
            r->edPrefix->setText(QStringLiteral("old_"));
            r->rbPrefix->setChecked(true);
            r->Button1->click();
        } else if (auto* c = qobject_cast<TfmCheckSelection*>(w)) {
            // The safety lock's question is refused by default, so a command that would empty a
            // group stops here. A test that wants to get past the lock replaces answer.
            c->btnCancel->click();
        } else if (auto* f = qobject_cast<TfmOperationFailures*>(w)) {
            // The order counts: the texts are saved while the window is open, then the fault is
            // removed, then Retry is clicked. With the fault still in place the second pass would
            // be refused again and the report would come back.
            failureMessage = f->txtMessage->text();
            failureReasons = f->txtReasons->text();
            kvn::fs::setFaultInjection({});
            f->btnRetry->click();
        }
    }

    void tickOnly(const char* rel) { tickOnly(QStringList{QString::fromLatin1(rel)}); }
    void tickOnly(const QStringList& rels)
    {
        // Ticks from earlier steps are dropped first, so the selection ends up as exactly the
        // given files. Ticking goes through TickItem() and therefore through the safety lock,
        // which may open a window and refuse the tick.
        window->Selection().miUnselectAllClick();
        for (int i = 0; i < EngineItemCount(); ++i) {
            // Paths are compared without the root and its slash: with the root /tmp/t, six
            // characters, mid(7) turns /tmp/t/keep/pic.jpg into keep/pic.jpg.
            if (rels.contains(FileItemFullName(EngineItem(i)).mid(tree.root().size() + 1))) {
                EXPECT_TRUE(window->Selection().TickItem(i, true));
            }
        }
        // The count also catches a misspelt path, which matches no item in the loop and would
        // otherwise go unnoticed.
        ASSERT_EQ(window->FileCommands().SelectedCount(), rels.size());
    }

    bool exists(const char* rel) const { return kvn::fs::exists(tree.path(rel)); }

    // The row of the item in the shown view becomes the current one, as a click makes it.
    void focusRow(const char* rel)
    {
        // In the table the item's index is the row number itself. In the group view rows lie below
        // their group, so the model has to translate the index. Switch the view before calling
        // this, since the view shown at that moment gets the focus.
        const int index = indexOf(rel);
        if (TMainResults::TableViewShown()) {
            auto* table = Ui(window).find<TResultTableView>("sgFileList");
            table->setCurrentIndex(table->ResultModel()->index(index, 1));
        } else {
            auto* groups = Ui(window).find<TkvnCombinedView>("fCombinedView");
            groups->setCurrentIndex(groups->ResultModel()->IndexOfOriginal(index, 1));
        }
    }
    // The preview panel's "duplicates found" and "duplicates selected" counts.
    QStringList counters() const
    {
        return {Ui(window).label("txtCountFound")->text(), Ui(window).label("txtCountSelected")->text()};
    }

    TDigest before;
    QString deleteTicked; // what the delete and move windows said of the ticked files
    QString deleteDiffer;
    QString moveDiffer;
    // Read by answerYes() when the delete window opens: true chooses the permanent delete, false
    // the recycle bin. It has to be set before the command is given.
    bool permanent = false;
    QString moveTarget;
    // Filled when the failure report is answered; both stay empty when no such window came up.
    QString failureMessage;
    QString failureReasons;
};

// Each command on the two ticked copies of the picture and the ticked copy of the text, and what
// its undo question names.
struct CommandCase
{
    // The name becomes part of the test's name, so it must be unique in its table and hold just
    // letters, digits and underscores. The test body also compares it with "deletePermanently" to
    // choose the kind of delete, so renaming that case would turn it into a delete to the trash.
    const char* name;
    std::function<void(TfmMain&)> run;
    // Class name of the one option window the command may open, compared with the whole list of
    // windows shown.
    const char* window;
    std::vector<const char*> gone;    // relative paths no longer there after the command
    std::vector<const char*> arrived; // relative paths made by it
    const char* undoQuestion;
    const char* completion; // the phase the progress ring shows at the end
    // Compared as a whole, so the blanks at the end belong to the expected text.
    const char* stepTitle;  // the step-3 button while the pass runs (step 4)
    bool groupView = false; // the command is given in the group view
};

// GoogleTest finds this by its argument type and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct. It has to stay in the namespace of the struct to
// be found.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from a GoogleTest class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base.
class Command : public MainActions, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(Command, changesTheTickedFilesAndUndoRestoresTheTree)
{
    const CommandCase& c = GetParam();
    permanent = std::string(c.name) == "deletePermanently";
    // Of the cases in the table just the move uses this folder; the others leave it empty. It
    // exists before the command because the move window is given its path as the target.
    moveTarget = tree.path("moved");
    ASSERT_TRUE(QDir().mkpath(moveTarget));
    scanAndSelect();
    before = DigestListing(tree.root());
    // What the window shows while the pass runs: the step and the step-3 button's words.
    QStringList duringPass;
    // Starts with the value that fails the check further down, so a pass that was never sampled
    // cannot look like one that hid the button.
    bool startButtonDuringPass = true;
    QTimer look;
    // A timer of zero milliseconds fires whenever the event loop gets a turn, which is the way to
    // look at the window while the command is still running. The first look in step 4 is kept and
    // later ones are ignored. If the command let no event run, duringPass stays empty and the
    // comparison after the command fails.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (window->Frame().ActiveStep() == 4 && duringPass.isEmpty()) {
            duringPass << Ui(window).button("cbStep3")->text() << Ui(window).label("txtProgressStatus")->text();
            startButtonDuringPass = Ui(window).button("crbStart")->isVisible();
        }
    });
    look.start(0);
    if (c.groupView)
        window->Results().imgGroupModeClick();
    // The focus on the picture group: three found, two ticked.
    focusRow("keep/pic.jpg");
    // The counters describe the group of the focused row, not the whole result: three pictures
    // found, two of them ticked. The text group does not count here.
    ASSERT_EQ(counters(), (QStringList{"3", "2"}));
    // Kept to be compared again after the undo. The three duplicates are the copies beside the
    // file that stays: five listed files less one for each of the two groups.
    const QString foundBefore = Ui(window).label("lbStatFoundSizeTotal")->text();
    ASSERT_TRUE(foundBefore.startsWith(QStringLiteral("Found 3 duplicates"))) << foundBefore.toStdString();
    c.run(*window);
    // A command may leave a call pending on the run timer, and that runs when events are
    // processed. The checks below need the finished state, so the test waits until nothing is
    // pending.
    if (window->Scan().RunTimer().HasPendingCall()) {
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }
    // The sampling ends before the checks, because the lambda refers to locals of this test and
    // would otherwise run on during the undo.
    look.stop();
    EXPECT_EQ(duringPass, (QStringList{QLatin1String(c.stepTitle), QStringLiteral("PROCESSING")}));
    EXPECT_FALSE(startButtonDuringPass) << "nothing to start while the pass runs";
    // What is left to fix: no duplicate, and of the focused group the kept picture alone.
    EXPECT_EQ(Ui(window).label("lbStatFoundSizeTotal")->text(),
              QStringLiteral("Found 0 duplicates taking up ") + FormatFileSize(0));
    // The two ticked pictures are gone from the count, which leaves the kept one as found and none
    // as selected.
    EXPECT_EQ(counters(), (QStringList{"1", "0"}));
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    // Comparing the whole list also proves that neither the safety lock nor the failure report
    // came up.
    EXPECT_EQ(shown, QStringList{c.window});
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), QLatin1String(c.completion));
    for (const char* rel : c.gone)
        EXPECT_FALSE(exists(rel)) << rel;
    for (const char* rel : c.arrived)
        EXPECT_TRUE(exists(rel)) << rel;
    for (const char* rel : {"keep/pic.jpg", "keep/notes.txt", "alone.bin"})
        EXPECT_TRUE(exists(rel)) << rel << " was not ticked";
    // Three files, one batch: the history counts commands, not files, so a single undo has to
    // bring all three back.
    EXPECT_EQ(window->Undo().History().fActionNo, 1);
    EXPECT_EQ(window->FileCommands().SelectedCount(), 0) << "every ticked item was processed";
    ASSERT_TRUE(Ui(window).action("actUndo")->isEnabled());

    // The answer is queued before the action is triggered, because the question is asked and
    // answered inside trigger(). The check of the count comes before requests()[0] is read.
    dialog->queueAnswer(mrYes);
    Ui(window).action("actUndo")->trigger();
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_EQ(
        dialog->requests()[0].message,
        QStringLiteral("You are about to UNDO the following action:\r\n%1\r\n\r\nDo you want to proceed?")
            .arg(QLatin1String(c.undoQuestion)));
    // This holds for the permanent delete as well, so undo must still be able to bring back files
    // that did not go to the trash. The listing compares contents too, which a check for existing
    // files would miss.
    EXPECT_EQ(DigestListing(tree.root()), before) << "after:\n"
                                                  << Describe(DigestListing(tree.root())) << "before:\n"
                                                  << Describe(before);
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_FALSE(Ui(window).action("actUndo")->isEnabled());
    EXPECT_EQ(Ui(window).label("lbStatFoundSizeTotal")->text(), foundBefore) << "the copies are back";
    // The focus is set again so that the counters describe the picture group once more. Just the
    // found count is compared; whether the ticks return is left open.
    focusRow("keep/pic.jpg");
    EXPECT_EQ(counters().value(0), "3");
}

// The last argument builds the test's name from the case instead of its position in the table, so
// cases can be added or moved without renaming the others.
INSTANTIATE_TEST_SUITE_P(
    MainActions, Command,
    ::testing::Values(CommandCase{"deleteToTrash",
                                  [](TfmMain& w) { Ui(w).action("actDeleteSelected")->trigger(); },
                                  "TfmDelete",
                                  {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"},
                                  {},
                                  "Move 3 items to Trash.",
                                  "DELETE COMPLETE",
                                  "Step 3: Deleting files    "},
                      CommandCase{"deleteToTrashFromTheGroupView",
                                  [](TfmMain& w) {
                                      // Checked inside the command's own step, to be sure that the
                                      // group view is really the one on screen; otherwise this
                                      // case would quietly repeat the one before it.
                                      EXPECT_EQ(Ui(w).pages("layResultViews")->currentWidget(),
                                                static_cast<QWidget*>(Ui(w).find<TkvnCombinedView>("fCombinedView")));
                                      Ui(w).action("actDeleteSelected")->trigger();
                                  },
                                  "TfmDelete",
                                  {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"},
                                  {},
                                  "Move 3 items to Trash.",
                                  "DELETE COMPLETE",
                                  "Step 3: Deleting files    ",
                                  true},
                      CommandCase{"deletePermanently",
                                  [](TfmMain& w) { Ui(w).action("actDeleteSelected")->trigger(); },
                                  "TfmDelete",
                                  {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"},
                                  {},
                                  "Delete 3 items permanently.",
                                  "DELETE COMPLETE",
                                  "Step 3: Deleting files    "},
                      CommandCase{"move",
                                  [](TfmMain& w) { Ui(w).action("actMoveSelected")->trigger(); },
                                  "TfmMove",
                                  {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"},
                                  {}, // below "moved", with the folder structure of the tree's absolute path
                                  "Move 3 items to specified folder.",
                                  "MOVE COMPLETE",
                                  "Step 3: Moving files    "},
                      CommandCase{"rename",
                                  [](TfmMain& w) { Ui(w).action("actRenameSelected")->trigger(); },
                                  "TfmRename",
                                  {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"},
                                  {"copies/old_pic.jpg", "copies/deep/old_pic.jpg", "other/old_notes.txt"},
                                  "Rename 3 items.",
                                  "RENAME COMPLETE",
                                  "Step 3: Renaming files    "}),
    [](const auto& info) { return std::string(info.param.name); });

// The category chart (no row in focus) shows what is left to fix: the copies a delete or a move
// acted on leave it as soon as the command ends, and its undo brings them back.
TEST_F(MainActions, chart_dropsWhatACommandActedOnAndItsUndoBringsItBack)
{
    using Slices = QList<QPair<QString, double>>;
    // Three pictures of 900 bytes and two texts of 300; the copies ticked are two pictures and a text.
    const Slices whole{{"Pictures", 81.82}, {"Documents", 18.18}};
    // The shares are worked out over the files listed. Whole: 3 * 900 = 2700 of 3300 bytes is
    // 81.82 percent, and 600 of 3300 is 18.18. With the copies gone, one picture of 900 and one
    // text of 300 remain: 900 of 1200 is 75 percent, 300 is 25.
    const Slices kept{{"Pictures", 75}, {"Documents", 25}};
    moveTarget = tree.path("moved");
    ASSERT_TRUE(QDir().mkpath(moveTarget));
    scanAndSelect();
    const auto* chart = Ui(window).find<TStatsChart>("layChart");
    // The chart may be filled after the scan has ended, hence the wait. The comparison of the
    // numbers is exact, so it depends on the chart giving its shares with two decimals.
    ASSERT_TRUE(waitUntil([&] { return chart->Slices() == whole; }));
    for (const char* action : {"actMoveSelected", "actDeleteSelected"}) {
        SCOPED_TRACE(action);
        // Each round ticks its files anew, since the command and the undo of the round before
        // leave no selection to rely on.
        tickOnly({"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"});
        answered = nullptr;
        Ui(window).action(action)->trigger();
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
        ASSERT_FALSE(exists("copies/pic.jpg"));
        EXPECT_TRUE(waitUntil([&] { return chart->Slices() == kept; })) << chart->Slices().size();
        EXPECT_FALSE(chart->isHidden());

        // Confirmations are left on in this test, so the undo asks and needs its Yes queued in
        // advance.
        dialog->queueAnswer(mrYes);
        Ui(window).action("actUndo")->trigger();
        ASSERT_TRUE(exists("copies/pic.jpg"));
        EXPECT_TRUE(waitUntil([&] { return chart->Slices() == whole; })) << chart->Slices().size();
    }
}

// By name only, files of one name and other contents make a group. Their delete and move
// windows say how many of the ticked ones differ in size from the kept file, and deleting them
// for good is asked once more.
TEST_F(MainActions, filenameOnly_filesThatDifferFromTheKeptOneAreNamedAndAskedForOnceMore)
{
    tree.file("x/same.txt", 12, 'a').file("y/same.txt", 55, 'b').file("z/same.txt", 91, 'c');
    // The window is destroyed before the comparison mode changes and a new one is built after it,
    // so the window under test has known no other mode. Mode 2 groups files by name.
    window.reset();
    Settings.SetComparisonMode(2);
    window = std::make_unique<TfmMain>();
    // Eight items are expected: the five of the tree's own two groups and the three files called
    // same.txt.
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 8));
    // The file x/same.txt with 12 bytes stays. The ticked ones of 55 and 91 bytes differ from it,
    // while other/notes.txt has the size of its kept copy, so the message counts two of the three
    // ticked files.
    tickOnly({"y/same.txt", "z/same.txt", "other/notes.txt"});
    moveTarget = tree.path("moved");
    ASSERT_TRUE(QDir().mkpath(moveTarget));
    const QString differ = QStringLiteral(
        "2 of the ticked files differ in size from the file kept in their group: their contents are not the same.");

    permanent = true;
    // This No is for the additional question. The delete window itself is answered Yes by the
    // fixture, so the refusal must come from the second step.
    dialog->queueAnswer(mrNo);
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(deleteDiffer, differ);
    // The size covers the ticked files with their own lengths: 55 + 91 + 300 = 446 bytes. The
    // formatted size is trimmed because the window's text already has a blank before it.
    EXPECT_EQ(deleteTicked, QStringLiteral("Ticked: 3 file(s), freeing ") + FormatFileSize(55 + 91 + 300).trimmed());
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.startsWith(QStringLiteral(
        "2 of the files to delete permanently differ in size from the file kept in their group")))
        << dialog->last().message.toStdString();
    EXPECT_TRUE(exists("y/same.txt") && exists("z/same.txt") && exists("other/notes.txt"))
        << "No leaves every file";

    answered = nullptr;
    // The refused delete left the three ticks in place, so the move acts on the same files without
    // ticking them again.
    window->FileCommands().MoveSelected();
    EXPECT_EQ(moveDiffer, differ);
    EXPECT_FALSE(exists("y/same.txt")) << "moving asks nothing more";
    // Still the one question from the delete: the warning in the move window is all the user gets
    // there.
    EXPECT_EQ(dialog->count(), 1u);
}

TEST_F(MainActions, filenameOnly_equalSizesAskNothingMore)
{
    window.reset();
    Settings.SetComparisonMode(2);
    window = std::make_unique<TfmMain>();
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    tickOnly("other/notes.txt");
    permanent = true;
    // The two texts are both 300 bytes long, so the number of differing files is zero: the delete
    // window hides its warning, and the permanent delete goes ahead without a further question
    // even in the name mode.
    window->FileCommands().DeleteSelected();
    EXPECT_TRUE(deleteDiffer.isEmpty()) << deleteDiffer.toStdString();
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_FALSE(exists("other/notes.txt"));
}

// Copies found by name differ in size: the found figures count the copies beside the one that
// stays (the one left unticked), in the line under the list and in step 2's summary alike, and a
// cancelled delete leaves them as they were.
TEST_F(MainActions, foundSizeCountsTheCopiesBesideTheOneThatStays)
{
    // A third text, far larger than the other two, makes the found size depend on which one stays.
    // The list then has six items in two groups, which gives four duplicates.
    tree.file("z/notes.txt", 5000, 'z');
    window.reset();
    Settings.SetComparisonMode(2);
    window = std::make_unique<TfmMain>();
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 6));
    // Pending events are processed first, so that labels refreshed later are up to date when read.
    // The number and its unit sit in two labels and are joined here without a blank between them.
    const auto figures = [this] {
        QCoreApplication::processEvents();
        return QStringList{Ui(window).label("lbStatFoundSizeTotal")->text(), Ui(window).label("txtCountDupl")->text(),
                           Ui(window).label("txtCountSpaceUsed")->text() + Ui(window).label("txtCountSpaceUsedMetr")->text()};
    };
    // Builds the same three texts from a size. The unit is trimmed to match the joined labels of
    // figures().
    const auto expected = [](qint64 size) {
        const auto [unit, number] = FormatFileSizeParts(size);
        return QStringList{QStringLiteral("Found 4 duplicates taking up ") + FormatFileSize(size), QStringLiteral("4"),
                           number + unit.trimmed()};
    };
    // The large copy stays, the others are ticked: the copies take up what the ticks free.
    tickOnly({"keep/notes.txt", "other/notes.txt", "copies/pic.jpg", "copies/deep/pic.jpg"});
    // With z/notes.txt unticked, the copies are two pictures and the two small texts: 1800 + 600 =
    // 2400 bytes, the same as the size of the ticks.
    EXPECT_EQ(figures(), expected(2 * 900 + 2 * 300));
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(2 * 900 + 2 * 300) + " Selected");
    // Replaces the fixture's answer for the rest of the test: the delete window is refused and
    // other windows are left alone.
    answer = [](QWidget* w) {
        if (auto* d = qobject_cast<TfmDelete*>(w))
            d->bNo->click();
    };
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(figures(), expected(2 * 900 + 2 * 300)) << "a cancelled delete changes nothing";
    EXPECT_TRUE(exists("keep/notes.txt"));
    // The small copy stays instead: the large one is a copy now.
    tickOnly({"other/notes.txt", "z/notes.txt", "copies/pic.jpg", "copies/deep/pic.jpg"});
    // Now keep/notes.txt stays, and the copies are two pictures, one small text and the large one:
    // 1800 + 300 + 5000 = 7100 bytes. The count of four is unchanged.
    EXPECT_EQ(figures(), expected(2 * 900 + 300 + 5000));
}

// A second name of the kept file is listed as a copy (hard links are not skipped), but deleting it
// frees nothing: the found size, the ticked size and the delete window count the file once, and
// its row says what it is.
TEST_F(MainActions, aHardLinkOfTheKeptFileFreesNothing)
{
    // The link is made before the scan so that it is listed. encodeName() turns the path into the
    // bytes the system call expects, and link() returns 0 on success.
    ASSERT_EQ(::link(QFile::encodeName(tree.path("keep/notes.txt")).constData(),
                     QFile::encodeName(tree.path("other/notes-link.txt")).constData()),
              0);
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 6));
    // Six items in two groups give four duplicates, but the link shares its data with the kept
    // text and adds nothing: 1800 for the pictures and 300 for the real copy, 2100 bytes.
    EXPECT_EQ(Ui(window).label("lbStatFoundSizeTotal")->text(),
              QStringLiteral("Found 4 duplicates taking up ") + FormatFileSize(2 * 900 + 300));
    tickOnly({"other/notes-link.txt", "other/notes.txt"});
    // The link counts 0 and the real copy 300. Ticked alone, as in the next step, the link leaves
    // a selected size of 0.
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(300) + " Selected");
    tickOnly("other/notes-link.txt");
    EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text(), FormatFileSize(0) + " Selected");

    auto* table = Ui(window).find<TResultTableView>("sgFileList");
    const QString tip = table->ResultModel()->index(indexOf("other/notes-link.txt"), 1).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Hard link of ") + tree.path("keep/notes.txt"))) << tip.toStdString();
    // The counter-check: an ordinary copy in the same group must not be described as a hard link.
    const QString plain = table->ResultModel()->index(indexOf("other/notes.txt"), 1).data(Qt::ToolTipRole).toString();
    EXPECT_FALSE(plain.contains(QStringLiteral("Hard link"))) << plain.toStdString();

    window->FileCommands().DeleteSelected();
    EXPECT_EQ(deleteTicked, QStringLiteral("Ticked: 1 file(s), freeing ") + FormatFileSize(0).trimmed());
    EXPECT_FALSE(exists("other/notes-link.txt"));
    // One duplicate fewer, yet the size is the same 2100 bytes as before, because the deleted name
    // had taken up no space of its own.
    EXPECT_EQ(Ui(window).label("lbStatFoundSizeTotal")->text(),
              QStringLiteral("Found 3 duplicates taking up ") + FormatFileSize(2 * 900 + 300));
}

TEST_F(MainActions, moveKeepsTheFolderStructureBelowTheTarget)
{
    moveTarget = tree.path("moved");
    ASSERT_TRUE(QDir().mkpath(moveTarget));
    scanAndSelect();
    window->FileCommands().MoveSelected();
    int movedFiles = 0;
    // The files lie below the target under their former absolute path, which differs from run to
    // run, so just the ends of the paths are compared. The ends also tell the two pic.jpg files
    // apart, and the count after the loop rules out a missing or additional file.
    for (const auto& [rel, digest] : DigestListing(moveTarget)) {
        ++movedFiles;
        EXPECT_TRUE(rel.endsWith(QStringLiteral("/copies/pic.jpg")) ||
                    rel.endsWith(QStringLiteral("/copies/deep/pic.jpg")) ||
                    rel.endsWith(QStringLiteral("/other/notes.txt")))
            << rel.toStdString();
    }
    EXPECT_EQ(movedFiles, 3);
}

TEST_F(MainActions, twoDeletesAreUndoneLastFirst)
{
    scanAndSelect();
    // First batch: the text copy only; second: the two picture copies.
    tickOnly("other/notes.txt");
    // The state to which the second undo must return; the listing after the first delete is the
    // one the first undo must reach. Both are needed to show the order in which the batches come
    // back.
    const TDigest start = DigestListing(tree.root());
    window->FileCommands().DeleteSelected();
    const TDigest afterFirst = DigestListing(tree.root());
    // The rule is applied again after the first delete. The text group has just its kept file left
    // to treat, so this ticks the two pictures.
    window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(window->Undo().History().fActionNo, 2);
    // The history keeps one entry in this list for each batch, in step with the batch number.
    EXPECT_EQ(window->Undo().History().fActionStarted.size(), 2);
    EXPECT_FALSE(exists("copies/pic.jpg") || exists("other/notes.txt"));

    // With the confirmations off, undo runs without its question and no answers have to be queued.
    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), afterFirst) << "the second batch came back first";
    EXPECT_EQ(window->Undo().History().fActionNo, 1);
    EXPECT_TRUE(Ui(window).action("actUndo")->isEnabled());
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), start);
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_FALSE(Ui(window).action("actUndo")->isEnabled());
    // A further call with an empty history must return without touching a file.
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), start) << "nothing left to undo";
}

TEST_F(MainActions, safetyLockStopsAWholeGroupUntilTheOverride)
{
    scanAndSelect();
    // Ticks whole groups, which would leave no copy of their files. The lock's window comes before
    // the delete window, and its Cancel ends the command before a batch is begun.
    window->Selection().miSelectAllClick();
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(shown, QStringList{"TfmCheckSelection"}) << "the delete window never came";
    EXPECT_EQ(DigestListing(tree.root()), before);
    EXPECT_EQ(window->Undo().History().fActionNo, 0);

    // Accepts the override for this one run and passes the other windows on to the usual answers,
    // so the delete window is still answered Yes.
    answer = [this](QWidget* w) {
        if (auto* c = qobject_cast<TfmCheckSelection*>(w)) {
            c->chkOverride->setChecked(true);
            c->rbThisTime->setChecked(true);
            c->btnOK->click();
        } else {
            answerYes(w);
        }
    };
    window->FileCommands().DeleteSelected();
    // The list goes on from the first attempt: the first entry is the refused question, the second
    // the one that was overridden, and then at last the delete window.
    EXPECT_EQ(shown, (QStringList{"TfmCheckSelection", "TfmCheckSelection", "TfmDelete"}));
    for (const char* rel : {"keep/pic.jpg", "copies/pic.jpg", "keep/notes.txt", "other/notes.txt"})
        EXPECT_FALSE(exists(rel)) << rel;
    EXPECT_TRUE(exists("alone.bin"));
    EXPECT_FALSE(Settings.DisableSafetyLock) << "overridden for this time only";
    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before);
}

// One ticked file refuses the system call of the command: the report names it with the
// system's reason, Retry (the fault gone by then) handles it in the same batch, and one undo
// brings the whole tree back.
struct FailureCase
{
    // Also the test's name, under the same rules as in CommandCase.
    const char* name;
    std::function<void(TfmMain&)> run;
    bool permanent;
    // Compared with the name the file layer reports to the hook. The delete to the trash, the move
    // and the rename are caught at "rename", the permanent delete at "unlink"; with the wrong name
    // the fault never strikes and no report appears.
    const char* operation; // the refused system call
    const char* window;
    // Names the one refused file out of the three ticked ones, since the other two are handled in
    // the first pass.
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedItem : public MainActions, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailedItem, isReportedAndRetrySucceedsOnceTheFaultIsGone)
{
    const FailureCase& c = GetParam();
    permanent = c.permanent;
    moveTarget = tree.path("moved");
    ASSERT_TRUE(QDir().mkpath(moveTarget));
    scanAndSelect();
    const QString refused = tree.path("copies/deep/pic.jpg");
    const QByteArray operation = c.operation;
    // The hook returns the error number to report, or 0 to let the call go through. It refuses one
    // operation on one path, so the other two files succeed. Its values are captured by copy, as
    // it is stored outside this test, and comparing a QByteArray with op compares the characters,
    // not the pointers.
    kvn::fs::setFaultInjection([refused, operation](const char* op, const QString& from) {
        return operation == op && from == refused ? EBUSY : 0;
    });
    c.run(*window);
    if (window->Scan().RunTimer().HasPendingCall()) {
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }
    // Exactly one report: a second one would mean that the retry had failed too.
    EXPECT_EQ(shown, (QStringList{c.window, "TfmOperationFailures"}));
    EXPECT_EQ(failureMessage, QLatin1String(c.message));
    EXPECT_TRUE(failureReasons.contains(refused)) << failureReasons.toStdString();
    EXPECT_TRUE(failureReasons.contains(QString::fromLocal8Bit(strerror(EBUSY))));
    EXPECT_FALSE(exists("copies/deep/pic.jpg")) << "the retry handled it";
    EXPECT_EQ(window->FileCommands().SelectedCount(), 0);
    // The retry must add its file to the batch that is already open. Were it to start a second
    // one, a single undo would bring back just a part of the files.
    EXPECT_EQ(window->Undo().History().fActionNo, 1) << "both passes in one batch";
    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    MainActions, FailedItem,
    ::testing::Values(FailureCase{"deleteToTrash", [](TfmMain& w) { w.FileCommands().DeleteSelected(); }, false, "rename",
                                  "TfmDelete", "1 of 3 files were not deleted."},
                      FailureCase{"deletePermanently", [](TfmMain& w) { w.FileCommands().DeleteSelected(); }, true,
                                  "unlink", "TfmDelete", "1 of 3 files were not deleted."},
                      FailureCase{"move", [](TfmMain& w) { Ui(w).action("actMoveSelected")->trigger(); }, false, "rename",
                                  "TfmMove", "1 of 3 files were not moved."},
                      FailureCase{"rename", [](TfmMain& w) { Ui(w).action("actRenameSelected")->trigger(); }, false,
                                  "rename", "TfmRename", "1 of 3 files were not renamed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainActions, nothingTickedSaysSoAndShowsNoWindow)
{
    scanAndSelect();
    window->Selection().miUnselectAllClick();
    // The three commands share one check. Its message goes through the scripted dialog and not
    // through an option window, so shown has to stay empty.
    for (const auto& command : std::vector<std::function<void()>>{[&] { window->FileCommands().DeleteSelected(); },
                                                                  [&] { window->FileCommands().MoveSelected(); },
                                                                  [&] { window->FileCommands().RenameSelected(); }}) {
        command();
        EXPECT_EQ(dialog->last().message,
                  QStringLiteral("Nothing to process. No items selected in duplicate files list.     "));
    }
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(DigestListing(tree.root()), before);
}

TEST_F(MainActions, itemsTickedButProcessedCountAsNoSelection)
{
    scanAndSelect();
    window->FileCommands().DeleteSelected();
    // Processed items ticked again: they are done, and no selection to act on.
    int processed = 0;
    // The flag is set on the engine item directly, past TickItem() and its safety lock. This
    // builds the state the command has to deal with: items that are marked selected but have been
    // processed already.
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (FileItemProcessed(EngineItem(i))) {
            FileItemSetSelected(EngineItem(i), true);
            ++processed;
        }
    }
    ASSERT_EQ(processed, 3);
    // The first delete has left its own window in the list, which would spoil the check for an
    // empty one.
    shown.clear();
    const TDigest afterDelete = DigestListing(tree.root());
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(dialog->last().message,
              QStringLiteral("Nothing to process. No items selected in duplicate files list.     "));
    EXPECT_TRUE(shown.isEmpty()) << "no delete window";
    EXPECT_EQ(DigestListing(tree.root()), afterDelete);
    EXPECT_EQ(window->Undo().History().fActionNo, 1);
}

// The resolve assistant drives the commands with the stored choices: no option window opens.
struct AssistantCase
{
    const char* name;
    std::function<void(TfmMain&)> run;
    // A function and not plain values, because the table is built before a test has its tree; the
    // root is handed in once it exists. It runs after the scan and before the command.
    std::function<void(const QString& root)> store; // the stored choices
    // In the cases below 0 stands for the permanent delete, 1 for the trash, 2 for the move and 3
    // for the rename.
    quint8 actionType;                              // what the batch records
    std::vector<const char*> arrived;
};

void PrintTo(const AssistantCase& c, std::ostream* os)
{
    *os << c.name;
}

class AssistantRun : public MainActions, public ::testing::WithParamInterface<AssistantCase>
{
};

TEST_P(AssistantRun, takesTheStoredChoicesWithoutAWindow)
{
    const AssistantCase& c = GetParam();
    scanAndSelect();
    c.store(tree.root());
    Settings.ShowConfMessages = false;
    // The switch encloses the command alone. While it is on, the choices come from Settings; it is
    // turned off again before the undo.
    window->FileCommands().SetAssistantRun(true);
    c.run(*window);
    window->FileCommands().SetAssistantRun(false);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();
    EXPECT_FALSE(exists("copies/pic.jpg") || exists("other/notes.txt"));
    for (const char* rel : c.arrived)
        EXPECT_TRUE(exists(rel)) << rel;
    int count = 0;
    // 255 is a type no case expects and 0 a count no case expects, so outputs that were never
    // filled in cannot pass. Batch 1 is the first one of a new window.
    quint8 type = 255;
    EngineGetActionInfo(1, count, type);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(type, c.actionType);
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    MainActions, AssistantRun,
    ::testing::Values(AssistantCase{"deleteToTrashAsStored",
                                    [](TfmMain& w) { w.FileCommands().DeleteSelected(); },
                                    [](const QString&) { Settings.DupDeleteMoveToTrash = true; },
                                    1,
                                    {}},
                      AssistantCase{"deletePermanentlyAsStored",
                                    [](TfmMain& w) { w.FileCommands().DeleteSelected(); },
                                    [](const QString&) { Settings.DupDeleteMoveToTrash = false; },
                                    0,
                                    {}},
                      AssistantCase{
                          "renameWithTheStoredPostfix",
                          [](TfmMain& w) { w.FileCommands().RenameSelected(); },
                          [](const QString&) {
                              // Set as a postfix, the text goes between the name and its ending:
                              // pic.jpg becomes pic_copy.jpg.
                              Settings.DupRenamePrefixStr = QStringLiteral("_copy");
                              Settings.DupRenameSetAsPrefix = false;
                              Settings.DupRenameAsOriginal = false;
                          },
                          3,
                          {"copies/pic_copy.jpg", "copies/deep/pic_copy.jpg", "other/notes_copy.txt"}},
                      AssistantCase{"moveToTheStoredFolder",
                                    [](TfmMain& w) { w.FileCommands().MoveSelected(); },
                                    [](const QString& root) {
                                        // Without the folder structure the files go straight into
                                        // this folder, so notes.txt arrives directly below it. The
                                        // two pictures share one name there, and the case
                                        // therefore names just the text.
                                        Settings.DupMovePathToMove = root + QStringLiteral("/stored");
                                        QDir().mkpath(Settings.DupMovePathToMove);
                                        Settings.DupMoveKeepFolderStructure = false;
                                    },
                                    2,
                                    {"stored/notes.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainActions, undoIsOfferedInTheLocalModesOnly)
{
    scanAndSelect();
    tickOnly("other/notes.txt");
    window->FileCommands().DeleteSelected();
    ASSERT_EQ(window->Undo().History().fActionNo, 1);
    // Undo brings back local files only: not mails, contacts, library pictures or cloud files.
    const QList<quint8> localModes{0, 1, 2, 3, 7, 10, 14};
    // Goes through the modes 0 to 14 with a batch that could be undone, so a disabled button can
    // have no other cause than the mode.
    for (quint8 mode = 0; mode <= 14; ++mode) {
        Settings.SetComparisonMode(mode);
        // Changing the setting does not by itself tell the window, so the state of the button and
        // the action is worked out again here.
        window->Undo().Update();
        const bool local = localModes.contains(mode);
        EXPECT_EQ(Ui(window).button("btnUndo")->isEnabled(), local) << int(mode);
        EXPECT_EQ(Ui(window).action("actUndo")->isEnabled(), local) << int(mode);
    }
}

TEST_F(MainActions, clearingResolvedItemsEndsUndo)
{
    scanAndSelect();
    tickOnly("other/notes.txt");
    window->FileCommands().DeleteSelected();
    ASSERT_EQ(window->Undo().History().fActionNo, 1);
    ASSERT_TRUE(Ui(window).action("actUndo")->isEnabled());
    // Removing the resolved items drops the rows a batch refers to, so the history has to be
    // emptied with them.
    window->Undo().RemoveResolved();
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_TRUE(window->Undo().History().fActionStarted.isEmpty());
    EXPECT_FALSE(Ui(window).action("actUndo")->isEnabled());
    // Once other/notes.txt is deleted, its group has a single file left, and both rows go: 5 - 2 =
    // 3. The remaining picture group counts two duplicates, its three files less the one that
    // stays.
    EXPECT_EQ(EngineItemCount(), 3) << "the text's group is resolved; the three pictures remain";
    EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, 2);
}

TEST_F(MainActions, removeAllNowFromTheSummaryTicksTheCopiesDeletesThemAndUndoBringsThemBack)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(*window));
    // Taken here because this test does not use scanAndSelect(): nothing is ticked beforehand, and
    // the button in the summary has to make the selection itself.
    before = DigestListing(tree.root());

    QTest::mouseClick(Ui(window).button("lbRemoveAll"), Qt::LeftButton);
    EXPECT_TRUE(shown.contains("TfmDelete")) << shown.join(", ").toStdString();
    // One file of each group stays, the others went to the trash; the file without copies is untouched.
    int pictures = 0, texts = 0;
    // Each existing file adds one. The sums check that one file of a group survives without fixing
    // which one, as that depends on the rule the button applies.
    for (const char* rel : {"keep/pic.jpg", "copies/pic.jpg", "copies/deep/pic.jpg"})
        pictures += exists(rel);
    for (const char* rel : {"keep/notes.txt", "other/notes.txt"})
        texts += exists(rel);
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(texts, 1);
    EXPECT_TRUE(exists("alone.bin"));
    ASSERT_EQ(window->Undo().History().fActionNo, 1);

    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before);
}

TEST_F(MainActions, closingWhileABatchCanBeUndoneRemindsOfUndo)
{
    scanAndSelect();
    tickOnly("other/notes.txt");
    window->FileCommands().DeleteSelected();
    ASSERT_EQ(window->Undo().History().fActionNo, 1);

    Settings.ShowConfMessages = true;
    // Without this the close could count as already confirmed and would ask nothing.
    window->Frame().SetUserConfirmed(false);
    dialog->queueAnswer(mrNo);
    EXPECT_FALSE(window->FormCloseQuery());
    // Copied, because a further question follows below. The Info variant carries the reminder in
    // its additional text; No makes FormCloseQuery() return false, which keeps the window open.
    const TDialogRequest asked = dialog->last();
    EXPECT_EQ(asked.variant, TDialogRequest::Variant::Info);
    EXPECT_EQ(asked.message, "Are you sure you want to close the application?    ");
    EXPECT_EQ(asked.extraText, "You can still UNDO your last changes before exiting.    ");

    // Once the resolved items are cleared nothing can be undone: the plain question again.
    window->Undo().RemoveResolved();
    dialog->queueAnswer(mrNo);
    EXPECT_FALSE(window->FormCloseQuery());
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::Plain);
}

// Closing while an undo puts the files back: the question says the undo runs and what a stop
// would leave, offers no undo, and No lets the undo end.
TEST_F(MainActions, closingDuringAnUndoSaysItRunsInsteadOfOfferingIt)
{
    scanAndSelect();
    window->FileCommands().DeleteSelected();
    ASSERT_EQ(window->Undo().History().fActionNo, 1);
    Settings.ShowConfMessages = true;
    window->Frame().SetUserConfirmed(false);
    // Two answers in the order the questions come: the undo asks before it starts, the close asks
    // while it runs. Swapped, the undo would be refused.
    dialog->queueAnswer(mrYes); // the undo's own question
    dialog->queueAnswer(mrNo);  // the close, asked while the undo runs
    std::optional<TDialogRequest> asked;
    // A single shot of zero milliseconds runs at the first turn of the event loop, which comes
    // inside UndoLast() if the undo processes events. The optional stays empty when it did not,
    // and the assertion after the undo reports that.
    QTimer::singleShot(0, window.get(), [&] {
        EXPECT_TRUE(window->Undo().Undoing());
        EXPECT_FALSE(window->FormCloseQuery());
        asked = dialog->last();
    });
    window->Undo().UndoLast();
    ASSERT_TRUE(asked.has_value()) << "the undo let no event run";
    EXPECT_TRUE(asked->message.startsWith(QStringLiteral("Korvane is still busy: Undoing (")))
        << asked->message.toStdString();
    EXPECT_TRUE(asked->message.contains(QStringLiteral("Files already brought back stay back")));
    // The search is case-sensitive, so the "Undoing" in the message does not match; what must be
    // missing is the offer in capitals.
    EXPECT_FALSE(asked->message.contains(QStringLiteral("UNDO")));
    // The refused close must not have stopped the undo halfway: the whole tree is back.
    EXPECT_EQ(DigestListing(tree.root()), before);
    EXPECT_FALSE(window->Undo().Undoing());
}

// A new scan's ring does not start with the end of the action before it: a contact merge leaves
// its end phase behind (RunTimer's tag 6) for the ring to show.
TEST_F(MainActions, aNewScansRingDropsTheLastActionsEnd)
{
    scanAndSelect();
    window->Scan().RunTimer().Tag = 6; // as TMainContactMerge leaves it
    // Goes back to the first step, from which the new scan is started.
    window->Frame().cbStepClick(1);
    QTest::qWait(1100); // the start button ignores a second click within a second of the first
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    // A start tag other than 0 shows that a scan is under way; without it the label read next
    // would prove nothing.
    ASSERT_NE(window->Scan().StartTag(), 0) << "the new scan started";
    // As the scan starts, before its first report.
    const QString shown = Ui(window).label("txtProgressStatus")->text();
    // The label was read before any further event could run, so it shows the state at the very
    // start. The scan is then allowed to finish, so that the window is not destroyed under it, and
    // the text is compared afterwards. The local variable hides the fixture's list of the same
    // name.
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    EXPECT_NE(shown, QStringLiteral("MERGE COMPLETE"));
    EXPECT_EQ(shown, QStringLiteral("SCANNING"));
}

TEST_F(MainActions, linksReplaceTheTickedCopiesAndUndoBringsTheFilesBack)
{
    scanAndSelect();
    Settings.ShowConfMessages = false;
    window->FileCommands().ReplaceWithSymbolicLinks();
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), QStringLiteral("REPLACE COMPLETE"));
    for (const char* rel : {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"})
        EXPECT_TRUE(QFileInfo(tree.path(rel)).isSymLink()) << rel;
    // The link has to lead to the copy that was kept, keep/pic.jpg. Both sides are resolved to
    // canonical paths, so a link somewhere in the tree's own path makes no difference.
    EXPECT_EQ(QFileInfo(tree.path("copies/pic.jpg")).canonicalFilePath(),
              QFileInfo(tree.path("keep/pic.jpg")).canonicalFilePath());
    EXPECT_EQ(window->Undo().History().fActionNo, 1);
    window->Undo().UndoLast();
    // Reading through a link gives the contents of its target, so equal contents alone would not
    // tell a restored file from a link. This check does.
    for (const char* rel : {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"})
        EXPECT_FALSE(QFileInfo(tree.path(rel)).isSymLink()) << rel;
    EXPECT_EQ(DigestListing(tree.root()), before);
}

TEST_F(MainActions, tickingTheLastUntreatedItemOfAGroupAsksFirst)
{
    scanAndSelect();
    tickOnly("other/notes.txt");
    window->FileCommands().DeleteSelected();
    ASSERT_FALSE(exists("other/notes.txt"));
    // Drops the delete window from the list, so that what follows records just the lock's
    // question.
    shown.clear();
    // The row is looked up by its path, because its position in the list is not fixed. The -1
    // stays when it is not found, and the assertion stops the test before it is used as an index.
    int kept = -1;
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (FileItemFullName(EngineItem(i)) == tree.path("keep/notes.txt"))
            kept = i;
    }
    ASSERT_GE(kept, 0);
    // The other text is already deleted, so ticking this one would give up the last copy. The lock
    // asks, gets Cancel, and TickItem() returns false with the item left unticked.
    EXPECT_FALSE(window->Selection().TickItem(kept, true)) << "answered Cancel";
    EXPECT_EQ(shown, QStringList{"TfmCheckSelection"});
    EXPECT_FALSE(FileItemSelected(EngineItem(kept)));
    // A picture copy is not the last of its group: ticked without a question.
    tickOnly("copies/pic.jpg");
    // The list is unchanged since the question about the text, so ticking the picture asked
    // nothing.
    EXPECT_EQ(shown, QStringList{"TfmCheckSelection"});
}

// The group view's member rows carry their check box, fully inside the check column, and a click
// on it ticks the item through the same safety lock as the table: once the other copy is gone,
// the last untreated one is not ticked without the question (answered Cancel here).
TEST_F(MainActions, groupViewMemberBoxesTickByClickThroughTheSafetyLock)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    window->Results().imgGroupModeClick();
    // The test clicks at real positions, so the window needs a size and has to be shown; the
    // events processed afterwards let the layout settle.
    window->resize(1200, 800);
    window->show();
    QApplication::processEvents();
    window->Selection().miUnselectAllClick();
    TkvnCombinedView* view = Ui(window).find<TkvnCombinedView>("fCombinedView");
    ASSERT_EQ(Ui(window).pages("layResultViews")->currentWidget(), static_cast<QWidget*>(view));
    // Rows below a collapsed group have an empty rectangle and could not be clicked.
    view->expandAll();
    QApplication::processEvents();
    TResultGroupModel* model = view->ResultModel();
    // Searches the groups and their members anew on each call. A stored model index would not be
    // reliable across the delete in the middle of this test. An invalid index is returned when no
    // row has the path.
    auto member = [&](const char* rel) {
        for (int g = 0; g < model->rowCount(); ++g) {
            const QModelIndex group = model->index(g, 0);
            for (int r = 0; r < model->rowCount(group); ++r) {
                const QModelIndex index = model->index(r, 0, group);
                if (FileItemFullName(EngineItem(model->OriginalIndex(index))) == tree.path(rel))
                    return index;
            }
        }
        return QModelIndex();
    };
    auto clickBox = [&](const char* rel) {
        const QModelIndex index = member(rel);
        ASSERT_TRUE(index.isValid()) << rel;
        // Scrolling comes before visualRect(), since the rectangle depends on the scroll position.
        view->scrollTo(index);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        // The style gives a rectangle for the box just when the option says that the item has one.
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box =
            view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        ASSERT_TRUE(option.rect.contains(box)) << rel << ": the box lies inside its cell";
        // Works out how much of the check column is left after the indentation of the member row.
        // With the column at the left edge, one 60 pixels wide whose cell begins at 40 leaves 20,
        // and the box must not be wider than that.
        ASSERT_GE(view->columnWidth(0) - (option.rect.left() + view->header()->sectionViewportPosition(0)),
                  box.width())
            << rel << ": the check column leaves room for the box after the indentation";
        // visualRect() gives coordinates of the viewport, so the click goes to the viewport and
        // not to the view around it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    };
    auto ticked = [&](const char* rel) {
        return FileItemSelected(EngineItem(model->OriginalIndex(member(rel))));
    };
    ASSERT_NO_FATAL_FAILURE(clickBox("copies/pic.jpg"));
    EXPECT_TRUE(ticked("copies/pic.jpg"));
    ASSERT_NO_FATAL_FAILURE(clickBox("copies/pic.jpg"));
    EXPECT_FALSE(ticked("copies/pic.jpg")) << "a second click unticks";
    ASSERT_NO_FATAL_FAILURE(clickBox("other/notes.txt"));
    ASSERT_EQ(window->FileCommands().SelectedCount(), 1);
    window->FileCommands().DeleteSelected();
    ASSERT_FALSE(exists("other/notes.txt"));
    // Expanded again, so that the member row can be clicked even if the delete has refreshed the
    // model.
    view->expandAll();
    QApplication::processEvents();
    shown.clear();
    // The same lock as in the table answers here: the click is refused after the question and the
    // box stays empty.
    ASSERT_NO_FATAL_FAILURE(clickBox("keep/notes.txt"));
    EXPECT_EQ(shown, QStringList{"TfmCheckSelection"});
    EXPECT_FALSE(ticked("keep/notes.txt")) << "answered Cancel";
    EXPECT_TRUE(exists("keep/notes.txt"));
}

TEST_F(MainActions, withAutoRemovalTheResolvedItemsGoSoonAfterTheActionAndUndoEnds)
{
    Settings.AutoRemoveResolved = true;
    scanAndSelect();
    tickOnly("other/notes.txt");
    window->FileCommands().DeleteSelected();
    EXPECT_TRUE(Ui(window).action("actUndo")->isEnabled()) << "right after the action";
    // All five rows are still there directly after the command. They are removed by a later call,
    // so until events run the user can still undo.
    EXPECT_EQ(EngineItemCount(), 5);
    // The two rows of the resolved text group go while the test waits, 5 - 2 = 3, and the chance
    // to undo goes with them.
    ASSERT_TRUE(waitUntil([&] { return EngineItemCount() == 3; }));
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_FALSE(Ui(window).action("actUndo")->isEnabled());
}

// Puts the cursor of the shown result view on the row of a file.
bool PointAt(TfmMain& window, const QString& path)
{
    // Works on whichever result view is on screen, so a test has to switch views before it calls
    // this.
    auto* view = qobject_cast<QAbstractItemView*>(Ui(window).pages("layResultViews")->currentWidget());
    if (!view)
        return false;
    QAbstractItemModel* model = view->model();
    // The search goes down through child rows, so it serves the flat table as well as the group
    // view with its members below groups. It is a std::function because it has to call itself by
    // name.
    std::function<bool(const QModelIndex&)> search = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex at = model->index(row, 0, parent);
            const QVariant original = at.data(OriginalIndexRole);
            // A row that stands for no item gives an invalid or negative index and is passed over;
            // its children are still searched.
            if (original.isValid() && original.toInt() >= 0 &&
                FileItemFullName(EngineItem(original.toInt())) == path) {
                view->setCurrentIndex(at);
                return true;
            }
            if (search(at))
                return true;
        }
        return false;
    };
    return search({});
}

TEST_F(MainActions, deleteAtTheCursorTakesThatItemOnlyAndAsksBeforeTheLastOfAGroup)
{
    scanAndSelect();
    window->Selection().miUnselectAllClick();
    ASSERT_TRUE(PointAt(*window, tree.path("other/notes.txt")));
    // The window shows step 4 while the deletion runs, as for the commands on ticked files.
    int highestStep = 0;
    QTimer look;
    // The step is back at 3 when the command returns, so the highest value seen during the run is
    // kept. It stays below 4 if the command never showed its progress.
    QObject::connect(&look, &QTimer::timeout,
                     [&] { highestStep = std::max(highestStep, window->Frame().ActiveStep()); });
    look.start(0);
    window->FileCommands().DeleteCurrentItem();
    look.stop();
    EXPECT_EQ(highestStep, 4);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_EQ(shown, QStringList{"TfmDelete"});
    EXPECT_FALSE(exists("other/notes.txt"));
    EXPECT_TRUE(exists("copies/pic.jpg") && exists("copies/deep/pic.jpg") && exists("keep/notes.txt"));
    EXPECT_EQ(window->Undo().History().fActionNo, 1);

    shown.clear();
    // The other text is gone, so this file is the last of its group. The command meets the safety
    // lock before its own window and, once refused, must take back the tick it needed for the
    // item.
    ASSERT_TRUE(PointAt(*window, tree.path("keep/notes.txt")));
    window->FileCommands().DeleteCurrentItem();
    EXPECT_EQ(shown, QStringList{"TfmCheckSelection"}) << "answered Cancel: no delete window";
    EXPECT_TRUE(exists("keep/notes.txt"));
    EXPECT_EQ(window->FileCommands().SelectedCount(), 0) << "the refused item is unticked again";
    EXPECT_EQ(window->Undo().History().fActionNo, 1);

    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before);
}

TEST_F(MainActions, deleteAtTheCursorOfTheGroupViewTakesThePointedItem)
{
    scanAndSelect();
    window->Selection().miUnselectAllClick();
    window->Results().imgGroupModeClick();
    // Pointing comes after the change of view, because PointAt() sets the cursor in the view that
    // is shown.
    ASSERT_TRUE(PointAt(*window, tree.path("copies/deep/pic.jpg")));
    window->FileCommands().DeleteCurrentItem();
    EXPECT_EQ(shown, QStringList{"TfmDelete"});
    EXPECT_FALSE(exists("copies/deep/pic.jpg"));
    for (const char* rel : {"copies/pic.jpg", "keep/pic.jpg", "other/notes.txt", "keep/notes.txt"})
        EXPECT_TRUE(exists(rel)) << rel;
    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before);
}

// The rules about the row the user pointed at, from nothing ticked.
struct RuleCase
{
    const char* name;
    const char* pointedAt;
    // Receives the window and the index of the pointed item in the engine's list, not a row of a
    // view.
    std::function<void(TfmMain&, int)> rule;
    // Has to be written in sorted order, since the test sorts what it finds: copies/deep/pic.jpg
    // comes before copies/pic.jpg.
    QStringList ticked;
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectionRule : public MainActions, public ::testing::WithParamInterface<RuleCase>
{
};

TEST_P(SelectionRule, ticksTheItemsTheRuleNames)
{
    const RuleCase& c = GetParam();
    scanAndSelect();
    window->Selection().miUnselectAllClick();
    // The rules are checked from an empty selection, because some of them take existing ticks into
    // account.
    ASSERT_EQ(window->FileCommands().SelectedCount(), 0);
    int pointed = -1;
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (FileItemFullName(EngineItem(i)) == tree.path(c.pointedAt))
            pointed = i;
    }
    ASSERT_GE(pointed, 0);
    c.rule(*window, pointed);
    QStringList ticked;
    // The flags are read from the engine and not from a view, so the result does not depend on
    // which view is shown.
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (FileItemSelected(EngineItem(i)))
            ticked << FileItemFullName(EngineItem(i)).mid(tree.root().size() + 1);
    }
    ticked.sort();
    EXPECT_EQ(ticked, c.ticked);
}

// The inversion starts from nothing and still ends with three ticks, not five: one file of each
// group is left out, as with the rule for the drive.
INSTANTIATE_TEST_SUITE_P(
    MainActions, SelectionRule,
    ::testing::Values(
        RuleCase{"thisFolder",
                 "copies/pic.jpg",
                 [](TfmMain& w, int i) { w.Selection().miSelectAllInThisFolderClick(i, false); },
                 {"copies/pic.jpg"}},
        RuleCase{"thisFolderAndSubfolders",
                 "copies/pic.jpg",
                 [](TfmMain& w, int i) { w.Selection().miSelectAllInThisFolderClick(i, true); },
                 {"copies/deep/pic.jpg", "copies/pic.jpg"}},
        RuleCase{"allInGroupButThis",
                 "keep/pic.jpg",
                 [](TfmMain& w, int i) { w.Selection().miAllInGroupClick(i); },
                 {"copies/deep/pic.jpg", "copies/pic.jpg"}},
        // Every copy lies on the drive and nothing was ticked before: each group keeps
        // its first copy in list order unticked.
        RuleCase{"thisDrive",
                 "keep/notes.txt",
                 [](TfmMain& w, int i) { w.Selection().miSelectAllInThisDriveClick(i); },
                 {"copies/deep/pic.jpg", "copies/pic.jpg", "other/notes.txt"}},
        RuleCase{"invertedFromNothing",
                 "keep/pic.jpg",
                 [](TfmMain& w, int) { w.Selection().miInvertSelectionClick(); },
                 {"copies/deep/pic.jpg", "copies/pic.jpg", "other/notes.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a delete or move the folders the items were in are offered for the removal of empty
// folders, each folder once; renaming leaves no folder emptier, and without the scan option
// nothing is offered.
struct EmptyFolderCase
{
    const char* name;
    std::function<void(TfmMain&)> run;
    bool permanent;
    bool option; // the scan option "remove empty folders"
    // One inner list for each call of the remover. {{"keep"}} means a single call naming a single
    // folder, while {} means that the remover was never called.
    QList<QStringList> offered;
};

void PrintTo(const EmptyFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmptyFolderOffer : public MainActions, public ::testing::WithParamInterface<EmptyFolderCase>
{
};

TEST_P(EmptyFolderOffer, namesTheFoldersOfTheItemsOnce)
{
    const EmptyFolderCase& c = GetParam();
    permanent = c.permanent;
    moveTarget = tree.path("moved");
    ASSERT_TRUE(QDir().mkpath(moveTarget));
    scanAndSelect();
    // Two files of one folder, one of each group.
    tickOnly(QStringList{"keep/pic.jpg", "keep/notes.txt"});
    // The option is set after the scan, so it is the command that has to look at it. The two
    // ticked files share the folder keep, which must be named once, and their copies elsewhere
    // keep the safety lock silent.
    if (c.option)
        Settings.ScanOptions.include(soRemoveEmpty);
    QList<QStringList> offered;
    // Takes the place of the real removal: it notes the folders relative to the tree and deletes
    // nothing.
    TMainFileCommands::SetEmptyFolderRemover([&](const QStringList& folders, QWidget* owner) {
        EXPECT_EQ(owner, window.get());
        QStringList relative;
        for (const QString& folder : folders)
            relative << folder.mid(tree.root().size() + 1);
        offered << relative;
    });
    c.run(*window);
    if (window->Scan().RunTimer().HasPendingCall()) {
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }
    // Shows that the files were really handled, so an empty list of offers cannot come from a
    // command that did nothing.
    EXPECT_FALSE(exists("keep/pic.jpg")) << "the command ran";
    EXPECT_EQ(offered, c.offered);
}

INSTANTIATE_TEST_SUITE_P(
    MainActions, EmptyFolderOffer,
    ::testing::Values(
        EmptyFolderCase{"deleteToTrash", [](TfmMain& w) { w.FileCommands().DeleteSelected(); }, false, true, {{"keep"}}},
        EmptyFolderCase{"deletePermanently", [](TfmMain& w) { w.FileCommands().DeleteSelected(); }, true, true, {{"keep"}}},
        EmptyFolderCase{"move", [](TfmMain& w) { Ui(w).action("actMoveSelected")->trigger(); }, false, true, {{"keep"}}},
        EmptyFolderCase{"rename", [](TfmMain& w) { Ui(w).action("actRenameSelected")->trigger(); }, false, true, {}},
        EmptyFolderCase{"withoutTheOption", [](TfmMain& w) { w.FileCommands().DeleteSelected(); }, false, false, {}},
        // The folder result has a removal of its own, and cloud folders are not local.
        EmptyFolderCase{"inTheFolderMode",
                        [](TfmMain& w) {
                            // The mode is changed between the scan and the command, so the rows
                            // are ordinary files and the mode alone decides whether folders are
                            // offered.
                            Settings.SetComparisonMode(14);
                            w.FileCommands().DeleteSelected();
                        },
                        false,
                        true,
                        {}},
        EmptyFolderCase{"inACloudMode",
                        [](TfmMain& w) {
                            Settings.SetComparisonMode(9);
                            w.FileCommands().DeleteSelected();
                        },
                        false,
                        true,
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainActions, deleteAtTheCursorOffersTheItemsFolder)
{
    scanAndSelect();
    window->Selection().miUnselectAllClick();
    Settings.ScanOptions.include(soRemoveEmpty);
    QList<QStringList> offered;
    TMainFileCommands::SetEmptyFolderRemover(
        [&](const QStringList& folders, QWidget*) { offered << folders; });
    ASSERT_TRUE(PointAt(*window, tree.path("other/notes.txt")));
    window->FileCommands().DeleteCurrentItem();
    EXPECT_FALSE(exists("other/notes.txt"));
    // One call with one folder, this time as the absolute path the remover receives. The command
    // on the current row makes the same offer as the one on ticked files.
    EXPECT_EQ(offered, QList<QStringList>{{tree.path("other")}});
}

// Clear Results asks first only when the user chose it from the menu, confirmations are on and
// the result has rows.
struct ClearCase
{
    const char* name;
    bool fromMenu;
    bool confirmations;
    bool emptyFirst; // the result was cleared already
    // Queued in each case, also where no question is expected; an unexpected question would thus
    // be answered and then caught by the count of dialogs.
    int answer;      // to the question, when one comes
    bool asked;
    bool cleared;
};

void PrintTo(const ClearCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClearResults : public MainActions, public ::testing::WithParamInterface<ClearCase>
{
};

TEST_P(ClearResults, asksOnlyFromTheMenuWithRows)
{
    const ClearCase& c = GetParam();
    scanAndSelect();
    tickOnly("other/notes.txt");
    window->FileCommands().DeleteSelected();
    // The delete gives the history a batch, so the test can tell whether clearing ends the undo
    // and whether a No keeps it.
    ASSERT_EQ(window->Undo().History().fActionNo, 1);
    if (c.emptyFirst)
        window->Undo().crbClearResultsClick();
    const int rowsBefore = EngineItemCount();
    Settings.ShowConfMessages = c.confirmations;
    // Questions are counted from here, so that those asked earlier in the test do not matter.
    const size_t questionsBefore = dialog->count();
    dialog->queueAnswer(c.answer);
    if (c.fromMenu)
        Ui(window).action("miClearResults")->trigger();
    else
        window->Undo().crbClearResultsClick();

    ASSERT_EQ(dialog->count(), questionsBefore + (c.asked ? 1 : 0));
    if (c.asked) {
        EXPECT_EQ(dialog->last().message, QStringLiteral("Are you sure you want to clear results?    "));
        EXPECT_EQ(dialog->last().type, mtConfirmation);
    }
    // After a No the rows and the batch must be untouched, and the checks for a cleared result
    // further down do not apply.
    if (!c.cleared) {
        EXPECT_EQ(EngineItemCount(), rowsBefore);
        EXPECT_EQ(window->Undo().History().fActionNo, 1) << "undo stays possible";
        EXPECT_TRUE(Ui(window).action("actUndo")->isEnabled());
        return;
    }
    EXPECT_EQ(EngineItemCount(), 0);
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->model()->rowCount(), 0);
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_FALSE(Ui(window).action("actUndo")->isEnabled());
    EXPECT_FALSE(Ui(window).button("btnTrash")->isEnabled());
    // Clearing reaches beyond the list: the summary of the last scan is reset as well, and the
    // delete button has nothing left to act on.
    EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, 0);
    EXPECT_FALSE(window->Scan().FirstScan());
}

INSTANTIATE_TEST_SUITE_P(
    MainActions, ClearResults,
    ::testing::Values(ClearCase{"menuWithRowsAnsweredNo", true, true, false, mrNo, true, false},
                      ClearCase{"menuWithRowsAnsweredYes", true, true, false, mrYes, true, true},
                      ClearCase{"menuWithoutConfirmations", true, false, false, mrNo, false, true},
                      ClearCase{"menuWithAnEmptyList", true, true, true, mrNo, false, true},
                      ClearCase{"anotherCaller", false, true, false, mrNo, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainActions, clearResultsResetsTheStatisticsLabelsByMode)
{
    struct
    {
        quint8 mode;
        const char* selected;
        // The two blanks before "0 B" are right: the text ends in a blank and the formatted size
        // begins with one.
        const char* found;
    } const cases[] = {{0, "0 B Selected", "Found 0 duplicates taking up  0 B"},
                       {14, "0 Folder(s) Selected", "Found 0 Empty Folder(s)"}};
    scanAndSelect();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // A text neither case expects is written first, so a label that clearing does not touch
        // would fail the check.
        Ui(window).label("lbStatSizeSelected")->setText(QStringLiteral("stale"));
        Ui(window).label("lbStatFoundSizeTotal")->setText(QStringLiteral("stale"));
        Settings.SetComparisonMode(c.mode);
        window->Undo().crbClearResultsClick();
        // The cleared list's selection refresh may write the size without the leading blank.
        EXPECT_EQ(Ui(window).label("lbStatSizeSelected")->text().trimmed(), QLatin1String(c.selected));
        EXPECT_EQ(Ui(window).label("lbStatFoundSizeTotal")->text(), QLatin1String(c.found));
    }
}

// The pointer over the delete and undo buttons: the tip balloon in tip mode, else the tooltip.
TEST_F(MainActions, deleteAndUndoButtonsHintByTipMode)
{
    struct
    {
        const char* name;
        const char* button;
        bool tips;
        quint8 mode;
        const char* expected; // the balloon's title, or the tooltip's text
    } const cases[] = {
        {"undoTip", "btnUndo", true, 0, "Undo  "},
        {"undoTooltip", "btnUndo", false, 0, "Undo last operation"},
        {"deleteTip", "btnTrash", true, 0, "Delete Duplicates"},
        {"deleteTooltip", "btnTrash", false, 0, "Delete all selected files"},
        {"deleteFoldersTip", "btnTrash", true, 14, "Delete Empty Folders"},
        {"deleteFoldersTooltip", "btnTrash", false, 14, "Delete all selected folders"},
        {"actionsTip", "btnManageDuplicates", true, 0, "Manage Your Duplicates"},
        {"actionsTooltip", "btnManageDuplicates", false, 0,
         "Choose what you want to do with selected duplicates"},
    };
    scanAndSelect();
    window->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hints of the case before are taken away, so that whatever is visible later belongs to
        // this one.
        HideBalloonHint();
        HideToolTip();
        Settings.TurnOnTipMode = c.tips;
        Settings.SetComparisonMode(c.mode);
        QPushButton* button = Ui(window).button(c.button);
        // The event is sent straight to the button, so the real pointer's position plays no part.
        // The short wait after it lets a hint appear that is not shown at once.
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(button, &enter);
        QTest::qWait(20);
        TfmBalloonHint* balloon = BalloonHintWindow();
        const bool balloonShown = balloon && balloon->isVisible();
        // Nothing is done yet: the Undo button is disabled and its tip invites to nothing.
        const bool tipOffered = c.tips && button->isEnabled();
        EXPECT_EQ(balloonShown, tipOffered);
        // In tip mode a disabled button must show no balloon, so the undoTip case has no title to
        // compare. Without tip mode the tooltip is expected even on the disabled button.
        if (tipOffered) {
            EXPECT_EQ(balloon->BalloonTitle(), QLatin1String(c.expected));
        } else if (!c.tips) {
            // Asserted before it is used, since a tooltip that was never created would give a null
            // pointer here.
            ASSERT_NE(ToolTipWindow(), nullptr);
            EXPECT_EQ(ToolTipWindow()->Text(), QLatin1String(c.expected));
        }
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        EXPECT_FALSE(BalloonHintWindow() && BalloonHintWindow()->isVisible())
            << "gone when the pointer left";
    }
}

} // namespace
