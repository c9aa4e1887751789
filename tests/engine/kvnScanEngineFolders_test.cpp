#include "engine/scan/kvnScanEngineFolders.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

QString folderName(int run, int i)
{
    return QStringLiteral("/folder-table-test/%1/%2").arg(run).arg(i);
}

// Entries are made one by one as their ids are given out, in chunks of 4,096: ids past a chunk's
// end, and the first of the next chunk, must name the folder they were given for, and keep doing
// so while other threads read them and more are added.
TEST(FolderTable, idsAcrossChunksKeepTheirPathsWhileOthersReadAndAdd)
{
    TFolderTable& table = TFolderTable::Instance();
    EXPECT_TRUE(table.Path(0).isEmpty()); // id 0 is the empty path
    constexpr int kFolders = 3 * 4096 + 17;
    std::vector<TFolderId> ids;
    ids.reserve(kFolders);
    for (int i = 0; i < kFolders; ++i)
        ids.push_back(table.Intern(folderName(1, i)));
    for (int i = 0; i < kFolders; ++i) {
        ASSERT_EQ(table.Path(ids[i]), folderName(1, i)) << i;
        ASSERT_EQ(table.Intern(folderName(1, i)), ids[i]) << "a second intern of " << i;
    }

    // Readers of the ids made above while a writer adds a fourth chunk's worth.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = t; i < kFolders; i += 3)
                    if (table.Path(ids[i]) != folderName(1, i))
                        wrong = true;
        });
    std::vector<TFolderId> more;
    for (int i = 0; i < 4096; ++i)
        more.push_back(table.Intern(folderName(2, i)));
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_FALSE(wrong.load());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(table.Path(more[i]), folderName(2, i)) << i;
    EXPECT_GE(table.Count(), quint32(kFolders + 4096 + 1));
}

} // namespace
