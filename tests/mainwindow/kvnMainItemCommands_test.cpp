// The right-click menu of the result list and the action menu as a user meets them: a real scan
// of a duplicate tree, a press on a row, the entries the menu then holds (found by object name),
// and the effect of triggering one on the files and on the list.
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "MainWindowFixture.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/AudioFiles.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/results/kvnCombinedView.h"
#include "views/dialogs/kvnDelete.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/dialogs/kvnSearchFilterDlg.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QAction>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Lists of names print as names.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Every test starts on step 3 of a finished scan with the flat result table in front. rowOf and
// pointOf turn a file of the tree into a press position. PrepareForFileListMenu is then called
// with that position, so the menu can be read and its actions triggered without ever popping it
// up.
class ItemCommands : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        // Each fatal check in here ends SetUp on failure. Without the wrapper a failed base setup
        // would go unnoticed and the next lines would use a window that may not exist.
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeWindowTest::SetUp());
        window->show();
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        // The result in one table whose rows are the engine's items.
        ASSERT_EQ(Ui(window).pages("layResultViews")->currentWidget(), Ui(window).find<TResultTableView>("sgFileList"));
    }
    void TearDown() override
    {
        // A modifier of the last synthetic press must not outlive the test.
        if (window)
            QTest::mouseClick(Ui(window).label("StatusText"), Qt::LeftButton);
        // The filter is a global that outlives the window, so it is put back to its default here.
        // Otherwise the pattern of one test could narrow the list of the next.
        CurrentSearchFilter = TSearchFilterFiles();
        DuplicateTreeWindowTest::TearDown();
    }

    // Looks the full path up among the engine's items and returns the index, or -1 when no item
    // has it. In the flat table that index is also the row; in the group view it has to be mapped
    // first, as memberPoint does.
    int rowOf(const char* rel) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemFullName(EngineItem(i)) == tree.path(rel))
                return i;
        return -1;
    }

    // Centre of the row's cell in viewport coordinates. Column 1 is used because column 0 carries
    // the check state, and a press meant for the row should not land on the tick.
    QPoint pointOf(int row) const
    {
        return Ui(window).find<TResultTableView>("sgFileList")->visualRect(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(row, 1)).center();
    }

    // Two pixels above the lower edge of the viewport. It only misses the rows as long as the list
    // is too short to fill the table, which holds for the five rows of this tree.
    QPoint belowTheRows() const { return QPoint(5, Ui(window).find<TResultTableView>("sgFileList")->viewport()->height() - 2); }

    // Object names in menu order, dividers included. Comparing the result with a list therefore
    // checks the order of the entries as well as their presence.
    static QStringList names(const QMenu* menu)
    {
        QStringList list;
        for (const QAction* action : menu->actions())
            list << action->objectName();
        return list;
    }

    QStringList listedFiles() const { return TickedUnder(tree.root(), true); }

    // Files in the sandbox's trash, by name.
    QStringList trashedNames() const
    {
        QStringList found;
        // Trashed files may sit inside a trashed folder, hence the subdirectories. A trash folder
        // that does not exist yet simply gives an empty list.
        QDirIterator it(xdg.path() + "/data/Trash/files", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QFileInfo(it.next()).fileName();
        return found;
    }
};

// The tail of the menu in the modes that keep lists. The cases for mail, contacts and the picture
// library expect the menu to end without it.
const QStringList kListEntries = {"miDivider3",     "miSaveToFile",  "miSaveAllScanToFile",
                                  "miLoadFromFile", "miLastScan",    "miLoadSaveAllScan",
                                  "miDivider4",     "miSearchFilter"};

struct MenuCase
{
    const char* name;
    quint8 mode;
    const char* pressedOn; // null: below the last row
    // The file is removed after the scan, so its row stays while the disk no longer has it. Needs
    // pressedOn to be set.
    bool goneFromDisk;
    QStringList entries;
    // Compared in every case, even where miDeleteFile itself is not in the menu, because the text
    // belongs to the action and follows the mode.
    const char* deleteText;
};

// All cases share one window and one scan; only the mode and the press change between them. What a
// case does to the disk therefore remains for the cases after it.
TEST_F(ItemCommands, theMenuHoldsOnlyWhatThePressedItemAndTheModeAllow)
{
    const QStringList openEntries = {"miFileProperties", "miOpenFileWithAssocProg", "miOpenWith",
                                     "miOpenFileFolder", "miOpenRecycleBin",        "miDivider1"};
    const QStringList removeEntries = {"miRemoveByFolder", "miRemoveByFolderSub", "miRemoveByExtension"};
    // Written out in full because it is not a plain part of the other lists: properties, "open
    // with", removal by extension and the whole list tail are absent, while miCleanResolved stays.
    const QStringList mailEntries = {"miOpenFileWithAssocProg",
                                     "miOpenFileFolder",
                                     "miOpenRecycleBin",
                                     "miDivider1",
                                     "miDeleteFile",
                                     "miDivider2",
                                     "miRemoveByFolder",
                                     "miRemoveByFolderSub",
                                     "miCleanResolved"};
    // The expected menus are sums of the blocks above. A file on disk gives 6 + 2 + 3 + 1 + 8 = 20
    // entries. The same mode below the last row keeps 3 + 8 = 11, since nothing is pressed that
    // could be opened, deleted or used as a pattern for removal.
    const MenuCase cases[] = {
        {"file on disk", 0, "copies/pic.jpg", false,
         openEntries + QStringList{"miDeleteFile", "miDivider2"} + removeEntries +
             QStringList{"miCleanResolved"} + kListEntries,
         "Delete this file"},
        {"music: the bit-rate and largest-file rules", 3, "copies/pic.jpg", false,
         openEntries + QStringList{"miLeaveMaxBitrateFL", "miLargestFL", "miMaxBitRateFL", "miDivider5"} +
             QStringList{"miDeleteFile", "miDivider2"} + removeEntries + QStringList{"miCleanResolved"} +
             kListEntries,
         "Delete this file"},
        {"below the last row", 0, nullptr, false,
         QStringList{"miOpenRecycleBin", "miDivider1", "miCleanResolved"} + kListEntries,
         "Delete this file"},
        {"file gone from disk", 0, "other/notes.txt", true,
         QStringList{"miOpenFileFolder", "miOpenRecycleBin", "miDivider1"} + removeEntries +
             QStringList{"miCleanResolved"} + kListEntries,
         "Delete this file"},
        {"empty folders", 14, "copies/pic.jpg", false,
         openEntries + QStringList{"miDeleteFile", "miDivider2"} + removeEntries + kListEntries,
         "Delete this folder"},
        {"mail", 4, "copies/pic.jpg", false, mailEntries, "Delete this email"},
        {"contacts", 13, "copies/pic.jpg", false, mailEntries, "Delete this contact"},
        {"picture library without its scanner",
         8,
         "copies/pic.jpg",
         false,
         {"miDeleteFile", "miDivider2", "miRemoveByFolder", "miRemoveByFolderSub", "miCleanResolved"},
         "Delete this file"},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The menu is put together anew on each call from the current mode, so the mode has to be
        // set before the call.
        Settings.SetComparisonMode(c.mode);
        QPoint at = belowTheRows();
        if (c.pressedOn) {
            at = pointOf(rowOf(c.pressedOn));
            if (c.goneFromDisk) {
                // From here on other/notes.txt is missing for the rest of the loop; the later
                // cases press copies/pic.jpg, which is still there.
                ASSERT_TRUE(QFile::remove(tree.path(c.pressedOn)));
            }
        }
        // The return value is the menu to show for this press. It is compared by pointer, and the
        // entries are then read from that same menu.
        EXPECT_EQ(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), at), Ui(window).menu("pmForFileList"));
        EXPECT_EQ(names(Ui(window).menu("pmForFileList")), c.entries);
        EXPECT_EQ(Ui(window).action("miDeleteFile")->text(), c.deleteText);
    }
    // The last scan is offered beside the import even when there is none to load, greyed.
    Settings.SetComparisonMode(0);
    // The last case left mode 8, whose menu has no list entries. Back in mode 0 the menu is
    // prepared again so that the state of miLastScan belongs to a menu that holds it.
    window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), pointOf(rowOf("copies/pic.jpg")));
    EXPECT_FALSE(Ui(window).action("miLastScan")->isEnabled());
    // Entries never offered.
    for (const char* never : {"miPicturePreview", "miDivider5"})
        EXPECT_FALSE(names(Ui(window).menu("pmForFileList")).contains(never)) << never;
}

TEST_F(ItemCommands, anEmptyListOffersTheListsToLoadWhereTheModeKeepsLists)
{
    window->Undo().crbClearResultsClick();
    // The cases below are about an empty list only; with rows left, a different menu could come
    // back and the results would say nothing.
    ASSERT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 0);
    // A null result means that no menu is to be shown at all. Modes 4 and 8, which give null here,
    // are also without the list entries when there are rows.
    const struct
    {
        quint8 mode;
        bool loadMenu;
    } cases[] = {{0, true}, {3, true}, {4, false}, {5, false}, {6, false}, {8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Settings.SetComparisonMode(c.mode);
        // With no rows any point inside the table is beside them, so the position does not matter
        // here.
        QMenu* menu = window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), QPoint(5, 5));
        EXPECT_EQ(menu, c.loadMenu ? Ui(window).menu("pmLoadList") : nullptr);
    }
}

TEST_F(ItemCommands, deleteThisFileTrashesThePressedFileAloneAndLeavesItsRowProcessed)
{
    // Has to be in place before the action is triggered, because the results are checked as soon
    // as trigger() returns. The cast leaves any other dialog unanswered, and the check of the
    // shown dialogs would report it.
    answer = [](QWidget* w) {
        if (auto* d = qobject_cast<TfmDelete*>(w)) {
            d->rbMoveToRecycleBin->setChecked(true);
            d->bYes->click();
        }
    };
    // A picture of the whole tree, so that the comparison after the delete also notices a change
    // to a file that was not pressed.
    const TDigest before = DigestListing(tree.root());
    // Stays valid after the delete: the row is marked as processed, not taken out, and the second
    // half of the test presses it again.
    const int row = rowOf("copies/deep/pic.jpg");
    // Preparing the menu also makes the pressed row the focused one, and this is how the delete
    // action knows its file. Triggering it without this call would not be tied to
    // copies/deep/pic.jpg.
    ASSERT_EQ(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), pointOf(row)), Ui(window).menu("pmForFileList"));
    ASSERT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miDeleteFile")));
    Ui(window).action("miDeleteFile")->trigger();
    EXPECT_EQ(shown, QStringList{"TfmDelete"});
    TDigest expected = before;
    expected.erase("copies/deep/pic.jpg");
    EXPECT_EQ(DigestListing(tree.root()), expected) << Describe(DigestListing(tree.root()));
    // Three files of the tree are named pic.jpg, so the name alone does not tell which one went.
    // That is settled by the digest above; this check adds that exactly one file reached the
    // trash.
    EXPECT_EQ(trashedNames(), QStringList{"pic.jpg"});
    ASSERT_TRUE(FileItemProcessed(EngineItem(row)));

    // A processed row: mail and contact items can no longer be deleted, library items still can.
    const struct
    {
        quint8 mode;
        bool offered;
    } processed[] = {{0, false}, {4, false}, {13, false}, {6, true}, {8, true}};
    // The item and its state are the same throughout; only the mode differs, so the mode alone
    // decides whether a processed row still offers the delete.
    for (const auto& c : processed) {
        SCOPED_TRACE(int(c.mode));
        Settings.SetComparisonMode(c.mode);
        window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), pointOf(row));
        EXPECT_EQ(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miDeleteFile")), c.offered);
    }
}

// A copy whose name is not valid UTF-8 is a file like any other: the menu offers its
// properties, opening and deleting, and deleting it trashes the file by its own bytes.
class ByteNamedCopy : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeWindowTest::SetUp());
        // The file must exist before the scan to be listed. The bytes 0xff and 0xfe cannot occur
        // in UTF-8. The second escape ends at the dot only because a dot is no hex digit; a letter
        // from a to f there would be read as part of it.
        tree.file("copies/bad\xff\xfe.jpg", 900, 'p');
        window->show();
        // The tree alone gives five rows; the additional copy makes six, the number passed here.
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 6));
    }
};

TEST_F(ByteNamedCopy, theMenuOffersTheFileCommandsAndDeleteTrashesIt)
{
    answer = [](QWidget* w) {
        if (auto* d = qobject_cast<TfmDelete*>(w)) {
            d->rbMoveToRecycleBin->setChecked(true);
            d->bYes->click();
        }
    };
    // Built by the same tree.path call as any other name, so the text can be compared directly
    // with the name the engine reports.
    const QString badPath = tree.path("copies/bad\xff\xfe.jpg");
    int row = -1;
    for (int i = 0; i < EngineItemCount(); ++i)
        if (FileItemFullName(EngineItem(i)) == badPath)
            row = i;
    // A row of -1 would give an invalid index and a press beside the file, so the test stops here
    // if the scan did not list it.
    ASSERT_GE(row, 0);
    auto* grid = Ui(window).find<TResultTableView>("sgFileList");
    const QPoint at = grid->visualRect(grid->ResultModel()->index(row, 1)).center();
    ASSERT_EQ(window->ItemCommands().PrepareForFileListMenu(grid, at), Ui(window).menu("pmForFileList"));
    const QList<QAction*> offered = Ui(window).menu("pmForFileList")->actions();
    for (const char* entry : {"miFileProperties", "miOpenFileWithAssocProg", "miOpenWith", "miDeleteFile"})
        EXPECT_TRUE(offered.contains(Ui(window).action(entry))) << entry;
    Ui(window).action("miDeleteFile")->trigger();
    EXPECT_EQ(shown, QStringList{"TfmDelete"});
    // Asked through kvn::fs because the name must reach the disk as its own bytes. Encoding a
    // QString as UTF-8 never yields 0xff or 0xfe, so a plain conversion would look for a different
    // file and find nothing.
    EXPECT_FALSE(kvn::fs::exists(badPath));
    EXPECT_TRUE(kvn::fs::exists(xdg.path() + "/data/Trash/files/" + kvn::fs::baseName(badPath)));
    EXPECT_TRUE(FileItemProcessed(EngineItem(row)));
}

struct RemoveCase
{
    const char* entry;
    const char* pressedOn;
    // Sorted paths below the tree root that must remain on the list.
    QStringList left;
};

// Found by googletest through the type's namespace; a failing case then names its entry and file
// instead of printing the raw bytes of the struct.
void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.entry << " on " << c.pressedOn;
}

// Takes the scanned window from ItemCommands and the case from the parameter. The fixture is set
// up anew for each case, so each one starts with all five rows.
class RemoveFromResults : public ItemCommands, public ::testing::WithParamInterface<RemoveCase>
{
};

TEST_P(RemoveFromResults, takesTheMatchingItemsFromTheListAndTheTable)
{
    const RemoveCase& c = GetParam();
    // The pressed file supplies the folder or extension that the removal then matches against.
    window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), pointOf(rowOf(c.pressedOn)));
    auto* entry = window->findChild<QAction*>(c.entry);
    // findChild gives null for an unknown name. Being a child of the window is not enough either:
    // the entry must also be in the menu for this press.
    ASSERT_TRUE(entry && Ui(window).menu("pmForFileList")->actions().contains(entry));
    entry->trigger();
    EXPECT_EQ(listedFiles(), c.left);
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), c.left.size());
    // One more than the five rows, as the tree also holds a file that is not listed. The number
    // stays at six whatever is removed from the list.
    EXPECT_EQ(DigestListing(tree.root()).size(), 6u) << "only the list changes, no file";
}

// From the same press on copies/pic.jpg, removal by folder takes only that file and leaves four
// rows, while the variant with subfolders also takes copies/deep/pic.jpg and leaves three. Removal
// by extension ignores folders: both .txt files go, the three pictures stay.
INSTANTIATE_TEST_SUITE_P(Entries, RemoveFromResults,
                         ::testing::Values(RemoveCase{"miRemoveByFolder",
                                                      "copies/pic.jpg",
                                                      {"copies/deep/pic.jpg", "keep/notes.txt",
                                                       "keep/pic.jpg", "other/notes.txt"}},
                                           RemoveCase{"miRemoveByFolderSub",
                                                      "copies/pic.jpg",
                                                      {"keep/notes.txt", "keep/pic.jpg", "other/notes.txt"}},
                                           RemoveCase{
                                               "miRemoveByExtension",
                                               "keep/notes.txt",
                                               {"copies/deep/pic.jpg", "copies/pic.jpg", "keep/pic.jpg"}}));

TEST_F(ItemCommands, searchFindsTheNextMatchAndFilterNarrowsTheListUntilDisabled)
{
    // First the search: two finds of the text files from the top, then Cancel.
    QList<int> focused;
    // Runs while the dialog is open. The focused item is read after each click on Search, which
    // shows that the second search goes on from the first hit instead of finding it again.
    answer = [&](QWidget* w) {
        auto* d = qobject_cast<TfmSearchFilterDlg*>(w);
        if (!d)
            return;
        d->edtFileNamePattern->setText("*.txt");
        d->btnSearch->click();
        focused << window->Results().FocusedItemIndex();
        d->btnSearch->click();
        focused << window->Results().FocusedItemIndex();
        d->btnCancel->click();
    };
    Ui(window).find<TResultTableView>("sgFileList")->clearSelection();
    Ui(window).find<TResultTableView>("sgFileList")->setCurrentIndex({});
    window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), pointOf(0));
    // Preparing the menu made row 0 current again, so the current index is cleared a second time.
    // Otherwise the search would not begin with no row focused.
    Ui(window).find<TResultTableView>("sgFileList")->setCurrentIndex({});
    Ui(window).action("miSearchFilter")->trigger();
    // Waits for the dialog to be gone as well as for both hits, since the second half opens the
    // same dialog again.
    ASSERT_TRUE(waitUntil([&] { return focused.size() == 2 && !QApplication::activeModalWidget(); }));
    ASSERT_GE(focused[0], 0);
    ASSERT_GT(focused[1], focused[0]);
    QStringList found;
    // Cuts off the root and the slash after it. With a root of 4 characters, "/t/x/keep/notes.txt"
    // becomes "keep/notes.txt" through mid(5).
    for (int index : focused)
        found << FileItemFullName(EngineItem(index)).mid(tree.root().size() + 1);
    // The order of the hits follows the rows, which this test does not fix; only the set of files
    // counts.
    found.sort();
    EXPECT_EQ(found, (QStringList{"keep/notes.txt", "other/notes.txt"}));
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 5) << "a search alone filters nothing";
    EXPECT_FALSE(Ui(window).widget("pFilter")->isVisible());

    // Then the filter.
    answered = nullptr;
    answer = [](QWidget* w) {
        if (auto* d = qobject_cast<TfmSearchFilterDlg*>(w)) {
            d->edtFileNamePattern->setText("*.txt");
            d->btnFilter->click();
        }
    };
    window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), pointOf(0));
    Ui(window).action("miSearchFilter")->trigger();
    // The filter panel becoming visible is the sign that the filter has been applied; before that
    // the list may still hold all rows.
    ASSERT_TRUE(waitUntil([&] { return Ui(window).widget("pFilter")->isVisible(); }));
    EXPECT_EQ(listedFiles(), (QStringList{"keep/notes.txt", "other/notes.txt"}));
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 2);
    EXPECT_TRUE(Ui(window).label("txtFilterLabel")->text().contains("*.txt"))
        << Ui(window).label("txtFilterLabel")->text().toStdString();

    // The three rows that were filtered out come back without a new scan.
    QTest::mouseClick(Ui(window).button("btnDisableFilter"), Qt::LeftButton);
    EXPECT_FALSE(Ui(window).widget("pFilter")->isVisible());
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 5);
}

TEST_F(ItemCommands, shiftTicksTheRowsPassedButNotOriginalsAndCtrlShiftUnticksThemAll)
{
    // Clears the ticks that are already there, so that whatever is ticked later comes from the
    // clicks of this test.
    window->Selection().miUnselectAllClick();
    // Reads the ticks from the engine's items, not from the table, so the result does not depend
    // on what is painted.
    auto ticked = [] {
        QList<int> rows;
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemSelected(EngineItem(i)))
                rows << i;
        return rows;
    };
    // An item that is its own original is the one its group keeps. Both end rows, 1 and 4, belong
    // to the range.
    QList<int> copiesBetween;
    for (int row = 1; row <= 4; ++row)
        if (EngineOriginalItem(EngineItem(row)) != EngineItem(row))
            copiesBetween << row;
    ASSERT_FALSE(copiesBetween.isEmpty());
    // With only copies in the range, the test could not tell whether originals are passed over.
    ASSERT_LT(copiesBetween.size(), 4) << "the rows between hold an original";

    // The cursor moves up from row 4 to row 1 with Shift held.
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, pointOf(4));
    EXPECT_TRUE(ticked().isEmpty()) << "a plain click ticks nothing";
    // The plain click on row 4 set the start of the range; this one sets its end and becomes the
    // start of the next.
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(1));
    EXPECT_EQ(ticked(), copiesBetween);
    // The count kept for the file commands must agree with the engine's ticks.
    EXPECT_EQ(window->FileCommands().SelectedCount(), copiesBetween.size());

    // Everything ticked, then Ctrl+Shift from row 1 down to row 4 unticks those rows only.
    for (int i = 0; i < EngineItemCount(); ++i)
        FileItemSetSelected(EngineItem(i), true);
    // The ticks were set directly on the items, which tells nobody. The signal lets the window
    // catch up before the next click.
    emit TResultListEvents::Instance().SelectionChanged();
    const QList<int> all = ticked();
    ASSERT_EQ(all.size(), EngineItemCount());
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton,
                      Qt::ControlModifier | Qt::ShiftModifier, pointOf(4));
    QList<int> expected = all;
    // Unticking makes no exception for originals. From all rows 0 to 4, rows 1 to 4 are taken out
    // and only row 0 stays ticked.
    for (int row = 1; row <= 4; ++row)
        expected.removeAll(row);
    EXPECT_EQ(ticked(), expected);
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(4, 0).data(Qt::CheckStateRole).toInt(),
              Qt::Unchecked);
}

TEST_F(ItemCommands, theActionMenuOffersTheActionsOfTheModeAndTheListEntriesWhileThereAreRows)
{
    // Opens the menu by a real click and returns the names it showed. The timer is armed first
    // because the click does not return while the menu is open: it reads the names in the meantime
    // and closes the menu, which lets the click finish.
    auto openActionMenu = [&] {
        QStringList seen;
        QTimer::singleShot(50, window.get(), [&] {
            seen = names(Ui(window).menu("pmProcessing"));
            Ui(window).menu("pmProcessing")->close();
        });
        QTest::mouseClick(Ui(window).button("btnManageDuplicates"), Qt::LeftButton);
        return seen;
    };
    const QStringList listEntries = {"miDeviderPM1", "miExportList", "miDeviderPM2", "miClearResults",
                                     "miCleanResolved2"};
    // Mode 0 comes twice on purpose: the second time shows that entries dropped for modes 5 and 8
    // return, in their old order.
    const struct
    {
        quint8 mode;
        QStringList actions;
    } cases[] = {
        {0, {"actMoveSelected", "actReplaceWithLinks", "actRenameSelected", "actDeleteSelected"}},
        {5, {"actMoveSelected", "miMerge", "miMergeAndDelete", "actDeleteSelected"}},
        {8, {"actDeleteSelected"}},
        {0, {"actMoveSelected", "actReplaceWithLinks", "actRenameSelected", "actDeleteSelected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Settings.SetComparisonMode(c.mode);
        EXPECT_EQ(openActionMenu(), c.actions + listEntries);
    }
    // The export entry holds the exports of all rows and of the ticked ones.
    EXPECT_EQ(names(Ui(window).menu("pmExportAllOrSelected")), (QStringList{"miExportAll", "miExportSelect"}));
    EXPECT_EQ(names(Ui(window).menu("pmExportList")).first(), "miCSV");

    // "Clear Results" asks first, then empties the list; the next opening has no list entries.
    dialog->queueAnswer(mrYes);
    // The answer has to be queued before this, as the question is asked during trigger().
    Ui(window).action("miClearResults")->trigger();
    EXPECT_EQ(EngineItemCount(), 0);
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 0);
    // Fills the menu without opening it. The mode is still 0 from the last case, so its four
    // actions are left and just the list entries are gone.
    window->Selection().SetupProcessingMenu();
    EXPECT_EQ(names(Ui(window).menu("pmProcessing")), (QStringList{"actMoveSelected", "actReplaceWithLinks",
                                                        "actRenameSelected", "actDeleteSelected"}));
}

} // namespace

namespace {

// The same scanned window switched from the flat table to the view with groups, where an engine
// index is no longer a row and has to be translated by the model.
class GroupViewCommands : public ItemCommands
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ItemCommands::SetUp());
        QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
        ASSERT_EQ(Ui(window).pages("layResultViews")->currentWidget(), Ui(window).find<TkvnCombinedView>("fCombinedView"));
        // A member of a closed group has no rectangle on screen, so memberPoint needs the groups
        // open.
        view()->expandAll();
    }

    TkvnCombinedView* view() const { return Ui(window).find<TkvnCombinedView>("fCombinedView"); }

    // rowOf gives the engine index, and IndexOfOriginal turns it into the member's place under its
    // group.
    QPoint memberPoint(const char* rel) const
    {
        return view()->visualRect(view()->ResultModel()->IndexOfOriginal(rowOf(rel), 1)).center();
    }
};

TEST_F(GroupViewCommands, aPressBesideEveryGroupOffersTheImportMenuAPressOnAMemberItsCommands)
{
    const QPoint below(5, view()->viewport()->height() - 2);
    ASSERT_FALSE(view()->indexAt(below).isValid());
    // Differs from the flat table, where a press below the rows still gives pmForFileList with its
    // general entries.
    EXPECT_EQ(window->ItemCommands().PrepareForFileListMenu(view(), below), Ui(window).menu("pmLoadList"));

    EXPECT_EQ(window->ItemCommands().PrepareForFileListMenu(view(), memberPoint("other/notes.txt")), Ui(window).menu("pmForFileList"));
    // The focus is reported as an engine index, so it can be compared with rowOf although the view
    // shows groups.
    EXPECT_EQ(window->Results().FocusedItemIndex(), rowOf("other/notes.txt"));
    EXPECT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miDeleteFile")));
}

TEST_F(GroupViewCommands, shiftTicksTheMembersPassedWithinTheGroup)
{
    window->Selection().miUnselectAllClick();
    // The group is reached through one of its members, so the test does not rely on which group
    // comes first.
    const QModelIndex group = view()->ResultModel()->IndexOfOriginal(rowOf("keep/pic.jpg"), 1).parent();
    const int members = view()->ResultModel()->rowCount(group);
    ASSERT_EQ(members, 3);
    auto memberAt = [&](int row) {
        return view()->visualRect(view()->ResultModel()->index(row, 1, group)).center();
    };
    // The plain click on the first member is the start of the range; the Shift click on the last
    // one passes all three.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, memberAt(0));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ShiftModifier, memberAt(2));
    QStringList expected;
    for (int row = 0; row < members; ++row) {
        // The way back from a place in the tree to the engine index, needed to ask for the item
        // and its original.
        const int index = view()->ResultModel()->OriginalIndex(view()->ResultModel()->index(row, 0, group));
        if (EngineOriginalItem(EngineItem(index)) != EngineItem(index))
            expected << FileItemFullName(EngineItem(index)).mid(tree.root().size() + 1);
    }
    expected.sort();
    ASSERT_EQ(expected.size(), 2) << "one original among the three pictures";
    QStringList ticked;
    // Goes through all items, not just the group, so a tick that strayed into the other group
    // would fail the comparison.
    for (int i = 0; i < EngineItemCount(); ++i)
        if (FileItemSelected(EngineItem(i)))
            ticked << FileItemFullName(EngineItem(i)).mid(tree.root().size() + 1);
    ticked.sort();
    EXPECT_EQ(ticked, expected);
}

TEST_F(GroupViewCommands, filterKeepsTheMatchingGroupsAndShowsThemOpen)
{
    answer = [](QWidget* w) {
        if (auto* d = qobject_cast<TfmSearchFilterDlg*>(w)) {
            d->edtFileNamePattern->setText("*.txt");
            d->btnFilter->click();
        }
    };
    // Closed first, so that the group found open at the end was opened by the filter.
    view()->collapseAll();
    window->ItemCommands().PrepareForFileListMenu(view(), memberPoint("keep/pic.jpg"));
    Ui(window).action("miSearchFilter")->trigger();
    ASSERT_TRUE(waitUntil([&] { return Ui(window).widget("pFilter")->isVisible(); }));
    EXPECT_EQ(listedFiles(), (QStringList{"keep/notes.txt", "other/notes.txt"}));
    // Two groups were listed, pictures and notes; only the one with the .txt files matches.
    ASSERT_EQ(view()->ResultModel()->rowCount(), 1);
    EXPECT_TRUE(view()->isExpanded(view()->ResultModel()->index(0, 0)));
}

// A music scan of real songs: each group keeps its best copy on the way to step 3, a lossless one
// before any other, then the highest bit rate, whatever the names and ages.
class BestSongKept : public DuplicateTreeFixture
{
protected:
    // Songs with the same title get the same tags and differ in codec and bit rate. The result
    // must be checked: a song that could not be made would change what its group holds.
    bool song(const char* rel, const char* title, const QStringList& codec)
    {
        return kvntest::MakeMusic(
            tree.path(rel), 1,
            codec + QStringList{"-metadata", QStringLiteral("title=") + title, "-metadata", "artist=Band"},
            44100, 2, 3);
    }
};

// Ticked means not kept. Of "One" the FLAC stays although an MP3 with 320k is there; of "Two",
// without a lossless copy, the 320k MP3 stays and the 128k MP3 and the Ogg are ticked.
TEST_F(BestSongKept, byTheDefaultSelectionOfTheMusicMode)
{
    const QStringList flac = {"-c:a", "flac"}, ogg = {"-c:a", "libvorbis", "-q:a", "8"};
    const QStringList mp3high = {"-c:a", "libmp3lame", "-b:a", "320k"},
                      mp3low = {"-c:a", "libmp3lame", "-b:a", "128k"};
    // The copies that the old rule kept come first by name and age.
    ASSERT_TRUE(song("a/One.ogg", "One", ogg));
    ASSERT_TRUE(song("b/One (2).mp3", "One", mp3high));
    ASSERT_TRUE(song("c/One (3).flac", "One", flac));
    ASSERT_TRUE(song("a/Two.ogg", "Two", ogg));
    ASSERT_TRUE(song("b/Two.mp3", "Two", mp3low));
    ASSERT_TRUE(song("c/Two (2).mp3", "Two", mp3high));
    // Makes the two Ogg files the oldest by 30 days, so a choice by age would keep exactly the
    // ones expected to be ticked.
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    for (const char* rel : {"a/One.ogg", "a/Two.ogg"}) {
        QFile file(tree.path(rel));
        // Qt sets file times only on an open file. ReadWrite keeps the content, whereas WriteOnly
        // alone would empty the song.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Set before the window is made, so that it comes up in the music mode.
    Settings.SetComparisonMode(3);
    window = std::make_unique<TfmMain>();
    window->show();
    QTest::mouseClick(Ui(window).button("btnAddFolder"), Qt::LeftButton);
    // Typing adds to what is in the field, so it is emptied first; "*" then lets all three formats
    // through.
    Ui(window).edit("edIncFileTypes")->clear();
    QTest::keyClicks(Ui(window).edit("edIncFileTypes"), "*");
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    // Both conditions are needed: the window has finished its own work and the engine's thread has
    // ended, so the items can be read.
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    ASSERT_EQ(window->Frame().ActiveStep(), 2);
    ASSERT_EQ(EngineItemCount(), 6);
    // The same button that started the scan now leads on from step 2, and the default selection is
    // made on the way to step 3.
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_EQ(ticked(), (QStringList{"a/One.ogg", "a/Two.ogg", "b/One (2).mp3", "b/Two.mp3"}));
}

} // namespace
