// Step 3 driven as a user drives it: a real scan of duplicates, the step to the result with its
// automatic selection, the two views, the category filter, the preview of a picture and the
// item commands of the right-click menu (the desktop side recorded, nothing launched).
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnFolderMonitor.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "MainWindowFixture.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TestCloudPlugin.h"
#include "support/TreeBuilder.h"
#include "support/ui/ModalDriver.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnFilePreview.h"
#include "views/results/kvnGridUtils.h"
#include "views/dialogs/kvnProtection.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"
#include "views/dialogs/kvnWaitProgress.h"
#include "views/dialogs/kvnWLCM.h"

#include <gtest/gtest.h>
#include <memory>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsEffect>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// The column menu's music-tag entries, by tag (Title ... Bit Rate).
const char* const kResultsMusicColumnNames[] = {"miTitle", "miArtist",   "miAlbum",   "miTrack",
                                                "miYear",  "miGenre",    "miDuration", "miBitRate"};

// The tag is used directly as an index into the name array, with no range check. The mt constants
// passed here must therefore follow the array's order and stay within 0 to 7.
QAction* ResultsMusicColumn(const QWidget& window, int tag)
{
    return Ui(window).action(kResultsMusicColumnNames[tag]);
}

// The picture depends on nothing but its measures, so two calls with the same size give the same
// bytes. The fixture relies on this to plant a duplicate pair, and the cloud store to make
// thumbnails that differ by width alone.
QByteArray PngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The preview shows that file in that way (the preview outlives a test: both are asked).
bool Showing(TPreviewState state, const QString& file)
{
    const TFilePreview& preview = TFilePreview::Instance();
    return preview.GetPreviewState() == state && preview.GetPreviewFileName() == file;
}

// Builds a small tree with two duplicate pairs and one single file, and replaces the desktop by a
// recorder. A test calls scan() first, then presses crbNextResolve to reach step 3, and after that
// works on the items by their engine index.
class MainResults : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The recorder captures this fixture, so it has to be taken out again before the fixture
        // dies; TearDown does that. Returning true tells the item commands that the desktop
        // accepted the request.
        TMainItemCommands::SetItemShell([this](const QString& verb, const QString& path) {
            shellCalls.append({verb, path});
            return true;
        });
        // A picture twice, a song twice (the larger group), a text alone.
        tree.file("photo.png", PngBytes(8, 6)).file("copy/photo (2).png", PngBytes(8, 6));
        // Each song has 5000 bytes, far more than an 8 by 6 picture in one colour, so the song
        // group leads when the largest comes first. The text has no twin and must not turn up in
        // the result.
        tree.file("song.mp3", 5000, 's').file("copy/song (2).mp3", 5000, 's').file("alone.txt", 700, 't');
        picked = {tree.root()};
        window->show();
    }
    void TearDown() override
    {
        // The hook goes first, because its lambda still points at this fixture and the base class
        // has yet to take the window down.
        TMainItemCommands::SetItemShell({});
        MainWindowFixture::TearDown();
    }

    // Scans the tree and leaves the window on the step-2 summary.
    void scan(int expectedItems = 4)
    {
        // Goes through the window's own controls rather than the engine, so the result is reached
        // as in real use. The default of four items is the two pairs without alone.txt; a test
        // that plants another pair before calling passes its own count.
        QTest::mouseClick(Ui(window).button("btnAddFolder"), Qt::LeftButton);
        // The mask typed after clearing is a plain star, so that pictures, songs and texts all
        // enter the scan whatever the field held before.
        Ui(window).edit("edIncFileTypes")->clear();
        QTest::keyClicks(Ui(window).edit("edIncFileTypes"), "*");
        QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
        // Both conditions are needed: the window has to be back in its idle state and the engine's
        // thread has to have ended before the items may be read.
        ASSERT_TRUE(
            waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
        // A failed assertion here leaves this helper and not the calling test, which goes on with
        // whatever result there is.
        ASSERT_EQ(EngineItemCount(), expectedItems);
    }

    // Gives the first engine index with that name, or -1 if there is none. The index doubles as
    // the row of the table. It goes stale when the result is sorted, filtered or changed, so look
    // it up again after such a step.
    int rowOf(const QString& name) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemName(EngineItem(i)) == name)
                return i;
        return -1;
    }

    // The names are sorted so that a comparison does not depend on the order the result happens to
    // be in.
    QStringList tickedNames() const
    {
        QStringList names;
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemSelected(EngineItem(i)))
                names << FileItemName(EngineItem(i));
        names.sort();
        return names;
    }

    // Aims at column 1, the file name, because a click in column 0 would land in the check cell.
    // The point is in viewport coordinates, which is why the clicks go to the table's viewport. A
    // row of -1 gives no usable point.
    QPoint tablePoint(int row) const
    {
        return Ui(window).find<TResultTableView>("sgFileList")->visualRect(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(row, 1)).center();
    }

    // Gives null for an unknown name.
    QPushButton* categoryButton(const char* name) const
    {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    kvntest::TreeBuilder tree;
    // Verb and path of each request to the desktop, in the order they came. Tests clear it just
    // before the step they want to watch.
    QList<QPair<QString, QString>> shellCalls;
};

TEST_F(MainResults, nextResolve_ticksTheCopiesAndShowsTheTable)
{
    scan();
    // The end of the scan and the appearance of the button are separate events, so the button is
    // awaited before it is pressed.
    ASSERT_TRUE(waitUntil([&] { return Ui(window).button("crbNextResolve")->isVisible(); }));
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    // The name that holds the other one is the copy; each group keeps its original.
    EXPECT_EQ(tickedNames(), (QStringList{"photo (2).png", "song (2).mp3"}));
    EXPECT_EQ(Ui(window).pages("layResultViews")->currentWidget(), Ui(window).find<TResultTableView>("sgFileList"));
    TResultTableModel* model = Ui(window).find<TResultTableView>("sgFileList")->ResultModel();
    EXPECT_EQ(model->rowCount(), 4);
    QStringList headers;
    // Column 0 holds the check box, so the titles are collected from column 1 on.
    for (int c = 1; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{"File Name", "Path", "Size", "Group", "Modified"}));
    // The engine index serves as the model row here, so this also checks that the table lists the
    // items in the engine's order.
    EXPECT_TRUE(model->index(rowOf("photo (2).png"), 0).data(Qt::CheckStateRole) == Qt::Checked);
    EXPECT_TRUE(model->index(rowOf("photo.png"), 0).data(Qt::CheckStateRole) == Qt::Unchecked);
}

TEST_F(MainResults, viewSwitch_groupsBySizeAndStoresTheChoice)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    EXPECT_FALSE(Ui(window).toolButton("imgTableMode")->isEnabled()) << "only the other view's switch reacts";
    ASSERT_TRUE(Ui(window).toolButton("imgGroupMode")->isEnabled());
    QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
    EXPECT_EQ(Ui(window).pages("layResultViews")->currentWidget(), Ui(window).find<TkvnCombinedView>("fCombinedView"));
    EXPECT_EQ(window->Results().ViewMode(), TMainResults::vmGroup);
    // The group model has one top-level row for each duplicate group, so four files give two rows.
    TResultGroupModel* groups = Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel();
    ASSERT_EQ(groups->rowCount(), 2);
    // Largest group first: the songs.
    QStringList first;
    // A group lists engine indices, not names. Which of the two songs comes first is not part of
    // the check, hence the sorting below.
    for (qsizetype item : groups->GroupItems(0))
        first << FileItemName(EngineItem(int(item)));
    first.sort();
    EXPECT_EQ(first, (QStringList{"song (2).mp3", "song.mp3"}));
    // Reading the stored settings again replaces the values in memory, so the check sees what the
    // switch has written and not just what it has set.
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.UseTableView) << "the choice is saved";

    QTest::mouseClick(Ui(window).toolButton("imgTableMode"), Qt::LeftButton);
    EXPECT_EQ(Ui(window).pages("layResultViews")->currentWidget(), Ui(window).find<TResultTableView>("sgFileList"));
    Settings.LoadSettings(true);
    EXPECT_TRUE(Settings.UseTableView);
    // The view switches show words, and a picture of their state from the window's own artwork.
    for (QToolButton* button : {Ui(window).toolButton("imgTableMode"), Ui(window).toolButton("imgGroupMode"), Ui(window).toolButton("btnPreview")})
        EXPECT_FALSE(button->text().isEmpty()) << button->objectName().toStdString();
    // The buttons carry the name of their current picture in a property, which lets the test
    // compare states without comparing pixels.
    auto artwork = [](const QToolButton* button) { return button->property("artwork").toString(); };
    // The active picture belongs to the switch that can be pressed, not to the view on show: after
    // a click on the group switch the table switch carries TableActive and the group switch
    // GroupInactive.
    const struct
    {
        QToolButton* click;
        QString table;
        QString group;
    } switches[] = {{Ui(window).toolButton("imgGroupMode"), "TableActive", "GroupInactive"},
                    {Ui(window).toolButton("imgTableMode"), "TableInactive", "GroupActive"}};
    // The table view is on show when the loop starts, so the group switch has to be clicked first;
    // in the other order the first click would meet a disabled button.
    for (const auto& c : switches) {
        QTest::mouseClick(c.click, Qt::LeftButton);
        EXPECT_EQ(artwork(Ui(window).toolButton("imgTableMode")), c.table);
        EXPECT_EQ(artwork(Ui(window).toolButton("imgGroupMode")), c.group);
        // A property may name a picture that does not exist, so the name is also looked up in the
        // resources.
        for (const QString& name : {c.table, c.group})
            EXPECT_TRUE(QFile::exists(":/mainwindow/" + name)) << name.toStdString();
    }
}

// The filter works on the engine's list itself, so the test checks three things after each press:
// the items left, the number the view shows and the button that looks pressed.
TEST_F(MainResults, categoryFilter_keepsTheCategoryInBothViews)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    struct Case
    {
        const char* button;
        bool groupView;
        QStringList names;
    };
    // The cases build on one another. Video empties the list, and All Files must then bring back
    // all four items, which shows that a category hides items without losing them.
    const Case cases[] = {
        {"btnMusic", false, {"song (2).mp3", "song.mp3"}},
        {"btnPictures", true, {"photo (2).png", "photo.png"}},
        {"btnVideo", false, {}},
        {"btnAllFiles", true, {"photo (2).png", "photo.png", "song (2).mp3", "song.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // In the first case the table is already on show, so its switch is disabled and the click
        // changes nothing; the later cases alternate between the views.
        QTest::mouseClick(c.groupView ? Ui(window).toolButton("imgGroupMode") : Ui(window).toolButton("imgTableMode"), Qt::LeftButton);
        QPushButton* button = categoryButton(c.button);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QStringList names;
        for (int i = 0; i < EngineItemCount(); ++i)
            names << FileItemName(EngineItem(i));
        names.sort();
        EXPECT_EQ(names, c.names);
        // The group view is asked for its files and not for its rows: the pictures are two files
        // in one group, and all files are four in two groups.
        const int shown = c.groupView ? Ui(window).find<TkvnCombinedView>("fCombinedView")->CountOrigItem()
                                      : Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount();
        EXPECT_EQ(shown, c.names.size());
        // The category buttons exclude one another, so the one just pressed must be marked and
        // each of the others must not.
        for (QPushButton* other : CategoryButtons(*window))
            EXPECT_EQ(other->property("pressed").toBool(), other == button)
                << other->objectName().toStdString();
    }
}

// Covers the way from a click on a row, through the focused item, to the preview, and then the
// button that turns the preview off.
TEST_F(MainResults, preview_followsTheFocusedPicture)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    ASSERT_TRUE(Ui(window).widget("PreviewPanel")->isVisible());
    const int row = rowOf("photo.png");
    // A table receives its mouse events through the viewport, and the point is in that widget's
    // coordinates.
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(row));
    ASSERT_EQ(window->Results().FocusedItemIndex(), row);
    TFilePreview& preview = TFilePreview::Instance();
    // The preview follows the focus with a delay, so its state is awaited rather than read right
    // after the click.
    ASSERT_TRUE(waitUntil([&] { return Showing(psPicture, tree.path("photo.png")); }));
    // The size is the one PngBytes was given, so the preview holds the picture in its own measures
    // and not scaled to the panel.
    EXPECT_EQ(preview.ShownImage().size(), QSize(8, 6));
    EXPECT_FALSE(Ui(window).find<TStatsChart>("layChart")->isVisible()) << "the picture takes the chart's place";

    // Turning the preview off hides the panel and is stored.
    EXPECT_EQ(Ui(window).toolButton("btnPreview")->property("artwork").toString(), "PreviewActive");
    QTest::mouseClick(Ui(window).toolButton("btnPreview"), Qt::LeftButton);
    EXPECT_FALSE(Ui(window).widget("PreviewPanel")->isVisible());
    EXPECT_EQ(Ui(window).toolButton("btnPreview")->property("artwork").toString(), "PreviewInactive");
    // Loading again shows that the choice was written to the store, not just applied to this
    // window.
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.ShowPreview);
}

// The Settings window lays the views out again when its options are taken: the row in focus
// stays, and the preview shows its file again, not the chart of a result without focus.
TEST_F(MainResults, preview_showsTheFocusedFileAgainAfterTheSettingsWindow)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    const int row = rowOf("photo.png");
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(row));
    ASSERT_TRUE(waitUntil([&] { return Showing(psPicture, tree.path("photo.png")); }));
    TMainFrame::SetSettingsWindow([] { return true; });
    window->Frame().btnSettingsClick(true);
    // The hook is static and would reach into later tests, so it is taken out before the checks.
    TMainFrame::SetSettingsWindow({});
    // The preview follows the focus through its timer.
    runEventsFor(500);
    // The preview showed this very file before the Settings step, so waiting for that state could
    // succeed at once and prove nothing. A fixed time has to pass first, in which a wrong reset to
    // the chart would show.
    EXPECT_EQ(window->Results().FocusedItemIndex(), row);
    EXPECT_TRUE(Showing(psPicture, tree.path("photo.png")));
    EXPECT_FALSE(Ui(window).find<TStatsChart>("layChart")->isVisible());
}

// Covers three situations in turn: the menu over a row, the menu below the last row, and a double
// click. In each one the recorded requests tell what the desktop would have been asked to do.
TEST_F(MainResults, contextMenu_itemCommandsReachTheDesktop)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    const int row = rowOf("song.mp3");
    const QString file = tree.path("song.mp3");
    // This call does the work of a right click without opening a menu: it focuses the row under
    // the point and lays out the entries that fit it. The entries can then be triggered directly.
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), tablePoint(row)));
    EXPECT_EQ(window->Results().FocusedItemIndex(), row);
    struct Case
    {
        QAction* entry;
        QString verb;
        QString path;
    };
    // The folder command gets the folder that holds the song, here the root of the tree. The
    // recycle bin belongs to no item and so comes with an empty path.
    const Case cases[] = {
        {Ui(window).action("miOpenFileWithAssocProg"), "open", file},   {Ui(window).action("miOpenWith"), "openwith", file},
        {Ui(window).action("miOpenFileFolder"), "folder", tree.root()}, {Ui(window).action("miOpenRecycleBin"), "trash", QString()},
        {Ui(window).action("miFileProperties"), "properties", file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry->text().toStdString());
        EXPECT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(c.entry));
        EXPECT_TRUE(c.entry->icon().isNull());
        // Cleared for each entry, so the comparison also fails when a command sends more than one
        // request.
        shellCalls.clear();
        c.entry->trigger();
        EXPECT_EQ(shellCalls, (QList<QPair<QString, QString>>{{c.verb, c.path}}));
    }

    // Below the last row: no item, so no item entries; the trash stays.
    const QPoint below(5, Ui(window).find<TResultTableView>("sgFileList")->viewport()->height() - 2);
    // Guards the test itself: the four rows must leave free space at the bottom of the viewport,
    // or the point would hit a row after all.
    ASSERT_LT(Ui(window).find<TResultTableView>("sgFileList")->indexAt(below).row(), 0);
    // The menu is still offered here, since the recycle bin entry does not depend on an item.
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), below));
    for (QAction* entry : {Ui(window).action("miFileProperties"), Ui(window).action("miOpenFileWithAssocProg"), Ui(window).action("miOpenWith"),
                           Ui(window).action("miOpenFileFolder"), Ui(window).action("miRemoveByFolder"), Ui(window).action("miRemoveByExtension")})
        EXPECT_FALSE(Ui(window).menu("pmForFileList")->actions().contains(entry)) << entry->text().toStdString();
    EXPECT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miOpenRecycleBin")));
    shellCalls.clear();
    // The action still exists although the menu no longer lists it, so it is triggered directly to
    // check the command's own guard.
    Ui(window).action("miOpenWith")->trigger();
    EXPECT_TRUE(shellCalls.isEmpty()) << "a command without a focused item does nothing";

    // A double click opens the file once the click is over.
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(row));
    // The single click above is there to focus the row. Clearing afterwards makes sure that what
    // follows comes from the double click.
    shellCalls.clear();
    QTest::mouseDClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(row));
    // Read before any events are processed: the request must not go out from within the double
    // click itself, but later.
    EXPECT_TRUE(shellCalls.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !shellCalls.isEmpty(); }));
    EXPECT_EQ(shellCalls.first(), (QPair<QString, QString>{"open", file}));
}

// The same row under each kind of mode: the desktop opens files on this computer, shows an empty
// folder instead of opening it, has nothing to open of a cloud file, and leaves mails, contacts
// and library pictures to their own store (none is loaded here, so nothing is shown at all).
TEST_F(MainResults, contextMenu_theModesItemsDecideWhatTheDesktopIsAskedToDo)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    const QString file = tree.path("song.mp3");
    // The row is focused once, before the loop. The item stays the same in all cases, so the
    // differences between them come from the mode alone.
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(
        Ui(window).find<TResultTableView>("sgFileList"), tablePoint(rowOf("song.mp3"))));
    using Calls = QList<QPair<QString, QString>>;
    // Turns the requests into one line, such as "openwith path | folder path", so that a failure
    // prints text one can read rather than raw pairs.
    const auto callsText = [](const Calls& calls) {
        QStringList lines;
        for (const auto& [verb, path] : calls)
            lines << verb + ' ' + path;
        return lines.join(QStringLiteral(" | ")).toStdString();
    };
    // These parts are put together in the order the loop triggers the entries: open, open with,
    // open folder, open trash.
    const Calls opensWith = {{"openwith", file}},
                folderAndTrash = {{"folder", tree.root()}, {"trash", QString()}};
    struct Case
    {
        const char* name;
        quint8 mode;
        Calls calls; // of open, open with, open folder and open trash, in that order
    };
    // For empty folders the open command sends the verb folder with the item's own path, followed
    // by the usual requests. The cloud modes lack the first request only. An empty list means that
    // all four entries, the trash included, leave the desktop alone.
    const Case cases[] = {
        {"files", 0, Calls{{"open", file}} + opensWith + folderAndTrash},
        {"songs", 3, Calls{{"open", file}} + opensWith + folderAndTrash},
        {"master folders", 10, Calls{{"open", file}} + opensWith + folderAndTrash},
        {"empty folders", 14, Calls{{"folder", file}} + opensWith + folderAndTrash},
        {"Google Drive", 9, opensWith + folderAndTrash},
        {"Dropbox", 11, opensWith + folderAndTrash},
        {"mails", 4, {}},
        {"mails in one batch", 12, {}},
        {"contacts", 5, {}},
        {"contacts of the address book", 13, {}},
        {"iPhoto library", 6, {}},
        {"Photos library", 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the setting changes; nothing is scanned again. The commands must therefore look at
        // the mode at the moment they are triggered.
        Settings.SetComparisonMode(c.mode);
        shellCalls.clear();
        for (const char* entry :
             {"miOpenFileWithAssocProg", "miOpenWith", "miOpenFileFolder", "miOpenRecycleBin"})
            Ui(window).action(entry)->trigger();
        EXPECT_EQ(callsText(shellCalls), callsText(c.calls));
    }
    // The settings outlive this test, so the mode goes back to plain files.
    Settings.SetComparisonMode(0);
}

// Opening the properties starts a watch on the item's folder, because the file may be renamed
// while they are open. The test renames it on disk and expects the result to follow.
TEST_F(MainResults, properties_watchesTheItemsFolderAndFollowsARename)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), tablePoint(rowOf("song (2).mp3"))));
    Ui(window).action("miFileProperties")->trigger();
    ASSERT_NE(Ui(window).find<TFolderMonitor>("fFolderMonitor"), nullptr);
    EXPECT_TRUE(Ui(window).find<TFolderMonitor>("fFolderMonitor")->Active());
    // Just the folder of the item is watched, not the whole scanned tree.
    EXPECT_EQ(Ui(window).find<TFolderMonitor>("fFolderMonitor")->FoldersList(), QStringList{tree.path("copy")});
    // Renamed past the program, so the change can reach the result through the folder monitor
    // alone.
    ASSERT_TRUE(QFile::rename(tree.path("copy/song (2).mp3"), tree.path("copy/tune.mp3")));
    ASSERT_TRUE(waitUntil([&] { return rowOf("tune.mp3") >= 0; }));
    // Looked up after the rename: the old name no longer finds the item.
    const int row = rowOf("tune.mp3");
    // Both sides are checked, the full path in the engine's item and the text in the table's cell.
    EXPECT_EQ(FileItemFullName(EngineItem(row)), tree.path("copy/tune.mp3"));
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(row, 1).data().toString(), "tune.mp3");
}

// The properties are still requested when the folder cannot be watched. The user is told in the
// status line instead, and the monitor stays off.
TEST_F(MainResults, properties_ofAnItemWhoseFolderIsGone_saysRenamesWillNotShow)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    const int row = rowOf("song (2).mp3");
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), tablePoint(row)));
    ASSERT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miFileProperties")));
    // The folder goes after the menu was laid out: there is nothing left to watch.
    ASSERT_TRUE(QDir(tree.path("copy")).removeRecursively());
    shellCalls.clear();
    Ui(window).action("miFileProperties")->trigger();
    // The count is asserted first because first() must not be called on an empty list.
    ASSERT_EQ(shellCalls.size(), 1);
    EXPECT_EQ(shellCalls.first(), (QPair<QString, QString>{"properties", tree.path("copy/song (2).mp3")}));
    // Only the start of the message is fixed; what follows the colon is left open, and the whole
    // text is printed on failure.
    EXPECT_TRUE(window->Frame().StatusInfo().startsWith("Renames in this folder will not show in the results: "))
        << window->Frame().StatusInfo().toStdString();
    EXPECT_FALSE(Ui(window).find<TFolderMonitor>("fFolderMonitor")->Active());
}

// The command starts from one picture but acts on the file type, so photo.png goes as well
// although it lies in another folder and was not focused.
TEST_F(MainResults, removeByExtension_dropsThatFileTypeFromTheResult)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(Ui(window).find<TResultTableView>("sgFileList"), tablePoint(rowOf("photo (2).png"))));
    ASSERT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miRemoveByExtension")));
    Ui(window).action("miRemoveByExtension")->trigger();
    QStringList names;
    for (int i = 0; i < EngineItemCount(); ++i)
        names << FileItemName(EngineItem(i));
    names.sort();
    EXPECT_EQ(names, (QStringList{"song (2).mp3", "song.mp3"}));
    // The table must have dropped the rows too, not just the engine its items.
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 2);
}

// The point lies on the row of the group itself, not on a file. The menu has to settle on one
// member, or the item commands would have nothing to act on.
TEST_F(MainResults, groupViewMenu_onAGroupEntryActsOnAMemberOfThatGroup)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
    TkvnCombinedView* view = Ui(window).find<TkvnCombinedView>("fCombinedView");
    // Group 0 holds the songs (largest first).
    const QPoint onGroup = view->visualRect(view->ResultModel()->index(0, 1)).center();
    ASSERT_TRUE(window->ItemCommands().PrepareForFileListMenu(view, onGroup));
    const int focused = window->Results().FocusedItemIndex();
    ASSERT_GE(focused, 0);
    // Either song would do, so the test checks the common start of the names and derives the
    // expected folder from the member that was focused.
    EXPECT_TRUE(FileItemName(EngineItem(focused)).startsWith("song"));
    EXPECT_TRUE(Ui(window).menu("pmForFileList")->actions().contains(Ui(window).action("miFileProperties")));
    shellCalls.clear();
    Ui(window).action("miOpenFileFolder")->trigger();
    EXPECT_EQ(shellCalls,
              (QList<QPair<QString, QString>>{{"folder", FileItemPath(EngineItem(focused), 2)}}));
}

// Needs no scan, since the columns depend on the mode and the compared tags and not on the items.
// Compared tags are ticked and locked; the others can be switched on and off.
TEST_F(MainResults, columnMenu_comparedTagsFixedOthersOnRequest)
{
    Settings.SetComparisonMode(3);
    Settings.MusicTagsOptions = {mtTitle, mtArtist};
    // The settings were changed directly and not through the window, so the columns are laid out
    // by an explicit call.
    window->Results().CheckColumns();
    // Reads the titles afresh at each call, because the columns change between the checks.
    auto headers = [&] {
        QStringList names;
        TResultTableModel* model = Ui(window).find<TResultTableView>("sgFileList")->ResultModel();
        for (int c = 1; c < model->columnCount(); ++c)
            names << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return names;
    };
    struct Case
    {
        int tag;
        bool ticked;
        bool enabled;
    };
    // With title and artist compared, these two are ticked and cannot be changed, while album and
    // bit rate are free but off.
    const Case before[] = {
        {mtTitle, true, false}, {mtArtist, true, false}, {mtAlbum, false, true}, {mtBitRate, false, true}};
    for (const Case& c : before) {
        SCOPED_TRACE(ResultsMusicColumn(*window, c.tag)->text().toStdString());
        EXPECT_EQ(ResultsMusicColumn(*window, c.tag)->isChecked(), c.ticked);
        EXPECT_EQ(ResultsMusicColumn(*window, c.tag)->isEnabled(), c.enabled);
    }
    EXPECT_TRUE(headers().contains("Title"));
    EXPECT_FALSE(headers().contains("Album"));

    ResultsMusicColumn(*window, mtAlbum)->trigger();
    // The new columns are laid out after the trigger has returned, so the deferred work has to run
    // before the titles are read.
    runDeferred();
    EXPECT_TRUE(ResultsMusicColumn(*window, mtAlbum)->isChecked());
    EXPECT_TRUE(headers().contains("Album"));
    ResultsMusicColumn(*window, mtAlbum)->trigger();
    runDeferred();
    EXPECT_FALSE(headers().contains("Album"));

    // Outside the music mode no tag column can be asked for.
    Settings.SetComparisonMode(0);
    window->Results().CheckColumns();
    // Goes through all the tag entries, including title, which was ticked and locked a moment ago
    // by being compared.
    for (const char* name : kResultsMusicColumnNames) {
        QAction* entry = Ui(window).action(name);
        EXPECT_FALSE(entry->isChecked()) << entry->text().toStdString();
        EXPECT_FALSE(entry->isEnabled()) << entry->text().toStdString();
    }
    EXPECT_FALSE(headers().contains("Title"));
}

// The button alternates in both views, but they keep different orders: in the group view whole
// groups change places, in the table the single files do, along with the header's sort mark.
TEST_F(MainResults, sortBySize_alternatesInGroupsFollowsTheHeaderInTheTable)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
    // The name of the first file in the top group tells which group leads. The model is asked each
    // time because sorting rearranges it.
    auto firstGroupName = [&] {
        return FileItemName(EngineItem(int(Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel()->GroupItems(0).first())));
    };
    // A tag of -1 means smallest first and 1 largest first. The group view opens with the songs on
    // top, so the first press visibly turns the order round to the small pictures.
    const struct
    {
        int tag;
        QString firstGroupStem;
    } clicks[] = {{-1, "photo"}, {1, "song"}, {-1, "photo"}};
    for (const auto& click : clicks) {
        QTest::mouseClick(Ui(window).button("btnSortBySize"), Qt::LeftButton);
        EXPECT_EQ(window->Results().SortBySizeTag(), click.tag);
        EXPECT_TRUE(firstGroupName().startsWith(click.firstGroupStem)) << firstGroupName().toStdString();
    }

    QTest::mouseClick(Ui(window).toolButton("imgTableMode"), Qt::LeftButton);
    // Two rounds cover both directions whichever comes first, so the expected order is taken from
    // the tag rather than fixed.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(Ui(window).button("btnSortBySize"), Qt::LeftButton);
        ASSERT_NE(window->Results().SortBySizeTag(), 0);
        const bool ascending = window->Results().SortBySizeTag() == -1;
        // The button must carry the header's sort direction along, or the next header click would
        // start from a wrong one.
        EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->HeaderClickController()->Ascending(), ascending);
        QList<qint64> sizes;
        for (int i = 0; i < EngineItemCount(); ++i)
            sizes << FileItemSize(EngineItem(i));
        // Sizes are compared instead of names: both files of a pair have the same size, so their
        // order within the pair is left open.
        QList<qint64> sorted = sizes;
        std::sort(sorted.begin(), sorted.end());
        if (!ascending)
            std::reverse(sorted.begin(), sorted.end());
        EXPECT_EQ(sizes, sorted) << "round " << round;
    }
}

// Tests both sides of the limit: with 10000 the group view opens, with 10001 the table stays and
// the stored choice does too.
TEST_F(MainResults, groupSwitch_refusedAboveTenThousandGroups)
{
    const struct
    {
        quint32 highestGroup;
        bool groupView;
    } cases[] = {{10000, true}, {10001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.highestGroup);
        // The old window goes before the setting is changed and the next one is built, so each
        // case starts with a fresh window in the table view.
        window.reset();
        Settings.UseTableView = true;
        window = std::make_unique<TfmMain>();
        window->show();
        // Scans anew for this window. The extra item is added afterwards, since scan() insists on
        // exactly four.
        scan();
        QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
        // One more item stands for a result with that many groups.
        Engine()->Files().Append(kvntest::MakeItem(tree.root(), "far.bin", 1, c.highestGroup));
        QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
        EXPECT_EQ(Ui(window).pages("layResultViews")->currentWidget() == Ui(window).find<TkvnCombinedView>("fCombinedView"), c.groupView);
        // A refused switch must not be stored as the user's choice.
        EXPECT_EQ(Settings.UseTableView, !c.groupView);
    }
}

// Takes the route through the frame's mode check, where the column menu test calls the results
// part directly. This covers the link between the two.
TEST_F(MainResults, modeChange_laysTheColumnsOutAgain)
{
    Settings.MusicTagsOptions = {mtTitle};
    Settings.SetComparisonMode(3);
    window->Frame().CheckMode(false);
    EXPECT_TRUE(ResultsMusicColumn(*window, mtTitle)->isChecked());
    // Album is not compared, so in the music mode it is on offer; the same entry must be locked
    // after the mode changes back.
    EXPECT_TRUE(ResultsMusicColumn(*window, mtAlbum)->isEnabled());
    Settings.SetComparisonMode(0);
    window->Frame().CheckMode(false);
    EXPECT_FALSE(ResultsMusicColumn(*window, mtTitle)->isChecked());
    EXPECT_FALSE(ResultsMusicColumn(*window, mtAlbum)->isEnabled());
}

// The window's start-up step brings the welcome window while its option is on, and only then.
TEST_F(MainResults, startUp_showsTheWelcomeOnlyWhileItsOptionIsOn)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "welcome on" : "welcome off");
        // Destroyed before the option is set, so that the new window is the one to read it.
        window.reset();
        Settings.ShowWLCM = on;
        bool shown = false;
        // Has to be in place before the window is built, because the welcome window is modal and
        // its own event loop keeps the test from acting. In the second round no form is expected,
        // so the callback must cope with null.
        kvntest::WhenModal<TfmWLCM>(
            [&](TfmWLCM* w) {
                if (w) {
                    shown = true;
                    // Closing the form ends its event loop; without it the test would not get past
                    // the start-up step.
                    w->imgClose->click();
                }
            },
            on ? 10000 : 1500);
        window = std::make_unique<TfmMain>();
        window->show();
        // Longer than the 1500 ms the driver waits in the second round, so that wait has run out
        // before the result is judged.
        runEventsFor(2000);
        EXPECT_EQ(shown, on);
    }
}

// A click on a header of the table, as the user gives it.
void ClickHeader(TResultTableView* table, TResultColumn column)
{
    // The header counts sections by position, so the column is translated through the model's
    // current list. The same column can sit elsewhere in another mode, and gives -1 where it is
    // not shown.
    const int section = int(table->ResultModel()->Columns().indexOf(column));
    // Leaves only this helper on failure, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(section, 0) << "no column " << int(column);
    QHeaderView* header = table->horizontalHeader();
    // The middle of the section, away from the edges where a press would start resizing. A section
    // that begins at 100 and is 80 wide is clicked at 140.
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The pointer's arrival, departure, moves and clicks as the window system delivers them: the
// offscreen platform has no pointer of its own.
void SendPointer(QWidget* widget, QEvent::Type type, Qt::MouseButton button = Qt::NoButton,
                 Qt::MouseButtons held = Qt::NoButton, QPoint at = {2, 2})
{
    if (type == QEvent::Enter) {
        // Qt handles an arrival through its own event class with positions, so a plain QEvent, as
        // used for the departure, would not do here.
        QEnterEvent enter(at, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &enter);
    } else if (type == QEvent::Leave) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    } else {
        // For a press the button is also among those held, for a release it no longer is, and a
        // move has no button of its own but may have one held. The point may lie outside the
        // widget, as in a drag.
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
        // Delivered at once and not queued, so the widget has handled the event when this function
        // returns.
        QApplication::sendEvent(widget, &event);
    }
}

// No window and a window without text both give an empty string, so callers can treat them alike
// as no hint.
QString ShownToolTip()
{
    const TfmToolTip* tip = ToolTipWindow();
    return tip ? tip->Text() : QString();
}

// Header clicks and the sort button show one shared state: a click on the size header must appear
// on the button, and a click on another column must clear it.
TEST_F(MainResults, headerClick_sizeOrderShowsOnTheSortButton)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    TResultTableView* table = Ui(window).find<TResultTableView>("sgFileList");
    // The second click on size reverses the order. Sorting by path sets the tag to 0, and the next
    // click on size starts ascending again instead of resuming the descending order.
    const struct
    {
        TResultColumn column;
        int tag;
    } clicks[] = {{rcSize, -1}, {rcSize, 1}, {rcPath, 0}, {rcSize, -1}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(int(click.column));
        ASSERT_NO_FATAL_FAILURE(ClickHeader(table, click.column));
        EXPECT_EQ(window->Results().SortBySizeTag(), click.tag);
        // The column is remembered as its position in the current layout, not as the value of the
        // column constant.
        EXPECT_EQ(window->Results().LastSortColumn(), table->ResultModel()->Columns().indexOf(click.column));
        // The checks below concern the order by size and its mark on the button, so they do not
        // apply to the path column.
        if (click.column != rcSize)
            continue;
        EXPECT_EQ(window->Results().LastSortAscending(), click.tag == -1);
        QList<qint64> sizes;
        for (int i = 0; i < EngineItemCount(); ++i)
            sizes << FileItemSize(EngineItem(i));
        QList<qint64> sorted = sizes;
        std::sort(sorted.begin(), sorted.end());
        if (click.tag == 1)
            std::reverse(sorted.begin(), sorted.end());
        EXPECT_EQ(sizes, sorted);
        // The two characters are the up and down triangles, for ascending and descending.
        EXPECT_TRUE(Ui(window).button("btnSortBySize")->text().contains(click.tag == -1 ? QChar(0x25B2) : QChar(0x25BC)));
    }
    // The groups sort by size their own way; back in the table the button tells the table's order.
    QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
    QTest::mouseClick(Ui(window).button("btnSortBySize"), Qt::LeftButton);
    // The last header click left the table at -1, and the press in the group view turned the tag
    // to 1. Back in the table it must be -1 again, since the table itself was not sorted anew.
    ASSERT_EQ(window->Results().SortBySizeTag(), 1);
    QTest::mouseClick(Ui(window).toolButton("imgTableMode"), Qt::LeftButton);
    EXPECT_EQ(window->Results().SortBySizeTag(), -1);
}

// The mode is switched after a plain scan, which adds the master column between name and path
// while the items stay as they were.
TEST_F(MainResults, masterColumn_ofMode10SortsByTheMasterFlag)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    Settings.SetComparisonMode(10);
    window->Results().CheckColumns();
    TResultTableModel* model = Ui(window).find<TResultTableView>("sgFileList")->ResultModel();
    EXPECT_EQ(model->Columns(), (QVector<TResultColumn>{rcCheck, rcFileName, rcMasterIcn, rcPath, rcSize,
                                                        rcDupGroup, rcModified}));
    // Set directly on the item. The other three stay without the flag, so its place in the list is
    // clear in both directions.
    EngineItem(rowOf("song (2).mp3"))->Master = true;
    // The flag decides alone, whatever the names, paths and sizes say: last when ascending.
    ASSERT_NO_FATAL_FAILURE(ClickHeader(Ui(window).find<TResultTableView>("sgFileList"), rcMasterIcn));
    EXPECT_EQ(FileItemName(EngineItem(EngineItemCount() - 1)), "song (2).mp3");
    // This is not an order by size, so the sort button must not claim one.
    EXPECT_EQ(window->Results().SortBySizeTag(), 0);
    ASSERT_NO_FATAL_FAILURE(ClickHeader(Ui(window).find<TResultTableView>("sgFileList"), rcMasterIcn));
    EXPECT_EQ(FileItemName(EngineItem(0)), "song (2).mp3");
}

// The last untouched copy of a group is ticked from its check cell only when the user overrides
// the safety lock; the group view shows the same outcome.
TEST_F(MainResults, checkCell_lastUntouchedCopyPassesTheSafetyLock)
{
    const struct
    {
        const char* name;
        bool override;
        bool ticked;
    } cases[] = {{"refused", false, false}, {"overridden", true, true}};
    // One scan serves both cases, so each round has to restore the state it relies on before it
    // clicks.
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each round, so that the lock is on and the question comes whatever the
        // dialog did before.
        Settings.DisableSafetyLock = false;
        // The step to the result has ticked the copies, so the selection is cleared to start from
        // nothing.
        UnSelectAllGrid(Ui(window).find<TResultTableView>("sgFileList")->ResultModel());
        // Marking the other copy as processed leaves photo.png as the last untouched one of its
        // group, which is the case the lock exists for.
        FileItemSetProcessed(EngineItem(rowOf("photo (2).png")), true);
        const int row = rowOf("photo.png");
        bool asked = false;
        // Prepared before the click, since the modal question holds up the click until it is
        // answered.
        kvntest::WhenModal<TfmCheckSelection>([&](TfmCheckSelection* form) {
            ASSERT_NE(form, nullptr);
            asked = true;
            form->chkOverride->setChecked(c.override);
            form->rbThisTime->setChecked(true);
            form->btnOK->click();
        });
        TResultTableModel* model = Ui(window).find<TResultTableView>("sgFileList")->ResultModel();
        // On the box of the check cell, as the user clicks it: it sits at the cell's left.
        const QRect cell = Ui(window).find<TResultTableView>("sgFileList")->visualRect(model->index(row, 0));
        QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {},
                          QPoint(cell.left() + 10, cell.center().y()));
        // Without this a click that missed the box would pass the refused case, because the item
        // would be unticked there too.
        ASSERT_TRUE(waitUntil([&] { return asked; }));
        EXPECT_EQ(FileItemSelected(EngineItem(row)), c.ticked);
        EXPECT_EQ(model->index(row, 0).data(Qt::CheckStateRole).toInt(),
                  c.ticked ? Qt::Checked : Qt::Unchecked);
        TResultGroupModel* groups = Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel();
        // The group view is not on show, so its model is brought up to date by hand before it is
        // read.
        UpdateCombineGrid(groups, -1, false);
        // The group model orders its rows by group, so the engine index is first translated into
        // the matching place there.
        EXPECT_EQ(groups->IndexOfOriginal(row, 0).data(Qt::CheckStateRole).toInt(),
                  c.ticked ? Qt::Checked : Qt::Unchecked);
        // Undone so that the next round starts from the same state.
        FileItemSetProcessed(EngineItem(rowOf("photo (2).png")), false);
    }
}

// The search filter and the category are two separate conditions, and an item must meet both to
// stay. Lifting one leaves the other in force.
TEST_F(MainResults, searchFilter_outlivesCategoryChangesUntilDisabled)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    // The filter is shared by the whole program, so the old one is kept and put back at the end.
    const TSearchFilterFiles saved = CurrentSearchFilter;
    CurrentSearchFilter = TSearchFilterFiles();
    CurrentSearchFilter.SetFileNamePattern("*song*");
    window->Results().ApplySearchFilter();
    EXPECT_TRUE(Ui(window).widget("pFilter")->isVisible());
    EXPECT_TRUE(Ui(window).label("txtFilterLabel")->text().contains("*song*"));
    auto names = [] {
        QStringList list;
        for (int i = 0; i < EngineItemCount(); ++i)
            list << FileItemName(EngineItem(i));
        list.sort();
        return list;
    };
    const QStringList songs{"song (2).mp3", "song.mp3"};
    EXPECT_EQ(names(), songs);
    // Pictures combined with the song pattern leave nothing. All Files then brings back the two
    // songs and not all four items, which shows that the pattern has outlived both presses.
    const struct
    {
        const char* button;
        QStringList names;
    } presses[] = {{"btnPictures", {}}, {"btnAllFiles", songs}, {"btnMusic", songs}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.button);
        QTest::mouseClick(categoryButton(press.button), Qt::LeftButton);
        EXPECT_EQ(names(), press.names);
        EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), press.names.size());
    }
    QTest::mouseClick(Ui(window).button("btnDisableFilter"), Qt::LeftButton);
    EXPECT_FALSE(Ui(window).widget("pFilter")->isVisible());
    EXPECT_EQ(names(), songs) << "the music category stays";
    // Now neither condition is left, so the full result of four is back.
    QTest::mouseClick(categoryButton("btnAllFiles"), Qt::LeftButton);
    EXPECT_EQ(names().size(), 4);
    CurrentSearchFilter = saved;
}

// Each call searches from the given index, focuses the match and moves the index past it, so
// repeated calls walk through the result and end with false.
TEST_F(MainResults, findNext_walksTheMatchesInBothViewsWithoutWrapping)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    TSearchFilterFiles filter;
    filter.SetFileNamePattern("*.png");
    for (const bool groupView : {false, true}) {
        SCOPED_TRACE(groupView ? "groups" : "table");
        QTest::mouseClick(groupView ? Ui(window).toolButton("imgGroupMode") : Ui(window).toolButton("imgTableMode"), Qt::LeftButton);
        QStringList found;
        // Passed by reference and carried from call to call. It is reset for each view, so both
        // searches start at the top.
        int index = 0;
        while (window->Results().FindNextMatch(index, filter)) {
            const int focused = window->Results().FocusedItemIndex();
            ASSERT_GE(focused, 0);
            // The next search has to start one behind the match; starting on the match would find
            // the same item for ever.
            EXPECT_EQ(index, focused + 1);
            found << FileItemName(EngineItem(focused));
            // There are just two pictures, so a third match means the search has wrapped. The
            // assertion also keeps the loop from running without end.
            ASSERT_LE(found.size(), 2) << "the search must stop at the end";
        }
        found.sort();
        EXPECT_EQ(found, (QStringList{"photo (2).png", "photo.png"}));
    }
}

TEST_F(MainResults, splitterDrag_setsATextPreviewAsideUntilTheDragEnds)
{
    // Another pair is planted before the scan, so the result has six items. Both files have the
    // same name, and the later check for the file in the root relies on rowOf() meeting that one
    // first.
    tree.file("notes.txt", QByteArray("first line\nsecond line\n"))
        .file("copy/notes.txt", QByteArray("first line\nsecond line\n"));
    scan(6);
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    TFilePreview& preview = TFilePreview::Instance();
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(rowOf("notes.txt")));
    ASSERT_TRUE(waitUntil([&] { return Showing(psHandler, tree.path("notes.txt")); }));
    ASSERT_NE(Ui(window).splitter("PreviewSplitter"), nullptr);
    QWidget* handle = window->findChild<QWidget*>("PreviewSplitterHandle");
    ASSERT_NE(handle, nullptr);
    // The events are sent by hand, so the press, the moves with the button held and the release
    // have to come in this order to make up a drag.
    SendPointer(handle, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(window->Results().PreviewResizeDetached());
    SendPointer(handle, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {-40, 2});
    EXPECT_EQ(preview.GetPreviewState(), psNone) << "the text window does not follow a drag";
    // Further moves keep putting it off.
    runEventsFor(300);
    // A second move after a pause, with the preview still set aside: time alone must not bring it
    // back while the button is held.
    SendPointer(handle, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {-60, 2});
    SendPointer(handle, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {-60, 2});
    EXPECT_FALSE(window->Results().PreviewResizeDetached());
    // The release does not restore the preview at once; it comes back a little later, which the
    // wait below allows for.
    EXPECT_EQ(preview.GetPreviewState(), psNone);
    ASSERT_TRUE(waitUntil([&] { return Showing(psHandler, tree.path("notes.txt")); }))
        << "the preview comes back once the drag has settled";
    // A picture scales itself: a drag leaves it alone.
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(rowOf("photo.png")));
    ASSERT_TRUE(waitUntil([&] { return Showing(psPicture, tree.path("photo.png")); }));
    SendPointer(handle, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    SendPointer(handle, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {-20, 2});
    SendPointer(handle, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {-20, 2});
    // Read right after the release without waiting, since the picture must not have been taken
    // away at all.
    EXPECT_EQ(preview.GetPreviewState(), psPicture);
}

// The shown file is opened from the preview itself, and its existence is checked at the moment of
// the double click.
TEST_F(MainResults, previewDoubleClick_opensTheShownFile)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(rowOf("photo.png")));
    ASSERT_TRUE(waitUntil([&] { return Showing(psPicture, tree.path("photo.png")); }));
    shellCalls.clear();
    // The request is expected as soon as the event is delivered, unlike the double click in the
    // table, which opens the file later.
    SendPointer(Ui(window).label("PreviewImage"), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(shellCalls, (QList<QPair<QString, QString>>{{"open", tree.path("photo.png")}}));
    // A file gone since it was shown is not handed to the desktop.
    ASSERT_TRUE(QFile::remove(tree.path("photo.png")));
    shellCalls.clear();
    // The label still receives the event although the file behind it is gone, so the command has
    // to notice that for itself.
    SendPointer(Ui(window).label("PreviewImage"), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(shellCalls.isEmpty());
}

// A control that would do nothing gives no hint, so the hints change along with the view and the
// category.
TEST_F(MainResults, hints_nameWhatEachResultControlDoes)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    // With the tip mode off the controls answer with small hints; the balloons of the tip mode
    // have a test of their own.
    Settings.TurnOnTipMode = false;
    const struct
    {
        QWidget* control;
        QString hint; // empty: none
    } cases[] = {
        {Ui(window).toolButton("imgTableMode"), ""}, // the view shown: its switch does not react
        {Ui(window).toolButton("imgGroupMode"), "View as Group"},
        {Ui(window).toolButton("btnPreview"), "Turn preview ON/OFF"},
        {categoryButton("btnMusic"), "Sort your results by Music Files"},
        {categoryButton("btnOther"), "Sort your results by Other Files"},
        {categoryButton("btnAllFiles"), ""}, // the pressed button: its hint would say what shows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        SendPointer(c.control, QEvent::Enter);
        EXPECT_EQ(ShownToolTip(), c.hint);
        // The departure must clear the hint, or the next control without one would seem to show
        // the previous text.
        SendPointer(c.control, QEvent::Leave);
        EXPECT_EQ(ShownToolTip(), QString());
    }
    // The switch of the other view glows under the pointer; the shown view's does not.
    auto glows = [](const QToolButton* button) { return button->graphicsEffect()->isEnabled(); };
    SendPointer(Ui(window).toolButton("imgTableMode"), QEvent::Enter);
    EXPECT_FALSE(glows(Ui(window).toolButton("imgTableMode")));
    SendPointer(Ui(window).toolButton("imgGroupMode"), QEvent::Enter);
    EXPECT_TRUE(glows(Ui(window).toolButton("imgGroupMode")));
    // The pointer never leaves the group switch here, so the glow has to end through the change of
    // view and not through a departure.
    QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
    EXPECT_FALSE(glows(Ui(window).toolButton("imgGroupMode"))) << "the clicked switch now stands for the shown view";
    SendPointer(Ui(window).toolButton("imgTableMode"), QEvent::Enter);
    EXPECT_EQ(ShownToolTip(), "View as Table");
    EXPECT_TRUE(glows(Ui(window).toolButton("imgTableMode")));
    SendPointer(Ui(window).toolButton("imgTableMode"), QEvent::Leave);
    EXPECT_FALSE(glows(Ui(window).toolButton("imgTableMode")));
    // A category button under the pointer lights up and goes back when it leaves.
    QPushButton* music = categoryButton("btnMusic");
    // The resting style is kept to compare with, so the test need not know what the highlight
    // looks like.
    const QString resting = music->styleSheet();
    SendPointer(music, QEvent::Enter);
    SendPointer(music, QEvent::MouseMove);
    EXPECT_NE(music->styleSheet(), resting);
    SendPointer(music, QEvent::Leave);
    EXPECT_EQ(music->styleSheet(), resting);
}

// While a balloon covers the preview, the preview keeps the old file and remembers the newer
// focus. A balloon elsewhere must not hold it back.
TEST_F(MainResults, tipBalloon_overThePreviewHoldsItBackUntilClosed)
{
    scan();
    QTest::mouseClick(Ui(window).button("crbNextResolve"), Qt::LeftButton);
    TFilePreview& preview = TFilePreview::Instance();
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(rowOf("song.mp3")));
    // Only the file name is asked here, since a song is not shown as a picture.
    ASSERT_TRUE(waitUntil([&] { return preview.GetPreviewFileName() == tree.path("song.mp3"); }));
    Settings.TurnOnTipMode = true;
    SendPointer(Ui(window).toolButton("btnPreview"), QEvent::Enter);
    TfmBalloonHint* balloon = BalloonHintWindow();
    ASSERT_NE(balloon, nullptr);
    ASSERT_TRUE(waitUntil([&] { return balloon->isVisible(); }));
    EXPECT_EQ(balloon->BalloonTitle(), "Preview");
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(rowOf("photo.png")));
    // Leaves the preview time to change, so that the unchanged name below shows it was held back
    // and not just slow.
    runEventsFor(300);
    EXPECT_EQ(preview.GetPreviewFileName(), tree.path("song.mp3")) << "the balloon lies over the preview";
    // Tips off first: the pointer still on the preview button would call the balloon back.
    Settings.TurnOnTipMode = false;
    balloon->CloseButton()->click();
    // Closing may hide the balloon or destroy it, so the window is looked up again instead of
    // using the earlier pointer.
    ASSERT_TRUE(waitUntil([&] { return !BalloonHintWindow() || !BalloonHintWindow()->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return preview.GetPreviewFileName() == tree.path("photo.png"); }))
        << "the row chosen under the balloon shows once it is closed, without another click";
    Settings.TurnOnTipMode = true;
    // With tips on again and no balloon in the way, a new row must reach the preview as usual.
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {},
                      tablePoint(rowOf("photo (2).png")));
    ASSERT_TRUE(waitUntil([&] { return Showing(psPicture, tree.path("copy/photo (2).png")); }));

    // The category bar's balloon does not cover the preview.
    SendPointer(Ui(window).widget("layCategoryVisible"), QEvent::Enter);
    ASSERT_TRUE(waitUntil([&] { return BalloonHintWindow() && BalloonHintWindow()->isVisible(); }));
    EXPECT_EQ(BalloonHintWindow()->BalloonTitle(), "File Types bar");
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, tablePoint(rowOf("photo.png")));
    ASSERT_TRUE(waitUntil([&] { return preview.GetPreviewFileName() == tree.path("photo.png"); }));
    SendPointer(Ui(window).widget("layCategoryVisible"), QEvent::Leave);
    EXPECT_TRUE(!BalloonHintWindow() || !BalloonHintWindow()->isVisible());
    // The tip mode is a shared setting and would bring balloons into later tests.
    Settings.TurnOnTipMode = false;
}

// A store whose thumbnails are real pictures, as wide as the file's name is long; it notes
// whether the wait window was up while it made one.
class PictureCloudPlugin : public kvntest::TestCloudPlugin
{
public:
    QByteArray GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon) override
    {
        // No bytes for an icon request, so the list of notes below grows for thumbnails alone.
        if (aIcon)
            return {};
        // Instance() may be null when no wait window exists, so it is checked before its
        // visibility is asked.
        const TfmWaitProgress* wait = TfmWaitProgress::Instance();
        waitShown << (TfmWaitProgress::IsProgress() && wait && wait->isVisible());
        // The width identifies the file: "a copy.jpg" gives 10 pixels, "a.jpg" 5.
        return PngBytes(int(aFile->DisplayName().size()), 3);
    }
    QList<bool> waitShown;
};

// Step 3 over the result of a scan through a scanner plug-in (a cloud store in memory).
class MainResultsPlugin : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // The order matters from here on: the store is registered and the engine set before the
        // base class builds the window, which then finds both in place.
        store = std::make_shared<PictureCloudPlugin>();
        // Both entries have the same size and the same content mark, so they form one duplicate
        // pair although they lie in different folders.
        store->add(QStringLiteral("/Photos"), QStringLiteral("a.jpg"), 10, QStringLiteral("A"));
        store->add(QStringLiteral("/Backup"), QStringLiteral("a copy.jpg"), 10, QStringLiteral("A"));
        // Starts from an empty registry, so that this store is the only one to serve the scan.
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(store));
        engine = std::make_unique<TScanEngine>(9, TKvnCompareOptions{});
        SetScanEngine(engine.get());
        MainWindowFixture::SetUp();
        // Set after the base class has done its own set-up, and with the same mode the engine was
        // created for.
        Settings.SetComparisonMode(9);
        window->show();
        ASSERT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/")}));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
        // The root holds only the two folders, so without the subfolders the scan would find
        // nothing.
        EngineBuildFileList({soScanSubdirs});
        ASSERT_TRUE(engine->WaitForScanFinished(10'000));
        ASSERT_EQ(EngineItemCount(), 2);
        // The scan ran on the engine directly and not through the start button, so the window is
        // told by hand that the list is ready.
        emit window->Events().listLoaded();
        // Whether the preview is on is a stored choice and may be off. Setting the button's check
        // state does not count as a click, so the click handler is called as well.
        if (Ui(window).widget("PreviewPanel")->isHidden()) {
            Ui(window).toolButton("btnPreview")->setChecked(true);
            window->Results().btnPreviewClick();
        }
    }
    void TearDown() override
    {
        // Reverse of the set-up: the window goes first, as it may still use the engine, then the
        // engine is unset, and the plug-ins are cleared last.
        MainWindowFixture::TearDown();
        SetScanEngine(nullptr);
        ClearScannerPlugins();
        Settings.SetComparisonMode(0);
    }

    // Kept here as well as in the registry, so that a test can read the notes the store has taken.
    std::shared_ptr<PictureCloudPlugin> store;
    std::unique_ptr<TScanEngine> engine;
};

TEST_F(MainResultsPlugin, preview_showsThePluginsThumbnailOfTheRow)
{
    ASSERT_TRUE(Ui(window).widget("PreviewPanel")->isVisible());
    TFilePreview& preview = TFilePreview::Instance();
    // The two names differ in length, so the second picture cannot be mistaken for the first still
    // being shown.
    for (const QString& name : {QStringLiteral("a copy.jpg"), QStringLiteral("a.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        int row = -1;
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemName(EngineItem(i)) == name)
                row = i;
        ASSERT_GE(row, 0);
        const QRect cell = Ui(window).find<TResultTableView>("sgFileList")->visualRect(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(row, 1));
        QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, cell.center());
        // The width alone tells whose thumbnail is shown, so no file name of the preview has to be
        // asked.
        ASSERT_TRUE(waitUntil([&] { return preview.ShownImage().width() == name.size(); }));
        EXPECT_EQ(preview.GetPreviewState(), psPicture);
        EXPECT_EQ(Ui(window).label("txtFileInfo")->text(), name);
    }
}

TEST_F(MainResultsPlugin, preview_theWaitWindowIsUpWhileThePlugInMakesTheThumbnail)
{
    ASSERT_TRUE(Ui(window).widget("PreviewPanel")->isVisible());
    int row = -1;
    for (int i = 0; i < EngineItemCount(); ++i)
        if (FileItemName(EngineItem(i)) == QLatin1String("a copy.jpg"))
            row = i;
    ASSERT_GE(row, 0);
    // Drops notes from earlier thumbnails, so that only those made for this click count.
    store->waitShown.clear();
    const QRect cell = Ui(window).find<TResultTableView>("sgFileList")->visualRect(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(row, 1));
    QTest::mouseClick(Ui(window).find<TResultTableView>("sgFileList")->viewport(), Qt::LeftButton, {}, cell.center());
    // Ten is the length of "a copy.jpg" and so the width of its thumbnail.
    ASSERT_TRUE(waitUntil([&] { return TFilePreview::Instance().ShownImage().width() == 10; }));
    // An empty list would let the loop below pass without having checked anything.
    ASSERT_FALSE(store->waitShown.isEmpty());
    for (bool up : store->waitShown)
        EXPECT_TRUE(up);
    EXPECT_FALSE(TfmWaitProgress::IsProgress()) << "closed once the thumbnail is in";
    // The wait window must be gone altogether and not just hidden.
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);
}

} // namespace
