/*
 * Tests the window that asks for a target folder and a keep-structure tick before files are moved.
 * Each test starts from fresh settings in a sandbox, fills the widgets and clicks Button1 for Yes
 * or Button2 for No. The outcome is then read in three places: the scripted dialog for warnings,
 * the disk for folders made, and the settings in memory and in their file. A plugin without a move
 * operation covers the case where no folder may be chosen.
 */
#include "core/kvnDialog.h"
#include "core/kvnIniFile.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/XdgSandbox.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "platform/PosixFs.h"
#include "support/FreshSettings.h"
#include "support/ScriptedDialog.h"
#include "support/TestCloudPlugin.h"
#include "support/TreeBuilder.h"
#include "views/dialogs/kvnMove.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace {

class MoveWindow : public ::testing::Test
{
protected:
    void SetUp() override { LoadFreshSettings(); }
    // The two settings of the window as the settings file holds them now. Read from the file
    // itself: loading would put the default in place of a folder that does not exist.
    static std::pair<QString, bool> stored()
    {
        TMemIniFile ini;
        QFile f(Settings.GetSettingsFileName());
        // EXPECT rather than ASSERT, because a function that returns a value cannot hold a fatal
        // assertion. After a failed open the test goes on and compares whatever the empty text
        // yields.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        ini.SetText(f.readAll());
        const QString section = QStringLiteral("Assistant");
        // The marker keeps a key that was never written apart from one stored as an empty string,
        // which the empty-field case expects.
        return {ini.ReadString(section, QStringLiteral("PathToMove"), QStringLiteral("<missing>")),
                ini.ReadBool(section, QStringLiteral("KeepFS"), false)};
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree{xdg.path()};
};

TEST_F(MoveWindow, proposesTheStoredFolderOrKvnAndTheDateInTheDocuments)
{
    // A one-digit month shows the zero padding: 31 January 2024 must give KVN20240131.
    EXPECT_EQ(TfmMove::ProposedFolder(QDate(2024, 1, 31)),
              kvn::fs::joinPath(TKvnSpecialFolders::GetDocumentsDirectory().value(0),
                                QStringLiteral("KVN20240131")));
    for (const bool keep : {true, false}) {
        Settings.DupMovePathToMove.clear();
        Settings.DupMoveKeepFolderStructure = keep;
        TfmMove proposed;
        EXPECT_EQ(proposed.edFolder->text(), TfmMove::ProposedFolder(QDate::currentDate()));
        EXPECT_EQ(proposed.chkKFS->isChecked(), keep);
        EXPECT_TRUE(proposed.chkKFS->isEnabled());
        EXPECT_FALSE(proposed.edFolder->isReadOnly());
    }
    // Nothing here makes this folder: the window has to show the stored path as it is.
    Settings.DupMovePathToMove = tree.path("last");
    TfmMove stored;
    EXPECT_EQ(stored.edFolder->text(), tree.path("last"));
}

TEST_F(MoveWindow, yesMakesTheMissingFoldersAndStoresTheChoice)
{
    // Neither new nor nested exists yet, so Yes has to make the whole chain and not only the last
    // folder.
    const QString target = tree.path("new/nested/target");
    TfmMove form;
    form.show();
    form.edFolder->setText(target);
    form.chkKFS->setChecked(false);
    form.Button1->click();
    EXPECT_EQ(dialog->count(), 0u) << dialog->last().message.toStdString();
    EXPECT_EQ(form.result(), mrYes);
    auto st = kvn::fs::statPath(target);
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->isDirectory());
    EXPECT_EQ(stored(), std::make_pair(target, false));
}

// Every Yes stores the text, valid or not; an invalid one keeps the window open after its
// warnings, in order.
struct FolderCase
{
    const char* name;
    QByteArray folder; // relative to the tree; "" for an empty field, "!" prefix for the text as is
    std::vector<const char*> warnings;
};

class MoveFolderRefused : public MoveWindow, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(MoveFolderRefused, warnsKeepsTheWindowOpenAndStoresTheText)
{
    // A plain file in the parent's place makes the folder below it impossible to create, whatever
    // the rights of the user running the test.
    tree.file("plain.txt");
    const QByteArray rel = GetParam().folder;
    // An empty value gives an empty field, "!   " gives three blanks, and "plain.txt/sub" becomes
    // a full path inside the tree.
    const QString text = rel.isEmpty()         ? QString()
                         : rel.startsWith('!') ? QString::fromUtf8(rel.mid(1))
                                               : tree.path(rel);
    TfmMove form;
    form.show();
    form.edFolder->setText(text);
    form.chkKFS->setChecked(true);
    form.Button1->click();
    const auto asked = dialog->requests();
    ASSERT_EQ(asked.size(), GetParam().warnings.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].type, mtWarning);
        EXPECT_TRUE(asked[i].message.startsWith(QString::fromLatin1(GetParam().warnings[i])))
            << asked[i].message.toStdString();
    }
    EXPECT_TRUE(form.isVisible());
    // Memory keeps the exact text: for blanksOnly that is three blanks, while the file yields an
    // empty string.
    EXPECT_EQ(Settings.DupMovePathToMove, text);
    // The settings file keeps its values without surrounding blanks.
    EXPECT_EQ(stored(), std::make_pair(text.trimmed(), true));
}

INSTANTIATE_TEST_SUITE_P(
    MoveWindow, MoveFolderRefused,
    ::testing::Values(FolderCase{"emptyField", "", {"Folder must be specified", "Folder must exist"}},
                      FolderCase{"blanksOnly", "!   ", {"Folder must be specified", "Folder must exist"}},
                      FolderCase{"belowAPlainFile", "plain.txt/sub", {"Folder must exist"}},
                      FolderCase{
                          "relativeName", "!some/where", {"The folder must be given as a full path"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoveWindow, noLeavesTheSettingsAndTheDiskAlone)
{
    // The saved pair differs from what is typed below in both values, so either one leaking
    // through No would show in the file.
    Settings.DupMovePathToMove = tree.path("before");
    Settings.DupMoveKeepFolderStructure = true;
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    TfmMove form;
    form.show();
    form.edFolder->setText(tree.path("other"));
    form.chkKFS->setChecked(false);
    form.Button2->click();
    EXPECT_EQ(form.result(), mrNo);
    EXPECT_FALSE(kvn::fs::exists(tree.path("other")));
    EXPECT_EQ(stored(), std::make_pair(tree.path("before"), true));
}

// A cloud store that can delete but not move.
class NoMoveCloud : public kvntest::TestCloudPlugin
{
public:
    TVirtualOperations SupportedOperations() override { return {voDelete}; }
};

TEST_F(MoveWindow, pluginThatCannotMoveOffersNoFolderAndNeverMakesOne)
{
    // Both settings are filled, so the empty field and the cleared box below cannot simply come
    // from empty settings.
    Settings.DupMovePathToMove = tree.path("stored");
    Settings.DupMoveKeepFolderStructure = true;
    Settings.FComparisonMode = 9;
    ASSERT_TRUE(RegisterScannerPlugin(std::make_shared<NoMoveCloud>()));
    TfmMove form;
    form.show();
    EXPECT_TRUE(form.edFolder->text().isEmpty());
    EXPECT_TRUE(form.edFolder->isReadOnly());
    EXPECT_FALSE(form.chkKFS->isChecked());
    EXPECT_FALSE(form.chkKFS->isEnabled());
    form.Button1->click();
    // One warning here where an ordinary empty field draws two: the complaint that the folder must
    // exist does not follow.
    ASSERT_EQ(dialog->count(), 1u) << "a store's folders are not made here";
    EXPECT_TRUE(dialog->last().message.startsWith(QStringLiteral("Folder must be specified")));
    EXPECT_TRUE(form.isVisible());
}

} // namespace
