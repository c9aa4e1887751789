#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnWorkerPool.h"
#include "platform/Descriptors.h"
#include "platform/FileBatch.h"
#include "support/Fifo.h"
#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using PipelineGroups = std::set<std::set<std::string>>;

constexpr qint64 kBlock = TKvnHash::kShortBlock;

using kvntest::PatternBytes;

QByteArray content(qint64 size, int seed)
{
    return PatternBytes(size, seed);
}

// The same content with its last byte changed.
QByteArray lastByteChanged(QByteArray data)
{
    data[data.size() - 1] = char(data[data.size() - 1] ^ 0x5a);
    return data;
}

enum class Content
{
    Digest,      // the two digest stages as a scan runs them, the full going on from the short
    DigestApart, // each digest stage on its own, every full digest from the file's start
    Bytes,
    Confirm, // the checksum mode's scan: hashes of first blocks, then the bytes
    // The same with room for two files open at once on a thread: buckets of more files larger than
    // a block have their first blocks read first instead of going straight to the reading in step.
    ConfirmFewOpen
};

struct FileSpec
{
    const char* name;
    QByteArray data;
};

struct ContentCase
{
    const char* label;
    std::vector<FileSpec> files;
    PipelineGroups expected;
};

class StageFixture
{
public:
    void write(const QByteArray& rel, const QByteArray& data) { tree.file(rel, data); }

    // The checksum mode's groups, on one reading thread and on eight.
    void expectConfirmedOnOneAndEightThreads(const PipelineGroups& expected)
    {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            TScanStageContext ctx;
            ctx.threads = threads;
            ctx.exactThreads = true;
            EXPECT_EQ(run(Content::Confirm, ctx), expected);
        }
    }

    // The walk, then the content stages of the mode, then the numbering.
    PipelineGroups run(Content mode, const TScanStageContext& ctx)
    {
        TItemBuckets buckets = walkedBuckets();
        if (mode == Content::Digest)
            buckets = DigestStages(std::move(buckets), ctx);
        else if (mode == Content::DigestApart)
            buckets = FullDigestStage(ShortDigestStage(std::move(buckets), ctx), ctx);
        else if (mode == Content::Confirm)
            buckets = ConfirmStages(std::move(buckets), ctx);
        else if (mode == Content::ConfirmFewOpen)
            buckets = ConfirmStages(std::move(buckets), fewOpen(ctx));
        else
            buckets = CompareBytesStage(std::move(buckets), ctx);
        NumberGroups(buckets);
        return groupsOf(buckets);
    }

    // The walk of the tree, its files by size.
    TItemBuckets walkedBuckets()
    {
        items.Clear();
        TWalkOptions options;
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        WalkFolders({tree.root()}, options, items);
        return GroupBySize(TItemBucket(items.begin(), items.end()));
    }

    static TScanStageContext fewOpen(TScanStageContext ctx)
    {
        ctx.maxOpenFiles = 2;
        return ctx;
    }

    PipelineGroups groupsOf(const TItemBuckets& buckets) const
    {
        PipelineGroups out;
        for (const TItemBucket& b : buckets) {
            std::set<std::string> g;
            for (PFileItem item : b)
                g.insert(rel(item));
            out.insert(g);
        }
        return out;
    }

    std::string rel(const TFileItem* item) const
    {
        return item->FullPath().mid(tree.root().size() + 1).toStdString();
    }

    // Each item's group number by its path.
    std::map<std::string, quint32> numbers() const
    {
        std::map<std::string, quint32> out;
        for (PFileItem item : items)
            out[rel(item)] = item->DupGroup;
        return out;
    }

    kvntest::TreeBuilder tree;
    TFileItemList items;
};

std::vector<ContentCase> contentCases()
{
    const QByteArray big = content(kBlock + 1000, 1);
    const QByteArray atBlock = content(kBlock, 2);
    const QByteArray pastBlock = content(kBlock + 1, 3);
    return {
        {"identical", {{"a", content(5000, 1)}, {"b", content(5000, 1)}}, {{"a", "b"}}},
        {"same_size_different_content", {{"a", content(5000, 1)}, {"b", content(5000, 2)}}, {}},
        {"same_first_block_different_end", {{"a", big}, {"b", lastByteChanged(big)}}, {}},
        {"one_block_identical", {{"a", atBlock}, {"b", atBlock}}, {{"a", "b"}}},
        {"one_block_last_byte_differs", {{"a", atBlock}, {"b", lastByteChanged(atBlock)}}, {}},
        {"one_byte_past_block_identical", {{"a", pastBlock}, {"b", pastBlock}}, {{"a", "b"}}},
        {"one_byte_past_block_last_byte_differs", {{"a", pastBlock}, {"b", lastByteChanged(pastBlock)}}, {}},
        {"empty_files", {{"a", {}}, {"d/b", {}}, {"e/c", {}}}, {{"a", "d/b", "e/c"}}},
        {"four_identical_and_one_other",
         {{"1", big}, {"x/2", big}, {"y/3", big}, {"z/4", big}, {"5", lastByteChanged(big)}},
         {{"1", "x/2", "y/3", "z/4"}}},
        {"two_sets_of_one_size_interleaved",
         {{"a1", content(3000, 1)},
          {"b1", content(3000, 2)},
          {"a2", content(3000, 1)},
          {"b2", content(3000, 2)}},
         {{"a1", "a2"}, {"b1", "b2"}}},
        {"different_sizes_never_read", {{"a", content(10, 1)}, {"b", content(11, 1)}}, {}},
    };
}

std::string modeName(Content mode)
{
    switch (mode) {
    case Content::Digest:
        return "digest_";
    case Content::DigestApart:
        return "apart_";
    case Content::Confirm:
        return "confirm_";
    case Content::ConfirmFewOpen:
        return "confirm_few_open_";
    case Content::Bytes:
        break;
    }
    return "bytes_";
}

class ContentStages : public ::testing::TestWithParam<std::tuple<Content, ContentCase>>, public StageFixture
{
};

TEST_P(ContentStages, GroupsAreTheSetsOfEqualFiles)
{
    const auto& [mode, c] = GetParam();
    for (const FileSpec& f : c.files)
        write(f.name, f.data);
    EXPECT_EQ(run(mode, TScanStageContext{}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentStages,
    ::testing::Combine(::testing::Values(Content::Digest, Content::DigestApart, Content::Bytes,
                                         Content::Confirm, Content::ConfirmFewOpen),
                       ::testing::ValuesIn(contentCases())),
    [](const auto& info) { return modeName(std::get<0>(info.param)) + std::get<1>(info.param).label; });

class Stages : public ::testing::Test, public StageFixture
{
};

TEST_F(Stages, FileOfOneBlockGetsBothDigestsFromOneRead)
{
    for (qint64 size : {qint64(0), kBlock, kBlock + 1}) {
        SCOPED_TRACE(size);
        write("a", content(size, 7));
        write("b", content(size, 7));
        run(Content::Digest, TScanStageContext{});
        TItemBuckets shortOnly;
        // Fresh items: the short stage alone decides whether the full digest is there too.
        items.Clear();
        TWalkOptions options;
        options.includeMasks = {QStringLiteral("*")};
        WalkFolders({tree.root()}, options, items);
        ShortDigestStage(GroupBySize(TItemBucket(items.begin(), items.end())), TScanStageContext{});
        ASSERT_EQ(items.Count(), 2);
        for (PFileItem item : items)
            EXPECT_EQ(item->Hash().SharesOneDigest(), size <= kBlock) << rel(item);
        QFile::remove(tree.path("a"));
        QFile::remove(tree.path("b"));
    }
}

TEST_F(Stages, SameFileReachedTwiceIsNotItsOwnDuplicate)
{
    write("a", content(100, 1));
    write("b", content(100, 1));
    TWalkOptions options;
    options.includeMasks = {QStringLiteral("*")};
    WalkFolders({tree.root()}, options, items);
    WalkFolders({tree.root()}, options, items); // a second walk lists both files again
    ASSERT_EQ(items.Count(), 4);
    TItemBuckets buckets =
        FullDigestStage(ShortDigestStage(GroupBySize(TItemBucket(items.begin(), items.end())), {}), {});
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].size(), 2u);
}

// The digests a scan keeps are those of the files' contents, whichever way the stages reached
// them: the short block, the whole file from one read, the rest of the file after the block.
TEST_F(Stages, KeptDigestsAreThoseOfTheContents)
{
    const std::vector<qint64> sizes = {100, kBlock, kBlock + 1, 3 * kBlock + 5,
                                       (qint64(1) << 20) + kBlock + 7};
    for (Content mode : {Content::Digest, Content::DigestApart}) {
        for (qint64 size : sizes) {
            const QByteArray data = content(size, int(size % 13));
            write(QByteArray("s") + QByteArray::number(size) + "/a", data);
            write(QByteArray("s") + QByteArray::number(size) + "/b", data);
        }
        ASSERT_EQ(run(mode, TScanStageContext{}).size(), sizes.size());
        for (PFileItem item : items) {
            SCOPED_TRACE(rel(item));
            const QByteArray data = content(item->Size, int(item->Size % 13));
            EXPECT_EQ(item->Hash().GetString(TKvnHash::TType::Short),
                      KvnSha256Hex(data.constData(), std::min(item->Size, kBlock)));
            EXPECT_EQ(item->Hash().GetString(TKvnHash::TType::Full),
                      KvnSha256Hex(data.constData(), data.size()));
        }
    }
}

// Files open by their names within their folders: names that are not UTF-8 must reach the
// file system as the same bytes, in every content stage.
TEST_F(Stages, FilesWithNamesThatAreNotUtf8AreRead)
{
    const QByteArray big = content(kBlock * 2, 3);
    write("caf\xe9", big);
    write("d\xff/\xfe\xfd", big);
    write("x", lastByteChanged(big));
    for (Content mode : {Content::Digest, Content::DigestApart, Content::Bytes}) {
        const PipelineGroups groups = run(mode, TScanStageContext{});
        ASSERT_EQ(groups.size(), 1u) << modeName(mode);
        EXPECT_EQ(groups.begin()->size(), 2u) << modeName(mode);
        EXPECT_EQ(groups.begin()->count("x"), 0u) << modeName(mode);
    }
}

// A file whose short digest is known already (a loaded list) is compared by that digest, so its
// copy is found even when no other file of the bucket would have needed one.
TEST_F(Stages, KnownDigestIsComparedWithTheOthers)
{
    const QByteArray data = content(3000, 1);
    write("a", data);
    write("b", data);
    write("c", content(3000, 2));
    items.Clear();
    TWalkOptions options;
    options.includeMasks = {QStringLiteral("*")};
    WalkFolders({tree.root()}, options, items);
    ASSERT_EQ(items.Count(), 3);
    for (PFileItem item : items)
        if (rel(item) == "a")
            KvnFileDigest::CalcShortFromBlock(item->Hash(), data.constData(), data.size());
    // "a" is not read again: once gone, only its known digest can pair it with "b".
    ASSERT_TRUE(QFile::remove(tree.path("a")));
    const TItemBuckets buckets = DigestStages(GroupBySize(TItemBucket(items.begin(), items.end())), {});
    EXPECT_EQ(groupsOf(buckets), (PipelineGroups{{"a", "b"}}));
}

// More first blocks than a bucket keeps in memory: the files whose first blocks meet are read a
// second time for their digests, and the groups are the same.
TEST_F(Stages, BucketLargerThanTheBlocksKeptInMemory)
{
    const qint64 size = kBlock + 8;
    const QByteArray a = content(size, 1);
    const QByteArray b = content(size, 2);
    for (int i = 0; i < 520; ++i)
        write(QByteArray("d") + QByteArray::number(i / 100) + "/f" + QByteArray::number(i),
              i < 3 ? a : (i < 5 ? lastByteChanged(b) : (i < 7 ? b : content(size, 100 + i))));
    EXPECT_EQ(run(Content::Digest, TScanStageContext{}),
              (PipelineGroups{{"d0/f0", "d0/f1", "d0/f2"}, {"d0/f3", "d0/f4"}, {"d0/f5", "d0/f6"}}));
}

// What happens to a file between the walk and the reading of its content.
enum class Fault
{
    Deleted,
    ReplacedByFolder,
    RewrittenSameSize,
    Grown,
    // Another file with the same bytes, size and times put in its place.
    SwappedForCopy,
    // Its folder renamed and a link to a copy of the folder (same names, bytes, times) put in its place.
    FolderSwappedForLink,
    // A FIFO put in its place, which no reader may wait on.
    ReplacedByFifo
};

// A copy of `from` at `to` with the same bytes and the same times to the nanosecond: only its
// identity (inode, change time) tells it from the original.
void copyKeepingTimes(const QString& from, const QString& to)
{
    ASSERT_TRUE(QFile::copy(from, to));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(from).constData(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0), 0);
}

struct FaultCase
{
    const char* label;
    Content mode;
    TScanStage stage;
    Fault fault;
    bool oneBlock = false; // files that fit in the short block: the short stage reads them whole
    bool inFolder = false; // the two files that change lie in a folder "s" of their own
};

class ChangedFiles : public ::testing::TestWithParam<FaultCase>, public StageFixture
{
protected:
    void DropsTheChangedFiles();
};

// Two of four equal files change: each is dropped and logged; the two changed ones are never a
// group of their own, whatever their missing digests would compare as.
TEST_P(ChangedFiles, ChangedFilesAreDroppedWithLogLinesOthersStayGrouped)
{
    DropsTheChangedFiles();
}

// The same where the readers open and read file by file, as they do where the kernel offers no
// batches.
TEST_P(ChangedFiles, ChangedFilesAreDroppedAlsoWhenFilesAreReadOneByOne)
{
    kvn::fs::FileBatch::Allow(false);
    DropsTheChangedFiles();
    kvn::fs::FileBatch::Allow(true);
}

void ChangedFiles::DropsTheChangedFiles()
{
    const FaultCase& c = GetParam();
    const qint64 size = c.oneBlock ? 300 : kBlock * 3;
    const QByteArray data = content(size, 4);
    const std::vector<const char*> changing =
        c.inFolder ? std::vector<const char*>{"s/c", "s/d"} : std::vector<const char*>{"c", "d"};
    write("a", data);
    write("b", data);
    write(changing[0], data);
    write(changing[1], data);
    std::vector<QString> logged;
    TScanStageContext ctx;
    ctx.log = [&](TKvnLogEvent, const QString& folder, const QString& name, const QString& why) {
        logged.push_back(folder + name + QLatin1Char(' ') + why);
    };
    bool faulted = false;
    ctx.beforeStage = [&](TScanStage stage, const TItemBuckets&) {
        if (stage != c.stage || faulted)
            return;
        faulted = true;
        if (c.fault == Fault::FolderSwappedForLink) {
            const QString folder = tree.path("s");
            ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".old")));
            ASSERT_TRUE(QDir().mkdir(folder + QStringLiteral(".copy")));
            for (const char* name : {"c", "d"})
                copyKeepingTimes(folder + QStringLiteral(".old/") + QLatin1String(name),
                                 folder + QStringLiteral(".copy/") + QLatin1String(name));
            ASSERT_TRUE(QFile::link(QStringLiteral("s.copy"), folder));
            return;
        }
        for (const char* name : changing) {
            const QString path = tree.path(name);
            switch (c.fault) {
            case Fault::Deleted:
                ASSERT_TRUE(QFile::remove(path));
                break;
            case Fault::ReplacedByFolder:
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QDir().mkdir(path));
                break;
            case Fault::RewrittenSameSize: {
                kvntest::WriteFile(path, content(size, 5));
                // A rewrite within the file system's clock tick could keep the time: move it on.
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5),
                                             QFileDevice::FileModificationTime));
                break;
            }
            case Fault::Grown:
                kvntest::WriteFile(path, data + "more");
                break;
            case Fault::SwappedForCopy:
                copyKeepingTimes(path, path + QStringLiteral(".new"));
                ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                   QFile::encodeName(path).constData()),
                          0);
                break;
            case Fault::ReplacedByFifo:
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(kvntest::MakeFifo(path));
                break;
            case Fault::FolderSwappedForLink:
                break;
            }
        }
    };
    std::optional<kvntest::FifoWatchdog> watchdog;
    if (c.fault == Fault::ReplacedByFifo)
        watchdog.emplace(tree.path(changing[0]));
    EXPECT_EQ(run(c.mode, ctx), (PipelineGroups{{"a", "b"}}));
    ASSERT_TRUE(faulted);
    std::sort(logged.begin(), logged.end());
    ASSERT_EQ(logged.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const QString path = tree.path(changing[i]);
        EXPECT_TRUE(logged[i].startsWith(path + QLatin1Char(' '))) << logged[i].toStdString();
        // The reason names the file too, whichever call failed.
        EXPECT_TRUE(logged[i].indexOf(path + QStringLiteral(": "), path.size()) > 0)
            << logged[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFiles,
    ::testing::Values(
        FaultCase{"short_deleted", Content::Digest, TScanStage::ShortDigest, Fault::Deleted},
        FaultCase{"short_folder", Content::Digest, TScanStage::ShortDigest, Fault::ReplacedByFolder},
        FaultCase{"short_rewritten", Content::Digest, TScanStage::ShortDigest, Fault::RewrittenSameSize},
        FaultCase{"short_grown", Content::Digest, TScanStage::ShortDigest, Fault::Grown},
        FaultCase{"small_short_deleted", Content::Digest, TScanStage::ShortDigest, Fault::Deleted, true},
        FaultCase{"small_short_folder", Content::Digest, TScanStage::ShortDigest, Fault::ReplacedByFolder,
                  true},
        FaultCase{"small_short_rewritten", Content::Digest, TScanStage::ShortDigest,
                  Fault::RewrittenSameSize, true},
        FaultCase{"small_short_grown", Content::Digest, TScanStage::ShortDigest, Fault::Grown, true},
        FaultCase{"full_rewritten", Content::Digest, TScanStage::FullDigest, Fault::RewrittenSameSize},
        FaultCase{"full_grown", Content::Digest, TScanStage::FullDigest, Fault::Grown},
        FaultCase{"full_folder", Content::Digest, TScanStage::FullDigest, Fault::ReplacedByFolder},
        FaultCase{"apart_full_rewritten", Content::DigestApart, TScanStage::FullDigest,
                  Fault::RewrittenSameSize},
        FaultCase{"apart_full_grown", Content::DigestApart, TScanStage::FullDigest, Fault::Grown},
        FaultCase{"confirm_first_deleted", Content::Confirm, TScanStage::ShortDigest, Fault::Deleted},
        FaultCase{"confirm_first_rewritten", Content::Confirm, TScanStage::ShortDigest,
                  Fault::RewrittenSameSize},
        FaultCase{"confirm_small_folder", Content::Confirm, TScanStage::ShortDigest, Fault::ReplacedByFolder,
                  true},
        FaultCase{"confirm_small_rewritten", Content::Confirm, TScanStage::ShortDigest,
                  Fault::RewrittenSameSize, true},
        FaultCase{"confirm_small_grown", Content::Confirm, TScanStage::ShortDigest, Fault::Grown, true},
        FaultCase{"confirm_small_fifo", Content::Confirm, TScanStage::ShortDigest, Fault::ReplacedByFifo,
                  true},
        FaultCase{"confirm_first_fifo", Content::Confirm, TScanStage::ShortDigest, Fault::ReplacedByFifo},
        FaultCase{"confirm_rest_deleted", Content::Confirm, TScanStage::FullDigest, Fault::Deleted},
        FaultCase{"confirm_rest_folder", Content::Confirm, TScanStage::FullDigest, Fault::ReplacedByFolder},
        FaultCase{"confirm_rest_rewritten", Content::Confirm, TScanStage::FullDigest,
                  Fault::RewrittenSameSize},
        FaultCase{"confirm_rest_grown", Content::Confirm, TScanStage::FullDigest, Fault::Grown},
        FaultCase{"confirm_few_open_first_swapped", Content::ConfirmFewOpen, TScanStage::ShortDigest,
                  Fault::SwappedForCopy},
        FaultCase{"confirm_few_open_rest_rewritten", Content::ConfirmFewOpen, TScanStage::FullDigest,
                  Fault::RewrittenSameSize},
        FaultCase{"bytes_deleted", Content::Bytes, TScanStage::CompareBytes, Fault::Deleted},
        FaultCase{"bytes_folder", Content::Bytes, TScanStage::CompareBytes, Fault::ReplacedByFolder},
        FaultCase{"bytes_rewritten", Content::Bytes, TScanStage::CompareBytes, Fault::RewrittenSameSize},
        FaultCase{"bytes_grown", Content::Bytes, TScanStage::CompareBytes, Fault::Grown},
        FaultCase{"short_swapped", Content::Digest, TScanStage::ShortDigest, Fault::SwappedForCopy},
        FaultCase{"full_swapped", Content::Digest, TScanStage::FullDigest, Fault::SwappedForCopy},
        FaultCase{"confirm_first_swapped", Content::Confirm, TScanStage::ShortDigest, Fault::SwappedForCopy},
        FaultCase{"confirm_small_swapped", Content::Confirm, TScanStage::ShortDigest, Fault::SwappedForCopy,
                  true},
        FaultCase{"confirm_rest_swapped", Content::Confirm, TScanStage::FullDigest, Fault::SwappedForCopy},
        FaultCase{"bytes_swapped", Content::Bytes, TScanStage::CompareBytes, Fault::SwappedForCopy},
        FaultCase{"confirm_small_folder_link", Content::Confirm, TScanStage::ShortDigest,
                  Fault::FolderSwappedForLink, true, true},
        FaultCase{"confirm_folder_link", Content::Confirm, TScanStage::ShortDigest,
                  Fault::FolderSwappedForLink, false, true},
        FaultCase{"bytes_folder_link", Content::Bytes, TScanStage::CompareBytes, Fault::FolderSwappedForLink,
                  false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Three sizes, several sets per size, names in an order the walk does not sort.
void writeMixedTree(StageFixture& f)
{
    const char* folders[] = {"m", "c/d", "a", "z/y", "b"};
    for (int i = 0; i < 40; ++i) {
        const int set = i % 7;
        const qint64 size = set < 3 ? 2000 : (set < 6 ? kBlock * 2 : 0);
        const QByteArray name = QByteArray(folders[i % 5]) + "/f" + QByteArray::number((i * 17) % 40);
        f.write(name.constData(), size ? content(size, set) : QByteArray());
    }
}

TEST_F(Stages, NumbersAreTheSameForAnyThreadCount)
{
    writeMixedTree(*this);
    for (Content mode : {Content::Digest, Content::Bytes, Content::Confirm}) {
        std::map<std::string, quint32> first;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            TScanStageContext ctx;
            ctx.threads = threads;
            ctx.exactThreads = true;
            const PipelineGroups groups = run(mode, ctx);
            EXPECT_EQ(groups.size(), 7u);
            if (first.empty())
                first = numbers();
            else
                EXPECT_EQ(numbers(), first);
        }
    }
}

TEST_F(Stages, GroupsAreNumberedInTheOrderOfTheirFirstPath)
{
    write("b/x", content(10, 1));
    write("a/y", content(10, 2));
    write("c/x", content(10, 1));
    write("d/y", content(10, 2));
    run(Content::Digest, TScanStageContext{});
    const auto n = numbers();
    EXPECT_EQ(n.at("a/y"), 1u);
    EXPECT_EQ(n.at("d/y"), 1u);
    EXPECT_EQ(n.at("b/x"), 2u);
    EXPECT_EQ(n.at("c/x"), 2u);
}

// Numbers follow the folders' texts, not the order the folders were first met in (their ids).
TEST(NumberGroups, FoldersMetInReverseOrderAreNumberedByTheirTexts)
{
    TFileItemList list;
    auto add = [&](const QString& folder, const char* name) {
        auto i = std::make_unique<TFileItem>();
        i->SetPath(folder);
        i->Name = QString::fromUtf8(name);
        PFileItem raw = i.get();
        list.Append(std::move(i));
        return raw;
    };
    const QString base = QStringLiteral("/numbering-%1/").arg(QDateTime::currentMSecsSinceEpoch());
    // Met first: the last in text order. "B" sorts before "a" by code unit.
    PFileItem z1 = add(base + QStringLiteral("z"), "1");
    PFileItem z2 = add(base + QStringLiteral("z"), "0");
    PFileItem a1 = add(base + QStringLiteral("a"), "2");
    PFileItem b1 = add(base + QStringLiteral("B"), "9");
    PFileItem m1 = add(base + QStringLiteral("m"), "1");
    PFileItem m2 = add(base + QStringLiteral("a/b"), "1");
    TItemBuckets buckets{{z1, m1}, {z2, a1}, {b1, m2}};
    NumberGroups(buckets);
    // First paths: B/9 (group of B/9, a/b/1), a/2 (with z/0), m/1 (with z/1).
    EXPECT_EQ(b1->DupGroup, 1u);
    EXPECT_EQ(m2->DupGroup, 1u);
    EXPECT_EQ(a1->DupGroup, 2u);
    EXPECT_EQ(z2->DupGroup, 2u);
    EXPECT_EQ(m1->DupGroup, 3u);
    EXPECT_EQ(z1->DupGroup, 3u);
    // Within a group, path order.
    EXPECT_EQ(buckets[0], (TItemBucket{b1, m2}));
    EXPECT_EQ(buckets[1], (TItemBucket{a1, z2}));
    EXPECT_EQ(buckets[2], (TItemBucket{m1, z1}));

    // Folders met after the first numbering take their places among the ones known before.
    PFileItem first = add(base + QStringLiteral("A"), "5");
    PFileItem middle = add(base + QStringLiteral("n"), "5");
    TItemBuckets again{{m1, z1}, {middle, first}, {a1, z2}};
    NumberGroups(again);
    EXPECT_EQ(again[0], (TItemBucket{first, middle}));
    EXPECT_EQ(again[1], (TItemBucket{a1, z2}));
    EXPECT_EQ(again[2], (TItemBucket{m1, z1}));
}

TEST_F(Stages, ByteComparisonWithMoreFilesThanItMayHoldOpen)
{
    const QByteArray a = content(kBlock * 2 + 10, 1);
    const QByteArray b = lastByteChanged(a);
    write("1", a);
    write("2", b);
    write("3", a);
    write("4", b);
    write("5", a);
    write("6", content(a.size(), 9));
    for (Content mode : {Content::Bytes, Content::Confirm}) {
        for (qint64 open : {2, 3}) {
            SCOPED_TRACE(modeName(mode) + std::to_string(open));
            TScanStageContext ctx;
            ctx.maxOpenFiles = open;
            EXPECT_EQ(run(mode, ctx), (PipelineGroups{{"1", "3", "5"}, {"2", "4"}}));
        }
    }
}

// Files that can only be held open a few at a time: a group of many equal files is still found
// whole, and a file that left the group between the stages drops out alone.
TEST_F(Stages, GroupLargerThanTheFilesAThreadMayHoldOpen)
{
    const QByteArray same = content(kBlock * 2 + 5, 6);
    for (int i = 0; i < 40; ++i)
        write(("many/" + std::to_string(i)).c_str(), same);
    write("other1", lastByteChanged(same));
    write("other2", lastByteChanged(same));
    for (Content mode : {Content::Bytes, Content::Confirm}) {
        SCOPED_TRACE(modeName(mode));
        std::vector<QString> logged;
        TScanStageContext ctx;
        ctx.maxOpenFiles = 4;
        ctx.threads = 2;
        ctx.exactThreads = true;
        ctx.log = [&](TKvnLogEvent, const QString& folder, const QString& name, const QString&) {
            logged.push_back(folder + name);
        };
        const TScanStage compared =
            mode == Content::Bytes ? TScanStage::CompareBytes : TScanStage::FullDigest;
        ctx.beforeStage = [&](TScanStage stage, const TItemBuckets&) {
            if (stage == compared)
                kvntest::WriteFile(tree.path("many/7"), same + "x");
        };
        PipelineGroups expected;
        std::set<std::string> many;
        for (int i = 0; i < 40; ++i)
            if (i != 7)
                many.insert("many/" + std::to_string(i));
        expected.insert(many);
        expected.insert({"other1", "other2"});
        EXPECT_EQ(run(mode, ctx), expected);
        EXPECT_EQ(logged, std::vector<QString>{tree.path("many/7")});
        kvntest::WriteFile(tree.path("many/7"), same);
    }
}

// The readers of the content stages have descriptor tables of their own, so the folders held for
// a stage (a folder is opened at its fourth file) must never be handed to them: a folder's number
// in one table names another file, or nothing, in the next. Folders of many files of a few sizes,
// read by several threads, all open and compare.
TEST_F(Stages, ReadersWithTablesOfTheirOwnReadEveryFileOfFoldersOfManyFiles)
{
    PipelineGroups expected;
    for (int size = 0; size < 3; ++size) {
        for (int seed = 0; seed < 2; ++seed) {
            std::set<std::string> group;
            for (int folder = 0; folder < 6; ++folder) {
                const std::string name =
                    "f" + std::to_string(folder) + "/s" + std::to_string(size) + "-" + std::to_string(seed);
                write(name.c_str(), content(kBlock / 2 + size * kBlock, 40 + seed));
                group.insert(name);
            }
            expected.insert(group);
        }
    }
    TWorkerPool walkPool;
    TWorkerPool readPool;
    for (Content mode : {Content::Bytes, Content::Confirm, Content::Digest}) {
        SCOPED_TRACE(modeName(mode));
        std::vector<std::string> logged;
        TScanStageContext ctx;
        ctx.threads = 4;
        ctx.exactThreads = true;
        ctx.pool = &walkPool;
        ctx.readPool = &readPool;
        ctx.log = [&](TKvnLogEvent, const QString& folder, const QString& name, const QString& data) {
            logged.push_back((folder + name + QLatin1Char(' ') + data).toStdString());
        };
        EXPECT_EQ(run(mode, ctx), expected);
        EXPECT_EQ(logged, std::vector<std::string>{});
    }
    // The pool's threads kept the tables they took.
    int own = -1;
    readPool.start([&] { own = kvn::fs::hasOwnDescriptorTable() ? 1 : 0; });
    readPool.waitForDone();
    EXPECT_EQ(own, kvn::fs::kOwnDescriptorTables ? 1 : 0);
}

// Files of one block are kept in memory a few megabytes at a time, and the threads read the next
// files while the last ones of the files before are still compared. Many sizes of small files,
// each with files equal but for their last byte, read by many threads: every file is compared
// with its own size's files only, and equal files prove equal.
TEST_F(Stages, SmallFilesOfManySizesAreComparedWithTheirOwnSizesOnly)
{
    PipelineGroups expected;
    for (int k = 0; k < 160; ++k) {
        const qint64 size = 30'000 + k;
        const QByteArray same = content(size, 1000 + k);
        const std::string at = "s" + std::to_string(k % 7) + "/" + std::to_string(k);
        // Some sizes of a few files (parted by their bytes), some of more (parted by a hash first).
        const int copies = k % 2 ? 2 : 3;
        std::set<std::string> group;
        for (int c = 0; c < copies; ++c) {
            const std::string name = at + "-same" + std::to_string(c);
            write(name.c_str(), same);
            group.insert(name);
        }
        expected.insert(group);
        write((at + "-last").c_str(), lastByteChanged(same));
        if (k % 2 == 0)
            write((at + "-other").c_str(), content(size, 5000 + k));
    }
    expectConfirmedOnOneAndEightThreads(expected);
}

// The first blocks of small files are kept three ways: a bucket that fits one job is read whole by
// it and parted at once, a larger one keeps its blocks in the round's room, and one of more files
// than a job reads is read by several jobs and parted by the last. Side by side in one scan, each
// parts into its same and its last-byte-changed files.
TEST_F(Stages, SmallFilesPartAlikeHoweverTheirBlocksAreKept)
{
    struct Shape
    {
        const char* folder;
        qint64 size;
        int files;
    };
    const Shape shapes[] = {{"whole", 30'000, 5}, {"room", 40'000, 12}, {"jobs", 1'000, 70}};
    PipelineGroups expected;
    for (const Shape& shape : shapes) {
        const QByteArray same = content(shape.size, 1);
        const QByteArray last = lastByteChanged(same);
        std::set<std::string> sames;
        std::set<std::string> lasts;
        for (int i = 0; i < shape.files; ++i) {
            const std::string name = std::string(shape.folder) + "/" + std::to_string(i);
            if (i % 3 == 2) {
                write(name.c_str(), content(shape.size, 100 + i));
                continue;
            }
            write(name.c_str(), i % 3 == 0 ? same : last);
            (i % 3 == 0 ? sames : lasts).insert(name);
        }
        expected.insert(sames);
        expected.insert(lasts);
    }
    expectConfirmedOnOneAndEightThreads(expected);
}

// Several contents of one size that part at different blocks of the comparison in step: a
// difference in the first block, one in the middle, one in the very last byte.
TEST_F(Stages, BucketPartsIntoSeveralGroupsAtDifferentBlocks)
{
    const qint64 size = (qint64(3) << 20) + 123; // dozens of blocks, read in step
    const QByteArray base = content(size, 7);
    QByteArray early = base;
    early[10] = char(early[10] ^ 1);
    QByteArray middle = base;
    middle[(qint64(3) << 19)] = char(middle[(qint64(3) << 19)] ^ 1);
    const QByteArray last = lastByteChanged(base);
    const std::pair<const char*, const QByteArray*> files[] = {
        {"base1", &base},  {"mid1", &middle}, {"last1", &last},   {"early1", &early}, {"base2", &base},
        {"mid2", &middle}, {"last2", &last},  {"early2", &early}, {"last3", &last},   {"alone", nullptr}};
    for (const auto& [name, data] : files)
        write(name, data ? *data : content(size, 8));
    const PipelineGroups expected{
        {"base1", "base2"}, {"mid1", "mid2"}, {"last1", "last2", "last3"}, {"early1", "early2"}};
    for (Content mode : {Content::Bytes, Content::Confirm, Content::Digest})
        EXPECT_EQ(run(mode, TScanStageContext{}), expected) << modeName(mode);
}

// The checksum scan reads no digest; the digests made afterwards are those sha256sum gives.
TEST_F(Stages, DigestsMadeAfterTheScanAreTheFilesSha256)
{
    const std::vector<qint64> sizes{1, 100, kBlock - 1, kBlock, kBlock + 1, kBlock * 3 + 7};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const QByteArray data = content(sizes[i], int(i) + 20);
        write(("a" + std::to_string(i)).c_str(), data);
        write(("b" + std::to_string(i)).c_str(), data);
    }
    const PipelineGroups groups = run(Content::Confirm, TScanStageContext{});
    ASSERT_EQ(groups.size(), sizes.size());
    for (PFileItem item : items) {
        const TKvnHash* hash = item->HashIfAny();
        EXPECT_TRUE(!hash || (hash->IsEmpty(TKvnHash::TType::Short) && hash->IsEmpty(TKvnHash::TType::Full)))
            << rel(item);
    }
    FillContentDigests(std::span<const PFileItem>(items.begin(), items.end()), TScanStageContext{});
    for (PFileItem item : items) {
        SCOPED_TRACE(rel(item));
        const qint64 shortLength = std::min(item->Size, kBlock);
        QProcess tool;
        tool.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("sha256sum < \"$1\"; head -c %1 \"$1\" | sha256sum").arg(shortLength),
                    QStringLiteral("sh"), item->FullPath()});
        ASSERT_TRUE(tool.waitForFinished(30000));
        const QStringList lines = QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(item->Hash().GetString(TKvnHash::TType::Full), lines[0].section(QLatin1Char(' '), 0, 0));
        EXPECT_EQ(item->Hash().GetString(TKvnHash::TType::Short), lines[1].section(QLatin1Char(' '), 0, 0));
    }
}

// A file that changed after the scan gets no digest, rather than one of other bytes than those
// the scan compared; the others get theirs.
TEST_F(Stages, DigestOfAFileChangedAfterTheScanIsLeftOut)
{
    const QByteArray data = content(kBlock * 2, 30);
    write("a", data);
    write("b", data);
    write("c", data);
    ASSERT_EQ(run(Content::Confirm, TScanStageContext{}), (PipelineGroups{{"a", "b", "c"}}));
    kvntest::WriteFile(tree.path("b"), data + "grown");
    std::vector<QString> logged;
    TScanStageContext ctx;
    ctx.log = [&](TKvnLogEvent, const QString& folder, const QString& name, const QString&) {
        logged.push_back(folder + name);
    };
    FillContentDigests(std::span<const PFileItem>(items.begin(), items.end()), ctx);
    for (PFileItem item : items)
        EXPECT_EQ(item->Hash().IsEmpty(TKvnHash::TType::Full), rel(item) == "b") << rel(item);
    EXPECT_EQ(logged, std::vector<QString>{tree.path("b")});
}

TEST_F(Stages, CancelBeforeFullDigestsKeepsOnlyCompleteGroups)
{
    write("small1", content(100, 1));
    write("small2", content(100, 1));
    write("big1", content(kBlock * 2, 2));
    write("big2", content(kBlock * 2, 2));
    std::atomic<bool> cancel{false};
    TScanStageContext ctx;
    ctx.cancel = &cancel;
    ctx.beforeStage = [&](TScanStage stage, const TItemBuckets&) {
        if (stage == TScanStage::FullDigest)
            cancel = true;
    };
    EXPECT_EQ(run(Content::Digest, ctx), (PipelineGroups{{"small1", "small2"}}));
    for (PFileItem item : items)
        EXPECT_EQ(item->fExcluded, rel(item).rfind("big", 0) == 0) << rel(item);
}

class LastWork : public IScanProgressSink
{
public:
    void FolderEntered(const QString&, qint64) override {}
    void WorkDone(const QString& stage, qint64 current, qint64 total) override
    {
        last[stage.toStdString()] = {current, total};
    }
    std::map<std::string, std::pair<qint64, qint64>> last;
};

// Each stage ends its progress with all its work done, counted in bytes read.
TEST_F(Stages, ProgressCountsTheBytesEachStageReads)
{
    write("a", content(kBlock * 2, 1));
    write("b", content(kBlock * 2, 1));
    write("c", content(100, 2));
    write("d", content(100, 3));
    write("lonely", content(7, 1));
    for (int threads : {1, 4}) {
        LastWork sink;
        TScanStageContext ctx;
        ctx.threads = threads;
        ctx.exactThreads = true;
        ctx.progress = &sink;
        run(Content::Digest, ctx);
        const qint64 shortBytes = 2 * kBlock + 200;
        EXPECT_EQ(sink.last[ScanStageName(TScanStage::ShortDigest).toStdString()],
                  std::make_pair(shortBytes, shortBytes));
        EXPECT_EQ(sink.last[ScanStageName(TScanStage::FullDigest).toStdString()],
                  std::make_pair(4 * kBlock, 4 * kBlock));
        run(Content::Bytes, ctx);
        EXPECT_EQ(sink.last[ScanStageName(TScanStage::CompareBytes).toStdString()],
                  std::make_pair(4 * kBlock + 200, 4 * kBlock + 200));
    }
}

// Hard links: a file under several names is read under one of them. Its other names join its
// group, make one of their own with it, or, where the name read is gone by the time it is read,
// are compared again under a name that still reads.
class LinkedNames : public ::testing::TestWithParam<Content>, public StageFixture
{
protected:
    void link(const QByteArray& from, const QByteArray& to) { tree.hardLink(to, from); }

    PipelineGroups runLinked(const TScanStageContext& ctx)
    {
        TItemBuckets buckets = walkedBuckets();
        const TContentStages stages =
            GetParam() == Content::Bytes ? TContentStages(CompareBytesStage) : TContentStages(ConfirmStages);
        buckets = ReadLinkedOnce(std::move(buckets), ctx, stages);
        NumberGroups(buckets);
        return groupsOf(buckets);
    }

    // What the stages read, in bytes, over all of them.
    static qint64 bytesRead(const LastWork& sink)
    {
        qint64 total = 0;
        for (const auto& [stage, work] : sink.last)
            total += work.second;
        return total;
    }
};

TEST_P(LinkedNames, OtherNamesJoinTheGroupOfTheNameRead)
{
    const qint64 size = kBlock * 3;
    write("a", content(size, 1));
    link("a", "l/a2");
    link("a", "m/a3");
    write("b", content(size, 1));                  // a copy
    write("c", lastByteChanged(content(size, 1))); // one byte apart
    write("d", content(size, 2));
    link("d", "l/d2"); // equal to no other file but to itself
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        LastWork sink;
        TScanStageContext ctx;
        ctx.threads = threads;
        ctx.exactThreads = true;
        ctx.progress = &sink;
        EXPECT_EQ(runLinked(ctx), (PipelineGroups{{"a", "b", "l/a2", "m/a3"}, {"d", "l/d2"}}));
        // Four files of the seven names are read; in the checksum mode the first blocks too.
        const qint64 firstBlocks = GetParam() == Content::Bytes ? 0 : 4 * kBlock;
        EXPECT_LE(bytesRead(sink), 4 * size + firstBlocks);
        EXPECT_GE(bytesRead(sink), 4 * size - 4 * kBlock);
    }
}

TEST_P(LinkedNames, BucketOfOneFilesNamesIsAGroupWithoutReading)
{
    write("a", content(5000, 1));
    link("a", "l/a2");
    write("other", content(7000, 1));
    LastWork sink;
    TScanStageContext ctx;
    ctx.progress = &sink;
    EXPECT_EQ(runLinked(ctx), (PipelineGroups{{"a", "l/a2"}}));
    EXPECT_EQ(bytesRead(sink), 0);
}

// The name read goes between the walk and the reading (its folder is renamed; the file itself is
// untouched): it is logged, and the file's other names are compared under a name that still reads,
// with the rest of their bucket, or make a group of their own.
TEST_P(LinkedNames, NameReadGoneBeforeTheReadingLeavesTheOtherNamesCompared)
{
    for (bool copyToo : {true, false}) {
        SCOPED_TRACE(copyToo);
        const QByteArray base = copyToo ? "with/" : "without/";
        write(base + "p/a", content(3000, copyToo ? 1 : 3));
        link(base + "p/a", base + "q/a");
        link(base + "p/a", base + "r/a");
        if (copyToo)
            write(base + "b", content(3000, 1));
        write(base + "c", content(copyToo ? 3000 : 4000, 2));
    }
    std::vector<QString> logged;
    TScanStageContext ctx;
    ctx.log = [&](TKvnLogEvent, const QString& folder, const QString& name, const QString&) {
        logged.push_back(folder + name);
    };
    std::vector<std::string> gone;
    ctx.beforeStage = [&](TScanStage, const TItemBuckets& buckets) {
        if (!gone.empty())
            return;
        // The stage sees one name of each linked file: the one read. Its folder goes.
        for (const TItemBucket& bucket : buckets)
            for (PFileItem item : bucket)
                if (item->Name == QLatin1String("a")) {
                    const QString folder = item->Path();
                    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".gone")));
                    gone.push_back(rel(item));
                }
    };
    const PipelineGroups groups = runLinked(ctx);
    ASSERT_EQ(gone.size(), 2u);
    std::sort(gone.begin(), gone.end());
    PipelineGroups expected;
    for (const char* base : {"with/", "without/"}) {
        std::set<std::string> group;
        for (const char* name : {"p/a", "q/a", "r/a"})
            if (std::string(base) + name != gone[0] && std::string(base) + name != gone[1])
                group.insert(std::string(base) + name);
        if (std::string(base) == "with/")
            group.insert("with/b");
        expected.insert(group);
    }
    EXPECT_EQ(groups, expected);
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<QString>{tree.path(QByteArray::fromStdString(gone[0])),
                                            tree.path(QByteArray::fromStdString(gone[1]))}));
}

// The digests made after the scan: a file under several names is read once, and every name gets
// its digests; where the name read is gone, the others are read themselves.
TEST_P(LinkedNames, DigestsMadeAfterTheScanReadEachFileOnce)
{
    const qint64 size = kBlock * 2 + 5;
    write("p/a", content(size, 6));
    link("p/a", "q/a");
    link("p/a", "r/a");
    write("b", content(size, 6));
    write("x/c", content(size + 1, 7));
    link("x/c", "y/c");
    ASSERT_EQ(runLinked(TScanStageContext{}), (PipelineGroups{{"p/a", "q/a", "r/a", "b"}, {"x/c", "y/c"}}));
    // The name of c read first goes (its folder is renamed): the other name is then read itself.
    std::string gone;
    for (PFileItem item : items)
        if (gone.empty() && (rel(item) == "x/c" || rel(item) == "y/c"))
            gone = rel(item);
    const QString goneFolder = tree.path(QByteArray::fromStdString(gone.substr(0, 1)));
    ASSERT_TRUE(QDir().rename(goneFolder, goneFolder + QStringLiteral(".gone")));
    // The amounts of work the digest readings announce, one after the other.
    class Amounts : public IScanProgressSink
    {
    public:
        void FolderEntered(const QString&, qint64) override {}
        void WorkDone(const QString&, qint64, qint64 total) override
        {
            if (totals.empty() || totals.back() != total)
                totals.push_back(total);
        }
        std::vector<qint64> totals;
    } amounts;
    std::vector<QString> logged;
    TScanStageContext ctx;
    ctx.progress = &amounts;
    ctx.log = [&](TKvnLogEvent, const QString& folder, const QString& name, const QString&) {
        logged.push_back(folder + name);
    };
    FillContentDigests(std::span<const PFileItem>(items.begin(), items.end()), ctx);
    const QString reference =
        QString::fromLatin1(QCryptographicHash::hash(content(size, 6), QCryptographicHash::Sha256).toHex());
    for (PFileItem item : items) {
        SCOPED_TRACE(rel(item));
        EXPECT_EQ(item->Hash().IsEmpty(TKvnHash::TType::Full), rel(item) == gone);
        if (rel(item) != "x/c" && rel(item) != "y/c") {
            EXPECT_EQ(item->Hash().GetString(TKvnHash::TType::Full), reference);
        }
    }
    EXPECT_EQ(logged, std::vector<QString>{tree.path(QByteArray::fromStdString(gone))});
    // p/a under one name, b and c under one name; then c's other name, as the first could not be read.
    EXPECT_EQ(amounts.totals, (std::vector<qint64>{3 * size + 1, size + 1}));
}

INSTANTIATE_TEST_SUITE_P(Modes, LinkedNames, ::testing::Values(Content::Confirm, Content::Bytes),
                         [](const auto& info) { return modeName(info.param) + "mode"; });

TEST_F(Stages, CancelDuringByteComparisonGroupsNothingUnfinished)
{
    write("big1", content(kBlock * 2, 2));
    write("big2", content(kBlock * 2, 2));
    std::atomic<bool> cancel{false};
    TScanStageContext ctx;
    ctx.cancel = &cancel;
    ctx.beforeStage = [&](TScanStage, const TItemBuckets&) { cancel = true; };
    EXPECT_EQ(run(Content::Bytes, ctx), PipelineGroups{});
}

} // namespace

// Sizing files a range of sizes at a time gives the buckets of one sort of all of them: the same
// buckets, in the same order, each with its items in the same order, a file reached twice once.
TEST(GroupBySizeRanges, AnyNumberOfKeysAtOnceGivesTheBucketsOfOneSort)
{
    TFileItemList list;
    const QString base = QStringLiteral("/size-ranges-%1/").arg(QDateTime::currentMSecsSinceEpoch());
    // Sizes on both sides of the bit-count boundaries, several files of most sizes, spread over
    // folders met in an order that is not their id order, and one file listed twice.
    const qint64 sizes[] = {0,
                            1,
                            1,
                            2,
                            3,
                            3,
                            3,
                            15,
                            16,
                            16,
                            17,
                            17,
                            1023,
                            1024,
                            1024,
                            1025,
                            65535,
                            65535,
                            65536,
                            65536,
                            65536,
                            65537,
                            70000,
                            70000,
                            70000,
                            70001,
                            qint64(1) << 40,
                            qint64(1) << 40,
                            5,
                            5};
    int n = 0;
    for (qint64 size : sizes) {
        auto item = std::make_unique<TFileItem>();
        item->SetPath(base + QString::number((n * 7) % 5));
        item->Name = QStringLiteral("f%1").arg(n % 11);
        item->Size = size;
        list.Append(std::move(item));
        ++n;
    }
    auto again = std::make_unique<TFileItem>(); // the same folder and name as the item of size 70001
    again->SetPath(list[25]->Path());
    again->Name = list[25]->Name.ToString();
    again->Size = 70001;
    list.Append(std::move(again));

    const TItemBucket items(list.begin(), list.end());
    const TItemBuckets whole = GroupBySize(items, items.size());
    // What one sort gives: a bucket per size shared by two files, 70001's two entries being one file.
    ASSERT_EQ(whole.size(), 10u);
    for (const TItemBucket& bucket : whole) {
        ASSERT_GE(bucket.size(), 2u);
        for (PFileItem item : bucket)
            EXPECT_EQ(item->Size, bucket.front()->Size);
        EXPECT_NE(bucket.front()->Size, 70001);
    }
    for (size_t keys : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(0)}) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(GroupBySize(items, keys), whole);
    }
}

// A thread is started for a reading only when its share of the work is worth it: a handful of
// small files is read by one thread whatever the cores, a large reading by all of them.
TEST(ReadersFor, ThreadsFollowTheBytesAndFilesOfTheWork)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    struct Case
    {
        const char* label;
        qint64 bytes;
        qint64 files;
        int threads;
        int expected;
    } cases[] = {
        {"nothing_to_read", 0, 0, 8, 1},
        {"two_small_files", 8 * KiB, 2, 8, 1},
        // A file counts 8 us and bytes 0.5 ns each; a reader is added for every 12 ms, rounded.
        {"just_under_one_and_a_half_readers_work", 35'983'998, 1, 8, 1},
        {"one_and_a_half_take_a_second", 35'984'000, 1, 8, 2},
        {"many_empty_files_are_work_too", 0, 5000, 8, 3},
        {"a_tree_of_documents_first_blocks", 33 * MiB, 5000, 8, 5},
        {"large_reading_takes_every_core", 300 * MiB, 1000, 8, 8},
        {"never_more_than_the_cores", 300 * MiB, 1000, 3, 3},
        {"no_cores_counted_still_one", 300 * MiB, 1000, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadersFor(c.bytes, c.files, c.threads), c.expected) << c.label;
}
