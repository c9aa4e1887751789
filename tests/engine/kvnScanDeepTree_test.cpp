// Files below a path longer than the system takes in one call (PATH_MAX, 4,096 bytes): the walk
// reaches them folder by folder, and the comparison must read them the same way.
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "support/DeepTree.h"
#include "support/PatternBytes.h"

#include <climits>
#include <map>
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <set>
#include <string>

namespace {

TEST(DeepTree, FilesBelowAPathLongerThanPathMaxAreCompared)
{
    XdgSandbox sandbox;
    Settings.AutoSaveDuplicateList = false;
    Settings.fMasterSelectMode = false;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    kvntest::DeepTree tree(root.path());
    const size_t deepest = tree.depth();
    ASSERT_GT(tree.pathLength(deepest), PATH_MAX);
    const QByteArray data = kvntest::PatternBytes(TKvnHash::kShortBlock + 3000, 4);
    QByteArray other = data;
    other[other.size() - 1] = char(other[other.size() - 1] ^ 1);
    tree.write(0, "top", data);
    tree.write(deepest, "deep1", data);
    tree.write(deepest, "deep2", data);
    tree.write(deepest, "near", other); // same size and first block, another end
    tree.write(deepest - 1, "above", other);

    for (quint8 mode : {quint8(0), quint8(1)}) {
        SCOPED_TRACE(int(mode));
        TScanEngine engine(mode, {});
        ASSERT_TRUE(engine.SetIncludeFileMasks(QStringLiteral("*")).ok());
        ASSERT_TRUE(engine.SetIncludeFilePaths({root.path()}).ok());
        engine.fScanOptions = {soScanSubdirs};
        engine.Start();
        std::set<std::set<std::string>> groups;
        std::map<quint32, std::set<std::string>> byGroup;
        for (PFileItem item : engine.Files())
            byGroup[item->DupGroup].insert(item->Name.toStdString());
        for (const auto& [number, names] : byGroup)
            groups.insert(names);
        EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"top", "deep1", "deep2"}, {"near", "above"}}));
        EXPECT_EQ(engine.SummaryInfo().TotalFiles, 5);
        EXPECT_EQ(engine.UnreadFiles(), 0);
        for (PFileItem item : engine.Files()) {
            if (item->Name.startsWith(QLatin1String("deep"))) {
                EXPECT_GT(item->FullPath().size(), PATH_MAX);
            }
        }
    }
}

} // namespace
