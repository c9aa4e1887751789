#include "core/kvnPaths.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct ComponentCase
{
    const char* name;
    const char* path;
    const char* folder;
    bool folderOrBelow;
    bool occursIn;
};

const ComponentCase kComponentCases[] = {
    {"same folder", "/usr", "/usr", true, true},
    {"below", "/usr/share/doc", "/usr", true, true},
    {"sibling sharing a prefix", "/usrdata/x", "/usr", false, false},
    {"absolute folder deeper in the path", "/home/u/data", "/data", false, false},
    {"letter case differs", "/Usr/share", "/usr", false, false},
    {"trailing slashes ignored", "/var/lib/", "/var/lib/", true, true},
    {"doubled separators", "/var//lib/x", "/var/lib", true, true},
    {"root covers every absolute path", "/anything", "/", true, true},
    {"relative fragment at a boundary", "/home/u/.cache/thumbnails/a.png", ".cache/thumbnails", false, true},
    {"relative fragment inside a name", "/home/u/my.cache/x", ".cache", false, false},
    {"relative fragment as the last component", "/home/u/.cache", ".cache", false, true},
    {"empty folder never matches", "/a", "", false, false},
};

class ComponentTest : public ::testing::TestWithParam<ComponentCase>
{
};

TEST_P(ComponentTest, comparesWholeComponentsWithCase)
{
    const auto& c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const QString folder = QString::fromUtf8(c.folder);
    EXPECT_EQ(IsFolderOrBelow(path, folder), c.folderOrBelow);
    EXPECT_EQ(PathOccursIn(path, folder), c.occursIn);
}

INSTANTIATE_TEST_SUITE_P(Paths, ComponentTest, ::testing::ValuesIn(kComponentCases), [](const auto& info) {
    QString n = QString::fromUtf8(info.param.name);
    n.replace(QLatin1Char(' '), QLatin1Char('_'));
    return n.toStdString();
});

TEST(kvnPaths, RemoveLongPathPrefix_windowsForms)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(\\?\C:\a)", R"(C:\a)"},
        {R"(\\?\UNC\srv\share\x)", R"(\\srv\share\x)"},
        {R"(\\?\unc\srv)", R"(unc\srv)"}, // the UNC form is matched with case only
        {R"(C:\a)", R"(C:\a)"},
        {"/home/u", "/home/u"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveLongPathPrefix(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(kvnPaths, TrailingChar_defaultsToSlashAndLeavesEmptyText)
{
    EXPECT_EQ(IncludeTrailingChar(QStringLiteral("/a")), QStringLiteral("/a/"));
    EXPECT_EQ(IncludeTrailingChar(QStringLiteral("/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(IncludeTrailingChar(QString()), QString());
    EXPECT_EQ(ExcludeTrailingChar(QStringLiteral("/a//")), QStringLiteral("/a/"));
    EXPECT_EQ(ExcludeTrailingChar(QStringLiteral("a;"), QLatin1Char(';')), QStringLiteral("a"));
    EXPECT_EQ(ExcludeTrailingChar(QString()), QString());
}

TEST(kvnPaths, MinimizeFolderList_mergesCoveredAndRepeatedFolders)
{
    const struct
    {
        const char* name;
        QStringList in;
        bool exactOnly;
        QStringList out;
    } cases[] = {
        {"covering folder takes the place", {"/A/B", "/A", "/A/"}, false, {"/A/"}},
        {"prefix of a name is not covering", {"/A", "/AB"}, false, {"/A/", "/AB/"}},
        {"case matters", {"/a", "/A"}, false, {"/a/", "/A/"}},
        {"inner folder after its parent drops", {"/x", "/y", "/x/z"}, false, {"/x/", "/y/"}},
        {"covering one replaces two inner ones", {"/x/1", "/y", "/x/2", "/x"}, false, {"/x/", "/y/"}},
        {"exact keeps nesting, merges repeats", {"/A/B", "/A", "/A/B/"}, true, {"/A/B/", "/A/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinimizeFolderList(c.in, c.exactOnly), c.out) << c.name;
}

TEST(kvnPaths, PathTypeTests_onRealFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("f"));
    const QString hidden = dir.filePath(QStringLiteral(".h"));
    const QString sub = dir.filePath(QStringLiteral("sub"));
    for (const QString& path : {file, hidden}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkdir(sub));
    ASSERT_TRUE(kvn::fs::symLink(sub, dir.filePath(QStringLiteral("toSub"))));
    ASSERT_TRUE(kvn::fs::symLink(file, dir.filePath(QStringLiteral("toFile"))));

    EXPECT_TRUE(IsHiddenPath(hidden));
    EXPECT_FALSE(IsHiddenPath(file));
    EXPECT_FALSE(IsHiddenPath(QStringLiteral("/")));
    EXPECT_TRUE(IsJunction(dir.filePath(QStringLiteral("toSub"))));
    EXPECT_TRUE(IsJunction(dir.filePath(QStringLiteral("toSub/"))));
    EXPECT_FALSE(IsJunction(dir.filePath(QStringLiteral("toFile"))));
    EXPECT_FALSE(IsJunction(sub));
    EXPECT_TRUE(IsSymbolicLink(dir.filePath(QStringLiteral("toFile"))));
    EXPECT_FALSE(IsSymbolicLink(file));
    EXPECT_FALSE(IsSymbolicLink(dir.filePath(QStringLiteral("missing"))));

    EXPECT_FALSE(IsHardLink(file));
    ASSERT_TRUE(kvn::fs::hardLink(file, dir.filePath(QStringLiteral("second"))));
    EXPECT_TRUE(IsHardLink(file));
    EXPECT_FALSE(IsHardLink(sub)); // a folder's link count counts its sub-folders
}

TEST(kvnPaths, VolumeRootAndLocalDrive_comeFromTheMountTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = *kvn::fs::realPath(dir.path());
    const QByteArray mountPoint = kvn::platform::encodeFileName(real + QStringLiteral("/vol"));
    kvn::fs::MountTable::setSource([&] {
        return QByteArray("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 0:50 / " + mountPoint +
               " rw - nfs4 srv:/x rw\n";
    });
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/vol/a")));
    ASSERT_TRUE(kvn::fs::symLink(real + QStringLiteral("/vol/a"), real + QStringLiteral("/link")));

    EXPECT_EQ(GetVolumeRootPath(real + QStringLiteral("/vol/a/not-yet")), real + QStringLiteral("/vol"));
    EXPECT_EQ(GetVolumeRootPath(real + QStringLiteral("/link")), real + QStringLiteral("/vol"));
    EXPECT_EQ(GetVolumeRootPath(real + QStringLiteral("/volume")), QStringLiteral("/"));
    EXPECT_FALSE(IsLocalDrivePath(real + QStringLiteral("/vol/a")));
    EXPECT_TRUE(IsLocalDrivePath(real));
    EXPECT_FALSE(IsLocalDrivePath(QStringLiteral(R"(\\srv\share)")));
    kvn::fs::MountTable::setSource({});
}

TEST(kvnPaths, GetTempFolder_followsTmpdirWhenItIsAFolder)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.path().toUtf8());
    EXPECT_EQ(GetTempFolder(), dir.path() + QLatin1Char('/'));
    qputenv("TMPDIR", "relative/tmp");
    EXPECT_EQ(GetTempFolder(), QStringLiteral("/tmp/"));
    qputenv("TMPDIR", dir.filePath(QStringLiteral("missing")).toUtf8());
    EXPECT_EQ(GetTempFolder(), QStringLiteral("/tmp/"));
    qunsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolder(), QStringLiteral("/tmp/"));
    qputenv("TMPDIR", "");
    EXPECT_EQ(GetTempFolder(), QStringLiteral("/tmp/"));
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

} // namespace

namespace {

// Hidden means the last component starts with ".", whatever separators end the path.
TEST(kvnPaths, IsHiddenPath_looksAtTheLastComponentOnly)
{
    const struct
    {
        const char* path;
        bool hidden;
    } cases[] = {
        {"/home/u/.cache", true}, {"/home/u/.cache/", true}, {"/home/u/.cache//", true},
        {"/.x", true},            {".x", true},              {"/home/.u/visible", false},
        {"/a.b", false},          {"x", false},              {"/", false},
        {"", false},              {"//", false},             {"/a/b.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHiddenPath(QString::fromUtf8(c.path)), c.hidden) << c.path;
}

} // namespace
