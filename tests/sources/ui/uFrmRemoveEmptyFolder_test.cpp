// The window that offers the folders a delete or move left empty, on real folders.
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "sources/ui/uFrmRemoveEmptyFolder.h"
#include "support/TreeBuilder.h"
#include "support/ui/ModalDriver.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace kvn;

namespace {

class RemoveEmptyFolderWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedOptions = Settings.ScanOptions;
        Settings.ScanOptions.exclude(soRemoveZero);
    }
    void TearDown() override { Settings.ScanOptions = savedOptions; }

    QString path(const char* rel) const { return tree.path(rel); }
    bool exists(const char* rel) const { return fs::exists(path(rel), fs::Follow::No); }

    // The tree as shown: each item's text, indented by its depth, with its check mark.
    static void shownInto(QTreeWidgetItem* item, int depth, QStringList& out)
    {
        out << QString(depth * 2, QLatin1Char(' ')) +
                   (item->checkState(0) == Qt::Checked ? "[x] " : "[ ] ") + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            shownInto(item->child(i), depth + 1, out);
    }
    static QStringList shown(const TfrmRemoveEmptyFolder& form)
    {
        QStringList out;
        for (int i = 0; i < form.tvFolderList->topLevelItemCount(); ++i)
            shownInto(form.tvFolderList->topLevelItem(i), 0, out);
        return out;
    }
    static QTreeWidgetItem* find(const TfrmRemoveEmptyFolder& form, const QString& text)
    {
        const auto items = form.tvFolderList->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(items.size(), 1) << text.toStdString();
        return items.value(0);
    }

    kvntest::TreeBuilder tree;
    TKvnScanOptions savedOptions;
};

TEST_F(RemoveEmptyFolderWindow, nestedFoldersShowAsATree_andOnlyEmptyOnesAreListed)
{
    tree.folder("A/B").folder("C/D").file("C/keep.txt").folder("Photos").folder("photos").file("full/x.bin");
    TfrmRemoveEmptyFolder form;
    // A trailing "/" names the same folder; letter case names another one on Linux.
    const int listed = form.Fill({path("A"), path("A/B") + "/", path("A/B"), path("C"), path("C/D"),
                                  path("Photos"), path("photos"), path("full")});
    EXPECT_EQ(listed, 5);
    EXPECT_EQ(shown(form), QStringList({"[x] " + path("A"), "  [x] B", "[x] " + path("C/D"),
                                        "[x] " + path("Photos"), "[x] " + path("photos")}));
}

TEST_F(RemoveEmptyFolderWindow, tickingFollowsTheTree)
{
    tree.folder("A/B/C").folder("A/E");
    TfrmRemoveEmptyFolder form;
    form.Fill({path("A"), path("A/B"), path("A/B/C"), path("A/E")});
    // Unticking a folder unticks what lies inside it and every folder above it.
    find(form, "B")->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(shown(form), QStringList({"[ ] " + path("A"), "  [ ] B", "    [ ] C", "  [x] E"}));
    // Ticking a folder ticks what lies inside it, and leaves the folders above it alone.
    find(form, "B")->setCheckState(0, Qt::Checked);
    EXPECT_EQ(shown(form), QStringList({"[ ] " + path("A"), "  [x] B", "    [x] C", "  [x] E"}));
    EXPECT_EQ(form.CheckedFolders(),
              QStringList({path("A/B") + "/", path("A/B/C") + "/", path("A/E") + "/"}));
}

TEST_F(RemoveEmptyFolderWindow, okRemovesTheTickedFoldersDeepestFirst)
{
    tree.folder("A/B").folder("Keep");
    // The outer folder comes first: it can go only after the inner one.
    QStringList list{path("A"), path("A/B"), path("Keep")};
    kvntest::WhenModal<TfrmRemoveEmptyFolder>([&](TfrmRemoveEmptyFolder* form) {
        ASSERT_TRUE(form);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Select empty folders to remove"));
        find(*form, path("Keep"))->setCheckState(0, Qt::Unchecked);
        form->bOk->click();
    });
    TfrmRemoveEmptyFolder::RemoveEmptyFolders(list, nullptr);
    EXPECT_EQ(list, QStringList({path("A") + "/", path("A/B") + "/"}));
    EXPECT_FALSE(exists("A"));
    EXPECT_TRUE(exists("Keep"));
}

TEST_F(RemoveEmptyFolderWindow, cancelRemovesNothingAndKeepsTheList)
{
    tree.folder("A");
    QStringList list{path("A")};
    kvntest::WhenModal<TfrmRemoveEmptyFolder>([&](TfrmRemoveEmptyFolder* form) {
        ASSERT_TRUE(form);
        form->Cancel->click();
    });
    TfrmRemoveEmptyFolder::RemoveEmptyFolders(list, nullptr);
    EXPECT_EQ(list, QStringList{path("A")});
    EXPECT_TRUE(exists("A"));
}

TEST_F(RemoveEmptyFolderWindow, nothingEmpty_noWindow)
{
    tree.file("A/x.txt").file("B/draft.tmp", 4096);
    QStringList list{path("A"), path("B")};
    bool shownWindow = false;
    kvntest::WhenModal<TfrmRemoveEmptyFolder>(
        [&](TfrmRemoveEmptyFolder* form) {
            shownWindow = form != nullptr;
            if (form)
                form->Cancel->click();
        },
        300);
    TfrmRemoveEmptyFolder::RemoveEmptyFolders(list, nullptr);
    QTest::qWait(400);
    EXPECT_FALSE(shownWindow);
    EXPECT_TRUE(exists("A/x.txt"));
    EXPECT_EQ(fs::statPath(path("B/draft.tmp"))->size, 4096);
}

// A file arrived after the window was filled: that folder stays with its file, the others go.
TEST_F(RemoveEmptyFolderWindow, folderThatGotAFileMeanwhileIsKept)
{
    tree.folder("A").folder("B");
    TfrmRemoveEmptyFolder form;
    ASSERT_EQ(form.Fill({path("A"), path("B")}), 2);
    tree.file("B/new.txt", 5);
    TfrmRemoveEmptyFolder::Remove(form.CheckedFolders());
    EXPECT_FALSE(exists("A"));
    EXPECT_EQ(fs::statPath(path("B/new.txt"))->size, 5);
}

// Files named like leftovers are taken only as the window saw them: a Thumbs.db that arrived after
// it was filled, or a desktop.ini rewritten since, keep their folder; the leftover seen goes.
TEST_F(RemoveEmptyFolderWindow, leftoverThatArrivedOrChangedSinceTheListing_keepsItsFolder)
{
    tree.folder("A").file("B/desktop.ini", "[.ShellClassInfo]").file("C/Thumbs.db", "old cache");
    TfrmRemoveEmptyFolder form;
    ASSERT_EQ(form.Fill({path("A"), path("B"), path("C")}), 3);
    tree.file("A/Thumbs.db", "new cache");
    ASSERT_TRUE(fs::removeFile(path("B/desktop.ini")));
    tree.file("B/desktop.ini", "[.ShellClassInfo]\r\nIconResource=x");
    TfrmRemoveEmptyFolder::Remove(form.CheckedFolders(), form.SeenFolders());
    EXPECT_EQ(*fs::readSmallFile(path("A/Thumbs.db"), 100), QByteArray("new cache"));
    EXPECT_EQ(*fs::readSmallFile(path("B/desktop.ini"), 100),
              QByteArray("[.ShellClassInfo]\r\nIconResource=x"));
    EXPECT_FALSE(exists("C"));
}

} // namespace
