// bench/normalize-groups: the canonical form that bench/compare diffs between tools. A fault here
// would make equal groups look different, or hide a difference.
#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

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
        {"rmlintJsonWithoutDuplicates", "[{\"description\": \"header\"}, {\"aborted\": false}]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize(c.input), c.expected) << c.name;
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
