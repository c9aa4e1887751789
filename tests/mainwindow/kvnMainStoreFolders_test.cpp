// The folder lists of the Emails mode: folders of a real Maildir store picked in the store's picker,
// kept in step with the scanner when entries are removed or refused.
#include "engine/scan/kvnScanSources.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "MainWindowFixture.h"
#include "sources/uOutlookScanner.h"
#include "support/MailScanFixture.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QListWidget>

namespace {

class StoreFolders : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        store.folder(QStringLiteral("Work"));
        store.folder(QStringLiteral("Work.2019"));
        sources->scanner = std::make_shared<TOlScanner>(QStringList{store.root()});
        SetScanSources(sources);
        SetOlFolderPicker(&picker);
        MainWindowFixture::SetUp();
        window->Frame().miScanModeCommonClick(4);
        ASSERT_EQ(Settings.ComparisonMode(), 4);
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        SetOlFolderPicker(nullptr);
        SetScanSources(nullptr);
    }
    QStringList listed(QListWidget* list) const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    QStringList scannerFolders(bool include) const
    {
        QStringList names;
        if (include)
            sources->scanner->GetScanFolderNames(names);
        else
            sources->scanner->GetExcludeFolderNames(names);
        return names;
    }

    QTemporaryDir storeDir;
    kvntest::MaildirBuilder store{storeDir.path() + QStringLiteral("/Maildir")};
    std::shared_ptr<kvntest::OneMailScanner> sources = std::make_shared<kvntest::OneMailScanner>();
    kvntest::PathPicker picker;
};

TEST_F(StoreFolders, pickedFoldersFillBothListsAndRemovalDropsThemFromTheScanner)
{
    picker.path = QStringLiteral("Inbox/Work/");
    window->Setup().lSelectFoldersDClick(1);
    picker.path = QStringLiteral("Inbox/");
    window->Setup().lSelectFoldersDClick(1);
    EXPECT_EQ(listed(Ui(window).list("lbInclude")),
              (QStringList{QStringLiteral("Inbox/Work/"), QStringLiteral("Inbox/")}));
    EXPECT_EQ(scannerFolders(true), listed(Ui(window).list("lbInclude")));

    // Removing the first entry leaves the scanner with the second.
    window->Setup().SetActiveFolderList(1);
    Ui(window).list("lbInclude")->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    window->Setup().bRemoveClick();
    EXPECT_EQ(listed(Ui(window).list("lbInclude")), QStringList{QStringLiteral("Inbox/")});
    EXPECT_EQ(scannerFolders(true), QStringList{QStringLiteral("Inbox/")});

    picker.path = QStringLiteral("Inbox/Work/2019/");
    dialog->queueAnswer(mrIgnore); // inside an included folder: the user adds it all the same
    window->Setup().lSelectFoldersDClick(2);
    EXPECT_EQ(scannerFolders(false), QStringList{QStringLiteral("Inbox/Work/2019/")});
    window->Setup().SetActiveFolderList(2);
    window->Setup().bClearClick();
    EXPECT_TRUE(scannerFolders(false).isEmpty());
}

TEST_F(StoreFolders, aRefusedConflictLeavesTheScannerWithoutTheFolder)
{
    picker.path = QStringLiteral("Inbox/Work/");
    window->Setup().lSelectFoldersDClick(1);
    dialog->queueAnswer(mrCancel);
    window->Setup().lSelectFoldersDClick(2);
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message,
              QStringLiteral("The folder 'Inbox/Work' is both included and excluded: none of its files will be found."));
    EXPECT_EQ(Ui(window).list("lbExclude")->count(), 0);
    EXPECT_TRUE(scannerFolders(false).isEmpty());
}

// The mode was chosen while no store existed; a store that appears afterwards (Thunderbird's
// first start) is offered at the next "Add", without the mode being chosen again.
TEST_F(StoreFolders, aStoreThatAppearsAfterTheModeIsOfferedAtTheNextAdd)
{
    window->Frame().miScanModeCommonClick(0);
    sources->scanner = std::make_shared<TOlScanner>(QStringList{});
    EngineCleanupScannerPlugin();
    window->Frame().miScanModeCommonClick(4);
    ASSERT_EQ(Settings.ComparisonMode(), 4);
    picker.path = QStringLiteral("Inbox/Work/");
    window->Setup().lSelectFoldersDClick(1);
    EXPECT_TRUE(listed(Ui(window).list("lbInclude")).isEmpty()) << "no store yet";

    sources->scanner = std::make_shared<TOlScanner>(QStringList{store.root()}); // the store appeared
    window->Setup().lSelectFoldersDClick(1);
    EXPECT_EQ(listed(Ui(window).list("lbInclude")), QStringList{QStringLiteral("Inbox/Work/")});
}

// The store chosen with the mode went away (~/Maildir removed) while another one is there
// (Thunderbird's Local Folders): the next "Add" offers the other store, without the mode being
// chosen again, and the folders of the store that went leave the list with it.
TEST_F(StoreFolders, aStoreThatWentAwayGivesWayToAnotherAtTheNextAdd)
{
    picker.path = QStringLiteral("Inbox/Work/");
    window->Setup().lSelectFoldersDClick(1);
    ASSERT_EQ(listed(Ui(window).list("lbInclude")), QStringList{QStringLiteral("Inbox/Work/")});

    ASSERT_TRUE(QDir(store.root()).removeRecursively());
    kvntest::MaildirBuilder other{storeDir.path() + QStringLiteral("/Other")};
    other.folder(QStringLiteral("Lists"));
    sources->scanner = std::make_shared<TOlScanner>(QStringList{other.root()});
    picker.path = QStringLiteral("Inbox/Lists/");
    window->Setup().lSelectFoldersDClick(1);
    EXPECT_TRUE(picker.listed.contains(QStringLiteral("Inbox/Lists/"))) << picker.listed.join(' ').toStdString();
    EXPECT_EQ(listed(Ui(window).list("lbInclude")), QStringList{QStringLiteral("Inbox/Lists/")});
    EXPECT_EQ(scannerFolders(true), QStringList{QStringLiteral("Inbox/Lists/")});
    EXPECT_EQ(dialog->count(), 0u);
}

TEST_F(StoreFolders, withoutAStoreTheModeIsRefusedWithAMessage)
{
    window->Frame().miScanModeCommonClick(0);
    sources->scanner = nullptr;
    EngineCleanupScannerPlugin();
    window->Frame().miScanModeCommonClick(4);
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("\"Emails\" scan mode")))
        << dialog->last().message.toStdString();
    EXPECT_EQ(Settings.ComparisonMode(), 0);
}

} // namespace
