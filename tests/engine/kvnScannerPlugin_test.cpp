/*
 * Checks how Outlook folders get their slash-ended paths and how lists of them are searched,
 * trimmed and filled by path. Node supplies a parent chain held in memory, so paths can be built
 * from it without Outlook; StoreFolder skips the chain and returns a fixed path, which the list
 * tests use. The SelectOlFolders tests share one fixture: its constant list is the source, and
 * successive include and exclude calls build up a single destination list, so the order of calls
 * within a test matters.
 */
#include "engine/plugins/kvnScannerPlugin.h"

#include <gtest/gtest.h>

namespace {

// Each node owns its parent through a shared pointer, so holding a leaf keeps all its ancestors
// alive. The entry id is derived from the name, which lets a test tell whose id was copied.
class Node : public IOlAutomationFolder
{
public:
    Node(TKind kind, QString name, std::shared_ptr<IOlAutomationFolder> parent = nullptr)
        : m_kind(kind), m_name(std::move(name)), m_parent(std::move(parent))
    {}
    TKind Kind() const override { return m_kind; }
    QString Name() const override { return m_name; }
    std::shared_ptr<IOlAutomationFolder> Parent() const override { return m_parent; }
    QString EntryID() const override { return QStringLiteral("id-") + m_name; }
    QString StoreID() const override { return QStringLiteral("store"); }
    void setParent(std::shared_ptr<IOlAutomationFolder> p) { m_parent = std::move(p); }

private:
    TKind m_kind;
    QString m_name;
    std::shared_ptr<IOlAutomationFolder> m_parent;
};

using K = IOlAutomationFolder::TKind;

TEST(KvnOutlookFolderPath, namesEveryLevelBelowTheNamespace)
{
    // The namespace ends the path without adding a level: 2019 below Inbox below MAPI gives
    // "Inbox/2019/", not "MAPI/Inbox/2019/".
    auto ns = std::make_shared<Node>(K::Namespace, "MAPI");
    auto inbox = std::make_shared<Node>(K::Folder, "Inbox", ns);
    auto year = std::make_shared<Node>(K::Folder, "2019", inbox);
    EXPECT_EQ(GetOutlookFolderPath(*inbox), QStringLiteral("Inbox/"));
    EXPECT_EQ(GetOutlookFolderPath(*year), QStringLiteral("Inbox/2019/"));
    EXPECT_EQ(GetOutlookFolderPath(Node(K::Folder, "Sent/", ns)), QStringLiteral("Sent/"))
        << "not doubled";

    // A parent that is neither folder nor namespace ends the path too, and its name is left out.
    auto odd = std::make_shared<Node>(K::Other, "Application");
    EXPECT_EQ(GetOutlookFolderPath(Node(K::Folder, "Top", odd)), QStringLiteral("Top/"));

    const TOlFolder folder(*year);
    EXPECT_EQ(folder.GetFolderPath(), QStringLiteral("Inbox/2019/"));
    EXPECT_EQ(folder.EntryID, QStringLiteral("id-2019"));
    EXPECT_EQ(folder.StoreID, QStringLiteral("store"));
}

TEST(KvnOutlookFolderPath, parentChainThatLoopsEnds)
{
    // Each node becomes the other's parent, so a walk up the chain never meets a null parent and
    // has to stop by itself. Only the end of the path is checked, which leaves open how many
    // rounds are walked before that.
    auto a = std::make_shared<Node>(K::Folder, "a");
    auto b = std::make_shared<Node>(K::Folder, "b", a);
    a->setParent(b);
    const QString path = GetOutlookFolderPath(*a);
    EXPECT_TRUE(path.endsWith(QStringLiteral("b/a/")));
    a->setParent(nullptr); // break the cycle so both nodes are released
}

// A folder class of a store whose paths come from elsewhere: copies must take the path through it.
class StoreFolder : public TOlFolder
{
public:
    // The entry id is filled from the path so that the copy test has a non-empty id to compare.
    explicit StoreFolder(QString path) : m_path(std::move(path)) { EntryID = m_path; }
    QString GetFolderPath() const override { return m_path; }

private:
    QString m_path;
};

// List order follows argument order; the tests below rely on it when they name folders by index.
TOlFolderList folders(std::initializer_list<const char*> paths)
{
    TOlFolderList list;
    for (const char* p : paths)
        list.append(std::make_shared<StoreFolder>(QString::fromUtf8(p)));
    return list;
}

QStringList pathsOf(const TOlFolderList& list)
{
    QStringList out;
    for (const auto& f : list)
        out << f->GetFolderPath();
    return out;
}

TEST(KvnOlFolderList, copyTakesPathThroughSourceAndFindIgnoresCaseAndSeparator)
{
    const StoreFolder source("Inbox/2019/");
    const TOlFolderRef copy = OlFolderCopy(source);
    EXPECT_EQ(copy->GetFolderPath(), QStringLiteral("Inbox/2019/"));
    EXPECT_EQ(copy->EntryID, source.EntryID);

    // "Inbox/20190/" begins with the text "Inbox/2019", so a lookup by bare prefix could confuse
    // the two. "Inbox/201" begins two entries and still has to find nothing.
    const TOlFolderList all = folders({"Inbox/", "Inbox/2019/", "Inbox/20190/"});
    EXPECT_EQ(FindOlFolderByPath("inbox/2019", all), all[1]);
    EXPECT_EQ(FindOlFolderByPath("INBOX/2019/", all), all[1]);
    EXPECT_EQ(FindOlFolderByPath("Inbox/201", all), nullptr);

    TOlFolderList list = all;
    RemoveOlFolderByPath("inbox/2019", list);
    EXPECT_EQ(pathsOf(list), (QStringList{"Inbox/", "Inbox/20190/"}));
}

// Both helpers work on the same destination and differ only in the flag that adds or removes.
// Their last argument asks for copies made through OlFolderCopy.
class KvnSelectOlFolders : public ::testing::Test
{
protected:
    void include(std::initializer_list<int> indexes, bool subfolders, const QString& root = QString())
    {
        SelectOlFolders(pick(indexes), dest, all, OlFolderCopy, subfolders, true, root, true);
    }
    void exclude(std::initializer_list<int> indexes, bool subfolders, const QString& root = QString())
    {
        SelectOlFolders(pick(indexes), dest, all, OlFolderCopy, subfolders, false, root, true);
    }
    // Returns the very objects held in the source list, not copies. The destination holds copies,
    // so an exclude can match them only by what they contain, not by pointer.
    TOlFolderList pick(std::initializer_list<int> indexes)
    {
        TOlFolderList out;
        for (int i : indexes)
            out.append(all[i]);
        return out;
    }

    // 0 Inbox, 1 Inbox\2019, 2 Inbox\2019\Jan, 3 Inbox\20190, 4 Inbox\Work, 5 Sent, 6 Archive
    const TOlFolderList all = folders({"Inbox/", "Inbox/2019/", "Inbox/2019/Jan/", "Inbox/20190/",
                                       "Inbox/Work/", "Sent/", "Archive/"});
    TOlFolderList dest;
};

TEST_F(KvnSelectOlFolders, includeWithSubfoldersThenExcludeOneBranch)
{
    // Inbox takes in everything below it at any depth. Excluding 2019 then drops 2019 and Jan but
    // spares 20190, which shares only leading text with it.
    include({0}, true);
    EXPECT_EQ(pathsOf(dest), (QStringList{"Inbox/", "Inbox/2019/", "Inbox/2019/Jan/", "Inbox/20190/",
                                          "Inbox/Work/"}));
    exclude({1}, true);
    EXPECT_EQ(pathsOf(dest), (QStringList{"Inbox/", "Inbox/20190/", "Inbox/Work/"}));
    for (const auto& f : dest)
        EXPECT_FALSE(all.contains(f)) << "copies, not the listed objects";
}

TEST_F(KvnSelectOlFolders, withoutSubfoldersOnlyTheFolderItself)
{
    include({0, 1, 5}, false);
    EXPECT_EQ(pathsOf(dest), (QStringList{"Inbox/", "Inbox/2019/", "Sent/"}));
    exclude({0}, false);
    EXPECT_EQ(pathsOf(dest), (QStringList{"Inbox/2019/", "Sent/"}));
}

TEST_F(KvnSelectOlFolders, nestedAndRepeatedChoicesListEachFolderOnce)
{
    // The child is given before its parent and the parent twice, yet the result follows the source
    // list's order with no repeats. Work, included again afterwards, is already there and is not
    // added a second time.
    include({1, 0, 0}, true);
    include({4}, true);
    EXPECT_EQ(pathsOf(dest), (QStringList{"Inbox/", "Inbox/2019/", "Inbox/2019/Jan/", "Inbox/20190/",
                                          "Inbox/Work/"}));
}

TEST_F(KvnSelectOlFolders, rootFolderStandsForTheWholeStore)
{
    // Sent is chosen first to show that picking the root replaces earlier choices: only "Archive/"
    // remains, although 2019 and Inbox were picked along with it. Excluding the root then empties
    // the destination.
    include({5}, true);
    include({1, 6, 0}, true, "Archive/");
    EXPECT_EQ(pathsOf(dest), QStringList{"Archive/"});
    exclude({6}, true, "Archive/");
    EXPECT_TRUE(dest.isEmpty());
}

TEST_F(KvnSelectOlFolders, unknownFolderAddsNothingAndEmptyChoiceChangesNothing)
{
    // A choice is looked up in the source list, so a folder missing from it adds nothing even
    // though the caller holds a valid object. An empty exclude must not be taken as "everything":
    // Sent stays.
    const TOlFolderList unknown = folders({"Lost/"});
    SelectOlFolders(unknown, dest, all, OlFolderCopy, true, true, QString(), true);
    EXPECT_TRUE(dest.isEmpty());
    include({5}, false);
    SelectOlFolders({}, dest, all, OlFolderCopy, true, false, QString(), true);
    EXPECT_EQ(pathsOf(dest), QStringList{"Sent/"});

    TOlFolderList shared;
    SelectOlFolders(pick({5}), shared, all, OlFolderCopy, false, true, QString(), false);
    // Stops the test here if the list has another size, because the next line reads element 0.
    ASSERT_EQ(shared.size(), 1);
    EXPECT_EQ(shared[0], all[5]) << "without copies the listed object itself";
}

TEST(KvnOlMailItem, newItemIsInNoGroup)
{
    // Group -1 marks a mail that belongs to no group, which keeps 0 free from that meaning.
    const TOlMailItem item;
    EXPECT_EQ(item.DupGroup, -1);
    EXPECT_EQ(item.Folder, nullptr);
    EXPECT_FALSE(item.Checked);
}

} // namespace
