#include "engine/scan/kvnScanEngine.h"
#include "engine/lists/kvnScanEngineImport.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <set>

namespace {

std::set<QString> paths(const TFileItemList& items)
{
    std::set<QString> out;
    for (PFileItem item : items)
        out.insert(item->FullPath());
    return out;
}

TImportProc listOf(const QStringList& entries)
{
    return [entries]() -> kvn::Result<QStringList> { return entries; };
}

// Every listed regular file becomes one item, however often and in whatever spelling it is
// listed: a file listed twice must never stand in a group as a copy of itself.
TEST(ScanEngineImportTest, eachListedFileTakenOnce_otherEntriesPassedOver)
{
    kvntest::TreeBuilder tree;
    tree.file("a.txt").file("b c.txt").file("dir/inner.txt").symlink("link.txt", "a.txt");
    const QString a = tree.path("a.txt"), b = tree.path("b c.txt");
    const QStringList entries{a,
                              b,
                              a,                        // again
                              tree.root() + "//a.txt",  // again, other spelling
                              QString(),                // an empty row
                              "a.txt",                  // relative: names no file here
                              "C:\\Users\\x\\a.txt",    // a list made on Windows
                              tree.path("missing.txt"), // gone
                              tree.path("dir"),         // a folder
                              tree.path("dir/inner.txt")};
    TFileItemList out;
    auto taken = ImportFiles(listOf(entries), TWalkOptions(), out);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 3);
    EXPECT_EQ(paths(out), (std::set<QString>{a, b, tree.path("dir/inner.txt")}));
    EXPECT_EQ(out.Count(), 3);
}

TEST(ScanEngineImportTest, failingList_addsNothingAndSaysWhy)
{
    TFileItemList out;
    out.Append(kvntest::MakeItem("/kept", "x", 1, 1));
    auto taken = ImportFiles(
        []() -> kvn::Result<QStringList> {
            return kvn::Error{5, "workbook broken"};
        },
        TWalkOptions(), out);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "workbook broken");
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0]->FullPath(), "/kept/x");
}

TEST(ScanEngineImportTest, procedureServesOneScanOnly)
{
    TScanEngine engine(0, {});
    int calls = 0;
    engine.FImports.Set([&]() -> kvn::Result<QStringList> {
        ++calls;
        return QStringList();
    });
    TImportProc taken = TakeImports(engine);
    ASSERT_TRUE(bool(taken));
    EXPECT_FALSE(engine.FImports.Has());
    EXPECT_FALSE(bool(TakeImports(engine)));
    TFileItemList out;
    ASSERT_TRUE(ImportFiles(taken, TWalkOptions(), out));
    EXPECT_EQ(calls, 1);
}

} // namespace
