// The "Empty Folders" mode on real folders: the scanner registered as at start-up, the engine's
// scan, and its delete, recycle and undo through the plug-in, with a real trash in a sandboxed
// XDG_DATA_HOME.
#include "core/kvnRecycleBin.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/actions/kvnUndo.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "sources/Scanner.FileSystem.EmptyFolder.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/UndoLastBatch.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvn;
using Scanner::FileSystem::EmptyFolder::RegisterEmptyFolderScanner;

namespace {

// Every entry below root: kind, permission bits and modification time to the nanosecond, for
// folders too; names by their own bytes.
void listInto(const QString& root, const QString& rel, QStringList& lines)
{
    auto entries = fs::listDirectory(root + rel);
    if (!entries) {
        lines << rel + QStringLiteral(" unlistable");
        return;
    }
    for (const fs::DirEntry& entry : *entries) {
        const QString childRel = rel + QLatin1Char('/') + entry.name;
        auto st = fs::statPath(root + childRel, fs::Follow::No);
        if (!st) {
            lines << childRel + QStringLiteral(" ?");
            continue;
        }
        QString line = childRel + QStringLiteral(" kind=%1 mode=%2 mtime=%3")
                                      .arg(int(st->kind))
                                      .arg(st->mode & 07777, 0, 8)
                                      .arg(st->modifiedNs);
        if (st->isSymLink())
            line += QStringLiteral(" -> ") + *fs::readSymLink(root + childRel);
        else if (st->isRegular())
            line += QStringLiteral(" size=%1").arg(st->size);
        lines << line;
        if (st->isDirectory())
            listInto(root, childRel, lines);
    }
}

QStringList listing(const QString& root)
{
    QStringList lines;
    listInto(root, QString(), lines);
    lines.sort();
    return lines;
}

class EmptyFolderScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = *fs::realPath(tree.root());
        savedOptions = Settings.ScanOptions;
        savedExclusions = Settings.PermanentExclusions;
        Settings.AutoSaveDuplicateList = false;
        Settings.LogEvents = {};
        Settings.PermanentExclusions.clear();
        Settings.SetComparisonMode(14);
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterEmptyFolderScanner());
        EXPECT_FALSE(RegisterEmptyFolderScanner()) << "one plug-in per mode";
        TWinRecycleFiles::Activate();
        SetReadOnlyAnswer(0);
        engine = std::make_unique<TScanEngine>(14, TKvnCompareOptions{});
        SetScanEngine(engine.get());
    }
    void TearDown() override
    {
        SetScanEngine(nullptr);
        ClearScannerPlugins();
        Settings.ScanOptions = savedOptions;
        Settings.PermanentExclusions = savedExclusions;
        Settings.SetComparisonMode(0);
        fs::setFaultInjection({});
    }

    QString path(const QByteArray& rel) const
    {
        return root + QLatin1Char('/') + platform::decodeFileName(rel);
    }

    // A scan as the main window starts it; soSkipTemp stays off, the tree lies in the temporary folder.
    void scan(TKvnScanOptions extra = {}, const QStringList& includes = {})
    {
        TKvnScanOptions options{soScanSubdirs};
        for (TKvnScanOption o : {soRemoveZero, soIncludeHidden, soSkipRecycler})
            options.set(o, extra.contains(o));
        Settings.ScanOptions = options;
        EngineClearResults();
        ASSERT_TRUE(EngineSetIncludeFilePaths(includes.isEmpty() ? QStringList{root} : includes));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
        EngineBuildFileList(options);
        ASSERT_TRUE(engine->WaitForScanFinished(20'000));
        ASSERT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
    }

    // What the scan found, relative to the root, each ending with "/".
    QStringList found() const
    {
        QStringList rels;
        for (int i = 0; i < EngineItemCount(); ++i) {
            QString name = EngineItem(i)->Name;
            EXPECT_TRUE(name.startsWith(root + QLatin1Char('/'))) << name.toStdString();
            rels << name.mid(root.size() + 1);
        }
        rels.sort();
        return rels;
    }

    PFileItem itemFor(const QByteArray& rel) const
    {
        const QString wanted = path(rel) + QLatin1Char('/');
        for (int i = 0; i < EngineItemCount(); ++i)
            if (EngineItem(i)->Name == wanted)
                return EngineItem(i);
        ADD_FAILURE() << "not found: " << rel.toStdString();
        return nullptr;
    }

    // Every item through one delete command, as the main window walks them.
    QVector<TActionItemResult> deleteAll(bool permanent)
    {
        TActionRun run(*engine, history);
        for (int i = 0; i < EngineItemCount(); ++i)
            DeleteItems(EngineItem(i), run, false, permanent);
        return run.Results;
    }

    TUndoOutcome undoLast()
    {
        return kvntest::undoLastBatch(*engine, history);
    }

    QStringList trashNames() const
    {
        QStringList names;
        auto entries = fs::listDirectory(TWinRecycleFiles::HomeTrashFolder() + QStringLiteral("/files"));
        if (entries)
            for (const fs::DirEntry& e : *entries)
                names << e.name;
        names.sort();
        return names;
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::FakeMainWindow window;
    kvntest::TreeBuilder tree{xdg.path()};
    QString root;
    std::unique_ptr<TScanEngine> engine;
    TActionHistory history;
    TKvnScanOptions savedOptions;
    QStringList savedExclusions;
};

struct EdgeCase
{
    const char* name;
    std::function<void(kvntest::TreeBuilder&, const QString& root)> build;
    TKvnScanOptions options;
    QStringList expected;
};

class EmptyFolderEdges : public EmptyFolderScan, public ::testing::WithParamInterface<EdgeCase>
{
};

TEST_P(EmptyFolderEdges, findsExactlyTheEmptyFolders)
{
    GetParam().build(tree, root);
    scan(GetParam().options);
    EXPECT_EQ(found(), GetParam().expected);
}

QStringList rels(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list)
        out << QString::fromUtf8(s);
    return out;
}

// The folders of "c/c/.../c" (of the given depths) as the deepest empty one and the "empty"
// folders beside the chain, sorted as found() sorts them.
QStringList deepChain(std::initializer_list<int> depths)
{
    QStringList out;
    for (int depth : depths) {
        QString chain = QStringLiteral("c");
        for (int d = 2; d < depth; ++d)
            chain += QStringLiteral("/c");
        out << (depth == 70 ? chain + QStringLiteral("/c/") : chain + QStringLiteral("/empty/"));
    }
    out.sort();
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyFolderEdges,
    ::testing::Values(
        EdgeCase{"oneFolderAlone",
                 [](kvntest::TreeBuilder& t, const QString&) { t.folder("A"); },
                 {},
                 rels({"A/"})},
        EdgeCase{
            "nestedEmpties",
            [](kvntest::TreeBuilder& t, const QString&) { t.folder("A").folder("B/C").file("D/f.txt"); },
            {},
            rels({"A/", "B/C/"})},
        EdgeCase{"zeroSizeFileWithoutRemoveZero",
                 [](kvntest::TreeBuilder& t, const QString&) { t.file("Z/empty.txt", 0); },
                 {},
                 rels({})},
        EdgeCase{"zeroSizeFileWithRemoveZero",
                 [](kvntest::TreeBuilder& t, const QString&) { t.file("Z/empty.txt", 0); },
                 {soRemoveZero},
                 rels({"Z/"})},
        // A sub-folder is content, whatever it holds: the folder with the file inside stays unlisted.
        EdgeCase{
            "onlySubFoldersWithRemoveZero",
            [](kvntest::TreeBuilder& t, const QString&) { t.file("S/T/data.bin", 10).file("S/U/z", 0); },
            {soRemoveZero},
            rels({"S/U/"})},
        EdgeCase{"largeTmpFileIsContent",
                 [](kvntest::TreeBuilder& t, const QString&) { t.file("T/draft.tmp", 5 * 1024 * 1024); },
                 {soRemoveZero},
                 rels({})},
        EdgeCase{"hiddenFileAndDesktopIni",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     t.file("H/.hidden", 1).file("D/desktop.ini", 20);
                 },
                 {},
                 rels({})},
        // Without hidden objects a hidden folder is neither listed nor entered.
        EdgeCase{"hiddenEmptyFolderWithoutIncludeHidden",
                 [](kvntest::TreeBuilder& t, const QString&) { t.folder(".cache").folder(".conf/inner"); },
                 {},
                 rels({})},
        // A Maildir is broken without its cur/, new/ and tmp/, also those of its Maildir++ folders;
        // a tmp/ elsewhere, or beside a lone cur/, is an ordinary folder.
        EdgeCase{"maildirPartsNeverListed",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     t.folder("Mail/cur").folder("Mail/new").folder("Mail/tmp");
                     t.folder("Mail/.Sent/cur").folder("Mail/.Sent/new").folder("Mail/.Sent/tmp");
                     t.folder("Work/tmp").folder("Half/cur").folder("Half/tmp");
                 },
                 {soIncludeHidden},
                 rels({"Half/cur/", "Half/tmp/", "Work/tmp/"})},
        // Thunderbird's Maildir store keeps cur/ and tmp/ without new/, its summary beside the
        // folder: an empty folder of it (a fresh Trash) is broken without them too.
        EdgeCase{"thunderbirdMaildirPartsNeverListed",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     t.folder("Local/Trash/cur").folder("Local/Trash/tmp").file("Local/Trash.msf", 10);
                     t.folder("Local/Inbox.sbd/A/cur").folder("Local/Inbox.sbd/A/tmp").file("Local/Inbox.sbd/A.msf", 10);
                 },
                 {},
                 rels({})},
        EdgeCase{"hiddenFoldersEnteredWithIncludeHidden",
                 [](kvntest::TreeBuilder& t, const QString&) { t.folder(".cache").folder(".conf/inner"); },
                 {soIncludeHidden},
                 rels({".cache/", ".conf/inner/"})},
        EdgeCase{"permanentExclusionList",
                 [](kvntest::TreeBuilder& t, const QString& root) {
                     t.folder("Ex").folder("Deep/Ex2/inner").folder("Kept");
                     Settings.PermanentExclusions = {root + QStringLiteral("/Ex"),
                                                     root + QStringLiteral("/Deep/Ex2")};
                 },
                 {},
                 rels({"Kept/"})},
        EdgeCase{
            "includeFolderItselfNeverListed", [](kvntest::TreeBuilder&, const QString&) {}, {}, rels({})},
        // A link is content of its folder, never a candidate, never entered.
        EdgeCase{"symlinkToEmptyFolder",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     t.folder("E").folder("F/inner").symlink("L", "E").symlink("M", "F").symlink("W/link",
                                                                                                 "../E");
                 },
                 {},
                 rels({"E/", "F/inner/"})},
        // The walk keeps the folders above it open down to a depth; below that it opens by path.
        EdgeCase{"deeperThanTheFoldersKeptOpen",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     QByteArray chain = "c";
                     for (int depth = 2; depth <= 70; ++depth) {
                         if (depth == 3 || depth == 66 || depth == 67)
                             t.folder(chain + "/empty");
                         chain += "/c";
                     }
                     t.folder(chain);
                 },
                 {},
                 deepChain({3, 66, 67, 70})},
        // A trash folder is not entered with soSkipRecycler, yet it may be empty itself: it is
        // judged by a listing of its own, zero-byte leftovers included.
        EdgeCase{"trashFolderJudgedWithoutEntering",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     t.folder(".Trash").folder(".Trash-7/inner").file(".Trash-9/z", 0);
                 },
                 {soIncludeHidden, soSkipRecycler},
                 rels({".Trash/"})},
        EdgeCase{"trashFolderWithZeroByteFileAndRemoveZero",
                 [](kvntest::TreeBuilder& t, const QString&) {
                     t.folder(".Trash").folder(".Trash-7/inner").file(".Trash-9/z", 0);
                 },
                 {soIncludeHidden, soSkipRecycler, soRemoveZero},
                 rels({".Trash-9/", ".Trash/"})},
        // An exclusion mask makes every folder's own path count, deep down too.
        EdgeCase{"exclusionMask",
                 [](kvntest::TreeBuilder& t, const QString& root) {
                     t.folder("a/skip").folder("a/keep").folder("b/c/skip/inner").folder("b/c/d");
                     Settings.PermanentExclusions = {root + QStringLiteral("/*/skip")};
                 },
                 {},
                 rels({"a/keep/", "b/c/d/"})},
        EdgeCase{"nameThatIsNotUtf8",
                 [](kvntest::TreeBuilder& t, const QString&) { t.folder("bad\xff\xfe"); },
                 {},
                 QStringList{platform::decodeFileName("bad\xff\xfe") + QLatin1Char('/')}}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// The user's well-known folders, as user-dirs.dirs names them, are kept even while empty; a name
// the file does not give, or a folder it switches off ("$HOME/"), is an ordinary folder.
TEST_F(EmptyFolderScan, userFoldersNamedInUserDirsAreNeverListed)
{
    tree.folder("Public").folder("Vorlagen").folder("Musik").folder("Templates").folder("Other");
    ASSERT_TRUE(QDir().mkpath(xdg.path() + "/config"));
    QFile dirs(xdg.path() + "/config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    const QByteArray top = root.toUtf8();
    QByteArray text = "# written by xdg-user-dirs-update\n";
    text += "XDG_PUBLICSHARE_DIR=\"" + top + "/Public\"\n";
    text += "XDG_TEMPLATES_DIR=\"" + top + "/Vorlagen/\"\n";
    text += "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DOWNLOAD_DIR=\"$HOME/\"\n";
    dirs.write(text);
    dirs.close();
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", root.toUtf8());
    scan();
    qputenv("HOME", savedHome);
    EXPECT_EQ(found(), rels({"Other/", "Templates/"}));
}

// Include folders that lie one inside another, or name the same folder twice, find each empty
// folder once; folders beside each other are each walked whole.
TEST_F(EmptyFolderScan, nestedOrRepeatedIncludeFoldersFindEachEmptyFolderOnce)
{
    tree.folder("A/e1").folder("A/B/e2").folder("A/B/C/e3").folder("D/e4");
    const QString a = path("A"), b = path("A/B"), d = path("D");
    const QStringList all = rels({"A/B/C/e3/", "A/B/e2/", "A/e1/", "D/e4/"});
    for (const QStringList& includes : {QStringList{a, b, d}, QStringList{b, a, d}, QStringList{d, a, a, b},
                                        QStringList{path("A/B/C"), a, d}}) {
        scan({}, includes);
        EXPECT_EQ(found(), all) << includes.join(QLatin1Char(' ')).toStdString();
    }
    scan({}, {b, d});
    EXPECT_EQ(found(), rels({"A/B/C/e3/", "A/B/e2/", "D/e4/"}));
}

// Each item carries its folder's own modification time, to the millisecond.
TEST_F(EmptyFolderScan, itemsCarryTheFoldersModificationTime)
{
    tree.folder("A").folder("B/C");
    const struct
    {
        const char* rel;
        timespec stamp;
    } stamps[] = {{"A", {1'700'000'000, 123'456'789}}, {"B/C", {1'600'000'000, 987'000'000}}};
    for (const auto& s : stamps) {
        const timespec times[2] = {s.stamp, s.stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, tree.pathBytes(s.rel).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    scan();
    for (const auto& s : stamps) {
        PFileItem item = itemFor(s.rel);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Modified, (qint64(s.stamp.tv_sec) * 1000 + s.stamp.tv_nsec / 1'000'000) * 1'000'000)
            << s.rel;
    }
}

// A folder the user may not read is not provably empty; one that can be listed but not searched
// is judged by its names alone. Permission bits do not stop root, so this runs as another user.
TEST_F(EmptyFolderScan, foldersWithoutPermissionsAreJudgedByWhatTheirListingShows)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder whatever its permission bits";
    const struct
    {
        const char* rel;
        mode_t mode;
    } locked[] = {{"noAccess", 0}, {"noRead", 0300}, {"noSearchEmpty", 0600}, {"noSearchHolding", 0600}};
    tree.folder("noAccess").folder("noRead").folder("noSearchEmpty").folder("noSearchHolding/inner");
    tree.folder("noAccessHolding/inner");
    for (const auto& l : locked)
        ASSERT_EQ(::chmod(tree.pathBytes(l.rel).constData(), l.mode), 0);
    ASSERT_EQ(::chmod(tree.pathBytes("noAccessHolding").constData(), 0), 0);
    scan();
    for (const char* rel : {"noAccess", "noRead", "noSearchEmpty", "noSearchHolding", "noAccessHolding"})
        ::chmod(tree.pathBytes(rel).constData(), 0700);
    EXPECT_EQ(found(), rels({"noSearchEmpty/"}));
    // Those the walk could not list are the scan's folders not read: the two without any access,
    // the one that cannot be read, and the folder inside the one that cannot be searched.
    EXPECT_EQ(engine->UnreadFolders(), 4);
}

// A folder gone between its parent's listing and its own is a folder not read, counted once
// however often the walk asks for it; a new walk counts from nothing.
TEST_F(EmptyFolderScan, aFolderGoneBeforeItIsListedIsCountedOnceAsNotRead)
{
    using Scanner::FileSystem::EmptyFolder::TScanner;
    tree.folder("kept/inner").folder("gone");
    TScanner scanner;
    ASSERT_TRUE(scanner.PrepareFoldersForScan({root}, {}, {soScanSubdirs}));
    const IVirtualFolderRef top = TScanner::GetFolder(root);
    ASSERT_TRUE(top);
    const TVirtualFolderList subs = scanner.GetSubFolders(top);
    ASSERT_EQ(subs.size(), 2);
    ASSERT_EQ(::rmdir(tree.pathBytes("gone").constData()), 0);
    for (const IVirtualFolderRef& sub : subs) {
        for (const IVirtualFolderRef& inner : scanner.GetSubFolders(sub))
            scanner.GetFiles(inner);
        scanner.GetFiles(sub);
    }
    scanner.GetFiles(top);
    EXPECT_EQ(scanner.UnreadFolders(), 1);
    ASSERT_TRUE(scanner.PrepareFoldersForScan({root}, {}, {soScanSubdirs}));
    EXPECT_EQ(scanner.UnreadFolders(), 0);
}

TEST_F(EmptyFolderScan, recycleThenUndo_leavesTheTreeAsItWas)
{
    tree.folder("A").folder("B/C").file("B/keep.txt", 3).folder("bad\xff\xfe").folder("D/E/F");
    ::chmod(tree.pathBytes("A").constData(), 0750);
    scan();
    ASSERT_EQ(found(), QStringList({QStringLiteral("A/"), QStringLiteral("B/C/"), QStringLiteral("D/E/F/"),
                                    platform::decodeFileName("bad\xff\xfe") + QLatin1Char('/')}));
    TScanEngineSummaryInfo summary;
    EngineGetSummaryInfo(summary);
    EXPECT_EQ(summary.DuplicateFiles, 4);
    const QStringList before = listing(root);

    for (const TActionItemResult& r : deleteAll(false))
        EXPECT_TRUE(r.Done) << r.Path.toStdString() << ": " << r.Reason.toStdString();
    EXPECT_FALSE(fs::exists(path("A"), fs::Follow::No));
    EXPECT_FALSE(fs::exists(path("bad\xff\xfe"), fs::Follow::No));
    EXPECT_TRUE(fs::exists(path("B/keep.txt")));
    EXPECT_EQ(trashNames(), QStringList({QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("F"),
                                         platform::decodeFileName("bad\xff\xfe")}));

    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 4) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(listing(root), before);
    EXPECT_TRUE(trashNames().isEmpty());
}

TEST_F(EmptyFolderScan, permanentDeleteThenUndo_recreatesTheFolders)
{
    tree.folder("A").folder("B/C").folder("D/E/F").file("G/z.txt", 0);
    ::chmod(tree.pathBytes("B/C").constData(), 0700);
    scan({soRemoveZero});
    ASSERT_EQ(found(), QStringList({QStringLiteral("A/"), QStringLiteral("B/C/"), QStringLiteral("D/E/F/"),
                                    QStringLiteral("G/")}));
    const QStringList before = listing(root);
    Settings.ScanOptions.include(soRemoveZero);

    for (const TActionItemResult& r : deleteAll(true))
        EXPECT_TRUE(r.Done) << r.Path.toStdString() << ": " << r.Reason.toStdString();
    for (const char* gone : {"A", "B/C", "D/E/F", "G"})
        EXPECT_FALSE(fs::exists(path(gone), fs::Follow::No)) << gone;
    EXPECT_TRUE(trashNames().isEmpty()) << "a permanent delete puts nothing in the trash";

    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 4) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    QStringList expected = before;
    // The empty file was a leftover of no bytes: the folder comes back without it.
    expected.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("/G/z.txt")); });
    QStringList now = listing(root);
    // G's own time changed when its leftover went; every other entry is as it was.
    auto withoutG = [](QStringList lines) {
        lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("/G ")); });
        return lines;
    };
    EXPECT_EQ(withoutG(now), withoutG(expected));
    EXPECT_TRUE(fs::statPath(path("G"))->isDirectory());
}

// Something arrived in a folder between the scan and the action: it stays with what it holds, the
// others go, and the failure names it.
TEST_F(EmptyFolderScan, folderThatGainedAFileIsKeptAndReported)
{
    for (bool permanent : {false, true}) {
        SCOPED_TRACE(permanent ? "permanent" : "trash");
        tree.folder("A").folder("B");
        scan();
        ASSERT_EQ(EngineItemCount(), 2);
        tree.file("B/new.txt", 7);
        const QVector<TActionItemResult> results = deleteAll(permanent);
        ASSERT_EQ(results.size(), 2);
        const TActionItemResult& a =
            results[0].Path.endsWith(QStringLiteral("/A/")) ? results[0] : results[1];
        const TActionItemResult& b =
            results[0].Path.endsWith(QStringLiteral("/B/")) ? results[0] : results[1];
        EXPECT_TRUE(a.Done);
        EXPECT_FALSE(b.Done);
        EXPECT_EQ(b.Path, path("B") + QLatin1Char('/'));
        EXPECT_TRUE(b.Reason.contains(QStringLiteral("new.txt"))) << b.Reason.toStdString();
        EXPECT_EQ(fs::statPath(path("B/new.txt"))->size, 7);
        EXPECT_FALSE(itemFor("B") ? itemFor("B")->fProcessed : true);
        EXPECT_FALSE(trashNames().contains(QStringLiteral("B")));
        ASSERT_TRUE(fs::removeFile(path("B/new.txt")));
        ASSERT_TRUE(fs::removeFolder(path("B")));
    }
}

// A file that arrives after the last check, right before the system call (written from the file
// layer's seam): a cache file named like a leftover, or with soRemoveZero an empty file put in the
// place of the one the scan saw. It stays, the folder stays, and the report names it.
TEST_F(EmptyFolderScan, fileArrivingRightBeforeTheRemoval_staysAndIsNamed)
{
    const struct
    {
        const char* name;
        TKvnScanOptions options;
        const char* seen; // a zero-byte file there at the scan, or none
        const char* at;   // the seam's operation at which the newcomer is written
        const char* newcomer;
        QByteArray content;
    } cases[] = {
        {"cacheFileAtTheFolderRemoval", {}, nullptr, "rmdir", "Thumbs.db", "thumbnail cache"},
        {"emptyFileInTheLeftoversPlaceAtItsUnlink", {soRemoveZero}, "old.log", "unlink", "old.log", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.folder("A");
        if (c.seen)
            tree.file(QByteArray("A/") + c.seen, qint64(0));
        scan(c.options);
        ASSERT_EQ(found(), QStringList{QStringLiteral("A/")});
        const QString newcomer = path(QByteArray("A/") + c.newcomer);
        bool written = false;
        fs::setFaultInjection([&](const char* op, const QString&) {
            if (!written && std::string_view(op) == c.at) {
                written = true;
                // Written beside, then renamed into place, as programs save a file.
                const QString beside = newcomer + QStringLiteral(".new");
                EXPECT_TRUE(fs::writeNewFile(beside, c.content));
                EXPECT_TRUE(fs::renameReplacing(beside, newcomer));
            }
            return 0;
        });
        const QVector<TActionItemResult> results = deleteAll(true);
        fs::setFaultInjection({});
        ASSERT_TRUE(written);
        ASSERT_EQ(results.size(), 1);
        EXPECT_FALSE(results[0].Done);
        EXPECT_TRUE(results[0].Reason.contains(QLatin1String(c.newcomer)))
            << results[0].Reason.toStdString();
        EXPECT_EQ(*fs::readSmallFile(newcomer, 100), c.content);
        ASSERT_TRUE(fs::removeFile(newcomer));
        ASSERT_TRUE(fs::removeFolder(path("A")));
    }
}

// The empty folder is swapped for a link to a folder with contents between the scan and "move to
// Trash": before the command, or right before the rename into the trash. The link stays where it
// is, the trash stays empty, and the refusal names the scanned folder, not what the link leads to.
TEST_F(EmptyFolderScan, folderSwappedForALink_isNotTrashed)
{
    for (const bool atTheRename : {false, true}) {
        SCOPED_TRACE(atTheRename ? "swapped at the rename" : "swapped before the command");
        tree.folder("A").file("Other/inside.txt", 5);
        scan();
        ASSERT_EQ(found(), QStringList{QStringLiteral("A/")});
        auto swap = [&] {
            EXPECT_TRUE(fs::removeFolder(path("A")));
            tree.symlink("A", "Other");
        };
        bool swapped = false;
        if (atTheRename) {
            fs::setFaultInjection([&](const char* op, const QString& at) {
                if (!swapped && std::string_view(op) == "rename" && at == path("A")) {
                    swapped = true;
                    swap();
                }
                return 0;
            });
        } else {
            swap();
            swapped = true;
        }
        const QVector<TActionItemResult> results = deleteAll(false);
        fs::setFaultInjection({});
        ASSERT_TRUE(swapped);
        ASSERT_EQ(results.size(), 1);
        EXPECT_FALSE(results[0].Done);
        EXPECT_TRUE(results[0].Reason.startsWith(path("A"))) << results[0].Reason.toStdString();
        EXPECT_FALSE(results[0].Reason.contains(QStringLiteral("inside.txt"))) << results[0].Reason.toStdString();
        EXPECT_EQ(*fs::readSymLink(path("A")), QStringLiteral("Other"));
        EXPECT_EQ(fs::statPath(path("Other/inside.txt"))->size, 5);
        EXPECT_TRUE(trashNames().isEmpty());
        auto infos = fs::listDirectory(TWinRecycleFiles::HomeTrashFolder() + QStringLiteral("/info"));
        EXPECT_TRUE(!infos || infos->isEmpty()) << "no info file is left behind";
        ASSERT_TRUE(fs::removeFile(path("A")));
    }
}

TEST_F(EmptyFolderScan, folderAlreadyGoneCountsAsRemoved)
{
    for (bool permanent : {false, true}) {
        tree.folder("A");
        scan();
        ASSERT_EQ(EngineItemCount(), 1);
        ASSERT_TRUE(fs::removeFolder(path("A")));
        for (const TActionItemResult& r : deleteAll(permanent))
            EXPECT_TRUE(r.Done) << (permanent ? "permanent: " : "trash: ") << r.Reason.toStdString();
    }
}

TEST_F(EmptyFolderScan, failedRemovalIsReportedWithTheSystemsReason)
{
    tree.folder("A");
    scan();
    fs::setFaultInjection([](const char* op, const QString&) {
        return std::string_view(op) == "rmdir" || std::string_view(op) == "rename" ? EBUSY : 0;
    });
    for (bool permanent : {false, true}) {
        const QVector<TActionItemResult> results = deleteAll(permanent);
        ASSERT_EQ(results.size(), 1);
        EXPECT_FALSE(results[0].Done);
        EXPECT_FALSE(results[0].Reason.isEmpty());
        EXPECT_TRUE(fs::exists(path("A")));
    }
    fs::setFaultInjection({});
    // A file took the folder's name meanwhile: undo leaves it alone and says so; the folder stays
    // in the trash.
    for (const TActionItemResult& r : deleteAll(false))
        EXPECT_TRUE(r.Done);
    ASSERT_TRUE(fs::writeNewFile(path("A"), "someone's file"));
    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(*fs::readSmallFile(path("A"), 100), QByteArray("someone's file"));
    EXPECT_EQ(trashNames(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(outcome.Restored, 0);
    ASSERT_EQ(outcome.Errors.size(), 1);
    EXPECT_TRUE(
        outcome.Errors[0].startsWith(path("A") + QStringLiteral("/ -> Cannot write to destination file")))
        << outcome.Errors[0].toStdString();
}

} // namespace
