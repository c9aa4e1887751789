/*
 * Walks folder trees that exist only in memory and checks which files end up in the result list. A
 * small store plays the scanner plug-in: the walk asks it for sub-folders and files, and turns the
 * files that pass the masks, exclusions and option tests into items. The same store can also stand
 * for a real local folder, or declare its folders a tree, which lets the walk take shortcuts that
 * must not change the result. Results are compared as sorted full paths, so the order of the walk
 * does not matter.
 */
#include "engine/scan/kvnScanEngineWalkVirtual.h"
#include "platform/PathText.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <map>

namespace {

class Folder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    explicit Folder(QString path) : m_path(std::move(path)) {}
    QString DisplayPath() const override { return m_path; }
    // The part after the last slash. For "/" this is empty; a path without a slash is returned
    // whole, as -1 + 1 gives 0.
    QString DisplayName() const override { return m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1); }

private:
    QString m_path;
};

class File : public IVirtualFile
{
public:
    File(IVirtualFolderRef parent, QString name, qint64 size) : parent(std::move(parent)), name(std::move(name)), size(size) {}
    void SetData(std::shared_ptr<TVirtualFileCache> d) override { data = std::move(d); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return data; }
    IVirtualFolderRef ParentFolder() const override { return parent; }
    QString DisplayName() const override { return name; }
    // Built from folder and name, so it is unique within a store as long as a folder does not hold
    // the same name twice. The parent must not be null.
    QString InternalID() const override { return parent->DisplayPath() + QLatin1Char('/') + name; }

    IVirtualFolderRef parent;
    QString name;
    qint64 size;
    std::shared_ptr<TVirtualFileCache> data;
};

// A store held in memory: folders by display path, each with its files. With `realRoot` set, every
// display path stands for the same path under that local folder (a plug-in over local files).
class Store : public TKvnImplements<TScannerPlugin, IVirtualFSEnumerator, IVirtual2RealFSBridge>
{
public:
    QString realRoot;
    // What the store answers to `SupportsVirtualFiles`. Set to false, together with a `realRoot`,
    // its files are treated as ordinary local ones.
    bool virtualItems = true;
    std::map<QString, std::shared_ptr<Folder>> folders;
    std::map<QString, QList<std::shared_ptr<File>>> files;
    bool listsTwice = false; // every sub-folder comes twice in its parent's listing

    // Finds or creates the folder, so there is one object for each path and all files of a folder
    // share it as their parent. Folders above it are not created: without an entry for "/A/G", a
    // folder "/A/G/H" would never be reached from "/A".
    std::shared_ptr<Folder> folder(const QString& path)
    {
        auto& f = folders[path];
        if (!f)
            f = std::make_shared<Folder>(path);
        return f;
    }
    void add(const QString& folderPath, const QString& name, qint64 size)
    {
        files[folderPath].append(std::make_shared<File>(folder(folderPath), name, size));
    }

    bool VirtualFolderExists(const IVirtualFolderRef& f) override { return f && folders.count(f->DisplayPath()); }
    bool VirtualFileExists(const IVirtualFileRef& f) override { return f != nullptr; }
    TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef& parent) override
    {
        TVirtualFolderList out;
        // The root already ends in a slash; any other path gets one, so that "/A/B" is not taken
        // for the parent of "/A/Bx".
        const QString prefix = parent->DisplayPath() == QLatin1String("/") ? QStringLiteral("/")
                                                                           : parent->DisplayPath() + QLatin1Char('/');
        for (const auto& [path, f] : folders) {
            // Keeps direct children only: for "/A" the path "/A/B/C" leaves "B/C", which has a
            // slash and is dropped. The comparison with the parent matters for the root, which
            // starts with its own prefix and would otherwise be listed as its own child.
            if (path.startsWith(prefix) && path != parent->DisplayPath() && !path.mid(prefix.size()).contains('/'))
                out.append(f);
        }
        // Appends a copy of the list to itself, so each folder appears twice as the same object.
        if (listsTwice)
            out += TVirtualFolderList(out);
        return out;
    }
    TVirtualFileList GetVirtualFiles(const IVirtualFolderRef& f) override
    {
        TVirtualFileList out;
        for (const auto& file : files[f->DisplayPath()])
            out.append(file);
        return out;
    }
    IVirtualFolderRef VirtualFolderFromPath(const QString& path) override
    {
        // Searches without creating: an unknown path gives null and leaves the store unchanged,
        // unlike `folder`.
        const auto it = folders.find(path);
        return it == folders.end() ? nullptr : it->second;
    }
    QString GetRealPath(const IVirtualFolderRef& f) override
    {
        return realRoot.isEmpty() ? QString() : realRoot + f->DisplayPath();
    }
    QString GetRealPath(const IVirtualFileRef& f) override
    {
        // An empty result means that there is no local file. Otherwise the folder's local path is
        // extended by the name, as in root + "/Music" + "/" + "a.mp3".
        return realRoot.isEmpty() ? QString() : GetRealPath(f->ParentFolder()) + QLatin1Char('/') + f->DisplayName();
    }
    QString GetFileName(const IVirtualFileRef& f) override { return f->DisplayName(); }
    qint64 GetFileSize(const IVirtualFileRef& f) override
    {
        // The cast relies on the store handing out nothing but `File` objects. With a local root
        // the base class is asked instead, so the size given to `add` plays no part.
        return realRoot.isEmpty() ? static_cast<File*>(f.get())->size : TScannerPlugin::GetFileSize(f);
    }
    bool SupportsVirtualFiles() override { return virtualItems; }
    bool IsFolderInTrash(const IVirtualFolderRef& f) override { return f->DisplayPath().startsWith(QLatin1String("/Trash")); }
};

// The same store, declaring that its folders form a tree by their display paths (which they do).
class TreeStore : public TKvnImplements<Store, IVirtualFolderTree>
{
};

// Keeps the reports of a walk in the order they arrive, for tests that look at progress instead of
// results.
class RecordingSink : public IScanProgressSink
{
public:
    void FolderEntered(const QString& folder, qint64) override { entered << folder; }
    void PhaseChanged(TScanEngineStatus status) override { phases << status; }
    void PathChanged(const QString& path) override { paths << path; }
    QStringList entered, paths;
    QList<TScanEngineStatus> phases;
};

QStringList fullNames(const TFileItemList& items)
{
    QStringList out;
    for (PFileItem item : items)
        out << item->FullPath();
    // Sorted by code units, which puts "." before "L" and "L" before "a"; the expected lists have
    // to be written in that order.
    out.sort();
    return out;
}

class VirtualWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_shared<Store>();
        // The root needs its own entry, because adding files creates only the folder that holds
        // them.
        store->folder(QStringLiteral("/"));
        store->add(QStringLiteral("/Music"), QStringLiteral("a.mp3"), 5);
        // Hidden by its name and empty as well, so this one file serves both the test for hidden
        // names and the one for zero size.
        store->add(QStringLiteral("/Music"), QStringLiteral(".b.mp3"), 0);
        store->add(QStringLiteral("/Music/Live"), QStringLiteral("c.mp3"), 7);
        store->add(QStringLiteral("/Trash"), QStringLiteral("t.mp3"), 5);
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*.mp3")};
    }
    std::shared_ptr<Store> store;
    TWalkOptions options;
    TFileItemList items;
};

TEST_F(VirtualWalk, storeItemsKeepTheirFileAndDisplayPath)
{
    EXPECT_EQ(WalkVirtualFolders(store, 11, {QStringLiteral("/")}, options, items), 4);
    EXPECT_EQ(fullNames(items), (QStringList{"/Music/.b.mp3", "/Music/Live/c.mp3", "/Music/a.mp3", "/Trash/t.mp3"}))
        << "a store's items get no hidden test";
    // The link back to the virtual file is what later lets the plug-in act on an item, so every
    // item must carry the one it was made from.
    for (PFileItem item : items) {
        ASSERT_NE(item->ExtraIfAny(), nullptr);
        EXPECT_EQ(item->ExtraIfAny()->fVirtualFile->DisplayName(), item->Name);
    }
}

// Each rule removes one file: "t.mp3" lies in the trash, ".b.mp3" has size 0, and "c.mp3" lies in
// the excluded folder. Only "a.mp3" passes all three.
TEST_F(VirtualWalk, trashExcludeAndSizeTests)
{
    options.scanOptions.include(soSkipRecycler);
    options.scanOptions.include(soSkipZero);
    options.excludePaths = {QStringLiteral("/Music/Live")};
    WalkVirtualFolders(store, 11, {QStringLiteral("/")}, options, items);
    EXPECT_EQ(fullNames(items), (QStringList{"/Music/a.mp3"}));
}

// Below a folder of a tree that holds no exclusion, the walk takes the folder's verdict on the
// exclusions instead of testing each folder again: it must take what a store of the same folders
// that is no tree, whose every folder is tested, gives.
TEST(VirtualWalkByPlace, exclusionsDeepInATreeHoldAsInAStoreTestedFolderByFolder)
{
    for (bool tree : {true, false}) {
        std::shared_ptr<Store> store = tree ? std::make_shared<TreeStore>() : std::make_shared<Store>();
        // These folders hold no files themselves but must exist, or the walk could not get down to
        // "/A/B/Cx/E" and "/A/G/H".
        for (const char* folder : {"/", "/A/B/Cx", "/A/G"})
            store->folder(QString::fromLatin1(folder));
        store->add(QStringLiteral("/A"), QStringLiteral("a.mp3"), 1);
        store->add(QStringLiteral("/A/B"), QStringLiteral("b.mp3"), 1);
        store->add(QStringLiteral("/A/B/C"), QStringLiteral("c.mp3"), 1);
        store->add(QStringLiteral("/A/B/C/D"), QStringLiteral("d.mp3"), 1);
        store->add(QStringLiteral("/A/B/Cx/E"), QStringLiteral("e.mp3"), 1);
        store->add(QStringLiteral("/A/B/Cx/E/F"), QStringLiteral("f.mp3"), 1);
        store->add(QStringLiteral("/A/G/H"), QStringLiteral("h.mp3"), 1);
        TWalkOptions options;
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*.mp3")};
        // Excludes this folder and what lies below it, so "c.mp3" and "d.mp3" drop out. "/A/B/Cx"
        // only begins with the same letters and must stay in.
        options.excludePaths = {QStringLiteral("/A/B/C")};
        const QStringList permanent = {QStringLiteral("/A/B/Cx/E/F")};
        // A second rule, given both as a function and as the list of paths it is made from. The
        // flag below declares that the list says all the function does, so the walk may conclude
        // from the paths alone that nothing below a folder is refused.
        options.folderAllowed = [permanent](const QString& f) {
            return !kvn::fs::isSameOrBelow(f, permanent.front());
        };
        options.folderAllowedExclusions = permanent;
        options.folderAllowedByExclusions = true;
        TFileItemList items;
        WalkVirtualFolders(store, 11, {QStringLiteral("/")}, options, items);
        // "/A/B/Cx" and "/A/B/Cx/E" still have an exclusion below them, so "f.mp3" must be caught
        // there while "e.mp3" is kept. No exclusion lies under "/A/G", so "h.mp3" is the case
        // where the verdict is taken over.
        EXPECT_EQ(fullNames(items),
                  (QStringList{"/A/B/Cx/E/e.mp3", "/A/B/b.mp3", "/A/G/H/h.mp3", "/A/a.mp3"}))
            << (tree ? "a tree" : "no tree");
    }
}

TEST_F(VirtualWalk, emptyFolderModeCountsFolders_cloudModeReportsPhases)
{
    // The result counts folders here, "/Music" and "/Music/Live", and not the three files they
    // hold.
    EXPECT_EQ(WalkVirtualFolders(store, 14, {QStringLiteral("/Music")}, options, items), 2);
    items.Clear();
    RecordingSink sink;
    WalkVirtualFolders(store, 9, {QStringLiteral("/Music")}, options, items, nullptr, &sink);
    EXPECT_TRUE(sink.phases.contains(esScanningCloud));
    EXPECT_TRUE(sink.phases.contains(esProcessingCloud));
    EXPECT_TRUE(sink.paths.contains(QStringLiteral("/Music/Live/c.mp3")));
}

TEST_F(VirtualWalk, localStoreGetsTheLocalFileTests)
{
    kvntest::TreeBuilder tree;
    // Two names for one file, a link to it and a hidden file: on a local disk each of them falls
    // under a test that items of a pure store do not get.
    tree.file("Music/a.mp3", 5).hardLink("Music/b.mp3", "Music/a.mp3").symlink("Music/l.mp3", "a.mp3")
        .file("Music/.h.mp3", 5);
    store = std::make_shared<Store>();
    store->realRoot = tree.root();
    store->virtualItems = false;
    for (const char* name : {"a.mp3", "b.mp3", "l.mp3", ".h.mp3"})
        store->add(QStringLiteral("/Music"), QString::fromLatin1(name), 0);
    // Both names of the hard-linked file have a link count of 2, so both are skipped, not just the
    // second. With the link and the hidden name also out, nothing remains.
    options.scanOptions.include(soSkipNtfsHardLinks);
    WalkVirtualFolders(store, 11, {QStringLiteral("/Music")}, options, items);
    EXPECT_TRUE(items.IsEmpty()) << fullNames(items).join(' ').toStdString();
    // Replaces the whole set, which takes the hard-link option out again, so both names come back.
    options.scanOptions = {soScanSubdirs};
    WalkVirtualFolders(store, 11, {QStringLiteral("/Music")}, options, items);
    EXPECT_EQ(fullNames(items), (QStringList{tree.path("Music/a.mp3"), tree.path("Music/b.mp3")}))
        << "links to files and hidden names stay out; the local folder is the item's folder";
}

// Each folder is walked once, its files taken once: a store that lists a folder twice, include
// folders that lie one inside another or repeat. A store whose folders form a tree keeps no record
// below an include folder that no other one lies in or holds, and still walks the nested ones once.
struct OnceCase
{
    const char* name;
    // Chooses the kind of store; folders and files are the same either way.
    bool tree;
    bool listsTwice;
    QStringList includes;
    QStringList expected;
};

class VirtualWalkOnce : public VirtualWalk, public ::testing::WithParamInterface<OnceCase>
{
};

TEST_P(VirtualWalkOnce, eachFolderIsWalkedOnce)
{
    const OnceCase& c = GetParam();
    std::shared_ptr<Store> walked = c.tree ? std::make_shared<TreeStore>() : std::make_shared<Store>();
    // The maps are copied but the folder and file objects are shared with the fixture's store, so
    // both kinds of store describe the same content.
    walked->folders = store->folders;
    walked->files = store->files;
    walked->listsTwice = c.listsTwice;
    WalkVirtualFolders(walked, 11, c.includes, options, items);
    EXPECT_EQ(fullNames(items), c.expected);
}

// Both lists are in the sorted order of `fullNames`. As that function keeps repeats, a file taken
// twice makes the comparison fail.
const QStringList kAll{"/Music/.b.mp3", "/Music/Live/c.mp3", "/Music/a.mp3", "/Trash/t.mp3"};
const QStringList kMusic{"/Music/.b.mp3", "/Music/Live/c.mp3", "/Music/a.mp3"};

// In "treeInnerFirst" the inner folder is walked first, and the walk of "/Music" must then leave
// out "/Music/Live", or "c.mp3" would appear twice. In "treeApart" neither folder holds the other,
// so each can be walked without a record.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualWalkOnce,
    ::testing::Values(OnceCase{"listedTwice", false, true, {"/"}, kAll},
                      OnceCase{"nestedIncludes", false, false, {"/Music", "/"}, kAll},
                      OnceCase{"treeOuterFirst", true, false, {"/", "/Music"}, kAll},
                      OnceCase{"treeInnerFirst", true, false, {"/Music/Live", "/Music"}, kMusic},
                      OnceCase{"treeSameTwice", true, false, {"/Music", "/Music"}, kMusic},
                      OnceCase{"treeApart", true, false, {"/Trash", "/Music"},
                               QStringList{"/Music/.b.mp3", "/Music/Live/c.mp3", "/Music/a.mp3", "/Trash/t.mp3"}}),
    [](const ::testing::TestParamInfo<OnceCase>& info) { return std::string(info.param.name); });

} // namespace
