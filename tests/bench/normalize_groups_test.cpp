// bench/normalize-groups: the canonical form that bench/compare diffs between tools. A fault here
// would make equal groups look different, or hide a difference.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

struct Case
{
    const char* name;
    QByteArray input;
    QByteArray expected;
};

QByteArray normalize(const QByteArray& input, const QString& workingDir = QString())
{
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(QStringLiteral(KORVANE_SOURCE_DIR "/bench/normalize-groups"), {});
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

TEST(NormalizeGroups, toolOutputsBecomeOneCanonicalForm)
{
    // A duplicate_file entry as rmlint writes it, with only the fields that matter here.
    auto entry = [](const char* path, int size, const char* checksum, const char* type = "duplicate_file") {
        return QByteArray("{\"type\": \"") + type + "\", \"path\": \"" + path +
               "\", \"size\": " + QByteArray::number(size) + ", \"checksum\": \"" + checksum + "\"}";
    };
    // A hard-linked file's entry: no checksum, its device and inode.
    auto link = [](const char* path, int size, int disk, int inode) {
        return QByteArray("{\"type\": \"duplicate_file\", \"path\": \"") + path +
               "\", \"size\": " + QByteArray::number(size) + ", \"disk_id\": " + QByteArray::number(disk) +
               ", \"inode\": " + QByteArray::number(inode) + "}";
    };
    const Case cases[] = {
        {"groupsSortedWithinAndByFirstPath", "/t/b\n/t/a\n\n/s/z\n/s/y\n", "/s/y\n/s/z\n\n/t/a\n/t/b\n"},
        {"leadingAndRepeatedBlankLines", "\n/t/b\n/t/a\n\n\n/u/a\n/u/b\n\n", "/t/a\n/t/b\n\n/u/a\n/u/b\n"},
        {"noDuplicatesMessage", "No duplicates found.\n", ""},
        {"spacesAndCarriageReturns", "/t/set 1/a b\r\n/t/a\r\n", "/t/a\n/t/set 1/a b\n"},
        // By bytes, whatever the locale: upper case first, a non-ASCII letter after every ASCII one.
        {"byteOrder", "/t/\xc3\xa9\n/t/b\n/t/B\n", "/t/B\n/t/b\n/t/\xc3\xa9\n"},
        // A byte that is not UTF-8 sorts after U+E000 (bytes EE 80 80), though its stand-in code point is
        // lower.
        {"notUtf8NameKeptAndSortedByBytes", "/t/\xff\n/t/\xee\x80\x80\n/t/a\n",
         "/t/a\n/t/\xee\x80\x80\n/t/\xff\n"},
        {"lastGroupWithoutNewline", "/t/b\n/t/a", "/t/a\n/t/b\n"},
        {"rmlintJsonGroupedBySizeAndChecksum",
         "[{\"description\": \"header\"},\n" + entry("/t/b", 5, "c1") + ",\n" + entry("/t/a", 5, "c1") +
             ",\n" + entry("/t/d", 6, "c1") + ",\n" + entry("/t/c", 6, "c1") + ",\n" +
             entry("/t/e", 0, "", "emptyfile") + ",\n" + entry("/t/f", 7, "c2") + ",\n" +
             entry("/t/g", 7, "c2") + ",\n{\"aborted\": false}]\n",
         "/t/a\n/t/b\n\n/t/c\n/t/d\n\n/t/f\n/t/g\n"},
        // A size whose only files are names of one inode: rmlint reads none of it and writes no
        // checksum. Two such sets of one size are two files; a read set of that size is a third.
        {"rmlintJsonHardLinkSetsWithoutChecksum",
         "[" + link("/t/h1", 9, 10, 5) + ",\n" + link("/t/h2", 9, 10, 5) + ",\n" + link("/t/k2", 9, 10, 6) +
             ",\n" + link("/t/k1", 9, 10, 6) + ",\n" + link("/t/o1", 9, 11, 5) + ",\n" +
             link("/t/o2", 9, 11, 5) + ",\n" + entry("/t/r1", 9, "c3") + ",\n" + entry("/t/r2", 9, "c3") + "]",
         "/t/h1\n/t/h2\n\n/t/k1\n/t/k2\n\n/t/o1\n/t/o2\n\n/t/r1\n/t/r2\n"},
        {"rmlintJsonWithoutDuplicates", "[{\"description\": \"header\"}, {\"aborted\": false}]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize(c.input), c.expected) << c.name;
}

// rmlint's own output over a tree where one size holds only hard links of one file and another
// size holds a copy besides a hard link.
TEST(NormalizeGroups, realRmlintOutputWithHardLinkOnlySets)
{
    const QString rmlint = QStandardPaths::findExecutable(QStringLiteral("rmlint"));
    if (rmlint.isEmpty())
        GTEST_SKIP() << "rmlint is not installed (scripts/install-deps installs it)";
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/tree");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")) && QDir().mkpath(root + QStringLiteral("/b")));
    const auto write = [&](const QString& rel, const QByteArray& data) {
        QFile f(root + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), data.size());
    };
    const auto link = [&](const QString& from, const QString& to) {
        ASSERT_EQ(::link(QFile::encodeName(root + QLatin1Char('/') + from).constData(),
                         QFile::encodeName(root + QLatin1Char('/') + to).constData()),
                  0);
    };
    write(QStringLiteral("a/x"), QByteArray(5000, 'x'));
    link(QStringLiteral("a/x"), QStringLiteral("b/x-link"));
    link(QStringLiteral("a/x"), QStringLiteral("b/x-link2"));
    write(QStringLiteral("a/y"), QByteArray(3000, 'y'));
    write(QStringLiteral("b/y"), QByteArray(3000, 'y'));
    link(QStringLiteral("a/y"), QStringLiteral("b/y-link"));
    const QString json = tmp.path() + QStringLiteral("/out.json");
    QProcess p;
    p.start(rmlint, {QStringLiteral("-o"), QStringLiteral("json:") + json, QStringLiteral("-T"),
                     QStringLiteral("df"), root});
    ASSERT_TRUE(p.waitForFinished(60000));
    QFile out(json);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray r = root.toUtf8();
    EXPECT_EQ(normalize(out.readAll()), r + "/a/x\n" + r + "/b/x-link\n" + r + "/b/x-link2\n\n" + r + "/a/y\n" +
                                            r + "/b/y\n" + r + "/b/y-link\n");
}

TEST(NormalizeGroups, canonicalFormIsAFixedPoint)
{
    const QByteArray canonical = normalize("/t/b c\n/t/a\n\n/s/b\n/s/a\n/s/c\n");
    ASSERT_FALSE(canonical.isEmpty());
    EXPECT_EQ(normalize(canonical), canonical);
}

TEST(NormalizeGroups, relativePathsAreMadeAbsoluteAgainstTheWorkingFolder)
{
    // jdupes and fdupes print paths as given: `jdupes -r .` prints "./x".
    QTemporaryDir tmp;
    const QByteArray root = tmp.path().toUtf8();
    EXPECT_EQ(normalize("./x/a\nb\n\n" + root + "/c\n./d\n", tmp.path()),
              root + "/b\n" + root + "/x/a\n\n" + root + "/c\n" + root + "/d\n");
}

} // namespace
