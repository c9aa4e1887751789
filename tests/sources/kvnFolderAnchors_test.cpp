// Which folders of the empty-folder walk need a verdict of their own: the answer asked once for
// all the folders in a parent must be the one each of them would get alone.
#include "sources/kvnFolderAnchors.h"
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
    if (!c.needsOwn) {
        EXPECT_FALSE(anchors.NeedsOwnVerdictIn(child)) << "a folder that holds no anchor holds no folder that does";
    }

    TFolderAnchors masked;
    masked.Reset({root + QStringLiteral("*/skip")});
    EXPECT_TRUE(masked.NeedsOwnVerdictIn(parent)) << "a mask can match any folder";
}

INSTANTIATE_TEST_SUITE_P(Table, FolderAnchorsIn,
                         ::testing::Values(AnchorCase{"inTheRoot", "", "keep/", true},
                                           AnchorCase{"theAnchorItself", "keep/", "ex/", true},
                                           AnchorCase{"inTheAnchor", "keep/ex/", "in/", true},
                                           AnchorCase{"besideTheAnchor", "keep/", "other/", true},
                                           AnchorCase{"apartFromIt", "other/", "deep/", false},
                                           AnchorCase{"deeperApart", "other/deep/", "er/", false}),
                         [](const ::testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.name); });

} // namespace
