/*
 * Checks the plug-in base class against two kinds of store: a cloud-like one, whose enumerator,
 * operations and trash are called directly, and a bridge, whose entries map to local files.
 * TScannerPlugin finds out what a plug-in can do from the optional interfaces it implements, and
 * falls back to empty answers when there are none. The fakes log the calls they receive, so the
 * tests can tell a forwarded request from a refused or cached one. Folder lookups are cached in
 * the plug-in until Cleanup, file sizes and dates on the file entry itself.
 */
#include "engine/scan/kvnScanEngineIntf.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

namespace {

// Interfaces without identifier can never be asked for by a query.
static_assert(!KvnIdentifiedInterface<IScannerPlugin>);
static_assert(!KvnIdentifiedInterface<IVirtualFile>);
// IntfCloudPlugin implements this one as well, which still does not make it open to a query.
static_assert(!KvnIdentifiedInterface<IVirtualFileProperty>);
static_assert(KvnIdentifiedInterface<IVirtualFolder> && KvnIdentifiedInterface<IScannerProgress>);

// A folder that is nothing but its path; the display name is the part after the last slash,
// "Archive" for "/Archive".
class TestFolder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    explicit TestFolder(QString path) : m_path(std::move(path)) {}
    QString DisplayPath() const override { return m_path; }
    QString DisplayName() const override { return m_path.section(QLatin1Char('/'), -1); }

private:
    QString m_path;
};

// Keeps whatever cache object the plug-in attaches to it. The cache belongs to this object and not
// to the id, so two entries with the same id do not share cached values.
class TestFile : public IVirtualFile
{
public:
    explicit TestFile(QString id) : m_id(std::move(id)) {}
    void SetData(std::shared_ptr<TVirtualFileCache> aData) override { m_data = std::move(aData); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return m_data; }
    IVirtualFolderRef ParentFolder() const override { return nullptr; }
    QString DisplayName() const override { return m_id; }
    QString InternalID() const override { return m_id; }

private:
    QString m_id;
    std::shared_ptr<TVirtualFileCache> m_data;
};

// Each call makes a new entry with no cached data, even for an id used before.
IVirtualFileRef file(const QString& id)
{
    return std::make_shared<TestFile>(id);
}

// A cloud-like store: an enumerator that knows some folders, operations on files, a trash and
// content identities. Every call is recorded.
class IntfCloudPlugin : public TKvnImplements<TScannerPlugin, IVirtualFSEnumerator, IVirtualFileOperation,
                                          IVirtualTrash, IVirtualFileUID, IVirtualFileProperty>
{
public:
    // The key must equal the folder's DisplayPath, because VirtualFolderExists searches by that
    // path while VirtualFolderFromPath searches by the text it is given.
    QHash<QString, IVirtualFolderRef> folders;
    // Entries stand in call order and hold the arguments as they arrived, so a test can compare
    // the exact sequence.
    QStringList calls;
    // Deleting is left out at first, so that a test can see it refused and then allow it.
    TVirtualOperations supported = {voRename, voMove};

    bool VirtualFolderExists(const IVirtualFolderRef& f) override
    {
        // A null folder counts as not existing.
        return f && folders.contains(f->DisplayPath());
    }
    bool VirtualFileExists(const IVirtualFileRef&) override { return true; }
    TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef&) override { return folders.values(); }
    TVirtualFileList GetVirtualFiles(const IVirtualFolderRef&) override { return {file("x"), file("y")}; }
    IVirtualFolderRef VirtualFolderFromPath(const QString& aPath) override
    {
        // Logged before the search, so a lookup that finds nothing shows up too.
        calls << QStringLiteral("lookup ") + aPath;
        return folders.value(aPath);
    }

    TVirtualOperations SupportedOperations() override { return supported; }

    bool IsFolderInTrash(const IVirtualFolderRef& f) override
    {
        return f->DisplayPath().startsWith("/trash");
    }
    bool IsFileInTrash(const IVirtualFileRef&) override { return false; }
    bool MoveFileToTrash(const IVirtualFileRef& f, QString&) override
    {
        calls << QStringLiteral("trash ") + f->InternalID();
        return true;
    }
    bool MoveFolderToTrash(const IVirtualFolderRef&, QString&) override { return false; }
    bool RestoreFileFromTrash(const IVirtualFileRef& f, const QString&) override
    {
        calls << QStringLiteral("restore ") + f->InternalID();
        return true;
    }
    bool RestoreFolderFromTrash(const IVirtualFolderRef&, const QString&) override { return false; }

    TKvnHash GetVirtualFileUID(const IVirtualFileRef& f) override
    {
        TKvnHash h;
        // The identity is computed from the id alone, so separate entries with equal ids have
        // equal identities.
        h.Calc(f->InternalID());
        return h;
    }

    int GetColumnCount() override { return 1; }
    QString GetColumnName(int) override { return QStringLiteral("Owner"); }
    QString GetColumnValueAsString(const IVirtualFileRef&, int) override { return QStringLiteral("me"); }
    QVariant GetColumnValueAsVariant(const IVirtualFileRef&, int) override { return QStringLiteral("me"); }

protected:
    bool DeleteVirtualFile(const IVirtualFileRef& f, QString& err) override
    {
        // The error text is logged as received, which shows whether the caller cleared an old
        // message before forwarding.
        calls << QStringLiteral("delete ") + f->InternalID() + QStringLiteral(" err=") + err;
        return true;
    }
    bool RenameVirtualFile(const IVirtualFileRef& f, const QString& name, QString& err) override
    {
        calls << QStringLiteral("rename ") + f->InternalID() + QStringLiteral(" to ") + name +
                     QStringLiteral(" err=") + err;
        return true;
    }
    bool MoveVirtualFile(const IVirtualFileRef& f, const IVirtualFolderRef& folder, const QString& path,
                         QString& err) override
    {
        // A null destination folder is logged as "-".
        calls << QStringLiteral("move ") + f->InternalID() + QStringLiteral(" into ") +
                     (folder ? folder->DisplayPath() : QStringLiteral("-")) + QStringLiteral(" at ") + path +
                     QStringLiteral(" err=") + err;
        return true;
    }
};

// Local files behind virtual entries: the file's id is its path relative to a root folder.
class BridgePlugin : public TKvnImplements<TScannerPlugin, IVirtual2RealFSBridge>
{
public:
    QString root;
    // No separator is added here: the folder paths used in the tests begin with a slash, so
    // "/Music" becomes root + "/Music".
    QString GetRealPath(const IVirtualFolderRef& f) override { return root + f->DisplayPath(); }
    QString GetRealPath(const IVirtualFileRef& f) override
    {
        // An empty id stands for an entry without a local file and gives an empty path, not the
        // root folder.
        return f->InternalID().isEmpty() ? QString() : root + QLatin1Char('/') + f->InternalID();
    }
};

TEST(KvnScannerPluginSupports, findsOnlyAnnouncedInterfacesWithIdentifier)
{
    auto cloud = std::make_shared<IntfCloudPlugin>();
    // A second owner of the same object; both references must be dropped before the test can show
    // what the queried interface keeps alive.
    IScannerPluginRef asPlugin = cloud;
    EXPECT_NE(Supports<IVirtualFSEnumerator>(asPlugin), nullptr);
    EXPECT_NE(Supports<IVirtualTrash>(asPlugin), nullptr);
    EXPECT_EQ(Supports<IVirtual2RealFSBridge>(asPlugin), nullptr);
    EXPECT_EQ(Supports<IScannerProgress>(asPlugin), nullptr);
    EXPECT_EQ(Supports<IVirtualFolderSelectDialog>(asPlugin), nullptr);

    // The found reference keeps the whole plug-in alive.
    std::weak_ptr<IntfCloudPlugin> weak = cloud;
    std::shared_ptr<IVirtualTrash> trash = Supports<IVirtualTrash>(asPlugin);
    cloud.reset();
    asPlugin.reset();
    // Only the trash reference is left now, and it must own the whole object, not just point into
    // it.
    ASSERT_FALSE(weak.expired());
    QString trashPath;
    EXPECT_TRUE(trash->MoveFileToTrash(file("a"), trashPath));
    trash.reset();
    EXPECT_TRUE(weak.expired());

    auto plain = std::make_shared<TScannerPlugin>();
    EXPECT_EQ(Supports<IVirtualFSEnumerator>(plain), nullptr);
    EXPECT_EQ(Supports<IVirtualFileUID>(plain), nullptr);
    // A query on a null reference answers null.
    EXPECT_EQ(Supports<IVirtualFolder>(IVirtualFolderRef()), nullptr);
}

// A bare TScannerPlugin has no optional interface at all, so each question must get its neutral
// answer without a crash or an error.
TEST(KvnScannerPluginBase, withoutBridgeOrEnumeratorEverythingIsEmpty)
{
    TScannerPlugin p;
    const IVirtualFileRef f = file("a");
    const IVirtualFolderRef folder = std::make_shared<TestFolder>("/x");
    EXPECT_EQ(p.ScannerType(), 0);
    EXPECT_TRUE(p.GetSubFolders(folder).isEmpty());
    EXPECT_TRUE(p.GetFiles(folder).isEmpty());
    EXPECT_EQ(p.FolderFromPath("/x"), nullptr);
    EXPECT_FALSE(p.FolderExists(folder));
    EXPECT_FALSE(p.FileExists(f));
    EXPECT_TRUE(p.GetFilePathAndName(f).isEmpty());
    EXPECT_TRUE(p.GetFileName(f).isEmpty());
    EXPECT_EQ(p.GetFileSize(f), 0);
    // With no file to ask, the date is the current time; the second taken off leaves room for
    // rounding.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_GE(p.GetFileModifiedDateTime(f), before);
    EXPECT_EQ(p.GetMediaInfo(f), 0);
    auto folderPath = p.GetFolderPath(folder);
    ASSERT_TRUE(folderPath.ok());
    EXPECT_TRUE(folderPath->isEmpty());
    EXPECT_TRUE(p.GetFileUID(f).IsEmpty(TKvnHash::TType::Full));
    for (bool supported : {p.SupportsDeleteFiles(), p.SupportsRenameFiles(), p.SupportsMoveFiles(),
                           p.SupportsReplaceFiles(), p.SupportsMoveToTrash(), p.SupportsVirtualFiles()})
        EXPECT_FALSE(supported);
    QString err = "kept";
    EXPECT_FALSE(p.DeleteFile(f, err));
    // Starts as a real folder, since a null one could not show that the failed call clears it. The
    // stale trash path below serves the same purpose.
    IVirtualFolderRef chosen = folder;
    EXPECT_FALSE(p.SelectFolder("t", "p", false, nullptr, chosen, nullptr));
    EXPECT_EQ(chosen, nullptr) << "the answer is cleared first";
    QString trashPath = "stale";
    EXPECT_FALSE(p.MoveFileToTrash(f, trashPath));
    EXPECT_TRUE(trashPath.isEmpty());
}

TEST(KvnScannerPluginBase, folderCacheAsksEnumeratorOncePerPathUntilCleanup)
{
    IntfCloudPlugin p;
    p.folders.insert("/Music", std::make_shared<TestFolder>("/Music"));

    const IVirtualFolderRef first = p.FolderFromPath("/Music");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(p.FolderFromPath("/Music"), first);
    EXPECT_EQ(p.FolderFromPath("/nowhere"), nullptr);
    EXPECT_EQ(p.FolderFromPath("/nowhere"), nullptr);
    // Linux names are case-sensitive: another spelling is another folder.
    EXPECT_EQ(p.FolderFromPath("/music"), nullptr);
    // Five lookups reached the plug-in but only three the enumerator: the repeats of "/Music" and
    // of the missing "/nowhere" were answered from the cache.
    EXPECT_EQ(p.calls, (QStringList{"lookup /Music", "lookup /nowhere", "lookup /music"}));

    // The folder comes into being after its miss was cached, so the next answer tells the cache
    // from the enumerator.
    p.folders.insert("/nowhere", std::make_shared<TestFolder>("/nowhere"));
    EXPECT_EQ(p.FolderFromPath("/nowhere"), nullptr) << "the miss stays cached until Cleanup";
    p.Cleanup();
    EXPECT_NE(p.FolderFromPath("/nowhere"), nullptr);
    // Three calls from before and one after Cleanup; the lookup in between added none.
    EXPECT_EQ(p.calls.size(), 4);
}

TEST(KvnScannerPluginBase, cloudOperationsForwardOnlyWhatIsSupported)
{
    IntfCloudPlugin p;
    const IVirtualFileRef f = file("doc");
    const IVirtualFolderRef dest = std::make_shared<TestFolder>("/Archive");
    p.folders.insert("/Archive", dest);

    EXPECT_FALSE(p.SupportsDeleteFiles()) << "operations rename and move only (6)";
    EXPECT_TRUE(p.SupportsRenameFiles());
    EXPECT_TRUE(p.SupportsMoveFiles());
    EXPECT_FALSE(p.SupportsReplaceFiles());
    EXPECT_TRUE(p.SupportsMoveToTrash());

    QString err = "old";
    EXPECT_FALSE(p.DeleteFile(f, err));
    EXPECT_TRUE(p.RenameFile(f, "new name", err));
    // Set again because the calls above have already emptied it; the empty "err=" in the move
    // entry then shows that MoveFile clears it by itself.
    err = "old";
    EXPECT_TRUE(p.MoveFile(f, dest, "/Archive/2024", err));
    // The refused delete left no entry, so it was stopped before it reached the store.
    EXPECT_EQ(p.calls,
              (QStringList{"rename doc to new name err=", "move doc into /Archive at /Archive/2024 err="}));

    p.calls.clear();
    // The same object now accepts a delete, so the supported set is read at the time of the call
    // and not remembered.
    p.supported = {voDelete, voRename, voMove};
    EXPECT_TRUE(p.DeleteFile(f, err));
    EXPECT_EQ(p.calls, QStringList{"delete doc err="});

    // The entry points refuse kinds that do not belong to them, whatever the plug-in supports.
    p.calls.clear();
    IVirtualFileOperation& op = p;
    // All three kinds are supported at this point, so a refusal can only come from the overload:
    // the one without a target text turns down rename and move, the one with it turns down delete.
    for (TVirtualOperation kind : {voRename, voMove})
        EXPECT_FALSE(op.FileOperation(kind, f, dest, err)) << kind;
    EXPECT_FALSE(op.FileOperation(voDelete, f, dest, "target", err));
    EXPECT_TRUE(p.calls.isEmpty());

    // Called through the general interface, as a user of plug-ins would, the trash methods still
    // reach this store.
    IScannerPlugin& asPlugin = p;
    QString trashPath;
    EXPECT_TRUE(asPlugin.MoveFileToTrash(f, trashPath));
    EXPECT_TRUE(asPlugin.RestoreFileFromTrash(f, QString()));
    EXPECT_EQ(p.calls, (QStringList{"trash doc", "restore doc"}));

    EXPECT_TRUE(asPlugin.IsFolderInTrash(std::make_shared<TestFolder>("/trash/old")));
    EXPECT_FALSE(asPlugin.IsFolderInTrash(dest));
    // Two separate entries with the id "doc" must match, and the digest must be a known one: two
    // empty digests would not pass.
    EXPECT_TRUE(TKvnHash::EqualAndKnown(p.GetFileUID(f), p.GetFileUID(file("doc")), TKvnHash::TType::Full));
    EXPECT_EQ(p.GetFiles(dest).size(), 2);
}

// The enumerator does not know "/gone". That is an error here, whereas a plug-in without an
// enumerator answers with an empty path and no error.
TEST(KvnScannerPluginBase, folderPathOfDeniedFolderIsAnError)
{
    IntfCloudPlugin p;
    auto path = p.GetFolderPath(std::make_shared<TestFolder>("/gone"));
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().message, QStringLiteral("Folder not found"));
}

class KvnBridgePluginTest : public ::testing::Test
{
protected:
    void SetUp() override { p.root = dir.path(); }
    // The lookup is installed for the whole process and may hold a reference to a test's local
    // list, so it must not outlive the test.
    void TearDown() override { SetMediaLibraryLookup(nullptr); }

    QTemporaryDir dir;
    BridgePlugin p;
};

// A bridge alone is enough for delete, rename, move and replace to count as supported, but not for
// the trash.
TEST_F(KvnBridgePluginTest, itemsAreLocalFiles)
{
    EXPECT_TRUE(p.SupportsDeleteFiles());
    EXPECT_TRUE(p.SupportsRenameFiles());
    EXPECT_TRUE(p.SupportsMoveFiles());
    EXPECT_TRUE(p.SupportsReplaceFiles());
    EXPECT_FALSE(p.SupportsMoveToTrash());
    QString err;
    const IVirtualFileRef f = file("song.mp3");
    // Supported, but there is no operation interface to carry them out.
    EXPECT_FALSE(p.DeleteFile(f, err));
    EXPECT_FALSE(p.RenameFile(f, "b", err));
    EXPECT_FALSE(p.MoveFile(f, nullptr, "/x", err));

    // A colon is an ordinary character in a Linux file name, so only the slash separates: the name
    // is "a:b.mp3" and the folder part keeps its final slash.
    const IVirtualFileRef odd = file("sub/a:b.mp3");
    EXPECT_EQ(p.GetFileName(odd), QStringLiteral("a:b.mp3"));
    EXPECT_EQ(p.GetFilePath(odd), dir.path() + QStringLiteral("/sub/"));

    auto folderPath = p.GetFolderPath(std::make_shared<TestFolder>("/Music"));
    ASSERT_TRUE(folderPath.ok());
    EXPECT_EQ(*folderPath, dir.path() + QStringLiteral("/Music/"));
    // A folder path always ends in exactly one slash, whether the entry brings one or not.
    auto slashed = p.GetFolderPath(std::make_shared<TestFolder>("/Music/"));
    EXPECT_EQ(*slashed, dir.path() + QStringLiteral("/Music/")) << "no second separator";
}

TEST_F(KvnBridgePluginTest, sizeAndDateAreReadOnceAndCachedPerEntry)
{
    const QString path = kvntest::WriteFile(dir.filePath("a.mp3"), QByteArray(1234, 'a'));
    // A whole second far in the past, so it cannot be mistaken for the current time that stands in
    // for a missing date.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    {
        // The inner scope closes the file before the plug-in reads its size and date.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const IVirtualFileRef f = file("a.mp3");
    EXPECT_EQ(p.GetFileSize(f), 1234);
    EXPECT_EQ(p.GetFileModifiedDateTime(f), stamp);
    // The file on disk shrinks from 1234 to 10 bytes, which only an entry without a cached size
    // can notice.
    kvntest::WriteFile(path, QByteArray(10, 'b'));
    EXPECT_EQ(p.GetFileSize(f), 1234) << "cached on the entry";
    EXPECT_EQ(p.GetFileSize(file("a.mp3")), 10) << "a new entry reads again";

    // A missing file has size 0 and the current time, both kept for that entry.
    const IVirtualFileRef missing = file("later.mp3");
    EXPECT_EQ(p.GetFileSize(missing), 0);
    const QDateTime first = p.GetFileModifiedDateTime(missing);
    // The fallback is the time of the call, so a few seconds of tolerance are needed.
    EXPECT_LE(qAbs(first.secsTo(QDateTime::currentDateTime())), 5);
    // The file now exists, yet the entry keeps its first answers: the result of a failed read is
    // cached like any other.
    kvntest::WriteFile(dir.filePath("later.mp3"), "now here");
    EXPECT_EQ(p.GetFileSize(missing), 0);
    EXPECT_EQ(p.GetFileModifiedDateTime(missing), first);

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    EXPECT_EQ(p.GetFileSize(file("folder")), 0) << "a folder is no file";
}

TEST_F(KvnBridgePluginTest, mediaInfoComesFromInstalledLookup)
{
    const IVirtualFileRef f = file("a.mp3");
    EXPECT_EQ(p.GetMediaInfo(f), 0) << "no lookup installed";
    QStringList asked;
    // Returns all eight bits set, to show which of them the plug-in lets through.
    SetMediaLibraryLookup([&asked](const QString& path) {
        asked << path;
        return quint8(0xFF);
    });
    // Only the three lowest bits pass: 0xFF becomes 7.
    EXPECT_EQ(p.GetMediaInfo(f), 1 | 2 | 4);
    EXPECT_EQ(p.GetMediaInfo(file(QString())), 0) << "no path, no lookup";
    // One path for three questions: the first came before the lookup was installed, and the entry
    // with the empty id has no path to ask about.
    EXPECT_EQ(asked, QStringList{dir.path() + "/a.mp3"});
}

} // namespace
