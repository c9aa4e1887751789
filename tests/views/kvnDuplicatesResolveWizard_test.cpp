/*
 * Walks the resolve assistant through its three steps: which file to keep, what to do with the
 * duplicates, and the options of that action. The fixture gives each test fresh settings, a
 * sandbox and a scripted dialog that records messages. Some tests click through a form directly,
 * others let ShowResolveAssistant run it modally with the clicks arranged beforehand. Options
 * reach the form from Settings when it is built, and Get Started writes them to the settings file,
 * which is read back from disk.
 */
#include "core/kvnDialog.h"
#include "core/kvnIniFile.h"
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "support/FreshSettings.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/ui/ModalDriver.h"
#include "views/dialogs/kvnDuplicatesResolveWizard.h"
#include "views/dialogs/kvnLinkButton.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace {

class ResolveAssistant : public ::testing::Test
{
protected:
    // Runs after the members are constructed, so the sandbox is in place before the settings are
    // loaded.
    void SetUp() override { LoadFreshSettings(); }
    // Answers an empty array when the file cannot be opened, so a missing file and an empty one
    // look the same to the caller.
    static QByteArray settingsFile()
    {
        QFile f(Settings.GetSettingsFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Parses what is on disk rather than looking at Settings, so a value found here was really
    // written.
    static TMemIniFile stored()
    {
        TMemIniFile ini;
        ini.SetText(settingsFile());
        return ini;
    }

    // Must stay declared before tree, whose initializer asks for its path; members are destroyed
    // in reverse, so the tree also goes first.
    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree{xdg.path()};
};

TEST_F(ResolveAssistant, freshOptionsProposeTheDatedFolderThePrefixAndTheTrash)
{
    // Blank stored values are what make the form propose its own folder and prefix, so both are
    // emptied before it is built.
    Settings.DupMovePathToMove.clear();
    Settings.DupRenamePrefixStr.clear();
    TfmDuplicatesResolveWizard form;
    form.rbPrefixChange();
    EXPECT_EQ(form.edFolder->text(), TfmDuplicatesResolveWizard::ProposedFolder(QDate::currentDate()));
    EXPECT_TRUE(form.edFolder->text().endsWith(QStringLiteral("/KVN") +
                                               QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    EXPECT_TRUE(form.chkKFS->isChecked());
    EXPECT_EQ(form.edPrefix->text(), QStringLiteral("_Duplicate_"));
    EXPECT_TRUE(form.rbPrefix->isChecked());
    EXPECT_TRUE(form.rbMoveToRecycleBin->isChecked());
    EXPECT_FALSE(form.chkRenameAsOriginal->isChecked());
    EXPECT_EQ(form.lExample->text(), QStringLiteral("Example: _Duplicate_Filename.ext"));
}

TEST_F(ResolveAssistant, theRenameExampleFollowsEveryKeystrokeAndTheSide)
{
    const struct
    {
        bool prefix;
        const char* typed;
        const char* title;
        const char* example;
    } cases[] = {
        {true, "old-", "Rename files with a Prefix:", "Example: old-Filename.ext"},
        {false, "-copy", "Rename files with a Postfix:", "Example: Filename-copy.ext"},
        {false, "", "Rename files with a Postfix:", "Example: Filename.ext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TfmDuplicatesResolveWizard form;
        (c.prefix ? form.rbPrefix : form.rbPostfix)->setChecked(true);
        // The field starts with a proposed or stored prefix. In the case with nothing typed no key
        // is sent, so this clearing alone has to bring the example to "Filename.ext".
        form.edPrefix->clear();
        // Real key events go through the field's own change handling. The postfix "-copy" lands
        // before the extension, giving "Filename-copy.ext".
        QTest::keyClicks(form.edPrefix, QLatin1String(c.typed));
        EXPECT_EQ(form.lTitle->text(), QLatin1String(c.title));
        EXPECT_EQ(form.lExample->text(), QLatin1String(c.example));
    }
}

TEST_F(ResolveAssistant, backAndStartOverWalkTheStepsKeepingTheKeepChoice)
{
    TfmDuplicatesResolveWizard form;
    EXPECT_EQ(form.ActiveStep(), 1);
    // The form is never shown here, so isVisible would be false for every widget; isHidden tells
    // which ones a step has put away.
    EXPECT_TRUE(form.layBtnBack->isHidden());
    // One click both records the choice and moves to the next step; there is no separate Next
    // button to press.
    form.imgNewest->click();
    EXPECT_EQ(form.ActiveStep(), 2);
    EXPECT_TRUE(form.imgNewest->isHidden());
    EXPECT_FALSE(form.imgMove->isHidden());
    form.imgMove->click();
    EXPECT_EQ(form.ActiveStep(), 3);
    EXPECT_EQ(form.txtSelectMethod->text(), QStringLiteral("Newest"));
    EXPECT_EQ(form.txtResolveMethod->text(), QStringLiteral("Move Duplicates"));
    EXPECT_FALSE(form.ltMoveOptions->isHidden());
    EXPECT_TRUE(form.ltRemoveOptions->isHidden());
    form.layBtnBack->click();
    EXPECT_EQ(form.ActiveStep(), 2);
    // Going back drops the step, not the choice made on the first one.
    EXPECT_EQ(form.SelectMethod(), smSelectAllLeaveNewest);
    EXPECT_TRUE(form.ltMoveOptions->isHidden());
    // A different action after Back must bring up its own options, not those of the move chosen
    // earlier.
    form.imgRename->click();
    EXPECT_FALSE(form.ltRenameOptions->isHidden());
    form.layBtnStartOver->click();
    EXPECT_EQ(form.ActiveStep(), 1);
    EXPECT_FALSE(form.imgOldest->isHidden());
}

TEST_F(ResolveAssistant, originalWithNothingSelectedExplainsAndStays)
{
    TfmDuplicatesResolveWizard form;
    form.imgOriginals->click();
    EXPECT_EQ(form.ActiveStep(), 1);
    // An assertion rather than an expectation, since the next line reads the last message and
    // needs one to exist.
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.startsWith(QLatin1String("You haven't selected any duplicates.")));
}

TEST_F(ResolveAssistant, getStartedAnswersTheChoicesAndStoresAllSixOptions)
{
    Settings.DupMovePathToMove = tree.path("moves");
    Settings.DupRenamePrefixStr = QStringLiteral("pre_");
    kvntest::WhenModal<TfmDuplicatesResolveWizard>([](TfmDuplicatesResolveWizard* form) {
        ASSERT_NE(form, nullptr);
        form->imgNewest->click();
        form->imgRemove->click();
        // Turns the default of the trash around, so the stored MoveToTrash below has to be false.
        form->rbDeletePermanently->setChecked(true);
        form->imgGetStarted->click();
    });
    // Both start with values other than the expected answers, so the checks below pass only if the
    // call wrote them.
    TSelectMethod select = smSelectAll;
    TResolveMethod resolve = rmCreateSymbolicLinks;
    ASSERT_TRUE(TfmDuplicatesResolveWizard::ShowResolveAssistant(select, resolve));
    EXPECT_EQ(select, smSelectAllLeaveNewest);
    EXPECT_EQ(resolve, rmDeleteDuplicates);
    const TMemIniFile ini = stored();
    const QString section = QStringLiteral("Assistant");
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("PathToMove"), {}), tree.path("moves"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("PrefixStr"), {}), QStringLiteral("pre_"));
    // Each default is the opposite of the expected value, here and in the lines below, so a key
    // that was never written fails the test.
    EXPECT_TRUE(ini.ReadBool(section, QStringLiteral("KeepFS"), false));
    EXPECT_TRUE(ini.ReadBool(section, QStringLiteral("SetAsPrefix"), false));
    EXPECT_FALSE(ini.ReadBool(section, QStringLiteral("RenameAsOriginal"), true));
    EXPECT_FALSE(ini.ReadBool(section, QStringLiteral("MoveToTrash"), true));
    EXPECT_FALSE(QFileInfo::exists(tree.path("moves"))) << "only a move makes its folder";
}

TEST_F(ResolveAssistant, closeChecksKeepTheWindowOpenUntilTheOptionsHold)
{
    const struct
    {
        const char* name;
        // The step handler to call for the case; it picks the action and leads to the third step.
        void (TfmDuplicatesResolveWizard::*action)();
        QString folder;
        QString prefix;
        const char* warning; // null: the window closes
    } cases[] = {
        {"blankFolder", &TfmDuplicatesResolveWizard::imgMoveClick, QStringLiteral("   "),
         QStringLiteral("p"), "Folder must be specified"},
        {"relativeFolder", &TfmDuplicatesResolveWizard::imgMoveClick, QStringLiteral("rel/dir"),
         QStringLiteral("p"), "The folder must be given as a full path, starting with \"/\""},
        {"folderUnderAFile", &TfmDuplicatesResolveWizard::imgMoveClick, tree.path("file/below"),
         QStringLiteral("p"), "Folder must exist"},
        {"nestedFolderIsMade", &TfmDuplicatesResolveWizard::imgMoveClick, tree.path("new/nested/target"),
         QStringLiteral("p"), nullptr},
        {"blankPrefix", &TfmDuplicatesResolveWizard::imgRenameClick, QStringLiteral("/x"),
         QStringLiteral("  "), "Prefix must be specified"},
        {"deleteNeedsNothing", &TfmDuplicatesResolveWizard::imgRemoveClick, QStringLiteral(" "),
         QStringLiteral(" "), nullptr},
    };
    // A plain file of this name makes "file/below" a folder that cannot be created.
    tree.file("file", 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted dialog lives for the whole test and its count keeps growing, so each case
        // compares with the count it started from.
        const size_t before = dialog->count();
        TfmDuplicatesResolveWizard form;
        // Needed for the visibility checks below: a form never shown would look closed in every
        // case.
        form.show();
        form.imgOldestClick();
        (form.*c.action)();
        // Both fields are filled whatever the action, which shows that only the chosen action's
        // field is checked: deleting closes the window although folder and prefix are blank.
        form.edFolder->setText(c.folder);
        form.edPrefix->setText(c.prefix);
        form.imgGetStarted->click();
        if (c.warning) {
            EXPECT_TRUE(form.isVisible());
            ASSERT_EQ(dialog->count(), before + 1);
            EXPECT_EQ(dialog->last().message, QLatin1String(c.warning));
            // A refused start stays on the options step, where the entry can be corrected.
            EXPECT_EQ(form.ActiveStep(), 3);
        } else {
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(form.result(), mrOk);
            EXPECT_EQ(dialog->count(), before);
        }
    }
    // The accepted move case made the whole chain of missing folders, not just the last one.
    EXPECT_TRUE(QFileInfo(tree.path("new/nested/target")).isDir());
}

TEST_F(ResolveAssistant, closingLeavesTheSettingsFileUntouched)
{
    // Saved first so that there is a real file to compare with afterwards.
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    const QByteArray before = settingsFile();
    kvntest::WhenModal<TfmDuplicatesResolveWizard>([](TfmDuplicatesResolveWizard* form) {
        ASSERT_NE(form, nullptr);
        form->imgOldest->click();
        form->imgRename->click();
        // An edited option makes the comparison meaningful: had closing stored the options, the
        // file would differ.
        form->edPrefix->setText(QStringLiteral("changed_"));
        form->imgClose->click();
    });
    TSelectMethod select = smSelectAll;
    TResolveMethod resolve = rmCreateSymbolicLinks;
    EXPECT_FALSE(TfmDuplicatesResolveWizard::ShowResolveAssistant(select, resolve));
    // A closed assistant leaves the caller's variables as they were, so they hold no answer when
    // the call returns false.
    EXPECT_EQ(select, smSelectAll);
    EXPECT_EQ(resolve, rmCreateSymbolicLinks);
    EXPECT_EQ(settingsFile(), before);
}

} // namespace
