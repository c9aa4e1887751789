#include "platform/DirWalk.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::set<std::string> names(const kvn::fs::DirListing& listing)
{
    std::set<std::string> out;
    for (const kvn::fs::RawDirEntry& e : listing.entries)
        out.insert(e.name.toStdString());
    return out;
}

// A listing reads to the folder's end whether or not the file system marks it: a folder of more
// entries than one read returns (about 200 KiB of names here) ends no read early, and one of a
// few entries, which the first read returns whole, lists the same with and without the mark.
TEST(DirWalk, listingIsWholeWithAndWithoutAnEndMark)
{
    kvntest::TreeBuilder tree;
    std::set<std::string> many, few;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "a-name-long-enough-to-fill-the-buffer-soon-" + std::to_string(i);
        tree.file(QByteArray("many/") + name.c_str(), 0);
        many.insert(name);
    }
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i);
        tree.file(QByteArray("few/") + name.c_str(), 0);
        few.insert(name);
    }
    tree.folder("few/sub");
    few.insert("sub");
    for (const auto& [folder, expected] : {std::pair{"many", many}, std::pair{"few", few}}) {
        auto dir = kvn::fs::DirHandle::open(tree.path(folder));
        ASSERT_TRUE(dir.ok()) << folder;
        const kvn::fs::FileSystemFacts asked = dir->fileSystemFacts();
        EXPECT_FALSE(asked.pseudo);
        kvn::fs::FileSystemFacts marked = asked;
        marked.endMarked = true;
        for (const kvn::fs::FileSystemFacts& facts : {kvn::fs::FileSystemFacts{}, asked, marked}) {
            auto listed = dir->list(facts);
            ASSERT_TRUE(listed.ok()) << folder;
            EXPECT_EQ(names(*listed), expected) << folder << " end marked: " << facts.endMarked;
            EXPECT_EQ(size_t(listed->entries.size()), expected.size()) << folder;
        }
    }
}

// One DirListing serves folder after folder: each listing holds exactly its own folder's entries,
// names, kinds and inodes, whether the last one was larger or smaller.
TEST(DirWalk, aReusedListingHoldsEachFolderExactly)
{
    kvntest::TreeBuilder tree;
    std::set<std::string> many, few{"sub", "x"};
    for (int i = 0; i < 400; ++i) {
        const std::string name = "entry-" + std::to_string(i);
        tree.file(QByteArray("many/") + name.c_str(), 0);
        many.insert(name);
    }
    tree.folder("few/sub").file("few/x", 1).folder("none");
    kvn::fs::DirListing listing;
    for (const auto& [folder, expected] : {std::pair{"many", many}, std::pair{"few", few},
                                           std::pair{"none", std::set<std::string>{}}, std::pair{"few", few},
                                           std::pair{"many", many}}) {
        auto dir = kvn::fs::DirHandle::open(tree.path(folder));
        ASSERT_TRUE(dir.ok()) << folder;
        ASSERT_TRUE(dir->listInto(listing, dir->fileSystemFacts()).ok()) << folder;
        EXPECT_EQ(names(listing), expected) << folder;
        ASSERT_EQ(size_t(listing.entries.size()), expected.size()) << folder;
        auto alone = dir->list();
        ASSERT_TRUE(alone.ok());
        for (qsizetype i = 0; i < listing.entries.size(); ++i) {
            EXPECT_EQ(listing.entries[i].name, alone->entries[i].name) << folder;
            EXPECT_EQ(listing.entries[i].kind, alone->entries[i].kind) << folder;
            EXPECT_EQ(listing.entries[i].inode, alone->entries[i].inode) << folder;
        }
    }
}

// A child opened under the path its caller gives keeps that path; opened by name alone it gets
// its parent's path and its name. A link is refused either way.
TEST(DirWalk, childOpenedUnderTheCallersPathKeepsIt)
{
    kvntest::TreeBuilder tree;
    tree.folder("top/sub").symlink("top/link", "sub");
    auto top = kvn::fs::DirHandle::open(tree.path("top"));
    ASSERT_TRUE(top.ok());
    const QString given = tree.path("top/sub") + QLatin1Char('/');
    auto named = top->openChild("sub", kvn::fs::Follow::No, given);
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->path(), given);
    EXPECT_TRUE(named->onParentMount());
    auto plain = top->openChild("sub", kvn::fs::Follow::No);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->path(), tree.path("top/sub"));
    EXPECT_FALSE(top->openChild("link", kvn::fs::Follow::No, tree.path("top/link")).ok());
}

// A sub-folder opened without following links knows it lies on its parent's mount, and there the
// inode its parent's listing gave is its own; a link, followed or not, never counts as such.
TEST(DirWalk, subFolderOnItsParentsMountIsKnownByItsListedInode)
{
    kvntest::TreeBuilder tree;
    tree.folder("top/sub").symlink("top/link", "sub");
    auto top = kvn::fs::DirHandle::open(tree.path("top"));
    ASSERT_TRUE(top.ok());
    auto listed = top->list(top->fileSystemFacts());
    ASSERT_TRUE(listed.ok());
    quint64 listedInode = 0;
    for (const kvn::fs::RawDirEntry& e : listed->entries)
        if (e.name == "sub")
            listedInode = e.inode;
    auto sub = top->openChild("sub", kvn::fs::Follow::No);
    ASSERT_TRUE(sub.ok());
    EXPECT_TRUE(sub->onParentMount());
    auto own = sub->stat();
    auto parent = top->stat();
    ASSERT_TRUE(own.ok() && parent.ok());
    EXPECT_EQ(own->device, parent->device);
    if (sub->fileSystemFacts().listingInodes) {
        EXPECT_EQ(listedInode, own->inode);
    }

    EXPECT_FALSE(top->openChild("link", kvn::fs::Follow::No).ok());
    auto followed = top->openChild("link", kvn::fs::Follow::Yes);
    ASSERT_TRUE(followed.ok());
    EXPECT_FALSE(followed->onParentMount());
}

} // namespace
