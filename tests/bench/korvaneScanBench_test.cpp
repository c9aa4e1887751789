#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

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

    BenchRun run(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's folders in a sandbox: a run must not touch the user's settings or logs.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            env.insert(QString::fromLatin1(name), xdg.path() + QLatin1Char('/') + QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KORVANE_SCAN_BENCH), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.readAllStandardOutput(), p.readAllStandardError(), p.exitCode()};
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

TEST_F(ScanBench, RefusesUnknownArguments)
{
    EXPECT_EQ(run({QStringLiteral("--mode"), QStringLiteral("7"), tree.root()}).exitCode, 2);
    EXPECT_EQ(run({QStringLiteral("--fast"), tree.root()}).exitCode, 2);
    EXPECT_EQ(run({}).exitCode, 2);
}

} // namespace
