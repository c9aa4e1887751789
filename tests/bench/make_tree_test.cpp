// The benchmark tree maker: reproducible, and holding every kind of file it promises, so that the
// figures of bench/README.md can be made again and the tools compared are put to the same test.
#include "core/kvnSettings.h"
#include "engine/scan/kvnFileFilters.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <map>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <set>
#include <sys/stat.h>

namespace {

constexpr qint64 kFirstBlock = 65536;

struct Entry
{
    QByteArray content;
    qint64 mtime = 0;
    bool operator==(const Entry&) const = default;
};
// Relative path -> contents and stamp; folders appear with an empty entry.
using Snapshot = std::map<QString, Entry>;

struct Run
{
    int exitCode = -1;
    QString output;
};

Run makeTree(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KORVANE_MAKE_TREE), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// 240 files over 24 folders and 6 MiB: a few sets of every kind and several levels of folders.
QStringList smallTree(const QString& dir, const QString& seed)
{
    return {QStringLiteral("--total-bytes"),
            QStringLiteral("6M"),
            QStringLiteral("--folders"),
            QStringLiteral("24"),
            dir,
            QStringLiteral("240"),
            seed};
}

Snapshot snapshot(const QString& root)
{
    Snapshot s;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        Entry e;
        QFile f(path);
        if (it.fileInfo().isFile() && f.open(QIODevice::ReadOnly))
            e.content = f.readAll();
        e.mtime = it.fileInfo().lastModified().toSecsSinceEpoch();
        s[QDir(root).relativeFilePath(path)] = e;
    }
    return s;
}

TEST(MakeTree, sameSeedGivesIdenticalTreeAndAnotherSeedAnother)
{
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a"), b = tmp.filePath("b"), c = tmp.filePath("c");
    ASSERT_EQ(makeTree(smallTree(a, "11")).exitCode, 0);
    ASSERT_EQ(makeTree(smallTree(b, "11")).exitCode, 0);
    ASSERT_EQ(makeTree(smallTree(c, "12")).exitCode, 0);
    const Snapshot first = snapshot(a);
    EXPECT_TRUE(first == snapshot(b));
    EXPECT_FALSE(first == snapshot(c));
}

struct PlannedFile
{
    QString kind, path;
    qint64 size = 0;
    QByteArray content; // read from the tree
};

// The manifest's sets ("-1" stands for no set: unique and empty files), with each file's contents.
std::map<QString, std::vector<PlannedFile>> readManifest(const QString& manifest, const QString& root)
{
    std::map<QString, std::vector<PlannedFile>> sets;
    QFile f(manifest);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        EXPECT_EQ(fields.size(), 4) << line.toStdString();
        if (fields.size() != 4)
            continue;
        PlannedFile planned{
            QString::fromUtf8(fields[0]), QString::fromUtf8(fields[3]), fields[2].toLongLong(), {}};
        QFile file(root + QLatin1Char('/') + planned.path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << planned.path.toStdString();
        planned.content = file.readAll();
        EXPECT_EQ(planned.content.size(), planned.size) << planned.path.toStdString();
        sets[planned.kind == QLatin1String("unique") || planned.kind == QLatin1String("empty")
                 ? planned.kind
                 : planned.kind + QLatin1Char(' ') + QString::fromUtf8(fields[1])]
            .push_back(planned);
    }
    return sets;
}

TEST(MakeTree, everyPlannedSetIsWhatItsKindPromises)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("t"), manifest = tmp.filePath("manifest");
    ASSERT_EQ(makeTree(smallTree(root, "3") << QStringLiteral("--manifest") << manifest).exitCode, 0);
    std::map<QString, int> setsOfKind;
    // Files with equal contents must be exactly the planned duplicate sets, or the tools compared on
    // the tree would be judged against groups nobody planned.
    std::map<QByteArray, QStringList> byContent;
    std::set<QStringList> plannedGroups;
    int plannedFiles = 0;
    for (const auto& [set, files] : readManifest(manifest, root)) {
        const QString kind = files.front().kind;
        ++setsOfKind[kind];
        plannedFiles += static_cast<int>(files.size());
        QStringList paths;
        for (const PlannedFile& f : files) {
            EXPECT_EQ(f.kind, kind) << set.toStdString();
            EXPECT_EQ(f.size == 0, kind == QLatin1String("empty")) << f.path.toStdString();
            if (f.size > 0)
                byContent[f.content].append(f.path);
            paths.append(f.path);
        }
        paths.sort();
        if (kind == QLatin1String("duplicate"))
            plannedGroups.insert(paths);
        if (kind == QLatin1String("unique") || kind == QLatin1String("empty"))
            continue;
        const size_t most = kind == QLatin1String("duplicate")   ? 5
                            : kind == QLatin1String("same-size") ? 4
                                                                 : 3;
        EXPECT_GE(files.size(), 2u) << set.toStdString();
        EXPECT_LE(files.size(), most) << set.toStdString();
        for (size_t i = 1; i < files.size(); ++i) {
            const QByteArray &a = files[0].content, &b = files[i].content;
            ASSERT_EQ(a.size(), b.size()) << set.toStdString();
            const bool sameHead =
                a.first(std::min(a.size(), kFirstBlock)) == b.first(std::min(b.size(), kFirstBlock));
            if (kind == QLatin1String("duplicate")) {
                EXPECT_EQ(a, b) << set.toStdString();
            } else if (kind == QLatin1String("near-duplicate")) {
                EXPECT_GT(a.size(), kFirstBlock) << set.toStdString();
                EXPECT_TRUE(sameHead) << set.toStdString();
                EXPECT_NE(a.right(8), b.right(8)) << set.toStdString();
            } else {
                EXPECT_EQ(kind, QLatin1String("same-size"));
                EXPECT_FALSE(sameHead) << set.toStdString();
            }
        }
    }
    for (const char* kind : {"duplicate", "near-duplicate", "same-size", "empty", "unique"})
        EXPECT_GT(setsOfKind[QLatin1String(kind)], 0) << "no " << kind << " files";
    std::set<QStringList> equalContents;
    for (auto& [content, paths] : byContent) {
        paths.sort();
        if (paths.size() > 1)
            equalContents.insert(paths);
    }
    EXPECT_TRUE(equalContents == plannedGroups);

    // The manifest lists every file, and Korvane's default filters take every one that is not empty
    // and skip the empty ones, as jdupes does.
    TFileFilterOptions filter;
    filter.options = TKvnScanOptions::fromBits(KvnOptionCodec::kDefaultScanOptionsInMemory);
    filter.includeMasks = TFileMaskList({QStringLiteral("*")});
    int files = 0, deepest = 0;
    std::set<QString> folders; // holding files
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(it.fileName().startsWith(QLatin1Char('.'))) << path.toStdString();
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        ASSERT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) << path.toStdString();
        if (S_ISDIR(st.st_mode))
            continue;
        ++files;
        folders.insert(it.fileInfo().path());
        deepest = std::max<int>(deepest, QDir(root).relativeFilePath(path).count(QLatin1Char('/')));
        const TFileFacts facts{it.fileName(), st.st_size, st.st_nlink, false, false};
        const char* reason = FileSkipReason(filter, facts);
        if (st.st_size == 0)
            EXPECT_STREQ(reason, KvnSkipReason::ZeroSized) << path.toStdString();
        else
            EXPECT_EQ(reason, nullptr) << path.toStdString() << ": " << reason;
    }
    EXPECT_EQ(files, 240);
    EXPECT_EQ(plannedFiles, files);
    EXPECT_GE(deepest, 2) << "no file two folders down";
    // Files spread over the folders: with 10 files per folder, hardly one of the 24 stays without.
    EXPECT_GE(folders.size(), 12u);
}

// With --empty-folders, exactly that many folders hold nothing at all and every other one holds a
// file or a folder, so that `find -empty -type d` and the empty-folder scan have a known answer.
TEST(MakeTree, emptyFoldersAreExactlyTheOnesAskedFor)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("t");
    const ::Run run =
        makeTree({QStringLiteral("--total-bytes"), QStringLiteral("6M"), QStringLiteral("--folders"),
                  QStringLiteral("300"), QStringLiteral("--empty-folders"), QStringLiteral("200"), root,
                  QStringLiteral("240"), QStringLiteral("4")});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("empty folders: 200"))) << run.output.toStdString();
    int folders = 1, empty = 0, files = 0; // the root is a folder, and holds something
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isDir()) {
            ++files;
            continue;
        }
        ++folders;
        if (QDir(it.filePath())
                .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            ++empty;
    }
    EXPECT_EQ(folders, 300);
    EXPECT_EQ(empty, 200);
    EXPECT_EQ(files, 240);
}

struct RefusedCase
{
    const char* name;
    QStringList args; // "DIR" stands for the target folder
    int exitCode;
};

TEST(MakeTree, unusableArgumentsAndFullFolderAreRefusedWithoutWriting)
{
    const RefusedCase cases[] = {
        {"fewerThanTwentyFiles", {"DIR", "19", "1"}, 2},
        {"missingSeed", {"DIR", "100"}, 2},
        {"seedNotANumber", {"DIR", "100", "x1"}, 2},
        {"negativeCount", {"DIR", "-100", "1"}, 2},
        {"unknownUnit", {"--total-bytes", "3T", "DIR", "100", "1"}, 2},
        {"unitOnFolderCount", {"--folders", "2K", "DIR", "100", "1"}, 2},
        {"unknownOption", {"--fast", "DIR", "100", "1"}, 2},
        {"totalTooSmallForNearDuplicates", {"--total-bytes", "64K", "DIR", "100", "1"}, 1},
        {"asManyEmptyFoldersAsFolders", {"--folders", "50", "--empty-folders", "50", "DIR", "100", "1"}, 2},
        // 100 files cannot fill 250 folders, and 5 empty ones cannot fill the rest.
        {"tooFewEmptyFoldersForTheBareOnes",
         {"--folders", "255", "--empty-folders", "5", "DIR", "100", "1"},
         1},
    };
    for (const RefusedCase& c : cases) {
        QTemporaryDir tmp;
        QStringList args = c.args;
        args.replaceInStrings(QStringLiteral("DIR"), tmp.filePath("t"));
        EXPECT_EQ(makeTree(args).exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(QDir(tmp.filePath("t")).isEmpty()) << c.name;
    }

    // A folder with anything in it is never written into: the tree would no longer be reproducible.
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkdir(tmp.filePath("t")));
    kvntest::WriteFile(tmp.filePath("t/keep.txt"), "mine");
    EXPECT_EQ(makeTree(smallTree(tmp.filePath("t"), "1")).exitCode, 1);
    EXPECT_EQ(QDir(tmp.filePath("t")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("keep.txt")});
}

} // namespace
