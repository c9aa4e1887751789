/*
 * Tests the folder walk against real trees on disk: which files WalkFolders and TFolderWalker
 * take, what they log, and how they behave with several scan threads, a stop, links and mounts.
 * Most cases build a tree, set TWalkOptions, run a walk and compare the relative paths taken, or
 * the log lines, with a fixed expectation. Two tables drive the filter cases and the folder tests
 * by place. The permanent exclusions and the scan thread count outlive a single walk, so the tests
 * that change them put them back. Some cases read system folders such as /etc, and the mount case
 * needs root.
 */
#include "core/kvnFolderAnchors.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"
#include "support/InChild.h"
#include "support/StopAtFolder.h"
#include "support/TreeBuilder.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace {

using Paths = std::set<std::string>;

// One call of the walk's log callback, kept for later checks. Lines about a folder as a whole
// carry an empty name, which logged() relies on.
struct LogLine
{
    TKvnLogEvent event;
    QString folder, name, data;
};

// One tree for every case: include folder inc/, and outside/ reached only through a folder link.
class WalkTree : public ::testing::Test
{
protected:
    // Builds the tree and the options that a case then narrows or widens. The defaults take any
    // name from all sub-folders and log every event, so a case changes just the setting it tests.
    void SetUp() override
    {
        // Many names serve a particular case: exclusive begins with excl, so an exclusion compared
        // as a bare text prefix would drop both. Link targets are relative to the link's own
        // folder: ../a/one.txt in inc/links is inc/a/one.txt, and .. in inc/loop is inc itself,
        // which makes a cycle. The newline and the \xff byte, which is not valid UTF-8, test the
        // conversion of names.
        tree.file("inc/top.txt", 1)
            .file("inc/a/one.txt", 3)
            .file("inc/a/two.TXT", 0)
            .file("inc/a/big.bin", 100)
            .file("inc/a/README", 1)
            .file("inc/a/pagefile.sys", 1)
            .file("inc/a/x.tmp", 1)
            .file("inc/a/lib.dll", 1)
            .file("inc/a/.hidden.txt", 1)
            .file("inc/.dotdir/in.txt", 1)
            .file("inc/.Trash-1000/files/t.txt", 1)
            .file("inc/excl/e.txt", 1)
            .file("inc/exclusive/f.txt", 1)
            .file("inc/links/hard1.txt", 1)
            .hardLink("inc/links/hard2.txt", "inc/links/hard1.txt")
            .symlink("inc/links/filelink.txt", "../a/one.txt")
            .symlink("inc/links/dirlink", "../../outside")
            .symlink("inc/loop/up", "..")
            .fifo("inc/fifo/pipe.txt")
            .file("inc/odd/new\nline.txt", 1)
            .file("inc/odd/bad\xff.txt", 1)
            .file("outside/o.txt", 1);
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        // All bits set, so a test that looks for a skip reason finds it without choosing events
        // first.
        options.logEvents = TKvnLogEvents::fromBits(0xFFFFFFFF);
        options.log = [this](TKvnLogEvent e, const QString& folder, const QString& name,
                             const QString& data) {
            log.push_back({e, folder, name, data});
        };
    }

    QString inc() const { return tree.path("inc"); }

    // Walks the given folders, or inc when none are given, and returns the taken paths relative to
    // the tree root. The items and the total stay in the fixture for tests that look at facts,
    // order or counts, which the returned set cannot show.
    Paths walk(const QStringList& includes = {})
    {
        // The item list is emptied for each walk but the log is not, so a test that compares the
        // logs of two walks must clear the log itself.
        items.Clear();
        total = WalkFolders(includes.isEmpty() ? QStringList{inc()} : includes, options, items);
        Paths out;
        const QString prefix = tree.root() + QLatin1Char('/');
        for (PFileItem item : items) {
            const QString full = item->FullPath();
            EXPECT_TRUE(full.startsWith(prefix)) << full.toStdString();
            // Back to the bytes of the name on disk, so that inc/odd/bad\xff.txt can be compared
            // with the byte string in the expected set.
            out.insert(kvn::platform::encodeFileName(full.mid(prefix.size())).toStdString());
        }
        return out;
    }

    // True when some line has this event and exactly this data, and either its name equals the
    // text or it is a folder line ending in it. For example "/inc/excl/" matches the folder line
    // of inc/excl, whatever the root of the tree is.
    bool logged(TKvnLogEvent event, const QString& nameOrFolderEnd, const QString& data) const
    {
        for (const LogLine& l : log) {
            if (l.event == event && l.data == data &&
                (l.name == nameOrFolderEnd || (l.name.isEmpty() && l.folder.endsWith(nameOrFolderEnd))))
                return true;
        }
        return false;
    }

    kvntest::TreeBuilder tree;
    TWalkOptions options;
    TFileItemList items;
    qint64 total = 0;
    std::vector<LogLine> log;
};

// What the default options take: 14 of the 17 files and file links listed. The other three are
// pagefile.sys, .hidden.txt and filelink.txt. The pipe is not taken either, and the dot folders
// are not entered. The tables below build on this set while they are initialized, so it must stay
// defined before them.
const Paths kTakenByDefault = {"inc/top.txt",           "inc/a/one.txt",       "inc/a/two.TXT",
                               "inc/a/big.bin",         "inc/a/README",        "inc/a/x.tmp",
                               "inc/a/lib.dll",         "inc/excl/e.txt",      "inc/exclusive/f.txt",
                               "inc/links/hard1.txt",   "inc/links/hard2.txt", "inc/links/dirlink/o.txt",
                               "inc/odd/new\nline.txt", "inc/odd/bad\xff.txt"};

// Takes the set by value, so the shared constant stays as it is for the other cases. Dropping a
// path that is not in the set changes nothing, so a misspelt path shows up as a failed comparison.
Paths without(Paths set, std::initializer_list<const char*> drop)
{
    for (const char* d : drop)
        set.erase(d);
    return set;
}

Paths with(Paths set, std::initializer_list<const char*> add)
{
    for (const char* a : add)
        set.insert(a);
    return set;
}

// One row of the filter table: configure changes the fixture's default options, with the tree at
// hand for absolute paths, and taken is the complete set of files expected.
struct WalkCase
{
    const char* name;
    std::function<void(TWalkOptions&, const kvntest::TreeBuilder&)> configure;
    Paths taken;
};

class WalkFilters : public WalkTree, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(WalkFilters, takesExactlyTheExpectedFiles)
{
    // Runs after SetUp, so a row that assigns scanOptions also drops soScanSubdirs, while
    // include() adds to it.
    GetParam().configure(options, tree);
    EXPECT_EQ(walk(), GetParam().taken);
}

const WalkCase kWalkCases[] = {
    {"regularFilesOnly_linksToFilesAndPipesNever", [](TWalkOptions&, const kvntest::TreeBuilder&) {},
     kTakenByDefault},
    {"skipJunction_leavesFolderLinks",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions.include(soSkipNtfsJunction); },
     without(kTakenByDefault, {"inc/links/dirlink/o.txt"})},
    {"includeHidden_takesDotFilesAndFolders",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions.include(soIncludeHidden); },
     with(kTakenByDefault, {"inc/a/.hidden.txt", "inc/.dotdir/in.txt", "inc/.Trash-1000/files/t.txt"})},
    {"skipRecycler_leavesTrashFolders",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) {
         // Both options are needed to see the effect: without soIncludeHidden the dot folder
         // .Trash-1000 would be left out as hidden anyway. With both, .dotdir is entered and
         // .Trash-1000 is not.
         o.scanOptions.include(soIncludeHidden);
         o.scanOptions.include(soSkipRecycler);
     },
     with(kTakenByDefault, {"inc/a/.hidden.txt", "inc/.dotdir/in.txt"})},
    {"skipHardLinks_leavesBothNames",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions.include(soSkipNtfsHardLinks); },
     without(kTakenByDefault, {"inc/links/hard1.txt", "inc/links/hard2.txt"})},
    {"skipZero", [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions.include(soSkipZero); },
     without(kTakenByDefault, {"inc/a/two.TXT"})},
    {"sizeLimits",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) {
         // Of the files in the tree, one.txt with 3 bytes alone lies between 2 and 50: big.bin has
         // 100, two.TXT has 0 and the others have 1.
         o.fileSizeMin = 2;
         o.fileSizeMax = 50;
     },
     {"inc/a/one.txt"}},
    {"includeAndExcludeMasks_ignoreCase",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) {
         // The upper-case include mask must take top.txt as well as two.TXT. The exclude masks
         // then remove one.txt, through *ONE*, and hard1.txt and hard2.txt, where ? stands for one
         // character.
         o.includeMasks = {QStringLiteral("*.TXT")};
         o.excludeMasks = {QStringLiteral("*ONE*"), QStringLiteral("hard?.txt")};
     },
     {"inc/top.txt", "inc/a/two.TXT", "inc/excl/e.txt", "inc/exclusive/f.txt", "inc/links/dirlink/o.txt",
      "inc/odd/new\nline.txt", "inc/odd/bad\xff.txt"}},
    {"starDotStar_matchesNamesWithoutDot",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.includeMasks = {QStringLiteral("*.*")}; },
     kTakenByDefault},
    {"emptyIncludeMasks_takeNothing",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.includeMasks = {}; },
     {}},
    {"protectSystem_takesLibraryNamesInUserFolders",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions.include(soProtectSystem); },
     kTakenByDefault},
    {"skipTemp_leavesTempNamesAndTheTempFolder",
     [](TWalkOptions& o, const kvntest::TreeBuilder& t) {
         // The option acts in two ways here: x.tmp goes by its name and e.txt by its folder. The
         // temporary folder is given with a trailing slash, and inc/exclusive must still be
         // walked.
         o.scanOptions.include(soSkipTemp);
         o.tempFolders = {t.path("inc/excl") + QLatin1Char('/')};
     },
     without(kTakenByDefault, {"inc/a/x.tmp", "inc/excl/e.txt"})},
    {"excludeFolder_notItsLongerSibling",
     [](TWalkOptions& o, const kvntest::TreeBuilder& t) { o.excludePaths = {t.path("inc/excl")}; },
     without(kTakenByDefault, {"inc/excl/e.txt"})},
    {"excludeFolderMask_ignoresCase",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.excludePaths = {QStringLiteral("*/EXCL")}; },
     without(kTakenByDefault, {"inc/excl/e.txt"})},
    {"permanentExclusion",
     [](TWalkOptions& o, const kvntest::TreeBuilder& t) {
         // The callback is compared with a path that has no trailing slash, so this case also
         // fixes the form in which the walk passes a folder to folderAllowed.
         const QString excluded = t.path("inc/a");
         o.folderAllowed = [excluded](const QString& f) { return f != excluded; };
     },
     without(kTakenByDefault, {"inc/a/one.txt", "inc/a/two.TXT", "inc/a/big.bin", "inc/a/README",
                               "inc/a/x.tmp", "inc/a/lib.dll"})},
    {"noSubfolders_onlyTheIncludeFolder",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions = {}; },
     {"inc/top.txt"}},
    {"excludeContainer_leavesOnlyTheTopFiles",
     [](TWalkOptions& o, const kvntest::TreeBuilder&) { o.scanOptions.include(soExcludeContainer); },
     without(kTakenByDefault, {"inc/top.txt"})},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WalkFilters, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that holds no exclusion, protected folder or mount point is not tested by place again
// below it: the walk that does so must take and log what a walk testing every folder in full does,
// with exclusions of every kind at several depths.
struct PlaceCase
{
    // As in WalkCase, but configure also fills the list of permanent exclusions, which the test
    // hands to both Settings and the walk options.
    const char* name;
    std::function<void(TWalkOptions&, QStringList& exclusions, const kvntest::TreeBuilder&)> configure;
    Paths taken;
};

class WalkByPlace : public ::testing::TestWithParam<PlaceCase>
{
protected:
    // Pairs of similar names sit deep in the tree: perm is excluded in some rows while its longer
    // sibling permanent is kept. Folders such as ex/under and tmp/t lie below the folder that is
    // refused, so their files show whether a refusal covers what is beneath it.
    void SetUp() override
    {
        tree.file("inc/a/b/c/keep.txt", 1)
            .file("inc/a/b/c/d/deep.txt", 1)
            .file("inc/a/b/ex/gone.txt", 1)
            .file("inc/a/b/ex/under/gone.txt", 1)
            .file("inc/a/b/c/perm/gone.txt", 1)
            .file("inc/a/b/c/permanent/kept.txt", 1)
            .file("inc/a/tmp/t/gone.txt", 1)
            .file("inc/a/b/.hid/h.txt", 1)
            .file("inc/a/b/c/d/.hid2/h2.txt", 1)
            .file("inc/z/skipme/q.txt", 1)
            .file("inc/z/keep2.txt", 1);
        // Settings is shared by the whole test program, so the list is saved here and put back in
        // TearDown, which also runs when an ASSERT ends the test early.
        saved = Settings.PermanentExclusions;
    }
    void TearDown() override { Settings.PermanentExclusions = saved; }

    // The files taken and the lines logged by a walk with these options.
    std::pair<Paths, std::vector<std::string>> walk(const TWalkOptions& options)
    {
        std::vector<std::string> lines;
        TWalkOptions o = options;
        o.logEvents = TKvnLogEvents::fromBits(0xFFFFFFFF);
        o.log = [&lines](TKvnLogEvent e, const QString& folder, const QString& name, const QString& data) {
            lines.push_back(std::to_string(int(e)) + ' ' + (folder + name + ' ' + data).toStdString());
        };
        TFileItemList items;
        WalkFolders({tree.path("inc")}, o, items);
        Paths taken;
        for (PFileItem item : items)
            taken.insert(item->FullPath().mid(tree.root().size() + 1).toStdString());
        return {taken, lines};
    }

    kvntest::TreeBuilder tree;
    QStringList saved;
};

// Walks the same tree twice with the same rules, once with anchors and once without. The expected
// files are checked for both walks, so an error common to the two would still show, and the log
// lines are compared with each other.
TEST_P(WalkByPlace, takesAndLogsWhatAWalkTestingEveryFolderDoes)
{
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs, soProtectSystem, soSkipSysAppFolders};
    options.includeMasks = {QStringLiteral("*")};
    QStringList exclusions;
    GetParam().configure(options, exclusions, tree);
    Settings.PermanentExclusions = exclusions;
    // The callback asks Settings at the time of the walk, so the exclusions must be stored there
    // before either walk starts.
    options.folderAllowed = [](const QString& f) { return Settings.CheckExclusionFolder(f, true); };

    // The exclusions named: the walk finds its anchors and skips the tests by place below them.
    options.folderAllowedExclusions = exclusions;
    // This flag declares that folderAllowed refuses nothing but the listed exclusions.
    // FolderAnchorsFor gives anchors when it is set and null when it is cleared. The two ASSERTs
    // make sure the walks really take different ways; otherwise their agreement would prove
    // nothing.
    options.folderAllowedByExclusions = true;
    ASSERT_NE(FolderAnchorsFor(options), nullptr);
    const auto byAnchors = walk(options);
    // A test that does not say what it refuses: every folder is tested in full.
    options.folderAllowedByExclusions = false;
    ASSERT_EQ(FolderAnchorsFor(options), nullptr);
    const auto inFull = walk(options);

    EXPECT_EQ(byAnchors.first, GetParam().taken);
    EXPECT_EQ(inFull.first, GetParam().taken);
    EXPECT_EQ(byAnchors.second, inFull.second);
}

// The files that no exclusion, temporary folder or hidden folder in the first row covers. The
// other rows add to this set or drop from it.
const Paths kKeptByPlace = {"inc/a/b/c/keep.txt", "inc/a/b/c/d/deep.txt", "inc/a/b/c/permanent/kept.txt",
                            "inc/z/skipme/q.txt", "inc/z/keep2.txt"};

const PlaceCase kPlaceCases[] = {
    {"excludedPermanentAndTemporaryAtSeveralDepths",
     [](TWalkOptions& o, QStringList& exclusions, const kvntest::TreeBuilder& t) {
         // Three kinds of refusal at different depths: an excluded path, a permanent exclusion and
         // a temporary folder. The hidden folders .hid and .hid2 are left out as well, since
         // soIncludeHidden is not set.
         o.excludePaths = {t.path("inc/a/b/ex")};
         exclusions = {t.path("inc/a/b/c/perm")};
         o.scanOptions.include(soSkipTemp);
         o.tempFolders = {t.path("inc/a/tmp")};
     },
     kKeptByPlace},
    {"hiddenFoldersTakenWhenAsked",
     [](TWalkOptions& o, QStringList& exclusions, const kvntest::TreeBuilder& t) {
         o.excludePaths = {t.path("inc/a/b/ex")};
         // The trailing slash is deliberate: the exclusion must work in this form too, and must
         // still spare the sibling permanent.
         exclusions = {t.path("inc/a/b/c/perm") + QLatin1Char('/')};
         o.scanOptions.include(soSkipTemp);
         o.scanOptions.include(soIncludeHidden);
         o.tempFolders = {t.path("inc/a/tmp")};
     },
     with(kKeptByPlace, {"inc/a/b/.hid/h.txt", "inc/a/b/c/d/.hid2/h2.txt"})},
    {"temporaryFolderTakenWithoutTheOption",
     [](TWalkOptions& o, QStringList&, const kvntest::TreeBuilder& t) {
         // The folder is named but soSkipTemp is not set, so its file is taken. This row has no
         // exclusions at all, so the files under ex and perm are taken too, nine in total.
         o.tempFolders = {t.path("inc/a/tmp")};
     },
     with(kKeptByPlace, {"inc/a/b/ex/gone.txt", "inc/a/b/ex/under/gone.txt", "inc/a/b/c/perm/gone.txt",
                         "inc/a/tmp/t/gone.txt"})},
    {"masksInEitherList",
     [](TWalkOptions& o, QStringList& exclusions, const kvntest::TreeBuilder& t) {
         o.excludePaths = {QStringLiteral("*/B/EX")};
         exclusions = {t.path("inc") + QStringLiteral("/*/skipme"), t.path("inc/a/b/c/perm")};
     },
     with(without(kKeptByPlace, {"inc/z/skipme/q.txt"}), {"inc/a/tmp/t/gone.txt"})},
};

INSTANTIATE_TEST_SUITE_P(Table, WalkByPlace, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs on the real /etc/apt, so it needs at least one file below apt.conf.d to be skipped as a
// system file.
TEST(WalkSystem, filesOfFoldersDeepInASystemFolderAreTheSystems)
{
    // /etc/apt holds folders of its own: the ones below a folder that holds no anchor take that
    // folder's answer.
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs, soProtectSystem};
    options.includeMasks = {QStringLiteral("*")};
    options.logEvents = TKvnLogEvents::fromBits(0xFFFFFFFF);
    QStringList skipped;
    options.log = [&skipped](TKvnLogEvent e, const QString& folder, const QString& name,
                             const QString& data) {
        if (e == leFileSkipped && data == QLatin1String("[Protect system files check]"))
            skipped << folder + name;
    };
    TFileItemList items;
    WalkFolders({QStringLiteral("/etc/apt")}, options, items);
    // The message is evaluated only when the check fails, so items[0] is not read while the list
    // is empty.
    EXPECT_EQ(items.Count(), 0) << items[0]->FullPath().toStdString();
    EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(), [](const QString& path) {
        return path.startsWith(QLatin1String("/etc/apt/apt.conf.d/"));
    })) << skipped.join(' ').toStdString();
}

TEST_F(WalkTree, everySkipIsLoggedWithItsReason)
{
    // Each skip checked below has its own file or folder in the tree. soIncludeHidden stays off so
    // that the hidden reasons appear, and pagefile.sys is refused although soProtectSystem is not
    // set.
    options.scanOptions = {soScanSubdirs, soSkipNtfsJunction, soSkipNtfsHardLinks};
    options.excludePaths = {tree.path("inc/excl")};
    walk();
    EXPECT_TRUE(logged(leFileSkipped, QStringLiteral("pagefile.sys"), QStringLiteral("[System Critical]")));
    EXPECT_TRUE(
        logged(leFileSkipped, QStringLiteral("filelink.txt"), QStringLiteral("[Symbolic link check]")));
    EXPECT_TRUE(
        logged(leFileSkipped, QStringLiteral("hard1.txt"), QStringLiteral("[Skip NTFS hard link check]")));
    EXPECT_TRUE(logged(leFileSkipped, QStringLiteral(".hidden.txt"),
                       QStringLiteral("[Include Hidden objects check]")));
    EXPECT_TRUE(logged(leFolderSkipped, QStringLiteral("/inc/links/dirlink/"),
                       QStringLiteral("[Skip NTFS junction check]")));
    EXPECT_TRUE(
        logged(leFolderSkipped, QStringLiteral("/inc/excl/"), QStringLiteral("[Exclude paths check]")));
    EXPECT_TRUE(logged(leFolderSkipped, QStringLiteral("/inc/.dotdir/"),
                       QStringLiteral("[Include Hidden objects check]")));
    EXPECT_TRUE(logged(leFileFound, QStringLiteral("one.txt"), QString()));
    EXPECT_TRUE(logged(leFolderScanned, QStringLiteral("/inc/a/"), QString()));
    // Folder paths in the log end in a slash, for file lines as well as folder lines; tests that
    // join folder and name to a full path depend on it.
    for (const LogLine& l : log)
        EXPECT_TRUE(l.folder.endsWith(QLatin1Char('/'))) << l.folder.toStdString();
}

// Shows that protection goes by place: lib.dll in a user folder is not refused for its name, while
// the files directly in /etc are.
TEST_F(WalkTree, protectSystem_skipsEveryFileOfASystemFolderButNoBootName)
{
    options.scanOptions.include(soProtectSystem);
    walk();
    EXPECT_TRUE(logged(leFileSkipped, QStringLiteral("pagefile.sys"), QStringLiteral("[System Critical]")));
    EXPECT_FALSE(
        logged(leFileSkipped, QStringLiteral("lib.dll"), QStringLiteral("[Protect system files check]")));

    // /etc, read on its own level: every file there is the system's.
    options.scanOptions = {soProtectSystem};
    // The earlier walk's lines would otherwise mix with those of /etc.
    log.clear();
    items.Clear();
    WalkFolders({QStringLiteral("/etc")}, options, items);
    EXPECT_EQ(items.Count(), 0);
    EXPECT_TRUE(
        logged(leFileSkipped, QStringLiteral("passwd"), QStringLiteral("[Protect system files check]")));
    // Without the option the same walk takes them.
    options.scanOptions = {};
    // The list is still empty here, as checked above, so a count above zero comes from this walk.
    WalkFolders({QStringLiteral("/etc")}, options, items);
    EXPECT_GT(items.Count(), 0);
}

TEST_F(WalkTree, eventMaskChoosesTheLines_containerLineAlways)
{
    // Just one event is switched on, yet the container line arrives as leInfo. The loop shows that
    // nothing else gets past the mask, and the last check that the container line was really
    // written.
    options.logEvents = {leFileSkipped};
    options.scanOptions.include(soExcludeContainer);
    walk();
    ASSERT_FALSE(log.empty());
    for (const LogLine& l : log) {
        if (l.event == leInfo) {
            EXPECT_EQ(l.folder, inc() + QLatin1Char('/'));
            EXPECT_EQ(l.name, QStringLiteral("*.*"));
            EXPECT_EQ(l.data, QStringLiteral("[Container folder check]"));
        } else {
            EXPECT_EQ(l.event, leFileSkipped);
        }
    }
    EXPECT_TRUE(logged(leInfo, QStringLiteral("*.*"), QStringLiteral("[Container folder check]")));
}

TEST_F(WalkTree, folderReachedTwiceIsWalkedOnce)
{
    // inc/loop/up leads back to inc; the overlapping include folders reach inc/a twice more.
    options.scanOptions.include(soIncludeHidden);
    // Uses one walker for both calls because the record of folders already walked has to last from
    // one ScanDirectory call to the next.
    TFolderWalker walker(options, items);
    walker.ScanDirectory(inc(), true, false);
    walker.ScanDirectory(tree.path("inc/a"), true, false);
    int ones = 0;
    for (PFileItem item : items)
        ones += item->Name == QLatin1String("one.txt") ? 1 : 0;
    EXPECT_EQ(ones, 1);
    // Now the inner folder comes first, so one.txt is reached through inc/a before inc is walked.
    EXPECT_EQ(walk({tree.path("inc/a"), inc()}).count("inc/a/one.txt"), 1u);
}

TEST_F(WalkTree, itemsCarryTheFileFacts)
{
    options.masterMode = true;
    // In master mode, the items whose folder is inc/a must be marked Master and the items from
    // elsewhere must not. The loop checks this for every item before it looks at one.txt.
    options.masterPaths = {tree.path("inc/a")};
    walk();
    auto st = kvn::fs::statPath(tree.path("inc/a/one.txt"));
    ASSERT_TRUE(st.ok());
    bool seen = false;
    for (PFileItem item : items) {
        EXPECT_EQ(item->Master, item->Path() == tree.path("inc/a")) << item->FullPath().toStdString();
        if (item->Name != QLatin1String("one.txt"))
            continue;
        seen = true;
        EXPECT_EQ(item->Size, 3);
        EXPECT_EQ(item->Modified, st->modifiedNs);
        EXPECT_EQ(item->Category, fcDocuments);
        EXPECT_EQ(item->ActionType(), kNoFileItemAction);
        EXPECT_FALSE(item->fSelected);
    }
    EXPECT_TRUE(seen);
    // Every listed regular file and file link counts, taken or not (17 in the folders entered);
    // the pipe does not.
    EXPECT_EQ(total, 17);
}

TEST_F(WalkTree, oddNamesRoundTripToTheSameFile)
{
    walk();
    int odd = 0;
    for (PFileItem item : items) {
        if (item->Path() != tree.path("inc/odd"))
            continue;
        ++odd;
        // Looks the file up again from the item's own path. If a byte were lost when the name was
        // decoded, this would find no file.
        auto st = kvn::fs::statPath(item->FullPath(), kvn::fs::Follow::No);
        EXPECT_TRUE(st.ok() && st->isRegular()) << item->FullPath().toStdString();
    }
    EXPECT_EQ(odd, 2);
}

// With several scan threads, folders are read ahead on other threads; the walk must take the same
// files in the same order, with the same facts and the same log lines, as a walk on one thread.
TEST_F(WalkTree, readingAheadChangesNothingTheWalkTakesOrLogs)
{
    // Enough folders, nested and side by side, for the helpers to run ahead of the walk.
    for (int i = 0; i < 40; ++i) {
        // Spreads 40 folders over 8 parents, five in each; with 40 files per folder that makes
        // 1600 files. Sizes are f + i, so a size attached to the wrong file is likely to show in
        // the comparison.
        const QByteArray folder = "inc/wide/w" + QByteArray::number(i % 8) + "/n" + QByteArray::number(i);
        for (int f = 0; f < 40; ++f)
            tree.file(folder + "/f" + QByteArray::number(f) + ".txt", f + i);
    }
    struct Walked
    {
        std::vector<std::string> items;
        std::vector<std::string> log;
        qint64 total = 0;
    };
    const auto walkWith = [this](int threads) {
        SetScanThreadCount(threads);
        // walk() does not empty the log, so without this the second run would compare its lines
        // together with those of the first.
        log.clear();
        options.scanOptions.include(soIncludeHidden);
        // inc/a is also reached through inc, so reading ahead must not change which visit takes
        // its files.
        walk({inc(), tree.path("inc/a")});
        Walked out;
        out.total = total;
        for (PFileItem item : items)
            out.items.push_back(QStringLiteral("%1 %2 %3 %4")
                                    .arg(item->FullPath())
                                    .arg(item->Size)
                                    .arg(item->Modified)
                                    .arg(int(item->Category))
                                    .toStdString());
        for (const LogLine& l : log)
            out.log.push_back(
                QStringLiteral("%1|%2|%3|%4").arg(int(l.event)).arg(l.folder, l.name, l.data).toStdString());
        return out;
    };
    const Walked one = walkWith(1);
    // More than the 1600 files added here, since the fixture's own files are taken too. This keeps
    // the comparison from passing on a walk that took little.
    ASSERT_GT(one.items.size(), 1600u);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        const Walked many = walkWith(threads);
        EXPECT_EQ(many.items, one.items);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.total, one.total);
    }
    // The thread count would otherwise stay at 8 for the tests that follow.
    SetScanThreadCount(0);
}

TEST_F(WalkTree, cancelledWalkTakesNothing)
{
    // The flag is set before the walk starts, so even the include folder gives no files and the
    // total is 0.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(WalkFolders({inc()}, options, items, &cancel), 0);
    EXPECT_TRUE(items.IsEmpty());
}

// A stop during the walk: no folder is entered after it, with or without folders read ahead, the
// walk returns with what it had, and every folder it or its helpers opened is closed again.
TEST_F(WalkTree, stopDuringTheWalkEntersNoFurtherFolder)
{
    // Folders of ten files, so that helpers start reading ahead of the walk before the stop.
    for (int i = 0; i < 200; ++i)
        for (int f = 0; f < 10; ++f)
            tree.file("inc/many/m" + QByteArray::number(i % 10) + "/n" + QByteArray::number(i) + "/f" +
                          QByteArray::number(f),
                      5);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        SetScanThreadCount(threads);
        // The sink serves as both progress receiver and owner of the cancel flag, and a new one is
        // made for each thread count so that its counters start again.
        kvntest::StopAtFolder sink(60);
        items.Clear();
        // Taken just before the walk and compared right after it, so a folder handle left open by
        // the walk or a helper shows as a difference.
        const int before = kvn::fs::descriptorsInUse();
        WalkFolders({inc()}, options, items, &sink.cancel, &sink);
        EXPECT_EQ(kvn::fs::descriptorsInUse(), before);
        EXPECT_EQ(sink.entered, 60);
        EXPECT_EQ(sink.afterStop, 0);
        // The walk enters 60 folders, and the largest folder here holds ten files, so at most 600
        // items can be there; 2000 would need all of the added folders.
        EXPECT_LT(items.Count(), 2000);
    }
    SetScanThreadCount(0);
}

// Folders replaced by links to another folder while the walk is under way: the ones read ahead by
// their path (more folders than the descriptors held ahead may hold) are not read through the
// link, so nothing outside the include folder is taken as if it lay inside.
TEST_F(WalkTree, folderReplacedByALinkIsNotWalkedThroughIt)
{
    // Many files at the top start the helpers; three hundred folders outnumber the handles they
    // may hold (256), so the later ones are opened by their path when a helper comes to them.
    for (int f = 0; f < 150; ++f)
        tree.file("swap/top" + QByteArray::number(f), 1);
    constexpr int kFolders = 300;
    for (int i = 0; i < kFolders; ++i)
        tree.file("swap/d" + QByteArray::number(i) + "/in.txt", 2);
    // Makes the swap from within the walk, so it happens at a fixed point in its progress and not
    // after a delay.
    struct SwapAtFirstChild : IScanProgressSink
    {
        kvntest::TreeBuilder* tree = nullptr;
        int entered = 0;
        // The first call is for swap itself and the second for its first sub-folder, when all the
        // folders are replaced at once. Later calls do nothing.
        void FolderEntered(const QString&, qint64) override
        {
            // The top folder is listed and its sub-folders offered by now.
            if (++entered != 2)
                return;
            for (int i = 0; i < kFolders; ++i) {
                const QByteArray rel = "swap/d" + QByteArray::number(i);
                const QByteArray from = kvn::platform::encodeFileName(tree->path(rel));
                const QByteArray to =
                    kvn::platform::encodeFileName(tree->path("moved" + QByteArray::number(i)));
                // The folder is moved out of swap and not deleted, so a handle already open on it
                // can still read in.txt. The link put in its place leads from swap to outside,
                // where o.txt would show that it had been followed.
                ASSERT_EQ(::rename(from.constData(), to.constData()), 0);
                tree->symlink(rel, "../outside");
            }
        }
    };
    SetScanThreadCount(4);
    SwapAtFirstChild sink;
    sink.tree = &tree;
    items.Clear();
    WalkFolders({tree.path("swap")}, options, items, nullptr, &sink);
    SetScanThreadCount(0);
    // More than one folder entered means that the swap took place.
    EXPECT_GT(sink.entered, 1);
    qint64 outside = 0;
    for (PFileItem item : items)
        if (item->Name == QStringLiteral("o.txt"))
            ++outside;
    EXPECT_EQ(outside, 0);
    // The 150 files directly in swap must be there in any case; how many of the moved folders were
    // read through open handles depends on timing, so just the lower bound is checked.
    EXPECT_GE(items.Count(), 150);
}

// A file named directly is taken even though it is hidden and soIncludeHidden is off, but it must
// exist and be a regular file. Imported files do not raise TotalFiles, which counts what the walk
// lists.
TEST_F(WalkTree, importListTakesExistingRegularFilesOnly)
{
    TFolderWalker walker(options, items);
    EXPECT_TRUE(walker.AddCustomFile(tree.path("inc/a/.hidden.txt")));
    EXPECT_FALSE(walker.AddCustomFile(tree.path("inc/fifo/pipe.txt")));
    EXPECT_FALSE(walker.AddCustomFile(tree.path("inc/missing.txt")));
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(items[0]->Path(), tree.path("inc/a"));
    EXPECT_EQ(walker.TotalFiles(), 0);
    EXPECT_TRUE(
        logged(leFileSkipped, QStringLiteral("missing.txt"), QStringLiteral("[Custom filter check]")));
}

// Folders with something mounted on them inside the include folder: a bind mount of the include
// folder itself (a way back up), a bind mount of a folder outside and a tmpfs. A sub-folder's
// identity comes from its parent's listing only where nothing is mounted on it: the listing names
// the folder below a mount, so taking it there would walk the way back up as a new folder. As
// root the mounts are made in a mount namespace of a child process of its own.
TEST(WalkMounts, mountedFoldersAreWalkedAsWhatIsMountedThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts need root";
    kvntest::TreeBuilder tree;
    tree.file("inc/top.txt", 1)
        .file("inc/a/one.txt", 2)
        .file("inc/loop/under.txt", 3)
        .file("inc/mnt/under.txt", 4)
        .folder("inc/t")
        .file("other/o.txt", 5);
    // Enough folders of few files for helpers to share the walk.
    Paths expected = {"inc/top.txt", "inc/a/one.txt", "inc/mnt/o.txt", "inc/t/t.txt"};
    for (int i = 0; i < 64; ++i) {
        const QByteArray rel = "inc/many/d" + QByteArray::number(i % 8) + "/e" + QByteArray::number(i) + "/f.txt";
        tree.file(rel, i + 6);
        expected.insert(rel.toStdString());
    }
    const QByteArray inc = kvn::platform::encodeFileName(tree.path("inc"));
    const auto at = [&](const QByteArray& rel) { return kvn::platform::encodeFileName(tree.path(rel)); };
    constexpr int kManyAtTop = 200;
    const kvntest::ChildReport child = kvntest::runInChild([&](int out) {
        // The mounts are made private first so that none of them spreads to the parent's
        // namespace. The chain stops at the first call that fails, and they all disappear with the
        // child, so the tree can be removed afterwards.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            ::mount(inc.constData(), at("inc/loop").constData(), nullptr, MS_BIND, nullptr) ||
            ::mount(at("other").constData(), at("inc/mnt").constData(), nullptr, MS_BIND, nullptr) ||
            ::mount("kvntest", at("inc/t").constData(), "tmpfs", 0, "size=1m"))
            return 77;
        // Written after the mount, because a file put there earlier would be hidden by the tmpfs.
        FILE* f = std::fopen(at("inc/t/t.txt").constData(), "w");
        if (!f || std::fputs("tmpfs", f) < 0 || std::fclose(f) != 0)
            return 78;
        // One line per walk: the paths taken, each ended by a NUL.
        QByteArray report;
        // The run with many files at the top must come last, as the files it adds to inc stay
        // there and would change the paths of the other runs.
        for (const auto& [threads, manyAtTop] : {std::pair{1, false}, std::pair{4, false}, std::pair{4, true}}) {
            if (manyAtTop) {
                // A top folder of many files: its sub-folders are read ahead by helpers instead.
                for (int i = 0; i < kManyAtTop; ++i) {
                    FILE* top = std::fopen(at("inc/n" + QByteArray::number(i) + ".txt").constData(), "w");
                    if (!top || std::fputs("n", top) < 0 || std::fclose(top) != 0)
                        return 80;
                }
            }
            SetScanThreadCount(threads);
            TWalkOptions options;
            options.scanOptions = {soScanSubdirs};
            options.includeMasks = {QStringLiteral("*")};
            TFileItemList items;
            WalkFolders({tree.path("inc")}, options, items);
            for (PFileItem item : items)
                report += kvn::platform::encodeFileName(item->FullPath().mid(tree.root().size() + 1)) + '\0';
            // A newline can separate the walks because no path in this tree contains one.
            report += '\n';
        }
        return kvntest::writeAll(out, report) ? 0 : 79;
    });
    // 77 means that the namespace or a mount was refused, which skips the test; other non-zero
    // codes are failures in the child.
    if (child.exitCode == 77)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(child.exitCode, 0);
    const QByteArray& report = child.output;
    const QList<QByteArray> walks = report.split('\n');
    ASSERT_EQ(walks.size(), 4); // three walks and what follows the last line
    for (int w = 0; w < 3; ++w) {
        SCOPED_TRACE(w == 0 ? "one thread" : w == 1 ? "four threads" : "four threads, read ahead");
        // Adds the 200 top files before the third comparison, which then expects 268 paths.
        if (w == 2)
            for (int i = 0; i < kManyAtTop; ++i)
                expected.insert("inc/n" + std::to_string(i) + ".txt");
        // A vector keeps repeated paths, so comparing its size with the set's shows a file taken
        // twice, for instance through inc/loop.
        std::vector<std::string> taken;
        for (const QByteArray& path : walks[w].split('\0'))
            if (!path.isEmpty())
                taken.push_back(path.toStdString());
        EXPECT_EQ(taken.size(), expected.size()); // no file twice
        EXPECT_EQ(Paths(taken.begin(), taken.end()), expected);
    }
}

TEST(WalkSystem, pseudoFileSystemsAreNeverEntered)
{
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs, soIncludeHidden};
    options.includeMasks = {QStringLiteral("*")};
    TFileItemList items;
    // Both folders are named as include folders, so the refusal must also hold for the starting
    // point of a walk, even with hidden objects allowed.
    EXPECT_EQ(WalkFolders({QStringLiteral("/proc/self"), QStringLiteral("/sys/kernel")}, options, items), 0);
    EXPECT_TRUE(items.IsEmpty());
}

TEST(WalkSystem, protectedFolderIsSkippedWithItsReasonOnlyWhenProtectionIsOn)
{
    TWalkOptions options;
    options.includeMasks = {QStringLiteral("*")};
    options.logEvents = TKvnLogEvents::fromBits(0xFFFFFFFF);
    QStringList reasons;
    options.log = [&](TKvnLogEvent e, const QString&, const QString&, const QString& data) {
        if (e == leFolderSkipped)
            reasons << data;
    };
    TFileItemList items;
    options.scanOptions = {soSkipSysAppFolders};
    WalkFolders({QStringLiteral("/etc")}, options, items);
    EXPECT_TRUE(items.IsEmpty());
    // Exactly one reason is expected: the include folder itself is refused once and nothing below
    // it is looked at.
    EXPECT_EQ(reasons, QStringList{QStringLiteral("[Protect System and Application folders check]")});

    // The same folder without the protection: its own files (/etc/passwd at least) are taken.
    options.scanOptions = {};
    reasons.clear();
    WalkFolders({QStringLiteral("/etc")}, options, items);
    EXPECT_FALSE(items.IsEmpty());
    EXPECT_TRUE(reasons.isEmpty());
}

// A mask, a text and whether the mask is expected to match from the start of the text.
struct PathMaskCase
{
    const char* mask;
    const char* text;
    bool match;
};

TEST(MatchPathMask, prefixRuleAndLetterCase)
{
    const PathMaskCase cases[] = {
        {"*.*", "anything", true},
        {"*/TEMP/", "/HOME/U/TEMP/X/", true},
        {"*/TEMP/", "/HOME/U/TEMPO/", false},
        {"/data", "/database/", true},
        {"/d?ta/", "/DATA/x/", true},
        {"", "x", true},
        {"abc", "ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchPathMask(QString::fromLatin1(c.mask), QString::fromLatin1(c.text)), c.match)
            << c.mask << " vs " << c.text;
}

} // namespace
