/*
 * Fills and empties the include and exclude lists of the setup step in the ways a user can, and
 * checks both the stored folders and what the lists show. Input comes as button clicks, as signals
 * emitted on the list boxes or as direct calls to Setup(), while the fixture supplies the picked
 * folder and records the picker's captions and the message boxes. A table of cases covers the
 * checks made on adding a folder, each with its message and the answer given. Many tests also
 * count the messages, so an unexpected question fails them even when the lists come out right.
 */
#include "core/ui/FMXBalloonHint.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "MainWindowFixture.h"

#include <functional>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

using FolderLists = MainWindowFixture;

TEST_F(FolderLists, addButton_addsThePickedFolderAsTheUserSeesIt)
{
    // Must be set before the click, because the picker is asked while the click is being handled.
    picked = {folders.filePath("a")};
    Ui(window).button("btnAddFolder")->click();

    // The folder is picked without a trailing slash, but the list holds it with one, as the
    // fixture's a has it.
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(captions, QStringList{"Include to Scan"});
    ASSERT_EQ(Ui(window).list("lbInclude")->count(), 1);
    EXPECT_TRUE(Ui(window).list("lbInclude")->item(0)->isSelected());
    EXPECT_FALSE(Ui(window).list("lbInclude")->item(0)->icon().isNull()); // the delete icon of the selected entry
    EXPECT_EQ(dialog->count(), 0u);
}

// Every entry is drawn with an icon of one size: the delete icon on the selected one, its blank
// room on the others, so that all texts start at the same place and the rows are equally high.
TEST_F(FolderLists, everyEntry_hasAnIconOfOneSize_theDeleteIconOnTheSelectedOnly)
{
    ASSERT_TRUE(QDir().mkpath(folders.filePath("c")));
    window->Setup().AddIncludeFolders({folders.filePath("a"), folders.filePath("b"), folders.filePath("c")});
    QListWidget* list = Ui(window).list("lbInclude");
    ASSERT_EQ(list->count(), 3);
    const QSize size = list->iconSize();
    // Tells a drawn icon from blank room: one pixel that is not fully transparent is enough.
    // isNull() cannot do this, since the blank icon is a real icon too.
    auto opaque = [size](const QIcon& icon) {
        const QImage image = icon.pixmap(size).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return true;
        return false;
    };
    // The loop compares each row with its own selection state, so it does not depend on which
    // entry the adding left selected.
    for (int row = 0; row < list->count(); ++row) {
        SCOPED_TRACE(row);
        const QListWidgetItem* item = list->item(row);
        ASSERT_FALSE(item->icon().isNull());
        // actualSize() returns less than was asked for when the icon has only smaller pictures,
        // which would shift the text of that row.
        EXPECT_EQ(item->icon().actualSize(size), size);
        EXPECT_EQ(opaque(item->icon()), item->isSelected()) << "the delete icon shows on the selected entry";
    }
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), list->visualItemRect(list->item(2)).height());

    // Selecting another entry moves the delete icon to it.
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    // The icons are read from the items again, as the ones looked at before belong to the old
    // selection.
    EXPECT_TRUE(opaque(list->item(0)->icon()));
    EXPECT_FALSE(opaque(list->item(2)->icon()));
    EXPECT_FALSE(list->item(2)->icon().isNull());
}

TEST_F(FolderLists, clickOnTheEmptySecondList_picksForItWithItsCaption)
{
    picked = {folders.filePath("b")};
    // Emitted directly, so this covers what the window does with the click and not how the box
    // recognises its empty area.
    emit Ui(window).find<TFolderListBox>("lbExclude")->backgroundClicked();

    EXPECT_EQ(window->Setup().ExcludeFolders(), QStringList{b});
    // The click also makes the second list the active one, although nothing was selected in it
    // before.
    EXPECT_EQ(window->Setup().ActiveFolderList(), 2);
    EXPECT_EQ(captions, QStringList{"Exclude from Scan"});
}

// One row of the table: the state before, the folder to add and what is expected of it. A row with
// a null message expects that no box appears at all.
struct AddCase
{
    const char* name;
    int list;                                      // 1 include, 2 exclude
    // Runs before the messages are counted, so boxes raised by the preparation do not disturb the
    // case. It may be empty.
    std::function<void(MainWindowFixture&)> setUp; // what is there before
    const char* path;                              // relative to the temporary folder, or absolute
    // Also given where no question is expected: with mrCancel, a question that did appear would
    // refuse the folder and so fail a case that expects it to be added.
    int answer;                                    // the answer to a question
    bool added;
    // May hold the markers %sub, %a and %s, which the test fills in that order. Were %s replaced
    // first, it would eat the start of %sub and leave "ub" behind the path.
    const char* message; // null: none
    TMsgDlgType type;
    bool deferred; // the message comes from the deferred call
};

class AddChecks : public MainWindowFixture, public ::testing::WithParamInterface<AddCase>
{
};

TEST_P(AddChecks, eachCheckAddsOrRefusesWithItsMessage)
{
    const AddCase& c = GetParam();
    if (c.setUp)
        c.setUp(*this);
    // Has to be in place before the folder is added, because a question is answered inside that
    // call.
    dialog->setFallback(c.answer);
    const size_t before = dialog->count();
    // An absolute path such as "/usr" is used as it stands; the others are put under the temporary
    // folder.
    const QString path = QString(c.path).startsWith('/') ? QString(c.path) : folders.filePath(c.path);
    const QStringList listBefore =
        c.list == 1 ? window->Setup().IncludeFolders() : window->Setup().ExcludeFolders();

    if (c.list == 1)
        window->Setup().AddIncludeFolder(path);
    else
        window->Setup().AddExcludeFolder(path);
    if (c.deferred) {
        EXPECT_EQ(dialog->count(), before); // not while the drop or dialog is still on screen
        // Runs the postponed call now, so the message can be counted below like one that came at
        // once.
        runDeferred();
    }

    const QStringList listAfter =
        c.list == 1 ? window->Setup().IncludeFolders() : window->Setup().ExcludeFolders();
    // The lists keep folders with a trailing slash, so "a" has to be looked up as "a/".
    const QString listed = path.endsWith('/') ? path : path + "/";
    // Added means that the folder is new in the list. In alreadyListed_nothingAtAll it is there
    // before and after, which counts as not added.
    EXPECT_EQ(listAfter.contains(listed) && !listBefore.contains(listed), c.added);
    if (!c.message) {
        EXPECT_EQ(dialog->count(), before);
        // Without a message there is no last box of this case to look at.
        return;
    }
    // Exactly one more, so a folder that is both questioned and then refused with a second box
    // fails here.
    ASSERT_EQ(dialog->count(), before + 1);
    // A conflict names both folders ("%sub" the folder a/sub, "%a" the folder a) in full.
    const QString expected = QString(c.message)
                                 .replace("%sub", folders.filePath("a/sub"))
                                 .replace("%a", folders.filePath("a"))
                                 .replace("%s", path);
    // Messages that name a folder are compared in full, the others by their first 40 characters.
    // That is enough to tell the hidden-folder text from the system-folder text, which part at the
    // comma after "added". kMissing has only 38 characters, so it is compared whole as well.
    if (QString(c.message).contains("%a"))
        EXPECT_EQ(dialog->last().message, expected);
    else
        EXPECT_EQ(dialog->last().message.left(40), expected.left(40));
    EXPECT_EQ(dialog->last().type, c.type);
}

const char* const kMissing = "The specified directory does not exist";
// Only that folder's files go missing, and the question says which folder that is.
const char* const kBothLists = "The folder '%a' is both included and excluded: none of its files will be found.";
// Serves both directions: %sub is the included folder and %a the excluded one, whichever of them
// was listed first.
const char* const kInsideExcluded =
    "The included folder '%sub' lies inside the excluded folder '%a': none of its files will be found.";

void excludeA(MainWindowFixture& f)
{
    f.window->Setup().AddExcludeFolder(f.a);
}

void includeASub(MainWindowFixture& f)
{
    // a already ends with a slash, so this gives a/sub/ and not a//sub.
    f.window->Setup().AddIncludeFolder(f.a + "sub/");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddChecks,
    ::testing::Values(
        AddCase{"plainFolder", 1, nullptr, "a", mrOk, true, nullptr, mtInformation, false},
        AddCase{"alreadyListed_nothingAtAll", 1, [](auto& f) { f.window->Setup().AddIncludeFolder(f.a); }, "a", mrOk,
                false, nullptr, mtInformation, false},
        AddCase{"missing", 1, nullptr, "missing", mrOk, false, kMissing, mtInformation, false},
        AddCase{"missingInTheSecondList", 2, nullptr, "missing", mrOk, false, kMissing, mtInformation, false},
        AddCase{"permanentlyExcluded", 1,
                [](auto& f) { Settings.PermanentExclusions = {f.folders.path() + "/a"}; }, "a/sub", mrOk,
                false, "This folder cannot be selected because it's been added to the exclusion list.",
                mtError, true},
        AddCase{"hiddenWithoutHiddenObjects", 1, [](auto& f) { QDir(f.folders.path()).mkpath(".hidden"); },
                ".hidden", mrOk, false,
                "Some folders cannot be added, because \"Include Hidden Objects\" option is not enabled:\n%s",
                mtWarning, true},
        AddCase{"hiddenWithHiddenObjects", 1,
                [](auto& f) {
                    // The folder has to exist, or the case would end with the message for a
                    // missing one.
                    QDir(f.folders.path()).mkpath(".hidden");
                    // The option is the only difference from the case before, so it alone decides
                    // between refusal and adding.
                    Settings.ScanOptions.include(soIncludeHidden);
                },
                ".hidden", mrOk, true, nullptr, mtInformation, false},
        AddCase{
            "systemFolder",
            1,
            {},
            "/usr",
            mrOk,
            false,
            "Some folders cannot be added because \"Skip System and Application folders\" option is enabled",
            mtWarning,
            true},
        AddCase{"insideAnExcludedFolder_cancel", 1, excludeA, "a/sub", mrCancel, false, kInsideExcluded,
                mtInformation, false},
        AddCase{"insideAnExcludedFolder_ignore", 1, excludeA, "a/sub", mrIgnore, true, kInsideExcluded,
                mtInformation, false},
        AddCase{"sameAsExcluded", 1, excludeA, "a", mrCancel, false, kBothLists, mtInformation, false},
        AddCase{"parentOfAnExcludedFolder_noQuestion", 1,
                [](auto& f) { f.window->Setup().AddExcludeFolder(f.a + "sub"); }, "a", mrOk, true, nullptr,
                mtInformation, false},
        AddCase{"excludingTheParentOfAnIncludedFolder", 2, includeASub, "a", mrCancel, false, kInsideExcluded,
                mtInformation, false},
        AddCase{"excludingInsideAnIncludedFolder_noQuestion", 2,
                [](auto& f) { f.window->Setup().AddIncludeFolder(f.a); }, "a/sub", mrOk, true, nullptr,
                mtInformation, false},
        AddCase{"namePrefixIsNoParent", 1,
                [](auto& f) {
                    // As bare text "ab" starts with "a", but "ab/" does not start with "a/". A
                    // comparison without the slash would ask a needless question here.
                    QDir(f.folders.path()).mkpath("ab");
                    f.window->Setup().AddExcludeFolder(f.a);
                },
                "ab", mrOk, true, nullptr, mtInformation, false},
        AddCase{"folderComparison_neverAsks", 1,
                [](auto& f) {
                    // The mode is chosen before the folders are listed. In the other modes the
                    // same folder in both lists brings the question, as sameAsExcluded shows.
                    f.window->Frame().miScanModeCommonClick(10);
                    f.window->Setup().AddExcludeFolder(f.a);
                },
                "a", mrCancel, true, nullptr, mtInformation, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderLists, handedOverDuringAScan_isRefusedWithTheMessage)
{
    // Puts the window in the state it has during a scan without running one.
    window->Frame().Lock();
    window->Setup().AddIncludeFolders({folders.filePath("a")});
    EXPECT_TRUE(window->Setup().IncludeFolders().isEmpty());
    // The refusal comes at once here; no deferred call has to be run first.
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message,
              "Scan is already in progress. Please wait until the scan is finished and try again.");
}

TEST_F(FolderLists, dropTakesFoldersOnlyAndTheSecondListGetsItsOwn)
{
    // A real file, so it is turned away for not being a folder and not for being missing.
    QFile file(folders.filePath("file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    emit Ui(window).find<TFolderListBox>("lbInclude")->foldersDropped({folders.filePath("file.txt"), folders.filePath("a")});
    emit Ui(window).find<TFolderListBox>("lbExclude")->foldersDropped({folders.filePath("b")});

    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(window->Setup().ExcludeFolders(), QStringList{b});
    // The file is left out silently, without a message.
    EXPECT_EQ(dialog->count(), 0u);
}

// Folders dropped in a mode that takes no local folders: the overlay over the window says why, or
// in tip mode the balloon at the scan mode; nothing is added either way.
TEST_F(FolderLists, dropInAModeWithoutLocalFoldersIsRefusedByOverlayOrBalloon)
{
    window->show();
    Settings.SetComparisonMode(4);
    ASSERT_FALSE(window->Setup().IsLocalFolderMode());
    Settings.TurnOnTipMode = false;
    QString modal;
    // Has to be set before the drop: the overlay is modal, so the emit below does not return until
    // it is closed. The timer fires in the overlay's own event loop, notes its class and closes
    // it; otherwise the test would hang.
    QTimer::singleShot(0, [&modal, this] {
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isWindow() && w->isVisible() && w->isModal()) {
                modal = QString::fromLatin1(w->metaObject()->className());
                w->close();
            }
    });
    emit Ui(window).find<TFolderListBox>("lbInclude")->foldersDropped({folders.filePath("a")});
    EXPECT_EQ(modal, "TfmTransparentMsg");
    EXPECT_TRUE(window->Setup().IncludeFolders().isEmpty());

    Settings.TurnOnTipMode = true;
    emit Ui(window).find<TFolderListBox>("lbInclude")->foldersDropped({folders.filePath("a")});
    // Gives the balloon's pending events a chance to run before it is looked for.
    QCoreApplication::processEvents();
    ASSERT_NE(BalloonHintWindow(), nullptr);
    EXPECT_TRUE(BalloonHintWindow()->BalloonTitle().endsWith(" IS SELECTED"))
        << BalloonHintWindow()->BalloonTitle().toStdString();
    EXPECT_TRUE(window->Setup().IncludeFolders().isEmpty());
    EXPECT_EQ(dialog->count(), 0u);
    // The balloon is reached through a free function and not through the window, so it is put away
    // here before the next test.
    HideBalloonHint();
}

TEST_F(FolderLists, remove_withoutSelectionAsks_someLeavesTheLastSelected_allLeavesNone)
{
    window->Setup().bRemoveClick(); // an empty list has nothing selected
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, "No items selected. Please select the folder you want to remove.");

    QDir(folders.path()).mkpath("c");
    for (const char* name : {"a", "b", "c"})
        window->Setup().AddIncludeFolder(folders.filePath(name));
    // Clearing is answered at once: the last entry is selected again before the next line reads
    // it.
    Ui(window).list("lbInclude")->clearSelection(); // a list with entries always keeps one selected
    EXPECT_TRUE(Ui(window).list("lbInclude")->item(2)->isSelected());
    Ui(window).list("lbInclude")->item(0)->setSelected(true);
    Ui(window).list("lbInclude")->item(2)->setSelected(true);
    window->Setup().bRemoveClick();
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{b});
    // Removing rows 0 and 2 leaves b, which has moved up to row 0 and takes over the selection.
    EXPECT_TRUE(Ui(window).list("lbInclude")->item(0)->isSelected());

    Ui(window).list("lbInclude")->selectAll();
    window->Setup().bRemoveClick();
    EXPECT_TRUE(window->Setup().IncludeFolders().isEmpty());
    EXPECT_EQ(Ui(window).list("lbInclude")->currentRow(), -1);
    // Still the one message from the empty list, so neither removal asked anything.
    EXPECT_EQ(dialog->count(), 1u);
}

TEST_F(FolderLists, deleteIconClick_removesThatEntryOfThatList)
{
    window->Setup().AddIncludeFolder(a);
    window->Setup().AddExcludeFolder(b);
    // The first list is made active on purpose: the removal must follow the list whose icon was
    // clicked, not the active one.
    window->Setup().SetActiveFolderList(1);
    emit Ui(window).find<TFolderListBox>("lbExclude")->deleteIconClicked(0);
    EXPECT_TRUE(window->Setup().ExcludeFolders().isEmpty());
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(window->Setup().ActiveFolderList(), 2);
}

TEST_F(FolderLists, dropHintShowsOnTheEmptyListOnly_andItsFontNeverFallsToZero)
{
    window->resize(1000, 700);
    window->show();
    window->Setup().AddExcludeFolder(b);
    // Calls the timer's handler directly instead of waiting for the timer to decide about the
    // hints.
    window->Setup().HideTxtDropFodersTimerTimer();
    EXPECT_TRUE(Ui(window).label("txtInfoInc")->isVisible());
    EXPECT_EQ(Ui(window).label("txtInfoInc")->text(), "  Drop folders here to\nINCLUDE in the scan");
    EXPECT_FALSE(Ui(window).label("txtInfoExc")->isVisible());
    EXPECT_TRUE(Ui(window).label("layArrowLInc")->isVisible()); // the empty first list is the active one

    // The expected values follow (area - 139) / 400 of the largest font, where 139 is 72 * 2 - 5.
    // An area of 539 gives the full size and 339 gives half. 1000 would go beyond the largest font
    // and is held there; 100 and 0 would turn negative and get the smallest.
    struct
    {
        qreal area;
        qreal expected;
    } sizes[] = {{1000, TMainSetup::kHintLargestFont},
                 {72 * 2 + 400 - 5, TMainSetup::kHintLargestFont},
                 {72 * 2 + 200 - 5, TMainSetup::kHintLargestFont / 2},
                 {100, TMainSetup::kHintSmallestFont},
                 {0, TMainSetup::kHintSmallestFont}};
    for (const auto& s : sizes)
        EXPECT_DOUBLE_EQ(TMainSetup::HintFontSize(s.area, 32, 2, 400), s.expected) << s.area;
}

} // namespace
