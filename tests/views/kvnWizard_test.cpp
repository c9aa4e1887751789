/*
 * Drives the scan wizard through its steps and checks what it hands over: file masks, folders and
 * stored options. A tile on step 1 picks the kind of file, one on step 2 the place, and step 3
 * sums both up; the folder page opens from step 3 or from the specify-folders tile. Some tests
 * build a TfmWizard and call its handlers directly, others run the blocking ShowScanWizard with a
 * WhenModal action set up beforehand. The places come from cached XDG user folders, so the caches
 * are cleared after each change on disk before a new form is built.
 */
#include "core/kvnDialog.h"
#include "core/kvnIniFile.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "support/FreshSettings.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/ui/ModalDriver.h"
#include "views/dialogs/kvnLinkButton.h"
#include "views/dialogs/kvnWizard.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

namespace {

class Wizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LoadFreshSettings();
        // The user folders of this test: the XDG user-dirs file names them.
        for (const char* name : {"Docs", "Vids", "Tunes", "Pics"})
            QDir().mkpath(tree.path(name));
        QFile dirs(xdg.path() + QStringLiteral("/config/user-dirs.dirs"));
        // Opening a file for writing does not create its directory, so this must come before the
        // open below.
        QDir().mkpath(xdg.path() + QStringLiteral("/config"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(QStringLiteral("XDG_DOCUMENTS_DIR=\"%1\"\nXDG_VIDEOS_DIR=\"%2\"\n"
                                  "XDG_MUSIC_DIR=\"%3\"\nXDG_PICTURES_DIR=\"%4\"\n")
                       .arg(tree.path("Docs"), tree.path("Vids"), tree.path("Tunes"), tree.path("Pics"))
                       .toUtf8());
        // Closed here so that the text has left the buffer before the folders are looked up.
        dirs.close();
        // Lookups made before this point would otherwise keep naming other folders than the four
        // just written.
        TKvnSpecialFolders::ClearCaches();
        // The two callbacks stand for the main window's part and merely count their calls, for the
        // column check and for the protected-folder warning.
        TfmWizard::SetMainWindow({[this] { ++columnChecks; }, [this] { ++sysAppWarnings; }});
    }
    void TearDown() override
    {
        // The callbacks hold a pointer to this fixture, so they must be gone before it is
        // destroyed.
        TfmWizard::SetMainWindow({});
        SetFolderDialog({});
        TKvnSpecialFolders::ClearCaches();
    }
    // What the settings file holds now (not the record in memory).
    static TMemIniFile stored()
    {
        TMemIniFile ini;
        QFile f(Settings.GetSettingsFileName());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        ini.SetText(f.readAll());
        return ini;
    }
    // Asks isHidden because the forms built directly in the tests are never shown, and isVisible
    // would then be false for each tile. The result is in the order of the enum, which the
    // expected lists have to follow.
    static std::vector<TfmWizard::TTile> shownTiles(const TfmWizard& form)
    {
        std::vector<TfmWizard::TTile> shown;
        for (int i = 0; i < TfmWizard::tCount; ++i) {
            if (!form.Tiles[size_t(i)]->isHidden())
                shown.push_back(TfmWizard::TTile(i));
        }
        return shown;
    }
    // The folder dialog answers these folders, one per call.
    void answerFolders(QStringList folders)
    {
        // Shared, because the queue must live on after this function returns, and copies of the
        // std::function must all take from the same one.
        auto queue = std::make_shared<QStringList>(std::move(folders));
        SetFolderDialog([queue](const QString&, bool) -> std::optional<QStringList> {
            // With the answers used up, the dialog returns no folders at all.
            if (queue->isEmpty())
                return std::nullopt;
            return QStringList{queue->takeFirst()};
        });
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree{xdg.path()};
    int columnChecks = 0;
    int sysAppWarnings = 0;
};

TEST_F(Wizard, refusesTheModesItCannotServeWithTheirWarning)
{
    const struct
    {
        quint8 mode;
        const char* warning;
    } cases[] = {
        {4, "Wizard cannot run in Emails or Contacts mode."},
        {5, "Wizard cannot run in Emails or Contacts mode."},
        {12, "Wizard cannot run in Emails or Contacts mode."},
        {13, "Wizard cannot run in Emails or Contacts mode."},
        {6, "Wizard cannot run in iPhoto mode."},
        {8, "Wizard cannot run in Photos mode."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Settings.SetComparisonMode(c.mode);
        const size_t before = dialog->count();
        // The two texts are filled beforehand to show that a refusal leaves the caller's values
        // alone and does not empty them.
        QString masks = QStringLiteral("keep");
        QString folders = QStringLiteral("keep too");
        EXPECT_FALSE(TfmWizard::ShowScanWizard(masks, folders));
        ASSERT_EQ(dialog->count(), before + 1);
        EXPECT_TRUE(dialog->last().message.startsWith(QLatin1String(c.warning)));
        // The four spaces at the end are part of the message.
        EXPECT_TRUE(dialog->last().message.endsWith(QLatin1String("again.    ")));
        EXPECT_EQ(dialog->last().type, mtWarning);
        EXPECT_EQ(masks, QStringLiteral("keep"));
        EXPECT_EQ(folders, QStringLiteral("keep too"));
    }
}

TEST_F(Wizard, eachKindOfFileOffersItsOwnPlaceAndGivesItsFolders)
{
    // For tVideo step 2 offers tMyDoc, tMyVideo and tSpecifyFolders, and tMyVideo then gives the
    // folder Vids with a slash at its end. For tOffice the documents are its own place, so that
    // list has one tile less.
    const struct
    {
        TfmWizard::TTile type;
        TfmWizard::TTile place;
        std::vector<TfmWizard::TTile> step2;
        const char* folder;
        const char* firstMask;
    } cases[] = {
        {TfmWizard::tOffice,
         TfmWizard::tMyDoc,
         {TfmWizard::tMyDoc, TfmWizard::tSpecifyFolders},
         "Docs",
         "*.MDB;"},
        {TfmWizard::tVideo,
         TfmWizard::tMyVideo,
         {TfmWizard::tMyDoc, TfmWizard::tMyVideo, TfmWizard::tSpecifyFolders},
         "Vids",
         "*.3GP;"},
        {TfmWizard::tMusic,
         TfmWizard::tMyMusic,
         {TfmWizard::tMyDoc, TfmWizard::tMyMusic, TfmWizard::tSpecifyFolders},
         "Tunes",
         "*.M4A;"},
        {TfmWizard::tPhoto,
         TfmWizard::tMyPictures,
         {TfmWizard::tMyDoc, TfmWizard::tMyPictures, TfmWizard::tSpecifyFolders},
         "Pics",
         "*.BMP;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        TfmWizard form;
        EXPECT_EQ(shownTiles(form), (std::vector<TfmWizard::TTile>{TfmWizard::tOffice, TfmWizard::tVideo,
                                                                   TfmWizard::tMusic, TfmWizard::tPhoto}));
        EXPECT_FALSE(form.chkDontShowWizard->isHidden());
        form.imgTileClick(c.type);
        EXPECT_EQ(form.ActiveStep(), 2);
        EXPECT_EQ(shownTiles(form), c.step2);
        EXPECT_FALSE(form.lyBack->isHidden());
        EXPECT_TRUE(form.chkDontShowWizard->isHidden());
        form.imgTileClick(c.place);
        EXPECT_EQ(form.ActiveStep(), 3);
        EXPECT_TRUE(shownTiles(form).empty());
        EXPECT_EQ(form.FolderList(), QStringList{tree.path(c.folder) + QLatin1Char('/')});
        EXPECT_EQ(form.lbSearchFor->text(), form.Tiles[c.type]->text());
        EXPECT_EQ(form.lbSearchIn->text(), form.Tiles[c.place]->text());
        // The user's folder by its own name on disk.
        EXPECT_EQ(form.Tiles[c.place]->text(), QLatin1String(c.folder));
        EXPECT_TRUE(TfmWizard::MasksOf(TfmWizard::TTile(c.type)).startsWith(QLatin1String(c.firstMask)));
        // Starting over must also drop the chosen folders, or they would be carried into the next
        // choice.
        form.lbStartOverClick();
        EXPECT_EQ(form.ActiveStep(), 1);
        EXPECT_TRUE(form.FolderList().isEmpty());
    }
    // A number that is no known kind falls back to all files.
    EXPECT_EQ(TfmWizard::MasksOf(99), QStringLiteral("*.*"));
    EXPECT_TRUE(TfmWizard::MasksOf(ftPhoto).endsWith(QLatin1String(";*.DNG;")));
}

// Without the user's folders on disk the tiles name them as the XDG user folders are named.
TEST_F(Wizard, placesWithoutAFolderOnDiskGoByTheUsualNames)
{
    for (const char* name : {"Docs", "Vids", "Tunes", "Pics"})
        ASSERT_TRUE(QDir(tree.path(name)).removeRecursively());
    // Must come before the form is built, or it could still be given the folders that were just
    // removed.
    TKvnSpecialFolders::ClearCaches();
    TfmWizard form;
    QStringList names;
    for (TfmWizard::TTile tile : {TfmWizard::tMyDoc, TfmWizard::tMyVideo, TfmWizard::tMyMusic, TfmWizard::tMyPictures})
        names << form.Tiles[tile]->text();
    EXPECT_EQ(names, (QStringList{"Documents", "Videos", "Music", "Pictures"}));
}

// A place the account lacks is not offered: choosing it would only end in "No folders added!".
TEST_F(Wizard, placesMissingOnDiskAreNotOffered)
{
    // Only the missing place disappears: without Docs, tVideo still offers its own folder, while
    // tOffice is left with tSpecifyFolders alone.
    const struct
    {
        const char* removed;
        TfmWizard::TTile type;
        std::vector<TfmWizard::TTile> step2;
    } cases[] = {
        {"Docs", TfmWizard::tOffice, {TfmWizard::tSpecifyFolders}},
        {"Docs", TfmWizard::tVideo, {TfmWizard::tMyVideo, TfmWizard::tSpecifyFolders}},
        {"Tunes", TfmWizard::tMusic, {TfmWizard::tMyDoc, TfmWizard::tSpecifyFolders}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        ASSERT_TRUE(QDir(tree.path(c.removed)).removeRecursively());
        TKvnSpecialFolders::ClearCaches();
        TfmWizard form;
        form.imgTileClick(c.type);
        EXPECT_EQ(shownTiles(form), c.step2);
        // Put back so that the next case lacks its own folder and no other.
        ASSERT_TRUE(QDir().mkpath(tree.path(c.removed)));
        TKvnSpecialFolders::ClearCaches();
    }
}

TEST_F(Wizard, folderPageCancelKeepsTheFoldersAndOkReplacesThemEvenByNone)
{
    TfmWizard form;
    form.imgTileClick(TfmWizard::tPhoto);
    form.imgTileClick(TfmWizard::tMyPictures);
    const QStringList pictures = {tree.path("Pics") + QLatin1Char('/')};
    ASSERT_EQ(form.FolderList(), pictures);

    form.lbSearchInClick();
    ASSERT_TRUE(form.FolderPageShown());
    EXPECT_EQ(form.listSpecifyFolder->count(), 1);
    // Clearing empties the list on the page only. The form's own folders change on OK, so the
    // cancel that follows leaves them as they were.
    form.bClearClick();
    form.bCancelClick();
    EXPECT_FALSE(form.FolderPageShown());
    EXPECT_EQ(form.ActiveStep(), 3);
    EXPECT_EQ(form.FolderList(), pictures);

    form.lbSearchInClick();
    form.bClearClick();
    // An empty list is accepted as well. The search location becomes the folder list, and the
    // caption no longer names the pictures folder.
    form.bOKClick();
    EXPECT_EQ(form.SearchLocation(), soFolderList);
    EXPECT_TRUE(form.FolderList().isEmpty());
    EXPECT_EQ(form.lbSearchIn->text(), QStringLiteral("Selected Folders"));
}

TEST_F(Wizard, addingRefusesProtectedFoldersAndListsEachFolderOnce)
{
    TfmWizard form;
    form.imgTileClick(TfmWizard::tOffice);
    form.imgTileClick(TfmWizard::tSpecifyFolders);
    ASSERT_TRUE(form.FolderPageShown());
    tree.folder("work");
    // Past the folder dialog's own exclusion check, the wizard's protection still refuses it.
    Settings.PermanentExclusions.clear();
    // The first two answers are one folder, with and without the slash at its end, and must become
    // a single entry. The third is a protected one.
    answerFolders({tree.path("work"), tree.path("work") + QLatin1Char('/'), QStringLiteral("/usr/share")});
    form.bAddClick();
    form.bAddClick();
    EXPECT_EQ(sysAppWarnings, 0);
    // The third answer is refused: the warning callback runs once and the list stays at one entry.
    form.bAddClick();
    EXPECT_EQ(sysAppWarnings, 1);
    ASSERT_EQ(form.listSpecifyFolder->count(), 1);
    EXPECT_EQ(form.listSpecifyFolder->item(0)->text(), tree.path("work") + QLatin1Char('/'));

    // Remove with nothing selected explains itself and removes nothing.
    form.listSpecifyFolder->clearSelection();
    // The current item is dropped along with the selection, so the removal has neither to go by.
    form.listSpecifyFolder->setCurrentItem(nullptr);
    form.bRemoveClick();
    EXPECT_TRUE(dialog->last().message.startsWith(QLatin1String("No items selected.")));
    EXPECT_EQ(form.listSpecifyFolder->count(), 1);
    form.listSpecifyFolder->setCurrentRow(0);
    form.bRemoveClick();
    EXPECT_EQ(form.listSpecifyFolder->count(), 0);
}

TEST_F(Wizard, getStartedAnswersMasksAndFoldersAndLeavesOtherModesForTheDefault)
{
    // Mode 2 has to be switched to 0 first, with one message and one column check. Mode 0 needs
    // neither, so both counts stay as they were.
    for (const quint8 mode : {quint8(2), quint8(0)}) {
        SCOPED_TRACE(int(mode));
        Settings.SetComparisonMode(mode);
        const size_t before = dialog->count();
        const int checksBefore = columnChecks;
        kvntest::WhenModal<TfmWizard>([](TfmWizard* form) {
            ASSERT_NE(form, nullptr);
            form->imgTileClick(TfmWizard::tPhoto);
            form->imgTileClick(TfmWizard::tMyPictures);
            form->imgGetStarted->click();
        });
        QString masks;
        QString folders;
        ASSERT_TRUE(TfmWizard::ShowScanWizard(masks, folders));
        EXPECT_EQ(masks, TfmWizard::MasksOf(ftPhoto));
        // Each folder ends in a slash and is closed by a line break of \r\n, even when it is the
        // only one.
        EXPECT_EQ(folders, tree.path("Pics") + QStringLiteral("/\r\n"));
        EXPECT_EQ(Settings.ComparisonMode(), 0);
        EXPECT_EQ(dialog->count(), before + (mode ? 1 : 0));
        EXPECT_EQ(columnChecks, checksBefore + (mode ? 1 : 0));
        if (mode) {
            EXPECT_TRUE(dialog->last().message.startsWith(QLatin1String("The current scan mode")));
        }
    }
}

TEST_F(Wizard, closingKeepsTheStartUpChoiceAndTheMediaLibraryTick)
{
    Settings.LaunchWizard = true;
    kvntest::WhenModal<TfmWizard>([](TfmWizard* form) {
        ASSERT_NE(form, nullptr);
        EXPECT_FALSE(form->chkDontShowWizard->isChecked());
        form->chkDontShowWizard->setChecked(true);
        form->imgTileClick(TfmWizard::tMusic);
        form->imgTileClick(TfmWizard::tMyMusic);
        form->ChkShowDupInMediaLib->setChecked(true);
        // Leaves by the close button, so no scan is asked for and the call returns false, yet both
        // ticks must be kept.
        form->imgClose->click();
    });
    QString masks;
    QString folders;
    EXPECT_FALSE(TfmWizard::ShowScanWizard(masks, folders));
    EXPECT_TRUE(masks.isEmpty());
    EXPECT_FALSE(Settings.LaunchWizard);
    // The default given here is true, so a key absent from the file would fail the check and not
    // pass by chance.
    EXPECT_FALSE(stored().ReadBool(QStringLiteral("Preferences"), QStringLiteral("LaunchWizard"), true));
    // Taken out in memory first, so finding the option after the load proves that it was stored in
    // the file.
    Settings.ScanOptions.exclude(soShowDupInMediaLib);
    Settings.LoadSettings(true);
    EXPECT_TRUE(Settings.ScanOptions.contains(soShowDupInMediaLib));
}

} // namespace
