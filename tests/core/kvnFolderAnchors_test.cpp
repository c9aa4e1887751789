// Which folders of the empty-folder walk need a verdict of their own: the answer asked once for
// all the folders in a parent must be the one each of them would get alone.
#include "core/kvnFolderAnchors.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

struct AnchorCase
{
    const char* name;
    const char* parent; // below the tree's root, ending with "/" ("" for the root itself)
    const char* child;  // a folder directly in parent, ending with "/"
    bool needsOwn;
};

class FolderAnchorsIn : public ::testing::TestWithParam<AnchorCase>
{
};

// The tree's root and everything above it hold the anchor; "keep/ex" is one, so "keep/ex/in" gets
// its own verdict too; "other" holds none.
TEST_P(FolderAnchorsIn, askedOnceForAParentAgreesWithEachFolderAlone)
{
    kvntest::TreeBuilder tree;
    const QString root = tree.root() + QLatin1Char('/');
    TFolderAnchors anchors;
    anchors.Reset({root + QStringLiteral("keep/ex")});
    const AnchorCase& c = GetParam();
    const QString parent = root + QString::fromLatin1(c.parent);
    const QString child = parent + QString::fromLatin1(c.child);
    EXPECT_EQ(anchors.NeedsOwnVerdict(child, parent), c.needsOwn);
    EXPECT_EQ(anchors.NeedsOwnVerdictIn(parent), c.needsOwn);
    // The local walk names a folder without its trailing "/".
    EXPECT_EQ(anchors.NeedsOwnVerdict(QStringView(child).chopped(1)), c.needsOwn);
    if (!c.needsOwn) {
        EXPECT_FALSE(anchors.NeedsOwnVerdictIn(child))
            << "a folder that holds no anchor holds no folder that does";
    }

    TFolderAnchors masked;
    masked.Reset({root + QStringLiteral("*/skip")});
    EXPECT_TRUE(masked.NeedsOwnVerdictIn(parent)) << "a mask can match any folder";
    EXPECT_TRUE(masked.NeedsOwnVerdict(QStringView(child).chopped(1)));
}

TEST(FolderAnchors, folderByItsOwnPathAtTheTopAndBelowTheSystemsPlaces)
{
    TFolderAnchors anchors;
    anchors.Reset({});
    // Nothing above the root or a relative name to take a verdict from.
    EXPECT_TRUE(anchors.NeedsOwnVerdict(u"/"));
    EXPECT_TRUE(anchors.NeedsOwnVerdict(u"relative"));
    // Folders directly in the root: the root holds the system's anchors.
    EXPECT_TRUE(anchors.NeedsOwnVerdict(u"/home"));
    EXPECT_TRUE(anchors.NeedsOwnVerdict(u"/usr/share")) << "in a protected folder";
    EXPECT_TRUE(anchors.NeedsOwnVerdict(u"/run/media")) << "the removable drives, open below /run";
    EXPECT_TRUE(anchors.NeedsOwnVerdict(u"/run/media/kvn-drive"));
    EXPECT_FALSE(anchors.NeedsOwnVerdict(u"/run/media/kvn-drive/photos")) << "takes its drive's verdict";
    EXPECT_FALSE(anchors.NeedsOwnVerdict(u"/usr/share/kvn-none/deeper")) << "takes its parent's verdict";
}

INSTANTIATE_TEST_SUITE_P(Table, FolderAnchorsIn,
                         ::testing::Values(AnchorCase{"inTheRoot", "", "keep/", true},
                                           AnchorCase{"theAnchorItself", "keep/", "ex/", true},
                                           AnchorCase{"inTheAnchor", "keep/ex/", "in/", true},
                                           AnchorCase{"besideTheAnchor", "keep/", "other/", true},
                                           AnchorCase{"apartFromIt", "other/", "deep/", false},
                                           AnchorCase{"deeperApart", "other/deep/", "er/", false}),
                         [](const ::testing::TestParamInfo<AnchorCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
