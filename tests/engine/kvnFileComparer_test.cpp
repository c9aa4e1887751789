/*
 * Checks how the file comparers order two items and how they turn a list into numbered duplicate
 * groups, by content, name, extension, size or plug-in identity. The tests on real files write a
 * small tree, walk it into an item list and hand that list to a comparer. FindGroups then sets
 * DupGroup on the items, and FindDuplicates drops those left without a partner, so it has to run
 * second. The cloud, same-item and filter tests build their lists by hand and touch no disk. Group
 * numbers are checked as well as members, since they must not depend on list order.
 */
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnHash.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <QDir>
#include <QFileInfo>
#include <random>
#include <set>
#include <string>

namespace {

using Groups = std::set<std::set<std::string>>;

// Makes size bytes of fill, with the byte at index at replaced by other, which gives two files of
// equal size that differ in one known place. A negative at changes nothing; otherwise it must be
// below size.
QByteArray bytes(qint64 size, char fill, qint64 at = -1, char other = 0)
{
    QByteArray data(size, fill);
    if (at >= 0)
        data[at] = other;
    return data;
}

// Holds a file tree and the item list walked from it. Tests write files first and then call walk()
// or group(), because a file written later is not in the list.
class Comparers : public ::testing::Test
{
protected:
    void write(const QByteArray& rel, const QByteArray& data) { tree.file(rel, data); }

    PFileItem item(const char* rel)
    {
        // The full path is compared, since several tests use the same file name in different
        // folders.
        for (PFileItem i : items)
            if (i->FullPath() == tree.path(rel))
                return i;
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with
        // the null pointer.
        ADD_FAILURE() << "no item " << rel;
        return nullptr;
    }

    void walk()
    {
        // The old items go here, so a pointer got from item() must not be used after another walk.
        items.Clear();
        TWalkOptions options;
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        WalkFolders({tree.root()}, options, items);
    }

    // FindGroups and FindDuplicates of the comparer over the walked tree.
    // reorder: how the list is permuted before grouping, as another directory order would.
    Groups group(TFileComparerClass& comparer, const std::function<void(TFileItemList&)>& reorder = {})
    {
        // Every call walks again, so group numbers set by an earlier comparer, and files its
        // FindDuplicates dropped, have no effect on this run.
        walk();
        if (reorder)
            reorder(items);
        comparer.SetFiles(&items);
        comparer.FindGroups(TScanStageContext{});
        comparer.FindDuplicates();
        std::map<quint32, std::set<std::string>> byNumber;
        quint32 previous = 0;
        for (PFileItem i : items) {
            EXPECT_GE(i->DupGroup, previous) << "groups lie together in number order";
            previous = i->DupGroup;
            byNumber[i->DupGroup].insert(i->FullPath().mid(tree.root().size() + 1).toStdString());
        }
        Groups out;
        // Numbers are expected from 1, so a file that stayed in the list with DupGroup 0 would
        // come first in the map and fail the check below.
        quint32 expected = 1;
        for (const auto& [number, members] : byNumber) {
            EXPECT_EQ(number, expected++) << "numbers run 1, 2, 3 without gaps";
            out.insert(members);
        }
        return out;
    }

    kvntest::TreeBuilder tree;
    // After group() this holds only the files that were grouped, in group order, until the next
    // walk.
    TFileItemList items;
};

// A leading dot counts as the last dot too, so ".bashrc" has an empty base name and is all
// extension, while "README" has no extension at all.
TEST(NameKeys, BaseNameAndExtensionSplitAtTheLastDot)
{
    struct Case
    {
        const char* name;
        const char* base;
        const char* ext;
    } cases[] = {{"archive.tar.gz", "archive.tar", ".gz"},
                 {"README", "README", ""},
                 {".bashrc", "", ".bashrc"},
                 {"trailing.", "trailing", "."}};
    for (const Case& c : cases) {
        EXPECT_EQ(KvnNameKeys::BaseName(QString::fromUtf8(c.name)), QString::fromUtf8(c.base)) << c.name;
        EXPECT_EQ(KvnNameKeys::Extension(QString::fromUtf8(c.name)), QString::fromUtf8(c.ext)) << c.name;
    }
    // Only A to Z are folded: the key does not depend on the locale.
    EXPECT_EQ(KvnNameKeys::NameKey(QStringLiteral("Été-b.Jpg")), QStringLiteral("ÉTé-B"));
    EXPECT_EQ(KvnNameKeys::ExtensionKey(QStringLiteral("x.Jpg")), QStringLiteral(".JPG"));
}

// The order of two files for the content modes: 0 exactly when the contents are equal, and
// opposite signs when the arguments swap.
TEST_F(Comparers, ContentOrderIsZeroExactlyForEqualFiles)
{
    struct Case
    {
        const char* label;
        QByteArray a, b;
        bool equal;
    } cases[] = {
        {"identical", bytes(5000, 'x'), bytes(5000, 'x'), true},
        {"differ_in_first_block", bytes(5000, 'x'), bytes(5000, 'x', 10, 'y'), false},
        {"differ_after_first_block", bytes(200000, 'x'), bytes(200000, 'x', 199999, 'y'), false},
        {"different_sizes", bytes(10, 'x'), bytes(11, 'x'), false},
        {"empty", QByteArray(), QByteArray(), true},
    };
    // The same two paths are written anew for each case and walked again, so that the comparers
    // get fresh items with nothing kept from the previous contents.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write("a", c.a);
        write("b", c.b);
        walk();
        TFileComparerCRC crc;
        TFileComparerBBB bbb;
        for (TFileComparerClass* comparer :
             {static_cast<TFileComparerClass*>(&crc), static_cast<TFileComparerClass*>(&bbb)}) {
            const int ab = comparer->Compare(item("a"), item("b"));
            const int ba = comparer->Compare(item("b"), item("a"));
            EXPECT_EQ(ab == 0, c.equal);
            // This asks for more than opposite signs: the two results must also have the same
            // magnitude, which a plain byte or size difference gives only if taken the same way in
            // both directions.
            EXPECT_EQ(ab, -ba);
        }
    }
}

TEST_F(Comparers, FileThatCannotBeOpenedSortsAfterReadableOne)
{
    write("a", bytes(100, 'x'));
    write("b", bytes(100, 'x'));
    walk();
    // The items are taken while both files exist; a walk after the removal would no longer find b.
    PFileItem a = item("a");
    PFileItem b = item("b");
    // Gone after the walk: it cannot be opened, for root either.
    ASSERT_TRUE(QFile::remove(tree.path("b")));
    TFileComparerBBB bbb;
    EXPECT_EQ(bbb.Compare(a, b), -1);
    EXPECT_EQ(bbb.Compare(b, a), 1);
    TFileComparerCRC crc;
    // Only the sign is checked for the checksum mode, whereas the byte mode above must return
    // exactly -1 and 1.
    EXPECT_LT(crc.Compare(a, b), 0);
    EXPECT_GT(crc.Compare(b, a), 0);
}

TEST_F(Comparers, SameFileComparesEqualWithoutReading)
{
    write("a", bytes(100, 'x'));
    walk();
    walk(); // fresh items; the list of the first walk went
    // A second list gives a different item object for the same path, so equality cannot come from
    // comparing item pointers. The file lies directly in the root, so no subfolder option is
    // needed.
    TFileItemList again;
    TWalkOptions options;
    options.includeMasks = {QStringLiteral("*")};
    WalkFolders({tree.root()}, options, again);
    ASSERT_TRUE(QFile::remove(tree.path("a")));
    TFileComparerCRC crc;
    // With the file gone, a comparer that tried to open it could not find equal content. The 0
    // must come from both items naming one file, and the null hash shows that nothing was computed
    // for the first.
    EXPECT_EQ(crc.Compare(items[0], again[0]), 0);
    EXPECT_EQ(items[0]->HashIfAny(), nullptr);
}

// Groups are the sets of equal keys: a split test never parts equal files by the order they come in.
TEST_F(Comparers, SplitByExactNamePartsByKeyNotByReference)
{
    // Equal content in all five files leaves the name as the only thing that can part them. The
    // folders alternate a.txt and A.txt, so members of one group are not neighbours in path order.
    const QByteArray data = bytes(300, 'q');
    write("1/a.txt", data);
    write("2/A.txt", data);
    write("3/a.txt", data);
    write("4/A.txt", data);
    write("5/b.txt", data);
    TFileComparerBBB bbb({coFileName});
    EXPECT_EQ(group(bbb), (Groups{{"1/a.txt", "3/a.txt"}, {"2/A.txt", "4/A.txt"}}));
    // The checksum mode compares name keys, which ignore letter case.
    TFileComparerCRC crc({coFileName});
    // Both spellings fold to the same key and form one group; b.txt has no partner and is dropped.
    // Without the option, below, it joins the others by content.
    EXPECT_EQ(group(crc), (Groups{{"1/a.txt", "2/A.txt", "3/a.txt", "4/A.txt"}}));
    TFileComparerCRC plain;
    EXPECT_EQ(group(plain), (Groups{{"1/a.txt", "2/A.txt", "3/a.txt", "4/A.txt", "5/b.txt"}}));
}

TEST_F(Comparers, SameGroupsAndNumbersForAnyListOrder)
{
    // 11 and 24 share no factor, so the names f0 to f23 are all different. Size and fill both
    // follow from i % 4, which makes four distinct contents of six files each. For i = 5 the file
    // is d0/f7, with 1001 bytes of 'b'.
    for (int i = 0; i < 24; ++i)
        write(QByteArray("d" + QByteArray::number(i % 5) + "/f" + QByteArray::number((i * 11) % 24)),
              bytes(1000 + (i % 2), char('a' + i % 4)));
    // Reads the numbers left by the latest group() call, so it must be called before the next one
    // walks the tree again.
    const auto numbers = [this] {
        std::map<std::string, quint32> out;
        for (PFileItem i : items)
            out[i->FullPath().toStdString()] = i->DupGroup;
        return out;
    };
    for (bool bytesMode : {false, true}) {
        std::unique_ptr<TFileComparerClass> comparer;
        comparer.reset(bytesMode ? static_cast<TFileComparerClass*>(new TFileComparerBBB)
                                 : static_cast<TFileComparerClass*>(new TFileComparerCRC));
        const Groups asWalked = group(*comparer);
        const auto walkedNumbers = numbers();
        EXPECT_EQ(asWalked.size(), 4u);
        for (unsigned seed : {1u, 2u, 3u}) {
            // The list is put in a random order by ranking its items in a shuffled copy and
            // sorting by rank. Ranks are distinct, so the sort has one possible result, and the
            // fixed seeds repeat the same orders on each run.
            const Groups shuffled = group(*comparer, [seed](TFileItemList& list) {
                std::vector<PFileItem> order(list.begin(), list.end());
                std::shuffle(order.begin(), order.end(), std::mt19937(seed));
                std::map<PFileItem, size_t> rank;
                for (size_t k = 0; k < order.size(); ++k)
                    rank[order[k]] = k;
                list.StableSort([&](PFileItem a, PFileItem b) { return rank[a] < rank[b]; });
            });
            EXPECT_EQ(shuffled, asWalked);
            // Equal sets are not enough: each file must also get the same group number as in the
            // unshuffled run.
            EXPECT_EQ(numbers(), walkedNumbers) << seed;
        }
    }
}

TEST_F(Comparers, ExtensionOptionPartsEqualContent)
{
    // The extensions .doc and .DOC fold to one key, so these two stay together; c.txt has the same
    // bytes but another extension and ends up alone.
    write("a.doc", bytes(10, 'z'));
    write("b.DOC", bytes(10, 'z'));
    write("c.txt", bytes(10, 'z'));
    TFileComparerCRC crc({coExtension});
    EXPECT_EQ(group(crc), (Groups{{"a.doc", "b.DOC"}}));
}

TEST_F(Comparers, NameModeByOptions)
{
    // The two reports differ in size, content and letter case, so only the name key can join them.
    // other.doc has the same bytes as x/Report.doc and must still stay out, because content plays
    // no part in this mode.
    write("x/Report.doc", bytes(10, 'a'));
    write("y/report.DOC", bytes(12, 'b'));
    write("z/other.doc", bytes(10, 'a'));
    struct Case
    {
        const char* label;
        TKvnCompareOptions options;
        Groups expected;
    } cases[] = {
        {"name_keys_ignore_case", {}, {{"x/Report.doc", "y/report.DOC"}}},
        {"size_parts", {coFileSize}, {}},
        {"exact_name_parts", {coFileName}, {}},
        {"extension_keys_ignore_case", {coExtension}, {{"x/Report.doc", "y/report.DOC"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TFileComparerFName fname(c.options);
        EXPECT_EQ(group(fname), c.expected);
    }
}

TEST_F(Comparers, NameModeOrder)
{
    write("x/b.txt", bytes(1, 'a'));
    write("y/A.txt", bytes(2, 'a'));
    write("z/a.txt", bytes(3, 'a'));
    walk();
    TFileComparerFName plain;
    EXPECT_EQ(plain.Compare(item("y/A.txt"), item("z/a.txt")), 0);
    EXPECT_LT(plain.Compare(item("y/A.txt"), item("x/b.txt")), 0);
    // The name keys are equal here, so the size decides: 2 bytes sort before 3.
    TFileComparerFName bySize({coFileSize});
    EXPECT_LT(bySize.Compare(item("y/A.txt"), item("z/a.txt")), 0);
}

// A cloud drive's files: the plug-in names each file's identity (a content digest the service
// keeps); files without one are never grouped.
class CloudFile : public IVirtualFile
{
public:
    CloudFile(QString id, QString uid) : id(std::move(id)), uid(std::move(uid)) {}
    void SetData(std::shared_ptr<TVirtualFileCache>) override {}
    std::shared_ptr<TVirtualFileCache> GetData() const override { return nullptr; }
    IVirtualFolderRef ParentFolder() const override { return nullptr; }
    QString DisplayName() const override { return id; }
    // The test reads this id back to tell which files stayed, as two of them share folder and
    // name.
    QString InternalID() const override { return id; }
    QString id, uid;
};

// Stands in for a cloud service's plug-in. Its scanner type, 11, is the number the test puts in
// FComparisonMode.
class CloudPlugin : public TKvnImplements<TScannerPlugin, IVirtualFileUID>
{
public:
    quint8 ScannerType() override { return 11; }
    bool SupportsVirtualFiles() override { return true; }
    TKvnHash GetVirtualFileUID(const IVirtualFileRef& f) override
    {
        TKvnHash h;
        // The cast is unchecked, so this plug-in may only be given CloudFile objects, as the test
        // below does.
        const QString uid = static_cast<CloudFile*>(f.get())->uid;
        // Without an identity the hash is returned as constructed, with no calculation begun.
        // Hashing the empty text instead would give id5 and id6 the same value and make them look
        // like copies.
        if (!uid.isEmpty()) {
            h.BeginCalc(TKvnHash::TType::Full);
            h.Calc(uid);
            h.EndCalc(TKvnHash::TType::Full);
        }
        return h;
    }
};

TEST(CloudComparer, PluginIdentityDecidesAndMissingIdentityNeverGroups)
{
    ASSERT_TRUE(RegisterScannerPlugin(std::make_shared<CloudPlugin>()));
    Settings.FComparisonMode = 11;
    TFileItemList list;
    // Folder, name, internal id, identity. The first two share folder and name but are two files.
    const char* rows[][4] = {{"/d", "a.txt", "id1", "X"}, {"/d", "a.txt", "id2", "X"},
                             {"/e", "b.txt", "id3", "X"}, {"/e", "c.txt", "id4", "Y"},
                             {"/f", "n1", "id5", ""},     {"/f", "n2", "id6", ""}};
    for (const auto& r : rows) {
        auto i = std::make_unique<TFileItem>();
        i->SetPath(QString::fromUtf8(r[0]));
        i->Name = QString::fromUtf8(r[1]);
        i->Size = i->Name.size(); // sizes differ: they play no part here
        i->Extra().fVirtualFile =
            std::make_shared<CloudFile>(QString::fromUtf8(r[2]), QString::fromUtf8(r[3]));
        list.Append(std::move(i));
    }
    TVirtualFileComparer comparer;
    comparer.SetFiles(&list);
    EXPECT_EQ(comparer.Compare(list[0], list[2]), 0);
    EXPECT_NE(comparer.Compare(list[0], list[3]), 0);
    comparer.FindGroups(TScanStageContext{});
    comparer.FindDuplicates();
    std::vector<std::string> ids;
    for (PFileItem i : list) {
        EXPECT_EQ(i->DupGroup, 1u);
        ids.push_back(i->ExtraIfAny()->fVirtualFile->InternalID().toStdString());
    }
    // id4 is the only file with identity Y, and id5 and id6 have none, so FindDuplicates removes
    // all three.
    EXPECT_EQ(ids, (std::vector<std::string>{"id1", "id2", "id3"}));
    // The settings are shared by the whole process; mode 11 must not stay set for tests that run
    // later.
    Settings.FComparisonMode = 0;
}

TEST(SameItems, DisplayOrderPutsMastersFirstAndKeepsTheLastEntryOfAFile)
{
    TFileItemList list;
    auto add = [&](const char* folder, const char* name, quint32 group, bool master) {
        auto i = std::make_unique<TFileItem>();
        i->SetPath(QString::fromUtf8(folder));
        i->Name = QString::fromUtf8(name);
        i->DupGroup = group;
        i->Master = master;
        // The raw pointer is taken before the move, which leaves i empty. The list then owns the
        // item.
        PFileItem raw = i.get();
        list.Append(std::move(i));
        return raw;
    };
    add("/b", "x", 2, false);
    add("/z", "x", 1, false);
    add("/m", "x", 1, true);
    PFileItem first = add("/a", "x", 1, false);
    PFileItem second = add("/a", "x", 1, false);
    TFileComparerSameItems same(&list);
    same.Sort();
    same.FindDuplicates();
    std::vector<std::string> order;
    for (PFileItem i : list)
        order.push_back(i->FullPath().toStdString());
    // Group 1 comes before group 2, its master /m/x leads, and the others follow by path. /b/x
    // stays though it is alone in group 2: only the repeated entry of one file is removed here.
    EXPECT_EQ(order, (std::vector<std::string>{"/m/x", "/a/x", "/z/x", "/b/x"}));
    // The stable sort kept the two entries of /a/x in list order; the last one stays.
    EXPECT_TRUE(std::find(list.begin(), list.end(), second) != list.end());
    // first is compared only as an address and must not be dereferenced, since the list has
    // dropped that item.
    EXPECT_TRUE(std::find(list.begin(), list.end(), first) == list.end());
}

TEST(RunFilter, KeepsGroupsOfTwoOrMore)
{
    TFileItemList list;
    for (quint32 group : {0u, 1u, 1u, 2u, 3u, 3u, 3u}) {
        auto i = std::make_unique<TFileItem>();
        i->DupGroup = group;
        list.Append(std::move(i));
    }
    // Index 5 is the second of the three items in group 3, so two are left and the group survives.
    list[5]->fExcluded = true;
    RunFilter(list);
    std::vector<quint32> groups;
    for (PFileItem i : list)
        groups.push_back(i->DupGroup);
    // The lone items of groups 0 and 2 are gone, and the remaining groups keep their numbers: 3
    // does not become 2.
    EXPECT_EQ(groups, (std::vector<quint32>{1, 1, 3, 3}));
}

} // namespace
