/*
 * Builds a small tree of real files and checks the labelled values TfmFileProperties shows for a
 * regular file, a symbolic link and a path that does not exist.
 */
#include "core/ui/kvnFileProperties.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

TEST(TfmFileProperties, showsWhatTheFileSystemSays)
{
    kvntest::TreeBuilder tree;
    // The lone byte E9 is not valid UTF-8, so the window shows U+FFFD in its place, while the path
    // must keep the byte to reach the file. The hard link raises the link count to 2.
    tree.file("caf\xe9.txt", 2048).symlink("link", "caf\xe9.txt").hardLink("second", "caf\xe9.txt");
    const QString file = tree.path("caf\xe9.txt");
    // The time is in nanoseconds: 1,000,000,000 seconds after the epoch falls in September 2001,
    // so the year is the same in every time zone.
    ASSERT_TRUE(kvn::fs::setFileTimes(file, std::nullopt, 1'000'000'000LL * 1'000'000'000));

    TfmFileProperties window(file);
    EXPECT_EQ(window.value(QStringLiteral("Name")), QStringLiteral("caf\ufffd.txt"));
    EXPECT_EQ(window.value(QStringLiteral("Folder")), tree.root());
    // 2048 / 1024 gives 2 KB; the comma is swapped for the group separator of the current locale.
    EXPECT_EQ(window.value(QStringLiteral("Size")),
              QStringLiteral("2 KB (2,048 bytes)").replace(',', QLocale().groupSeparator()));
    EXPECT_TRUE(window.value(QStringLiteral("Modified")).contains(QLatin1String("2001")));
    EXPECT_EQ(window.value(QStringLiteral("Hard links")), QStringLiteral("2"));
    EXPECT_TRUE(window.value(QStringLiteral("Permissions")).startsWith(QLatin1String("rw")));

    TfmFileProperties link(tree.path("link"));
    EXPECT_EQ(link.value(QStringLiteral("Type")), QStringLiteral("Symbolic link"));
    EXPECT_EQ(link.value(QStringLiteral("Target")), QStringLiteral("caf\ufffd.txt"));

    TfmFileProperties missing(tree.path("missing"));
    EXPECT_FALSE(missing.value(QStringLiteral("Error")).isEmpty());
    EXPECT_TRUE(missing.value(QStringLiteral("Size")).isEmpty());
}

} // namespace
