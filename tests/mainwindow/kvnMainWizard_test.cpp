// The scan wizard and the resolve assistant as a user meets them in the main window: the wizard
// starts a scan of the XDG pictures folder, the assistant moves the copies and undo brings them
// back.
#include "core/kvnSpecialFolders.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "MainWindowFixture.h"
#include "support/ui/ModalDriver.h"
#include "views/dialogs/kvnDuplicatesResolveWizard.h"
#include "views/dialogs/kvnProtection.h"
#include "views/dialogs/kvnWizard.h"

#include <QCheckBox>
#include <QListWidget>
#include <QToolButton>

namespace {

// Fixture for tests that drive the main window through its wizard windows, on top of the duplicate
// tree on disk. SetUp installs the wizard windows before the main window is built, and TearDown
// empties the static setters so that nothing from one test stays behind for the next.
class MainWizard : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        // A failed base setup returns here, so no window is built over an incomplete tree.
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        TfmMain::InstallWizardWindows();
        window = std::make_unique<TfmMain>();
        // The global pointer only refers to the window; the fixture's unique_ptr owns it.
        fmMain = window.get();
    }
    void TearDown() override
    {
        TMainHelp::SetScanWizard({});
        TMainHelp::SetResolveAssistant({});
        TfmWizard::SetMainWindow({});
        TKvnSpecialFolders::ClearCaches();
        DuplicateTreeFixture::TearDown();
    }
    bool exists(const char* rel) const { return QFileInfo::exists(tree.path(rel)); }
};

TEST_F(MainWizard, photosInMyPicturesScanTheXdgPicturesFolderWithThePictureMasks)
{
    // Constructing the QFile touches nothing on disk, so the config folder can still be created
    // after it, as long as that happens before open().
    QFile dirs(xdg.path() + QStringLiteral("/config/user-dirs.dirs"));
    ASSERT_TRUE(QDir().mkpath(xdg.path() + QStringLiteral("/config")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"" + tree.root().toUtf8() + "\"\n");
    dirs.close();
    // Has to follow the write, so that a pictures folder looked up earlier does not stand in for
    // the tree root.
    TKvnSpecialFolders::ClearCaches();
    // Ticked up front so that the unticked state checked after the scan can only come from the
    // wizard run.
    Ui(window).checkBox("chkMinSize")->setChecked(true);

    // Registered before the wizard opens, because a modal window holds up the calling code until
    // something closes it.
    kvntest::WhenModal<TfmWizard>([](TfmWizard* form) {
        ASSERT_NE(form, nullptr);
        form->Tiles[TfmWizard::tPhoto]->click();
        form->Tiles[TfmWizard::tMyPictures]->click();
        form->imgGetStarted->click();
    });
    window->Help().OpenAssistant();
    // Both conditions are needed before the results are read: the window has left its start state
    // and the engine's thread has ended.
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), TfmWizard::MasksOf(ftPhoto));
    EXPECT_FALSE(Ui(window).checkBox("chkMinSize")->isChecked());
    ASSERT_EQ(Ui(window).list("lbInclude")->count(), 1);
    EXPECT_TRUE(Ui(window).list("lbInclude")->item(0)->text().startsWith(tree.root()));
    // The three copies of the picture; the texts are not pictures.
    EXPECT_EQ(EngineItemCount(), 3);
}

TEST_F(MainWizard, assistantKeepsTheNewestMovesTheOthersAndUndoBringsThemBack)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(*window));
    // The summary of step 2 offers the assistant under the figures.
    ASSERT_FALSE(Ui(window).button("lbOpenAssitant")->isHidden());
    // The target lies inside the tree, so a file left behind in "moved/here" after the undo would
    // also make the two listings differ.
    const TDigest before = DigestListing(tree.root());
    const QString target = tree.path("moved/here");

    kvntest::WhenModal<TfmDuplicatesResolveWizard>([target](TfmDuplicatesResolveWizard* form) {
        ASSERT_NE(form, nullptr);
        form->imgNewest->click();
        form->imgMove->click();
        form->edFolder->setText(target);
        form->chkKFS->setChecked(false);
        form->imgGetStarted->click();
    });
    Ui(window).button("lbOpenAssitant")->click();
    // The oldest copies ("keep") are the ones that go; the newest of each group stays.
    ASSERT_TRUE(waitUntil([&] { return !exists("keep/pic.jpg") && !exists("keep/notes.txt"); }));
    // The files leave the disk before the run is over; undoing before the action is recorded and
    // the assistant has finished would race with it.
    ASSERT_TRUE(waitUntil([&] { return window->Undo().History().fActionNo == 1 && !window->FileCommands().AssistantRun(); }));
    EXPECT_TRUE(exists("alone.bin"));
    EXPECT_TRUE(exists("other/notes.txt"));
    // Either of the two copies may count as the newest, so the sum is checked: 1 means one stayed,
    // 2 that both did, 0 that the whole group went.
    EXPECT_EQ(int(exists("copies/pic.jpg")) + int(exists("copies/deep/pic.jpg")), 1);
    // Three pictures and two texts with one of each kept: 2 + 1 = 3 files moved.
    EXPECT_EQ(DigestListing(target).size(), 3u) << Describe(DigestListing(target));
    EXPECT_EQ(Settings.DupMovePathToMove, target);

    Settings.ShowConfMessages = false;
    window->Undo().UndoLast();
    EXPECT_EQ(DigestListing(tree.root()), before) << Describe(DigestListing(tree.root()));
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
}

TEST_F(MainWizard, originalKeepsTheUsersTicksButNeverAWholeGroup)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    // Sets the state of every item, so a second call replaces the earlier ticks instead of adding
    // to them. The name is cut after the root and its separator: "<root>/keep/notes.txt" is
    // compared as "keep/notes.txt".
    auto tick = [this](const QStringList& rels) {
        for (int i = 0; i < EngineItemCount(); ++i)
            FileItemSetSelected(EngineItem(i),
                                rels.contains(FileItemFullName(EngineItem(i)).mid(tree.root().size() + 1)));
    };
    tick({QStringLiteral("other/notes.txt")});
    {
        // The inner scope destroys this form before the ticks change and a second one is built.
        TfmDuplicatesResolveWizard form;
        form.imgOriginalsClick();
        EXPECT_EQ(form.ActiveStep(), 2);
        EXPECT_EQ(form.SelectMethod(), smSelectAllLeaveOriginalName);
    }
    // Both texts ticked: the safety lock shows its warning, without an override, and step 1 stays.
    tick({QStringLiteral("other/notes.txt"), QStringLiteral("keep/notes.txt")});
    // Starts as true so that the final check fails if the warning never appears.
    bool overrideOffered = true;
    int warnings = 0;
    kvntest::WhenModal<TfmCheckSelection>([&](TfmCheckSelection* check) {
        ASSERT_NE(check, nullptr);
        ++warnings;
        // Read while the warning is open, since isVisible() is false for any child of a hidden
        // window.
        overrideOffered = check->chkOverride->isVisible();
        check->reject();
    });
    TfmDuplicatesResolveWizard form;
    form.imgOriginalsClick();
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(overrideOffered);
    EXPECT_EQ(form.ActiveStep(), 1);
}

TEST_F(MainWizard, assistantIsNotOpenedWithoutResults)
{
    int opened = 0;
    kvntest::WhenModal<TfmDuplicatesResolveWizard>(
        [&opened](TfmDuplicatesResolveWizard* form) {
            // No window is the expected outcome here, so a null form is let through; one that does
            // open is counted and closed so that it cannot block the test.
            if (form) {
                ++opened;
                form->imgCloseClick();
            }
        },
        300);
    window->ItemCommands().LaunchResolveWizard();
    // Waits longer than the 300 given to WhenModal, so a late window would still be counted, and
    // the handler is not left holding a reference to a local that has gone.
    QTest::qWait(400);
    EXPECT_EQ(opened, 0);
}

} // namespace
