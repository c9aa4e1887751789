#include "core/kvnScanLog.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnHash.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/scan/kvnScanPipeline.h"
#include "platform/PosixFs.h"
#include "support/LogText.h"
#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A group as the list holds it: its number and its members in list order.
struct Group
{
    quint32 number;
    std::vector<std::string> members;
    bool operator==(const Group&) const = default;
};
void PrintTo(const Group& g, std::ostream* os)
{
    *os << g.number << ":";
    for (const std::string& m : g.members)
        *os << " " << m;
}
using Listing = std::vector<Group>;
using ThreadSets = std::set<std::set<std::string>>;

using kvntest::PatternBytes;

QByteArray threadContent(qint64 size, int seed)
{
    return PatternBytes(size, seed);
}

class Scan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        Settings.AutoSaveDupsDirectory = sandbox.path() + QStringLiteral("/saves");
        Settings.fMasterSelectMode = false;
        SetScanThreadCount(0);
    }
    void TearDown() override
    {
        SetScanEngine(nullptr);
        SetScanThreadCount(0);
    }

    void write(const QByteArray& rel, const QByteArray& data) { tree.file(rel, data); }

    std::unique_ptr<TScanEngine> engine(quint8 mode, TKvnCompareOptions options = {})
    {
        auto e = std::make_unique<TScanEngine>(mode, options);
        EXPECT_TRUE(e->SetIncludeFileMasks(QStringLiteral("*")).ok());
        EXPECT_TRUE(e->SetIncludeFilePaths({tree.root()}).ok());
        e->fScanOptions = {soScanSubdirs};
        return e;
    }

    std::string rel(const TFileItem* item) const
    {
        return item->FullPath().mid(tree.root().size() + 1).toStdString();
    }

    // The list after a scan, checking what every finished list must hold: groups lie together,
    // numbered 1, 2, 3 in list order, each of two or more items, none excluded or processed.
    Listing listing(const TScanEngine& e) const
    {
        Listing out;
        for (PFileItem item : e.Files()) {
            EXPECT_FALSE(item->fExcluded) << rel(item);
            EXPECT_FALSE(item->fProcessed) << rel(item);
            EXPECT_EQ(item->SortGroup, item->DupGroup) << rel(item);
            if (out.empty() || out.back().number != item->DupGroup) {
                EXPECT_EQ(item->DupGroup, out.size() + 1) << rel(item);
                out.push_back({item->DupGroup, {}});
            }
            out.back().members.push_back(rel(item));
        }
        for (const Group& g : out)
            EXPECT_GE(g.members.size(), 2u) << "group " << g.number;
        return out;
    }

    static ThreadSets sets(const Listing& l)
    {
        ThreadSets out;
        for (const Group& g : l)
            out.insert(std::set<std::string>(g.members.begin(), g.members.end()));
        return out;
    }

    Listing scan(TScanEngine& e)
    {
        e.Start();
        return listing(e);
    }

    // A tree of every kind of case at once.
    void writeMixed()
    {
        const QByteArray big = threadContent(TKvnHash::kShortBlock + 5000, 1);
        QByteArray bigOther = big;
        bigOther[bigOther.size() - 1] = char(bigOther[bigOther.size() - 1] ^ 1);
        write("b/1.bin", big);
        write("a/2.bin", big);
        write("c/3.bin", bigOther);
        write("c/d/4.bin", big);
        write("e/5.bin", threadContent(TKvnHash::kShortBlock, 2));
        write("a/6.bin", threadContent(TKvnHash::kShortBlock, 2));
        write("x/7.txt", threadContent(1000, 3));
        write("y/8.txt", threadContent(1000, 4));
        write("z/9.txt", threadContent(1000, 3));
        write("z/10.txt", threadContent(999, 3));
        write("empty1", {});
        write("f/empty2", {});
    }

    XdgSandbox sandbox;
    kvntest::TreeBuilder tree;
};

TEST_F(Scan, ChecksumScanGroupsNumbersAndSumsUp)
{
    writeMixed();
    auto e = engine(0);
    const Listing l = scan(*e);
    // Ordered by folder, then name: the files of the scanned folder itself come first.
    const Listing expected = {
        {1, {"empty1", "f/empty2"}},
        {2, {"a/2.bin", "b/1.bin", "c/d/4.bin"}},
        {3, {"a/6.bin", "e/5.bin"}},
        {4, {"x/7.txt", "z/9.txt"}},
    };
    EXPECT_EQ(l, expected);
    const TScanEngineSummaryInfo& s = e->SummaryInfo();
    EXPECT_EQ(s.TotalFiles, 12);
    EXPECT_EQ(s.OriginalFiles, 4);
    EXPECT_EQ(s.DuplicateFiles, 5);
    EXPECT_EQ(s.OriginalSize, (TKvnHash::kShortBlock + 5000) + TKvnHash::kShortBlock + 1000);
    EXPECT_EQ(s.DuplicateSize, 2 * (TKvnHash::kShortBlock + 5000) + TKvnHash::kShortBlock + 1000);
    EXPECT_TRUE(e->LastScanError().isEmpty());
}

TEST_F(Scan, ByteByByteAgreesWithChecksum)
{
    writeMixed();
    auto crc = engine(0);
    auto bbb = engine(1);
    EXPECT_EQ(scan(*bbb), scan(*crc));
}

TEST_F(Scan, SameListForAnyThreadCount)
{
    writeMixed();
    for (int i = 0; i < 30; ++i)
        write(QByteArray("many/f" + QByteArray::number((i * 7) % 30)).constData(), threadContent(4000, i % 4));
    for (quint8 mode : {quint8(0), quint8(1)}) {
        SCOPED_TRACE(int(mode));
        Listing first;
        for (int threads : {1, 2, 8}) {
            SetScanThreadCount(threads);
            auto e = engine(mode);
            const Listing l = scan(*e);
            if (first.empty())
                first = l;
            EXPECT_EQ(l, first) << threads << " threads";
        }
        EXPECT_EQ(first.size(), 8u);
    }
}

// A file that cannot be read when it is compared, in ways that hold for root: replaced by a folder
// or by a named pipe after the walk. It is never grouped, and it is counted and named in the log.
TEST_F(Scan, FileUnreadableAfterTheWalkIsCountedNamedAndNeverGrouped)
{
    const QByteArray data = threadContent(3000, 9);
    write("a", data);
    write("b", data);
    write("c", data);
    const QByteArray c = tree.pathBytes("c");
    const std::vector<std::pair<const char*, std::function<bool()>>> replacements = {
        {"folder", [&] { return ::mkdir(c.constData(), 0755) == 0; }},
        {"fifo", [&] { return ::mkfifo(c.constData(), 0644) == 0; }},
    };
    for (const auto& [kind, replace] : replacements) {
        for (quint8 mode : {quint8(0), quint8(1)}) {
            SCOPED_TRACE(std::string(kind) + " mode " + std::to_string(mode));
            auto e = engine(mode);
            e->BeforeStage = [&](TScanStage stage, const TItemBuckets&) {
                if (stage == TScanStage::GroupBySize) {
                    ASSERT_TRUE(QFile::remove(tree.path("c")));
                    ASSERT_TRUE(replace());
                }
            };
            const QString logDir = sandbox.path() + QStringLiteral("/logs");
            // The user's event choice does not hide such a file.
            Logger().StartLogging(logDir, {});
            EXPECT_EQ(sets(scan(*e)), (ThreadSets{{"a", "b"}}));
            const QString logFile = Logger().LogFileName();
            Logger().StopLogging();
            EXPECT_EQ(e->UnreadFiles(), 1);
            EXPECT_FALSE(e->WasStopped());
            const QString text = kvntest::ReadLogText(logFile);
            EXPECT_TRUE(text.contains(tree.path("c") + QStringLiteral(" [Error:"))) << text.toStdString();
            QFile::remove(logFile);
            ASSERT_TRUE(::remove(c.constData()) == 0);
            write("c", data);
        }
    }
}

// A file is checked before it is read: a named pipe put in a small file's place after the walk
// keeps every byte waiting in it (a device would be read just the same).
TEST_F(Scan, APipePutInAFilesPlaceAfterTheWalkIsNeverRead)
{
    const QByteArray data = threadContent(3000, 9);
    write("a", data);
    write("b", data);
    const QByteArray b = tree.pathBytes("b");
    const QByteArray waiting = "bytes of another program";
    int pipeFd = -1;
    for (quint8 mode : {quint8(0), quint8(1)}) {
        SCOPED_TRACE(int(mode));
        auto e = engine(mode);
        e->BeforeStage = [&](TScanStage stage, const TItemBuckets&) {
            if (stage != TScanStage::GroupBySize)
                return;
            ASSERT_EQ(::remove(b.constData()), 0);
            ASSERT_EQ(::mkfifo(b.constData(), 0644), 0);
            // Read and write ends at once: the pipe holds its bytes and nothing blocks.
            pipeFd = ::open(b.constData(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(pipeFd, 0);
            ASSERT_EQ(::write(pipeFd, waiting.constData(), size_t(waiting.size())), waiting.size());
        };
        EXPECT_TRUE(sets(scan(*e)).empty());
        EXPECT_EQ(e->UnreadFiles(), 1);
        ASSERT_GE(pipeFd, 0);
        QByteArray left(100, '\0');
        const ssize_t n = ::read(pipeFd, left.data(), size_t(left.size()));
        EXPECT_EQ(left.left(qMax<ssize_t>(n, 0)), waiting);
        ::close(pipeFd);
        pipeFd = -1;
        ASSERT_EQ(::remove(b.constData()), 0);
        write("b", data);
    }
}

// Actions refuse a path with a symbolic link among its folders; a folder the user names through a
// link is therefore walked under its real path, or none of its copies could ever be removed.
TEST_F(Scan, AnIncludeFolderGivenThroughALinkIsWalkedUnderItsRealPath_andItsCopiesCanBeActedOn)
{
    write("real/a/x", threadContent(100, 1));
    write("real/b/x", threadContent(100, 1));
    ASSERT_EQ(::symlink("real", tree.pathBytes("via").constData()), 0);
    auto e = engine(0);
    ASSERT_TRUE(e->SetIncludeFilePaths({tree.path("via")}).ok());
    const Listing expected = {{1, {"real/a/x", "real/b/x"}}};
    ASSERT_EQ(scan(*e), expected);

    TActionHistory history;
    TActionRun run(*e, history);
    DeleteItems(e->Files()[1], run, false, true);
    EXPECT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tree.path("real/b/x")));
    EXPECT_TRUE(QFileInfo::exists(tree.path("real/a/x")));
}

TEST_F(Scan, AMasterFolderGivenThroughALinkMarksTheFilesFoundUnderItsRealPath)
{
    write("m/keep", threadContent(100, 1));
    write("o/keep", threadContent(100, 1));
    ASSERT_EQ(::symlink("m", tree.pathBytes("vm").constData()), 0);
    auto e = engine(10);
    e->fScanOptions = {soScanSubdirs, soSkipNtfsJunction};
    ASSERT_TRUE(e->SetMasterFilePaths({tree.path("vm")}).ok());
    const Listing expected = {{1, {"m/keep", "o/keep"}}};
    ASSERT_EQ(scan(*e), expected);
    EXPECT_TRUE(e->Files()[0]->Master);
    EXPECT_FALSE(e->Files()[1]->Master);
}

TEST_F(Scan, MasterModeKeepsGroupsWithMasterAndOtherFiles)
{
    write("m/keep", threadContent(100, 1));
    write("o/keep", threadContent(100, 1));
    write("p/keep", threadContent(100, 1));
    write("m/only1", threadContent(200, 2));
    write("m/sub/only2", threadContent(200, 2));
    write("o/none1", threadContent(300, 3));
    write("p/none2", threadContent(300, 3));
    write("m/two", threadContent(400, 4));
    write("m/two2", threadContent(400, 4));
    write("o/two", threadContent(400, 4));
    auto e = engine(10);
    ASSERT_TRUE(Settings.IsMasterMode());
    ASSERT_TRUE(e->SetMasterFilePaths({tree.path("m")}).ok());
    const Listing expected = {
        {1, {"m/keep", "o/keep", "p/keep"}},
        {2, {"m/two", "m/two2", "o/two"}},
    };
    EXPECT_EQ(scan(*e), expected);
    for (PFileItem item : e->Files())
        EXPECT_EQ(item->Master, rel(item).rfind("m/", 0) == 0) << rel(item);
}

TEST_F(Scan, NameScanReadsNoContent)
{
    write("x/Report.doc", threadContent(10, 1));
    write("y/report.DOC", threadContent(12, 2));
    write("z/other.doc", threadContent(10, 1));
    auto e = engine(2);
    EXPECT_EQ(sets(scan(*e)), (ThreadSets{{"x/Report.doc", "y/report.DOC"}}));
    for (PFileItem item : e->Files())
        EXPECT_EQ(item->HashIfAny(), nullptr);
}

TEST_F(Scan, EmptyFolderListEndsWithNothing)
{
    auto e = engine(0);
    ASSERT_TRUE(e->SetIncludeFilePaths({}).ok());
    EXPECT_TRUE(scan(*e).empty());
    const TScanEngineSummaryInfo& s = e->SummaryInfo();
    EXPECT_EQ(s.TotalFiles, 0);
    EXPECT_EQ(s.OriginalFiles + s.DuplicateFiles, 0);
    TScanEngineStatusInfo p;
    e->GetCurrentProgress(p);
    EXPECT_EQ(p.PercentComplete, 0);
    EXPECT_EQ(p.TimeRemainingInSeconds, -1);
    EXPECT_EQ(p.EngineStatus, esBuildingList);
}

// Equal files that are no songs are not music: the music mode leaves them out, without an error.
TEST_F(Scan, MusicModeLeavesOutEqualFilesThatAreNoSongs)
{
    write("a.mp3", threadContent(10, 1));
    write("b.mp3", threadContent(10, 1));
    auto e = engine(3);
    EXPECT_TRUE(scan(*e).empty());
    EXPECT_TRUE(e->LastScanError().isEmpty()) << e->LastScanError().toStdString();
}

// The music scan counts as scanned the songs its filters let through: a folder of other files
// around a few songs does not make the songs' count.
TEST_F(Scan, MusicModeCountsTheSongsItTookAsScanned)
{
    write("a.mp3", threadContent(10, 1));
    write("b.mp3", threadContent(10, 2));
    write("c/d.flac", threadContent(10, 3));
    for (int i = 0; i < 6; ++i)
        write("docs/" + QByteArray::number(i) + ".txt", threadContent(10, i));
    auto e = engine(3);
    ASSERT_TRUE(e->SetIncludeFileMasks(QStringLiteral("*.mp3;*.flac")).ok());
    scan(*e);
    EXPECT_EQ(e->SummaryInfo().TotalFiles, 3);
    // Other modes count every file the walk met.
    auto files = engine(2);
    ASSERT_TRUE(files->SetIncludeFileMasks(QStringLiteral("*.mp3;*.flac")).ok());
    scan(*files);
    EXPECT_EQ(files->SummaryInfo().TotalFiles, 9);
}

// An import list in place of the walk: the scan compares exactly the files it names, each once,
// however many more the include folders hold; the list serves that one scan.
TEST_F(Scan, ImportListThroughTheThreadScansExactlyTheListedFiles)
{
    const QByteArray one = threadContent(5000, 11), two = threadContent(7000, 12);
    write("a/x.bin", one);
    write("b/y.bin", one);
    write("b/z.bin", two);
    write("a/w.bin", two); // the twin of z, not listed
    write("c/v.bin", one); // a third copy of x, not listed
    auto e = engine(0);
    SetScanEngine(e.get());
    const QStringList listed{tree.path("a/x.bin"), tree.path("b/y.bin"), tree.path("b/z.bin"),
                             tree.path("a/gone.bin"), tree.path("a/x.bin")};
    EngineSetImports([listed]() -> kvn::Result<QStringList> { return listed; });

    EngineBuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_TRUE(e->LastScanError().isEmpty()) << e->LastScanError().toStdString();
    EXPECT_EQ(sets(listing(*e)), (ThreadSets{{"a/x.bin", "b/y.bin"}}));
    EXPECT_EQ(e->SummaryInfo().TotalFiles, 3) << "the missing file is no item, the repeated one is one";
    EXPECT_FALSE(EngineHasImports());

    EngineBuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_EQ(sets(listing(*e)), (ThreadSets{{"a/x.bin", "b/y.bin", "c/v.bin"}, {"a/w.bin", "b/z.bin"}}))
        << "the next scan walks the folders again";
}

TEST_F(Scan, UnreadableImportListIsTheScansErrorAndAddsNothing)
{
    write("a/x.bin", threadContent(100, 1));
    write("b/x.bin", threadContent(100, 1));
    auto e = engine(0);
    SetScanEngine(e.get());
    EngineSetImports([]() -> kvn::Result<QStringList> { return kvn::Error{5, "workbook broken"}; });
    EngineBuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_EQ(e->LastScanError(), QStringLiteral("workbook broken"));
    EXPECT_EQ(e->ItemCount(), 0) << "no walk of the folders in its place";
    EXPECT_EQ(e->SummaryInfo().TotalFiles, 0);
}

// The scan on its thread: the finish handler runs once on this thread, after which the list is
// saved automatically, in the modes that save.
TEST_F(Scan, ThreadCallsFinishHandlerOnStartingThreadAndSavesTheList)
{
    writeMixed();
    Settings.AutoSaveDuplicateList = true;
    auto e = engine(0);
    int calls = 0;
    QThread* handlerThread = nullptr;
    int filesAtFinish = -1;
    e->OnFinishedScan = [&](const TScanEngineSummaryInfo& info) {
        ++calls;
        handlerThread = QThread::currentThread();
        filesAtFinish = info.TotalFiles;
    };
    e->BuildFileList({soScanSubdirs});
    EXPECT_TRUE(e->ScanThreadExecuting());
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handlerThread, QThread::currentThread());
    EXPECT_EQ(filesAtFinish, 12);
    const Listing l = listing(*e);
    EXPECT_EQ(l.size(), 4u);

    TScanEngine loaded(0, {});
    ASSERT_TRUE(loaded.LoadFromFile(TScanEngine::AutoSaveFileName()).ok());
    EXPECT_EQ(loaded.ItemCount(), e->ItemCount());
    EXPECT_TRUE(Settings.AutoSaveDuplicateList);
}

TEST_F(Scan, ScanThatCannotRunKeepsTheLastSavedList)
{
    Settings.AutoSaveDuplicateList = true;
    const QString saved = TScanEngine::AutoSaveFileName();
    QDir().mkpath(QFileInfo(saved).path());
    kvntest::WriteFile(saved, "previous");
    write("a", threadContent(10, 1));
    write("b", threadContent(10, 1));
    auto e = engine(0);
    SetScanEngine(e.get());
    // The import list cannot be read: the scan does not run.
    EngineSetImports([]() -> kvn::Result<QStringList> { return kvn::Error{5, "workbook broken"}; });
    EngineBuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("previous"));
}

TEST_F(Scan, AutoSaveFailureSwitchesAutoSaveOff)
{
    write("a", threadContent(10, 1));
    write("b", threadContent(10, 1));
    Settings.AutoSaveDuplicateList = true;
    // The save folder is a file: it can be made by nobody, root included.
    kvntest::WriteFile(sandbox.path() + QStringLiteral("/blocker"), "x");
    Settings.AutoSaveDupsDirectory = sandbox.path() + QStringLiteral("/blocker/saves");
    auto e = engine(0);
    e->BuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_EQ(e->ItemCount(), 2);
    EXPECT_FALSE(Settings.AutoSaveDuplicateList);
}

// Stop asked for while the contents are compared: the thread ends soon and the list holds only
// complete groups.
TEST_F(Scan, StopDuringComparisonEndsPromptlyWithConsistentList)
{
    const QByteArray big = threadContent(8 << 20, 5);
    for (const char* name : {"big1", "big2", "big3"})
        write(name, big);
    write("small1", threadContent(100, 6));
    write("small2", threadContent(100, 6));
    auto e = engine(0);
    e->BeforeStage = [&](TScanStage stage, const TItemBuckets&) {
        if (stage == TScanStage::FullDigest)
            e->Stop();
    };
    int calls = 0;
    e->OnFinishedScan = [&](const TScanEngineSummaryInfo&) { ++calls; };
    e->BuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sets(listing(*e)), (ThreadSets{{"small1", "small2"}}));
    TScanEngineStatusInfo p;
    e->GetCurrentProgress(p);
    EXPECT_TRUE(p.Cancel);
    EXPECT_TRUE(e->WasStopped());
    EXPECT_EQ(e->UnreadFiles(), 0) << "files left unread by the stop are not failures";
}

// A stop between the walk and the first digest (the grouping by size): no file is read any more,
// so no group can be complete, and the scan ends in the stopped state; the next scan is whole.
TEST_F(Scan, StopBeforeTheFirstDigestEndsStoppedWithoutReading)
{
    for (int i = 0; i < 300; ++i)
        write(QByteArray("t/" + QByteArray::number(i % 30) + "/f" + QByteArray::number(i)).constData(),
              threadContent(2000 + i % 50, i % 50));
    for (quint8 mode : {quint8(0), quint8(1)}) {
        SCOPED_TRACE(int(mode));
        auto e = engine(mode);
        std::vector<TScanStage> stages;
        e->BeforeStage = [&](TScanStage stage, const TItemBuckets&) {
            stages.push_back(stage);
            if (stage == TScanStage::GroupBySize)
                e->Stop();
        };
        e->BuildFileList({soScanSubdirs});
        ASSERT_TRUE(e->WaitForScanFinished(10000));
        EXPECT_TRUE(e->WasStopped());
        EXPECT_EQ(e->ItemCount(), 0) << "every group needed a file read after the stop";
        EXPECT_EQ(e->UnreadFiles(), 0);
        EXPECT_EQ(e->SummaryInfo().TotalFiles, 300) << "the walk had ended";

        e->BeforeStage = {};
        e->BuildFileList({soScanSubdirs});
        ASSERT_TRUE(e->WaitForScanFinished(10000));
        EXPECT_FALSE(e->WasStopped());
        EXPECT_EQ(listing(*e).size(), 50u);
    }
}

TEST_F(Scan, StopRightAfterStartEndsWithConsistentList)
{
    for (int i = 0; i < 200; ++i)
        write(QByteArray("t/" + QByteArray::number(i % 10) + "/f" + QByteArray::number(i)).constData(),
              threadContent(70000, i % 20));
    auto e = engine(1);
    e->BuildFileList({soScanSubdirs});
    e->Stop();
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    listing(*e); // whatever was found in time, the list must hold only whole, numbered groups
    // A next scan after the stop runs to the end.
    e->BuildFileList({soScanSubdirs});
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_EQ(listing(*e).size(), 20u);
}

// A cloud plug-in without progress reports of its own.
class QuietCloud : public TScannerPlugin
{
public:
    quint8 ScannerType() override { return 9; }
    bool SupportsVirtualFiles() override { return true; }
    QString GetCurrentProgressFile() override { return QStringLiteral("cloud/now.txt"); }
};

TEST_F(Scan, ProgressOfACloudWalkWithoutPluginProgress)
{
    // The registry is the process's: what another test (or a repeat of this one) left is cleared,
    // and this test's plug-in goes again at its end, whatever fails on the way.
    ClearScannerPlugins();
    struct Cleared
    {
        ~Cleared() { ClearScannerPlugins(); }
    } cleared;
    ASSERT_TRUE(RegisterScannerPlugin(std::make_shared<QuietCloud>()));
    auto e = engine(9);
    TScanProgress::Instance().Reset();
    TScanProgress::Instance().Update([](TScanEngineProgressInfo& info) { info.Status = esScanningCloud; });
    TScanEngineStatusInfo p;
    e->GetCurrentProgress(p);
    EXPECT_EQ(p.Path, QStringLiteral("cloud/now.txt"));
    EXPECT_EQ(p.PercentComplete, 0);
    TScanProgress::Instance().Update([](TScanEngineProgressInfo& info) { info.Status = esProcessingCloud; });
    e->GetCurrentProgress(p);
    EXPECT_EQ(p.PercentComplete, 60);
    // Outside the cloud phases the record is shown as it is.
    TScanProgress::Instance().Update([](TScanEngineProgressInfo& info) {
        info.Status = esProcessing;
        info.Current = 1;
        info.Total = 4;
    });
    e->GetCurrentProgress(p);
    EXPECT_EQ(p.PercentComplete, 25);
    Settings.FComparisonMode = 0;
    TScanProgress::Instance().Reset();
}

} // namespace
