#include "platform/FileOps.h"
#include "platform/FolderHandles.h"
#include "support/TreeBuilder.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <QThread>

using namespace kvn::fs;
using kvn::Status;

namespace {

class FolderHandlesTest : public ::testing::Test
{
protected:
    void TearDown() override { setFaultInjection({}); }
    QString at(const char* rel) const { return root + QLatin1Char('/') + QString::fromUtf8(rel); }

    kvntest::TreeBuilder tree;
    QString root = *realPath(tree.root());
};

// A link anywhere on the way is refused, whether the folders are only opened or also made;
// the made folders are listed so that the caller can take them back.
TEST_F(FolderHandlesTest, aLinkOnTheWayIsRefusedAndMadeFoldersAreListed)
{
    tree.file("real/sub/x", 3).folder("outside").symlink("real/link", "../outside");
    for (bool making : {false, true}) {
        SCOPED_TRACE(making);
        QStringList made;
        auto through = placeEntry(at("real/link/x"), making ? &made : nullptr);
        ASSERT_FALSE(through);
        EXPECT_TRUE(through.error().message.contains(QStringLiteral("symbolic link")))
            << through.error().message.toStdString();
        EXPECT_TRUE(made.isEmpty());
        auto plain = placeEntry(at("real/sub/x"), making ? &made : nullptr);
        ASSERT_TRUE(plain);
        EXPECT_TRUE(statEntry(*plain)->isRegular());
    }
    QStringList made;
    ASSERT_TRUE(placeEntry(at("real/new/deeper/x"), &made));
    EXPECT_EQ(made, QStringList({at("real/new"), at("real/new/deeper")}));
    removeMadeFolders(made);
    EXPECT_FALSE(exists(at("real/new"), Follow::No));
}

// Each call refuses to act when the entry is no longer the file it was, when the caller's last
// check fails, and when the target is taken; the seam runs first and may change the tree.
TEST_F(FolderHandlesTest, callsCheckTheEntryRightBeforeActingAndNeverReplace)
{
    tree.file("a/x", 5, 'x').file("a/taken", 1, 'y');
    auto x = placeEntry(at("a/x"));
    ASSERT_TRUE(x);
    const FileIdentity id = FileIdentity::of(*statEntry(*x));
    const PlacedEntry taken = x->sibling("taken");

    Status onTaken = renameEntry(*x, taken, &id);
    EXPECT_EQ(onTaken.error().code, EEXIST);
    EXPECT_EQ(*readSmallFile(at("a/taken"), 10), "y");

    Status vetoed = unlinkEntry(*x, &id, [] {
        return Status(kvn::Error{0, QStringLiteral("kept copy changed")});
    });
    EXPECT_FALSE(vetoed);
    EXPECT_TRUE(exists(at("a/x")));

    // The seam swaps the file for a look-alike (same size, same bytes) right before the call.
    setFaultInjection([&](const char* op, const QString&) {
        if (std::strcmp(op, "unlink") == 0) {
            setFaultInjection({});
            QThread::msleep(20); // past the file system clock's tick
            removeFile(at("a/x"));
            writeNewFile(at("a/x"), QByteArray(5, 'x'));
        }
        return 0;
    });
    Status swapped = unlinkEntry(*x, &id);
    EXPECT_FALSE(swapped);
    // A freed inode number may come back at once: the change time still tells the two apart.
    EXPECT_TRUE(exists(at("a/x")));
}

} // namespace
