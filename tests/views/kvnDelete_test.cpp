#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "music/kvnITunesXMLfs.h"
#include "sources/Scanner.FileSystem.EmptyFolder.h"
#include "support/TestCloudPlugin.h"
#include "support/ui/ScopedLanguage.h"
#include "core/XdgSandbox.h"
#include "views/dialogs/kvnDelete.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace {

class DeleteWindow : public ::testing::Test
{
protected:
    void TearDown() override
    {
        ClearScannerPlugins();
        Settings.FComparisonMode = 0;
    }
};

// What the window offers per scan mode: the hints, the drive remark and which choice starts
// checked. The cloud plug-in can delete and trash; even so the trash is checked first, since a
// cloud file deleted permanently cannot be brought back.
struct ModeCase
{
    const char* name;
    quint8 mode;
    bool cloudPlugin;
    bool hintsShown;
    bool driveRemarkShown;
    bool permanentFirst;
};

class DeleteWindowModes : public DeleteWindow, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(DeleteWindowModes, offersWhatTheModeAllows)
{
    const ModeCase& c = GetParam();
    Settings.FComparisonMode = c.mode;
    if (c.cloudPlugin) {
        ASSERT_TRUE(RegisterScannerPlugin(std::make_shared<kvntest::TestCloudPlugin>()));
    }
    TfmDelete form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Delete files"));
    EXPECT_EQ(form.txtWarning1->isVisible(), c.hintsShown);
    EXPECT_EQ(form.txtWarning2->isVisible(), c.hintsShown);
    EXPECT_EQ(form.lbBinEnabled->isVisible(), c.driveRemarkShown);
    EXPECT_EQ(form.rbDeletePermanently->isChecked(), c.permanentFirst);
    EXPECT_EQ(form.rbMoveToRecycleBin->isChecked(), !c.permanentFirst);
    EXPECT_TRUE(form.layInBin->isEnabled());
    EXPECT_TRUE(form.layNotToBin->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(DeleteWindow, DeleteWindowModes,
                         ::testing::Values(ModeCase{"localFiles", 0, false, true, true, false},
                                           ModeCase{"dropbox", 11, false, false, false, false},
                                           ModeCase{"googleDriveWithItsPlugin", 9, true, false, false,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The iTunes source hands its tracks over as the local files themselves: they go to the trash as
// in the file modes, and the trash is the choice the window starts with.
TEST_F(DeleteWindow, iTunesTracksAreOfferedTheTrashFirst)
{
    Settings.FComparisonMode = TiTunesXMLfs::kMode;
    ASSERT_TRUE(RegisterITunesLibrarySource());
    TfmDelete form;
    form.show();
    EXPECT_TRUE(form.layInBin->isEnabled());
    EXPECT_TRUE(form.layNotToBin->isEnabled());
    EXPECT_TRUE(form.rbMoveToRecycleBin->isChecked());
}

TEST_F(DeleteWindow, textsSayWhatHoldsOnLinuxAndThePicturesPickTheChoice)
{
    TfmDelete form;
    EXPECT_EQ(form.rbMoveToRecycleBin->text(), QStringLiteral("Move Files to the Trash"));
    EXPECT_EQ(form.rbDeletePermanently->text(), QStringLiteral("Delete Files Permanently"));
    EXPECT_EQ(form.lbConfirm->text(), QStringLiteral("Do you really want to delete the selected files?"));
    for (const QLabel* label : {form.txtWarning1, form.lbBinEnabled}) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("260"))) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QStringLiteral("this drive"))) << label->text().toStdString();
    }
    form.imgBinNo->click();
    EXPECT_TRUE(form.rbDeletePermanently->isChecked());
    form.imgBin->click();
    EXPECT_TRUE(form.rbMoveToRecycleBin->isChecked());
    EXPECT_FALSE(form.rbDeletePermanently->isChecked());
}

// The ticked items the window is about: files with the room they free and, when some differ in
// size from their group's kept file, a warning; folders by their number alone.
TEST_F(DeleteWindow, tellsWhatIsTicked)
{
    TfmDelete form;
    form.show();
    EXPECT_FALSE(form.lbTicked->isVisible()) << "nothing said before the window knows";
    form.ShowTicked({3, 2048, 0});
    EXPECT_EQ(form.lbTicked->text(), QStringLiteral("Ticked: 3 file(s), freeing ") + FormatFileSize(2048).trimmed());
    EXPECT_TRUE(form.lbTicked->isVisible());
    EXPECT_FALSE(form.lbDiffer->isVisible());
    form.ShowTicked({3, 2048, 2});
    EXPECT_TRUE(form.lbDiffer->isVisible());
    EXPECT_TRUE(form.lbDiffer->text().startsWith(QStringLiteral("2 of the ticked files differ in size")));
    // Every line of the window is readable at the size it takes.
    EXPECT_GE(form.height(), form.minimumSizeHint().height());

    Settings.FComparisonMode = 14;
    ASSERT_TRUE(Scanner::FileSystem::EmptyFolder::RegisterEmptyFolderScanner());
    TfmDelete folders;
    folders.ShowTicked({4, 0, 0});
    EXPECT_EQ(folders.windowTitle(), QStringLiteral("Delete folders"));
    EXPECT_EQ(folders.lbTicked->text(), QStringLiteral("Ticked: 4 folder(s)"));
}

// Large counts are grouped as the program's language writes them, not as a bare row of digits.
TEST_F(DeleteWindow, tickedCountsAreGroupedInTheProgramsLanguage)
{
    XdgSandbox xdg;
    Settings.TranslationLanguageCode = QStringLiteral("de");
    ScopedLanguage german(QStringLiteral("de"),
                          {QStringLiteral(";LangName=Deutsch"),
                           QStringLiteral("Ticked: %1 file(s), freeing %2=Markiert: %1 Datei(en), frei: %2")});
    TfmDelete form;
    form.ShowTicked({12025, 2048, 1500});
    EXPECT_TRUE(form.lbTicked->text().startsWith(QStringLiteral("Markiert: 12.025 Datei(en)")))
        << form.lbTicked->text().toStdString();
    EXPECT_TRUE(form.lbDiffer->text().startsWith(QStringLiteral("1.500 "))) << form.lbDiffer->text().toStdString();
}

TEST_F(DeleteWindow, buttonsAnswerYesAndNo)
{
    for (const int answer : {int(mrYes), int(mrNo)}) {
        TfmDelete form;
        form.show();
        (answer == mrYes ? form.bYes : form.bNo)->click();
        EXPECT_EQ(form.result(), answer);
        EXPECT_FALSE(form.isVisible());
    }
}

} // namespace
