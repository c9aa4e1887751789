#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "music/kvnITunesXMLfs.h"
#include "support/TestCloudPlugin.h"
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
