/*
 * Saves the result of a small scan as a .dup list, loads it back and checks what the user gets to
 * see. SetUp scans four files into the fixture's engine; a test saves that engine's list, loads it
 * into the same or a second engine, and compares the paths, the totals in TSummaryInfo and the
 * outcome's flags and message. Loading into the fixture's own engine shows whether its result was
 * replaced or left alone. The remaining tests cover when and from where the last scan is offered,
 * and the folder, name and filter the file dialogs get.
 */
#include "core/XdgSandbox.h"
#include "lists/kvnDupLists.h"
#include "lists/ListFixtures.h"

#include "engine/lists/kvnSavedList.h"

#include <functional>
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

using namespace kvnlisttest;

namespace {

class DupListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ScanInto groups by position in the list, not by content, so files of one size must be
        // neighbours. In name order a and b (3 bytes) become group 1, c and d (5 bytes) group 2,
        // and b and d are ticked.
        tree.file("inc/a.txt", 3).file("inc/b.txt", 3).file("inc/c.txt", 5).file("inc/d.txt", 5);
        ScanInto(tree, engine);
    }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Gives the paths in list order, so comparing two results this way also compares their order.
    std::vector<QString> names(const TScanEngine& e) const
    {
        std::vector<QString> out;
        for (PFileItem item : e.Files())
            out.push_back(item->FullPath());
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the sandbox is there before the
    // engine and outlives it.
    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
    TScanEngine engine{0, {}};
    QTemporaryDir dir;
};

TEST_F(DupListsTest, saveThenLoad_givesTheSameResultAndItsTotals)
{
    const QString list = file("list.dup");
    const TDupListOutcome saved = SaveDuplicateList(engine, list);
    EXPECT_TRUE(saved.ok && !saved.warning);
    EXPECT_EQ(saved.message, "Duplicate list saved successfully.");

    // A second, empty engine: whatever it lists afterwards can only come from the file.
    TScanEngine other(0, {});
    TSummaryInfo summary;
    const TDupListOutcome loaded = LoadDuplicateList(other, list, summary);
    EXPECT_TRUE(loaded.ok && !loaded.warning);
    EXPECT_EQ(loaded.message, "Duplicate list imported successfully.");
    EXPECT_EQ(names(other), names(engine));
    // Two groups of two: sizes 3 and 5, one original and one copy each.
    EXPECT_EQ(summary.TotalItemsCount, 4);
    EXPECT_EQ(summary.OriginalItemsCount, 2);
    EXPECT_EQ(summary.OriginalItemsSize, 8);
    EXPECT_EQ(summary.DuplicateItemsCount, 2);
    EXPECT_EQ(summary.DuplicateItemsSize, 8);
}

// A list that cannot be loaded leaves the result as it was; the headline says what is wrong with
// the file, the reason that follows names it.
TEST_F(DupListsTest, unreadableList_headlineMatchesTheFault)
{
    const QString good = file("good.dup");
    ASSERT_TRUE(SaveDuplicateList(engine, good).ok);
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = goodFile.readAll();
    // The truncated case writes half of these bytes. More than 20 leave at least 10, so that file
    // is cut short but not empty, which has a headline of its own.
    ASSERT_GT(bytes.size(), 20);
    // A list of a later version: a compressed text with another first line.
    const auto otherVersion = KvnSavedList::Compress(KvnSavedList::ToUtf16Le(QStringLiteral("[Version 9]\r\n")));
    ASSERT_TRUE(otherVersion.ok());
    const struct
    {
        const char* name;
        std::function<void(const QString&)> make; // makes the file at the path; none: no file
        const char* headline;
    } cases[] = {
        {"missing", nullptr, "The duplicate list could not be read."},
        {"folder", [](const QString& p) { QDir().mkpath(p); }, "The duplicate list could not be read."},
        {"empty", [](const QString& p) { QFile f(p); f.open(QIODevice::WriteOnly); },
         "The duplicate list file is empty."},
        {"truncated",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(bytes.left(bytes.size() / 2));
         },
         "The duplicate list is incomplete: the file ends too early."},
        {"text", [](const QString& p) { QFile f(p); f.open(QIODevice::WriteOnly); f.write("not a list at all"); },
         "The file is not a duplicate list."},
        {"laterVersion",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(*otherVersion);
         },
         "Duplicate list structure is not supported by current Korvane version."},
    };
    // Taken once, before the first case. The cases share one engine, so a failed load that changed
    // the list would show in its own case.
    const auto before = names(engine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name) + QStringLiteral(".dup");
        // An empty std::function tests as false, so the "missing" case leaves nothing at its path.
        if (c.make)
            c.make(path);
        TSummaryInfo summary;
        const TDupListOutcome loaded = LoadDuplicateList(engine, path, summary);
        EXPECT_FALSE(loaded.ok);
        EXPECT_TRUE(loaded.warning);
        // The message is the headline, a blank line, then the reason, which has to contain the
        // path.
        EXPECT_TRUE(loaded.message.startsWith(QString::fromUtf8(c.headline) + QStringLiteral("\n\n")))
            << loaded.message.toStdString();
        EXPECT_TRUE(loaded.message.contains(path)) << "the reason names the file";
        EXPECT_EQ(names(engine), before);
    }
}

TEST_F(DupListsTest, emptyList_saysNothingToProcess)
{
    // A saved list without items is a valid file, unlike one of zero bytes. Loading it succeeds
    // and replaces the four items of the fixture's engine with none.
    TScanEngine empty(0, {});
    const QString list = file("empty.dup");
    ASSERT_TRUE(SaveDuplicateList(empty, list).ok);
    TSummaryInfo summary;
    const TDupListOutcome loaded = LoadDuplicateList(engine, list, summary);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.message, "Nothing to process. Duplicate files list is empty.");
    EXPECT_EQ(engine.Files().Count(), 0);
    EXPECT_EQ(summary.TotalItemsCount, 0);
}

TEST_F(DupListsTest, unwritableTarget_failedSaveIsAWarning)
{
    const QString blocker = file("plain");
    // The target's parent is a plain file, so the save fails for any user. A folder without write
    // permission would not stop root.
    QFile(blocker).open(QIODevice::WriteOnly);
    const TDupListOutcome saved = SaveDuplicateList(engine, blocker + "/x.dup");
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(saved.warning);
    EXPECT_EQ(saved.message, "Failed to save duplicate list.");
}

TEST_F(DupListsTest, lastScanOffered_onlyInModes0To2WithoutPluginAndWithTheFile)
{
    const QString last = file("AutoSaveLastScanResults.dup");
    ASSERT_TRUE(SaveDuplicateList(engine, last).ok);
    // The rows after the three offered ones change one condition each: the mode, the plugin flag,
    // or the path. The last path exists but is a folder, which does not count as a list file.
    const struct
    {
        quint8 mode;
        bool plugin;
        QString path;
        bool offered;
    } cases[] = {{0, false, last, true},
                 {1, false, last, true},
                 {2, false, last, true},
                 {3, false, last, false},
                 {7, false, last, false},
                 {0, true, last, false},
                 {0, false, file("gone.dup"), false},
                 {0, false, dir.path(), false}};
    for (const auto& c : cases)
        EXPECT_EQ(CanLoadLastScan(c.mode, c.plugin, c.path), c.offered)
            << "mode " << int(c.mode) << " plugin " << c.plugin << " " << c.path.toStdString();
}

TEST_F(DupListsTest, lastScanFile_isInTheAutoSaveFolder)
{
    // The folder is read when LastScanFileName is called, so setting it just before is enough.
    Settings.AutoSaveDupsDirectory = dir.path();
    EXPECT_EQ(LastScanFileName(), dir.path() + "/AutoSaveLastScanResults.dup");
}

TEST_F(DupListsTest, dialogFolder_rememberedWhileItExistsElseDocuments)
{
    Settings.LoadSettings(true); // as at start-up: the settings file is open before any dialog
    const QString chosen = dir.filePath("sub/list.dup");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
    // What is remembered is the folder of the chosen file. list.dup itself is never created; only
    // "sub" has to exist.
    RememberListDialogFolder(kDupListFolderKey, chosen);
    EXPECT_EQ(ListDialogFolder(kDupListFolderKey), dir.filePath("sub"));
    ASSERT_TRUE(QDir(dir.filePath("sub")).removeRecursively());
    // The fallback depends on the user's system, so it is checked only for being another folder
    // and not empty.
    const QString fallback = ListDialogFolder(kDupListFolderKey);
    EXPECT_NE(fallback, dir.filePath("sub"));
    EXPECT_FALSE(fallback.isEmpty());
}

TEST(DupListNamesTest, proposedNameCarriesTheMomentTheDialogOpens)
{
    // Month and day have two digits and the hour runs to 23, so 31 January 2024, 23:59:59 gives
    // 20240131-235959, and such names sort by time.
    EXPECT_EQ(DupListProposedFileName(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59))),
              "DupFiles20240131-235959.dup");
    EXPECT_EQ(DupListDialogFilter(), "Duplicate files (*.dup)");
}

} // namespace
