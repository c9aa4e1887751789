#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/resource.h>

namespace {

struct BenchRun
{
    QByteArray out, err;
    int exitCode = -1;
};

class ScanBench : public ::testing::Test
{
protected:
    void write(const QByteArray& rel, const QByteArray& data) { tree.file(rel, data); }

    // nofile > 0: the child runs with that open-file limit, soft and hard, as a user's session
    // may set it (the program can raise its soft limit only up to the hard one).
    BenchRun run(const QStringList& args, rlim_t nofile = 0)
    {
        QProcess p;
        if (nofile > 0)
            p.setChildProcessModifier([nofile] {
                const struct rlimit limit{nofile, nofile};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's folders in a sandbox: a run must not touch the user's settings or logs.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            env.insert(QString::fromLatin1(name), xdg.path() + QLatin1Char('/') + QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KORVANE_SCAN_BENCH), args);
        EXPECT_TRUE(p.waitForFinished(180000));
        return {p.readAllStandardOutput(), p.readAllStandardError(), p.exitCode()};
    }

    // A run under a limit of 256 open files that must read everything and end with `summary`.
    BenchRun runReadingAll(const char* threads, const QByteArray& summary)
    {
        const BenchRun r =
            run({QStringLiteral("--threads"), QString::fromLatin1(threads), tree.root()}, 256);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("\nnot compared: 0 files, 0 folders not read\n")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(summary)) << r.err.toStdString();
        return r;
    }

    // A chain of `levels` folders, as a relative path ending in "/".
    static QByteArray chain(int levels)
    {
        QByteArray deep;
        for (int level = 0; level < levels; ++level)
            deep += "d/";
        return deep;
    }

    QTemporaryDir xdg;
    kvntest::TreeBuilder tree;
};

TEST_F(ScanBench, SameOutputForOneTwoAndEightThreads)
{
    const QByteArray big = kvntest::PatternBytes(200000, 1);
    QByteArray nearBig = big;
    nearBig[nearBig.size() - 1] = char(nearBig[nearBig.size() - 1] ^ 1);
    write("d/z/big", big);
    write("a/big", big);
    write("c/near", nearBig);
    write("b/x/y/big", big);
    for (int i = 0; i < 40; ++i)
        write(QByteArray("s/" + QByteArray::number(i % 6) + "/f" + QByteArray::number(i)).constData(),
              kvntest::PatternBytes(500 + i % 3, i % 5));
    write("e/empty1", {});
    write("e/empty2", {});

    BenchRun first;
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(threads);
        const BenchRun r = run({QStringLiteral("--threads"), QString::fromLatin1(threads), tree.root()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QByteArray> errLines = r.err.trimmed().split('\n');
        EXPECT_TRUE(r.err.contains("threads: " + QByteArray(threads) + "\n")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("include masks: *\n"));
        EXPECT_FALSE(r.err.contains("soSkipTemp "));
        const QRegularExpression last(
            QStringLiteral("^files: 46 groups: (\\d+) duplicates: (\\d+) seconds: [0-9.]+$"));
        const auto m = last.match(QString::fromUtf8(errLines.last()));
        ASSERT_TRUE(m.hasMatch()) << errLines.last().toStdString();
        if (first.exitCode < 0) {
            first = r;
            continue;
        }
        EXPECT_EQ(r.out, first.out);
    }
    // Groups of absolute paths, sorted within and by first path, one blank line between; the
    // empty files are skipped by the default options, the near copy is no copy.
    const QByteArray root = tree.rootBytes();
    ASSERT_FALSE(first.out.isEmpty());
    EXPECT_TRUE(first.out.startsWith(root + "/a/big\n" + root + "/b/x/y/big\n" + root + "/d/z/big\n\n"))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.endsWith("\n") && !first.out.endsWith("\n\n"));
    EXPECT_FALSE(first.out.contains("near"));
    EXPECT_FALSE(first.out.contains("empty"));
    // 40 small files, their size and content from i mod 15: 15 groups of 2 or 3 (25 copies),
    // and the big group (2 copies).
    EXPECT_TRUE(first.err.contains("groups: 16 duplicates: 27 ")) << first.err.toStdString();
}

// Far more folders than descriptors: the comparison must still read every file and find exactly
// the groups of a run without a tight limit, in each mode.
TEST_F(ScanBench, LowOpenFileLimitGivesTheSameGroupsInEveryMode)
{
    constexpr int kFolders = 3000;
    for (int i = 0; i < kFolders; ++i) {
        const QByteArray dir = "t" + QByteArray::number(i / 100) + "/f" + QByteArray::number(i) + "/";
        // Copies of 400 contents of different sizes across folders, and 1,000 contents of one
        // size, three copies each, for the comparison that reads files in step.
        write(dir + "a", kvntest::PatternBytes(200 + i % 400, i % 400));
        write(dir + "b", kvntest::PatternBytes(7000, 1000 + i % 1000));
    }
    for (const char* mode : {"0", "1", "2"}) {
        SCOPED_TRACE(mode);
        const QStringList args{QStringLiteral("--mode"), QString::fromLatin1(mode), tree.root()};
        const BenchRun wide = run(args);
        const BenchRun narrow = run(args, 256);
        ASSERT_EQ(wide.exitCode, 0) << wide.err.toStdString();
        ASSERT_EQ(narrow.exitCode, 0) << narrow.err.toStdString();
        EXPECT_TRUE(narrow.err.contains("\nnot compared: 0 files, 0 folders not read\n"))
            << narrow.err.toStdString();
        EXPECT_FALSE(narrow.out.isEmpty());
        EXPECT_TRUE(narrow.out == wide.out) << "groups differ under a limit of 256 open files";
        const QByteArray groups = QByteArray(mode) == "2" ? "groups: 2 " : "groups: 1400 ";
        EXPECT_TRUE(narrow.err.contains("files: 6000 " + groups)) << narrow.err.toStdString();
    }
}

// A chain of folders deeper than the open-file limit: the walk must reach its bottom and the
// comparison read the file there, with one thread and with several.
TEST_F(ScanBench, FolderChainDeeperThanTheOpenFileLimitIsWalkedToTheBottom)
{
    const QByteArray deep = chain(400);
    const QByteArray data = kvntest::PatternBytes(5000, 7);
    write("top", data);
    write(deep + "bottom", data);
    write(deep.left(deep.size() / 2) + "middle", data);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const BenchRun r = runReadingAll(threads, "files: 3 groups: 1 duplicates: 2 ");
        EXPECT_TRUE(r.out.contains("/bottom\n")) << r.out.toStdString();
    }
}

// Several walkers on a tree of small folders, each of them below a deep chain at once: all of
// them together keep within the share of the open-file limit the walk may hold, so that nothing
// fails to open, and they take the same files as one thread.
TEST_F(ScanBench, SeveralWalkersBelowDeepChainsStayWithinTheOpenFileLimit)
{
    const QByteArray deep = chain(120);
    const QByteArray data = kvntest::PatternBytes(5000, 7);
    write("top", data);
    for (int i = 0; i < 48; ++i) {
        const QByteArray folder = "t" + QByteArray::number(i) + "/";
        write(folder + "f", kvntest::PatternBytes(100 + i, i));
        if (i % 6 == 5)
            write(folder + deep + "bottom", data);
    }
    BenchRun first;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const BenchRun r = runReadingAll(threads, "files: 57 groups: 1 duplicates: 8 ");
        if (first.exitCode < 0)
            first = r;
        else
            EXPECT_TRUE(r.out == first.out) << r.out.toStdString();
    }
}

TEST_F(ScanBench, RefusesUnknownArguments)
{
    EXPECT_EQ(run({QStringLiteral("--mode"), QStringLiteral("7"), tree.root()}).exitCode, 2);
    EXPECT_EQ(run({QStringLiteral("--fast"), tree.root()}).exitCode, 2);
    EXPECT_EQ(run({}).exitCode, 2);
}

} // namespace
