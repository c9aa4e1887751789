/*
 * Runs delete, recycle, move, rename and link on real files in a sandbox tree, undoes them, and
 * checks both the disk and the engine's bookkeeping. A test writes files, adds them to the engine
 * as items with digests, hands items and a TActionRun to an action, then reads the run's results.
 * The run and the undo share one history, in which a run opens a batch with its first success, so
 * fActionNo counts commands and not items. Many tests take a digestListing of the tree before and
 * after to prove that it came back or was never touched. Some install failing file calls or a
 * made-up mount table, which TearDown takes out again.
 */
#include "core/kvnRecycleBin.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/actions/kvnUndo.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/TreeListing.h"
#include "support/UndoLastBatch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <cstring>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace kvn;
using kvntest::digestListing;

namespace {

// Fixture with an engine in mode 0 and no scan: add() puts items into its list by hand, so a test
// decides their order, group and tick.
class FileActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Links in the sandbox path are resolved once here, because tests compare whole path
        // strings with the target paths and reasons the actions report.
        root = *fs::realPath(tree.root());
        TWinRecycleFiles::Activate();
        // The answer is kept outside the fixture. It is reset for each test, since one of them
        // answers "yes to all" and later tests must be asked again.
        SetReadOnlyAnswer(0);
        Settings.LogEvents = {};
    }
    void TearDown() override
    {
        // Both hooks live outside the fixture, so they are removed even when a test stops early;
        // otherwise the next test would run with failing calls or a false mount table.
        fs::setFaultInjection({});
        fs::MountTable::setSource({});
    }

    // Takes the path as bytes, since a test name need not be valid UTF-8, and decodes it with the
    // platform's own function, whose counterpart encodeFileName gives the bytes back.
    QString path(const QByteArray& rel) const
    {
        return root + QLatin1Char('/') + platform::decodeFileName(rel);
    }

    // An item as a content scan leaves it: the file's size, time and both digests.
    PFileItem add(const QByteArray& rel, quint32 group, bool ticked)
    {
        const QString full = path(rel);
        auto st = fs::statPath(full);
        EXPECT_TRUE(st.ok()) << rel.toStdString();
        auto item = kvntest::MakeItem(fs::parentPath(full), fs::baseName(full), st ? st->size : 0, group);
        item->Modified = st ? st->modifiedNs : 0;
        // Both digests are read from the file as it is now. A file must therefore be complete
        // before add(), and whatever a test writes to it later counts as a change since the scan.
        KvnFileDigest::CalcShort(item->Hash(), full, item->Size);
        KvnFileDigest::CalcFull(item->Hash(), full, item->Size);
        // The raw pointer is taken before the move, since `item` is empty afterwards. The engine's
        // list owns the item from then on, and the pointer is good until the list drops it.
        PFileItem raw = item.get();
        engine.Files().Append(std::move(item));
        TFileItem::SetSelected(raw, ticked);
        return raw;
    }

    // Three equal files: the first is kept, the other two are ticked. The name and the deep folder
    // may be any bytes.
    void threeCopies(const QByteArray& name = "x.txt", const QByteArray& deep = "c/deep")
    {
        // other.bin never becomes an item. It is a bystander that shows up in the tree listing, so
        // an action that touched it would be noticed.
        tree.file("a/" + name, 300, 'x')
            .file("b/" + name, 300, 'x')
            .file(deep + "/" + name, 300, 'x')
            .file("other.bin", 10, 'o');
        ::chmod(tree.pathBytes(deep + "/" + name).constData(), 0640);
        // Tests rely on this order: Files()[0] is the kept a/ file, [1] the copy in b/ and [2] the
        // one in the deep folder.
        add("a/" + name, 1, false);
        add("b/" + name, 1, true);
        add(deep + "/" + name, 1, true);
    }

    // Returns a list of its own, so a loop over it may run actions that set fProcessed without
    // disturbing the iteration. A second call leaves out what has been processed meanwhile.
    QVector<PFileItem> ticked() const
    {
        QVector<PFileItem> out;
        for (PFileItem item : engine.Files())
            if (item->fSelected && !item->fProcessed)
                out << item;
        return out;
    }

    TUndoOutcome undoLast()
    {
        // Undo finds the batch through `history`, so this must be the same object that the test
        // gave to its TActionRun.
        return kvntest::undoLastBatch(engine, history);
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    // Built from xdg.path(), so `xdg` has to stay declared before it: members are initialized in
    // the order of declaration.
    kvntest::TreeBuilder tree{xdg.path()};
    QString root;
    TScanEngine engine{0, {}};
    TActionHistory history;
};

struct ActionCase
{
    const char* name;
    // Gets the root as an argument because the table of cases is built before any fixture, and so
    // any tree, exists.
    std::function<void(PFileItem, TActionRun&, const QString& root)> run;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Plain names, and names that only bytes can hold: not valid UTF-8, a line break, a blank, "%".
struct NameCase
{
    const char* name;
    QByteArray file;
    QByteArray deepFolder;
};

// In the second case 0xe9 opens a multi-byte sequence that the following blank breaks, and 0xff
// and 0xfe never occur in UTF-8. Text conversions that lose such bytes would miss the file.
const NameCase kNames[] = {{"plainNames", "x.txt", "c/deep"},
                           {"hostileNames", "caf\xe9 x\n100%.txt", "c/d\xff\xfe p"}};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

// The actions' return values are dropped here; the tests read run.Failed instead. The case names
// become part of the test names, so they may hold only letters, digits and underscores.
const ActionCase kActions[] = {
    ActionCase{"delete", [](PFileItem i, TActionRun& r, const QString&) { DeleteItems(i, r, false, true); }},
    ActionCase{"recycle",
               [](PFileItem i, TActionRun& r, const QString&) { DeleteItems(i, r, false, false); }},
    ActionCase{"moveKeepingStructure",
               [](PFileItem i, TActionRun& r, const QString& root) {
                   // With the last argument true the item's folders are made again below the
                   // target, so undo has folders to remove as well as a file to bring back.
                   MoveItems(i, r, root + QStringLiteral("/moved/existing"), true);
               }},
    ActionCase{"moveFlat",
               [](PFileItem i, TActionRun& r, const QString& root) {
                   MoveItems(i, r, root + QStringLiteral("/moved"), false);
               }},
    ActionCase{"renamePostfix",
               [](PFileItem i, TActionRun& r, const QString&) { RenameItems(i, r, "_old", false, false); }},
    ActionCase{"renamePrefix",
               [](PFileItem i, TActionRun& r, const QString&) { RenameItems(i, r, "_dup_", false, true); }},
    ActionCase{"link", [](PFileItem i, TActionRun& r, const QString&) { ReplaceItemsWithLinks(i, r); }}};

// Pairs each action with each set of names: 7 actions and 2 sets give 14 tests.
class EveryAction : public FileActionsTest,
                    public ::testing::WithParamInterface<std::tuple<ActionCase, NameCase>>
{
};

TEST_P(EveryAction, actionThenUndoRestoresTheTreeExactly)
{
    const auto& [action, names] = GetParam();
    threeCopies(names.file, names.deepFolder);
    // Made before the listing is taken, so it belongs to the state undo must restore: folders the
    // move added have to go, this one has to stay.
    tree.folder("moved/existing");
    const QStringList before = digestListing(root);
    // One run for both copies, as for one command of the user, which is why the batch number below
    // is 1 and not 2.
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        action.run(item, run, root);
    ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    EXPECT_EQ(history.fActionNo, 1);
    // Without this check an action that did nothing at all would pass the comparison after the
    // undo.
    EXPECT_NE(digestListing(root), before) << "the action changed nothing";
    // Holds for both kinds of item: the two copies are processed and belong to batch 1, the kept
    // file is neither.
    for (PFileItem item : engine.Files())
        EXPECT_EQ(item->fProcessed, item->ActionGroup() == 1) << item->Name.toStdString();

    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 2) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(digestListing(root), before);
    // The undo must clear the booking too. An item left with an action type or a target would
    // still look moved or deleted although its file is back.
    for (PFileItem item : engine.Files()) {
        EXPECT_FALSE(item->fProcessed);
        EXPECT_EQ(item->ActionType(), kNoFileItemAction);
        EXPECT_TRUE(item->TargetPath().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(FileActions, EveryAction,
                         ::testing::Combine(::testing::ValuesIn(kActions), ::testing::ValuesIn(kNames)),
                         [](const auto& info) {
                             // Joins both names, for example "delete_plainNames" or
                             // "link_hostileNames".
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A copy below a path longer than the system takes in one call (PATH_MAX): each action and its
// undo reach it through folder handles, one name at a time.
class DeepPathAction : public FileActionsTest, public ::testing::WithParamInterface<ActionCase>
{
protected:
    // Makes the folders of `rel` below the root one at a time and writes the file there.
    static void writeDeep(const QString& root, const QByteArray& rel, const QByteArray& data)
    {
        // O_PATH gives a handle that serves as a starting point for the calls below without
        // opening the folder for reading.
        int fd = ::open(platform::encodeFileName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QList<QByteArray> parts = rel.split('/');
        // Stops before the last part, which is the file's name. Each call passes a single name
        // relative to the handle of its parent, so the length of the whole path never matters.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            ::mkdirat(fd, parts[i].constData(), 0755);
            // The result of mkdirat is not looked at, since the folder may exist already; whether
            // this open succeeds decides. The parent's handle is closed only after the child has
            // been opened through it.
            const int next = ::openat(fd, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            // A failed ASSERT leaves just this function, not the test that called it; the test's
            // own checks on the deep file then have to stop it.
            ASSERT_GE(next, 0) << parts[i].toStdString();
            fd = next;
        }
        // O_EXCL makes the call fail if the file exists, so the content is sure to be what is
        // written here.
        const int out =
            ::openat(fd, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ::close(fd);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, data.constData(), size_t(data.size())), data.size());
        ::close(out);
    }
};

TEST_P(DeepPathAction, actsOnTheFileAndUndoBringsItBack)
{
    QByteArray deep = "d";
    // Each round adds 57 bytes, so the loop ends after 74 rounds at 1 + 74 * 57 = 4219 bytes. That
    // is above the 4096 of Linux's PATH_MAX even before the root is put in front.
    while (deep.size() < 4200)
        deep += "/a-folder-name-of-some-fifty-bytes-to-make-it-long-enough";
    const QByteArray content(300, 'x');
    tree.file("a/x.txt", content).folder("moved/existing");
    writeDeep(root, deep + "/x.txt", content);
    const QString deepFile = path(deep + "/x.txt");
    ASSERT_GT(platform::encodeFileName(deepFile).size(), PATH_MAX);
    add("a/x.txt", 1, false);
    PFileItem copy = add(deep + "/x.txt", 1, true);
    // add() does not report a digest it could not read. This proves that the content was reached
    // through the long path, so a failure further down is due to the action.
    ASSERT_TRUE(copy->HashIfAny() && !copy->HashIfAny()->IsEmpty(TKvnHash::TType::Full));

    TActionRun run(engine, history);
    GetParam().run(copy, run, root);
    ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    ASSERT_TRUE(copy->fProcessed);
    // Looks at the entry itself. Following links would show the kept file after the link action,
    // as if the copy were still there.
    const auto after = fs::statPath(deepFile, fs::Follow::No);
    // Gone from its place, or a link there in its stead.
    EXPECT_TRUE(!after || after->isSymLink());

    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    const auto back = fs::statPath(deepFile, fs::Follow::No);
    ASSERT_TRUE(back) << back.error().message.toStdString();
    EXPECT_TRUE(back->isRegular());
    EXPECT_EQ(back->size, 300);
    // `Modified` was taken by add() before the action, so a file copied back with a fresh time
    // would fail here.
    EXPECT_EQ(back->modifiedNs, copy->Modified) << "its times came back too";
    EXPECT_FALSE(copy->fProcessed);
}

INSTANTIATE_TEST_SUITE_P(FileActions, DeepPathAction, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileActionsTest, moveNeverOverwritesAndNumbersTheName)
{
    // The three sizes tell the files apart: 5 is the one moved, 7 and 8 are already in dst. Since
    // a.txt and a(1).txt are taken, the next free name is a(2).txt.
    tree.file("src/a.txt", 5, 's').file("dst/a.txt", 7, 'd').file("dst/a(1).txt", 8, 'e');
    add("src/a.txt", 1, true);
    TActionRun run(engine, history);
    ASSERT_TRUE(MoveItems(engine.Files()[0], run, path("dst"), false));
    EXPECT_EQ(engine.Files()[0]->TargetPath(), path("dst/a(2).txt"));
    EXPECT_EQ(fs::statPath(path("dst/a.txt"))->size, 7);
    EXPECT_EQ(fs::statPath(path("dst/a(1).txt"))->size, 8);
    EXPECT_EQ(fs::statPath(path("dst/a(2).txt"))->size, 5);
    EXPECT_EQ(undoLast().Restored, 1);
    EXPECT_EQ(fs::statPath(path("src/a.txt"))->size, 5);
    EXPECT_FALSE(fs::exists(path("dst/a(2).txt")));
}

// Two files of one 255-byte name moved into one folder: the second takes a numbered name that still
// fits NAME_MAX, its stem cut after a whole character (a UTF-8 sequence, an undecodable byte).
TEST_F(FileActionsTest, moveOfTwoLongestNamesIntoOneFolderNumbersWithinTheNameLimit)
{
    // Each name is exactly 255 bytes: 251 + 4, 1 + 2 * 125 + 4, and 251 + 4. Adding "(1)" leaves
    // 255 - 7 = 248 bytes for the stem. In the second case byte 248 is the first half of a
    // character, so the stem has to shrink to 247.
    const struct
    {
        const char* name;
        QByteArray fileName;
    } cases[] = {
        {"ascii", QByteArray(251, 'a') + ".txt"},
        {"twoByteCharacters", QByteArray("a") + QByteArray("\xc3\xa9").repeated(125) + ".txt"},
        {"undecodableBytes", QByteArray(251, '\xff') + ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.fileName.size(), 255);
        // Drops the items of the previous case, so Files() holds just the two added below.
        engine.ClearResults();
        const QByteArray folder = QByteArray("long-") + c.name;
        tree.file(folder + "/one/" + c.fileName, 5, '1')
            .file(folder + "/two/" + c.fileName, 6, '2')
            .folder(folder + "/target");
        const QVector<PFileItem> items = {add(folder + "/one/" + c.fileName, 1, true),
                                          add(folder + "/two/" + c.fileName, 1, true)};
        // Lists this case's folder alone, as the folders of the earlier cases are still in the
        // tree.
        const QStringList before = digestListing(path(folder));
        TActionRun run(engine, history);
        for (PFileItem item : items)
            ASSERT_TRUE(MoveItems(item, run, path(folder + "/target"), false))
                << run.Results.back().Reason.toStdString();
        const QByteArray second = platform::encodeFileName(fs::baseName(items[1]->TargetPath()));
        // An upper bound and not an equality, because cutting after a whole character may leave
        // the name a byte short of the limit.
        EXPECT_LE(second.size(), 255);
        EXPECT_TRUE(second.endsWith("(1).txt")) << second.toStdString();
        // Leaves out the 0xff names, which are not valid UTF-8 to begin with. For the others a cut
        // character would decode to a replacement character and encode to different bytes.
        if (c.fileName.startsWith('a')) {
            EXPECT_TRUE(QString::fromUtf8(second).toUtf8() == second) << "a character was cut in two";
        }
        // Size 6 is the second file; 5 would mean that the numbered name had received the first
        // one.
        EXPECT_EQ(fs::statPath(items[1]->TargetPath())->size, 6);
        EXPECT_EQ(undoLast().Restored, 2);
        EXPECT_EQ(digestListing(path(folder)), before);
    }
}

TEST_F(FileActionsTest, renameNamesAsThePrefixAndPostfixSay)
{
    // song_old.mp3 is there to block the name the postfix leads to: the text goes before the
    // extension, song + _old + .mp3, and the number then follows it. The prefix item sits in a
    // folder of its own, so nothing collides.
    tree.file("m/song.mp3", 4).file("m/song_old.mp3", 4).file("n/song.mp3", 4);
    PFileItem postfix = add("m/song.mp3", 1, true);
    PFileItem prefix = add("n/song.mp3", 2, true);
    TActionRun run(engine, history);
    RenameItems(postfix, run, QStringLiteral("_old"), false, false);
    RenameItems(prefix, run, QStringLiteral("_old"), false, true);
    EXPECT_EQ(postfix->TargetPath(), path("m/song_old(1).mp3")) << "song_old.mp3 was taken";
    EXPECT_EQ(prefix->TargetPath(), path("n/_oldsong.mp3"));
    EXPECT_TRUE(fs::exists(path("m/song_old(1).mp3")));
    EXPECT_EQ(history.fActionNo, 1) << "one command, one batch";
}

TEST_F(FileActionsTest, renameAsOriginalWithTheKeptNameElsewhereIsProcessedUntouched)
{
    tree.file("keep/photo.jpg", 9).file("copy/photo.jpg", 9);
    add("keep/photo.jpg", 1, false);
    PFileItem copy = add("copy/photo.jpg", 1, true);
    const QStringList before = digestListing(root);
    TActionRun run(engine, history);
    // The fourth argument asks for the kept file's name. Both files are called photo.jpg and lie
    // in different folders, so the target is the copy's own path and the text "_x" is not used.
    RenameItems(copy, run, QStringLiteral("_x"), true, false);
    EXPECT_TRUE(copy->fProcessed);
    EXPECT_EQ(copy->TargetPath(), path("copy/photo.jpg"));
    EXPECT_EQ(digestListing(root), before);
    // Nothing has to be reversed on disk, yet the item was booked, so undo counts it as restored.
    EXPECT_EQ(undoLast().Restored, 1);
    EXPECT_EQ(digestListing(root), before);
}

TEST_F(FileActionsTest, changedFileIsSkippedAndReported)
{
    threeCopies();
    PFileItem changed = engine.Files()[1];
    // The times are in nanoseconds, so this is 5 seconds later. Size and content stay the same,
    // and the time alone gives the change away.
    ASSERT_TRUE(fs::setFileTimes(changed->FullPath(), std::nullopt, changed->Modified + 5'000'000'000LL));
    TActionRun run(engine, history);
    EXPECT_FALSE(DeleteItems(changed, run, false, true));
    EXPECT_TRUE(fs::exists(changed->FullPath()));
    EXPECT_FALSE(changed->fProcessed);
    ASSERT_EQ(run.Results.size(), 1);
    EXPECT_TRUE(run.Results[0].Reason.contains(QStringLiteral("changed since the scan")))
        << run.Results[0].Reason.toStdString();
    EXPECT_EQ(history.fActionNo, 0) << "a command without success makes no batch";

    // Uses the same history after a command that failed completely. This batch gets number 1,
    // which shows that the failed command took none.
    TActionRun next(engine, history);
    EXPECT_TRUE(DeleteItems(engine.Files()[2], next, false, true));
    EXPECT_EQ(history.fActionNo, 1);
    EXPECT_EQ(history.fActionStarted.size(), 1);
}

// The folder of the copies went away after the scan: the system names that folder, and every line
// of the failures would read the same. Each reason names its own file.
TEST_F(FileActionsTest, filesOfAFolderThatWentAwayAreEachNamedInTheirReason)
{
    tree.file("kept/x.txt", 300, 'x')
        .file("Slow2/gone/1.txt", 300, 'x')
        .file("Slow2/gone/2.txt", 300, 'x')
        .file("Slow2/gone/3.txt", 300, 'x');
    add("kept/x.txt", 1, false);
    for (const QByteArray name : {"1.txt", "2.txt", "3.txt"})
        add("Slow2/gone/" + name, 1, true);
    // Removes the folder itself and not just its files, so the system call fails at the folder for
    // each of the three items.
    ASSERT_TRUE(QDir(path("Slow2/gone")).removeRecursively());
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        DeleteItems(item, run, false, true);
    ASSERT_EQ(run.Results.size(), 3);
    // Equal texts fall together in a set, so three entries at the end mean that no two reasons
    // were the same.
    QSet<QString> reasons;
    for (const TActionItemResult& result : run.Results) {
        EXPECT_FALSE(result.Done);
        EXPECT_TRUE(result.Reason.startsWith(result.Path + QStringLiteral(": ")))
            << result.Path.toStdString() << " | " << result.Reason.toStdString();
        EXPECT_TRUE(result.Reason.contains(QString::fromLocal8Bit(strerror(ENOENT))))
            << "the system's reason stays: " << result.Reason.toStdString();
        reasons.insert(result.Reason);
    }
    EXPECT_EQ(reasons.size(), 3) << "no two lines alike";
}

// Before a copy is deleted, the file meant to remain is compared with its scan as well. Otherwise
// the last instance of the scanned content could be lost.
TEST_F(FileActionsTest, changedKeptCopyStopsTheDeletionOfItsCopies)
{
    threeCopies();
    QFile kept(path("a/x.txt"));
    ASSERT_TRUE(kept.open(QIODevice::Append));
    kept.write("edited");
    // Closed before the action runs, so that the longer file is on disk when it is checked.
    kept.close();
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        EXPECT_FALSE(DeleteItems(item, run, false, false));
    EXPECT_TRUE(fs::exists(path("b/x.txt")));
    EXPECT_TRUE(fs::exists(path("c/deep/x.txt")));
}

// Linux lets the owner delete a file of mode 0444 when the folder is writable. The refusal and its
// EACCES therefore come from the answer to the question, not from a system call.
TEST_F(FileActionsTest, readOnlyFileAnsweredNoIsNotDeleted)
{
    tree.file("k/r.txt", 3).file("d/r.txt", 3);
    ::chmod(platform::encodeFileName(path("d/r.txt")).constData(), 0444);
    add("k/r.txt", 1, false);
    PFileItem item = add("d/r.txt", 1, true);
    dialog->queueAnswer(mrNo);
    TActionRun run(engine, history);
    EXPECT_FALSE(DeleteItems(item, run, false, true));
    EXPECT_TRUE(fs::exists(path("d/r.txt")));
    EXPECT_EQ(run.Results[0].ErrorCode, EACCES);
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("is marked as READ ONLY.")));

    // The item was left unprocessed by the "no", so the same run can try it again.
    dialog->queueAnswer(mrYesToAll);
    EXPECT_TRUE(DeleteItems(item, run, false, true));
    EXPECT_FALSE(fs::exists(path("d/r.txt")));
}

// A link gives the copy's name the kept file's bytes: done in the modes whose scan read the files
// (by digest or byte by byte), refused where only names matched.
struct LinkModeCase
{
    const char* name;
    quint8 mode;
    // Whether the copies are expected to be links afterwards; if not, both count as failed and
    // stay ordinary files.
    bool linked;
};

class FileActionsLinkModes : public FileActionsTest, public ::testing::WithParamInterface<LinkModeCase>
{
};

TEST_P(FileActionsLinkModes, linkReplacesACopyOnlyWhereTheScanComparedContents)
{
    threeCopies();
    QString message;
    // The mode is changed after the items were added, and they keep their digests. In mode 2 the
    // contents are thus just as equal as in the others, and the mode alone causes the refusal.
    ASSERT_TRUE(engine.SetCompareMode(GetParam().mode, {}, message)) << message.toStdString();
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        ReplaceItemsWithLinks(item, run);
    EXPECT_EQ(run.Failed, GetParam().linked ? 0 : 2);
    for (const QByteArray& copy : {QByteArray("b/x.txt"), QByteArray("c/deep/x.txt")}) {
        // Looks at the entry itself; a followed link would show up as the regular file it points
        // to.
        auto entry = fs::statPath(path(copy), fs::Follow::No);
        ASSERT_TRUE(entry.ok()) << copy.toStdString();
        EXPECT_EQ(entry->isSymLink(), GetParam().linked) << copy.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(FileActions, FileActionsLinkModes,
                         ::testing::Values(LinkModeCase{"checksum", 0, true}, LinkModeCase{"byteByByte", 1, true},
                                           LinkModeCase{"folderComparison", 10, true},
                                           LinkModeCase{"filenameOnly", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileActionsTest, linkIsRefusedOutsideTheContentModesAndFailureKeepsTheCopy)
{
    threeCopies();
    const QStringList before = digestListing(root);
    // SetCompareMode needs a string it can write its message to. This temporary one lives until
    // the end of the statement, and the message is ignored.
    ASSERT_TRUE(engine.SetCompareMode(2, {}, *std::make_unique<QString>()));
    TActionRun byName(engine, history);
    ReplaceItemsWithLinks(engine.Files()[1], byName);
    EXPECT_EQ(byName.Failed, 1);
    EXPECT_EQ(digestListing(root), before);

    ASSERT_TRUE(engine.SetCompareMode(0, {}, *std::make_unique<QString>()));
    // Makes the "replace" step fail with EIO; 0 lets other operations go on as usual. By that step
    // a link under a temporary name may exist already, which the listing below would reveal.
    fs::setFaultInjection(
        [](const char* op, const QString&) { return qstrcmp(op, "replace") == 0 ? EIO : 0; });
    TActionRun failing(engine, history);
    ReplaceItemsWithLinks(engine.Files()[1], failing);
    EXPECT_EQ(failing.Failed, 1);
    EXPECT_EQ(digestListing(root), before) << "neither the link nor a temporary name may stay";
}

// In mode 2 the scan did not prove that the files are equal. Undo of a permanent deletion
// therefore does not copy from the kept file, although the contents happen to match here.
TEST_F(FileActionsTest, undoPutsNoOtherContentInPlaceOutsideTheContentModes)
{
    threeCopies();
    QString message;
    ASSERT_TRUE(engine.SetCompareMode(2, {}, message));
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        DeleteItems(item, run, false, true);
    ASSERT_EQ(history.fActionNo, 1);
    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 0);
    ASSERT_EQ(outcome.Errors.size(), 2);
    EXPECT_TRUE(outcome.Errors[0].startsWith(path("b/x.txt") + QStringLiteral(" -> Not restorable")));
    EXPECT_FALSE(fs::exists(path("b/x.txt")));
    EXPECT_TRUE(engine.Files()[1]->fProcessed) << "an item not restored stays booked";
    EXPECT_TRUE(outcome.StatusText().contains(QStringLiteral("2 of 2 items were not restored.")));
}

TEST_F(FileActionsTest, undoOfARecycleBatchEmptiedFromTheTrashCopiesFromTheProvenCopy)
{
    threeCopies();
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        DeleteItems(item, run, false, false);
    ASSERT_EQ(run.Failed, 0);
    // Empty the trash of the first one only.
    const auto* record = engine.Files()[1]->ExtraIfAny()->UndoRecord.get();
    // The record exists because the item was recycled, and `Trashed` tells where the file went.
    // Both are checked before the path is used.
    ASSERT_TRUE(record && record->Trashed);
    ASSERT_TRUE(fs::removeFile(record->Trashed->trashedPath));
    const TUndoOutcome outcome = undoLast();
    // The two come back in different ways: b/x.txt as a copy of a/x.txt, since its trashed file is
    // gone, and the deep one out of the trash.
    EXPECT_EQ(outcome.Restored, 2) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(fs::statPath(path("b/x.txt"))->size, 300);
}

// Undo of the trash finds the place taken: by the trashed file itself, put back by hand (it is
// back), by another file or by a folder (neither is touched, the trashed file stays in the trash
// and the item is reported).
TEST_F(FileActionsTest, undoOfARecycleLeavesWhatStandsAtThePlaceAlone_andKeepsTheFileInTheTrash)
{
    // Four files instead of threeCopies(), one for each situation: a is kept, b finds another file
    // at its place, c a folder, and d the trashed file itself.
    tree.file("a/x.txt", 300, 'x').file("b/x.txt", 300, 'x').file("c/x.txt", 300, 'x').file("d/x.txt", 300, 'x');
    add("a/x.txt", 1, false);
    for (const char* rel : {"b/x.txt", "c/x.txt", "d/x.txt"})
        add(rel, 1, true);
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        DeleteItems(item, run, false, false);
    ASSERT_EQ(run.Failed, 0);
    // Takes the index in Files(), where 1, 2 and 3 stand for b, c and d. Gives an empty path if
    // the item has no record of a trashed file.
    auto trashedOf = [&](int index) {
        const TUndoRecord* record = engine.Files()[index]->ExtraIfAny()->UndoRecord.get();
        return record && record->Trashed ? record->Trashed->trashedPath : QString();
    };
    tree.file("b/x.txt", "someone else's");
    // The mode is set before the state is recorded, so an undo that replaced this file or applied
    // the trashed file's mode to it would be noticed.
    ASSERT_EQ(::chmod(tree.pathBytes("b/x.txt").constData(), 0600), 0);
    const auto newFile = fs::statPath(path("b/x.txt"));
    tree.folder("c/x.txt");
    const auto newFolder = fs::statPath(path("c/x.txt"));
    // A rename keeps the file's identity, so undo can recognise the file at the place as the
    // trashed one and count it as restored.
    ASSERT_TRUE(fs::renameNoReplace(trashedOf(3), path("d/x.txt")));
    // Read before the undo, so that the checks afterwards do not depend on what it leaves in the
    // records.
    const QString trashedB = trashedOf(1), trashedC = trashedOf(2);

    const TUndoOutcome outcome = undoLast();
    // The one restored is d; the two errors belong to b and c.
    EXPECT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(outcome.Errors.size(), 2);
    for (const QString& line : outcome.Errors)
        EXPECT_TRUE(line.contains(QStringLiteral("Cannot write to destination file"))) << line.toStdString();
    const auto fileNow = fs::statPath(path("b/x.txt"));
    const auto folderNow = fs::statPath(path("c/x.txt"));
    ASSERT_TRUE(fileNow && folderNow);
    EXPECT_EQ(fileNow->mode, newFile->mode);
    EXPECT_EQ(fileNow->modifiedNs, newFile->modifiedNs);
    // 14 is the length of the text written to b/x.txt above; the trashed file would have 300.
    EXPECT_EQ(fileNow->size, 14);
    EXPECT_EQ(folderNow->mode, newFolder->mode);
    EXPECT_EQ(folderNow->modifiedNs, newFolder->modifiedNs);
    for (const QString& trashed : {trashedB, trashedC})
        EXPECT_EQ(fs::statPath(trashed)->size, 300) << "left the trash: " << trashed.toStdString();
    EXPECT_FALSE(engine.Files()[3]->fProcessed);
    EXPECT_TRUE(engine.Files()[1]->fProcessed && engine.Files()[2]->fProcessed);
}

TEST_F(FileActionsTest, undoNeverCopiesFromAKeptCopyThatChanged)
{
    threeCopies();
    TActionRun run(engine, history);
    for (PFileItem item : ticked())
        DeleteItems(item, run, false, true);
    QFile kept(path("a/x.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kept.write(QByteArray(300, 'y')); // same size, other content
    kept.close();
    // Sets the old time again. With 300 bytes and the same time the file looks unchanged, and only
    // reading its content shows that it is no longer the one scanned.
    ASSERT_TRUE(fs::setFileTimes(path("a/x.txt"), std::nullopt, engine.Files()[0]->Modified));
    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 0);
    EXPECT_FALSE(fs::exists(path("b/x.txt")));
    ASSERT_FALSE(outcome.Errors.isEmpty());
    EXPECT_TRUE(outcome.Errors[0].contains(QStringLiteral("Not restorable")));
}

TEST_F(FileActionsTest, undoOfAMoveLeavesAFileAtTheOriginalPlaceAlone)
{
    tree.file("src/a.txt", 5, 's').folder("dst");
    add("src/a.txt", 1, true);
    TActionRun run(engine, history);
    ASSERT_TRUE(MoveItems(engine.Files()[0], run, path("dst"), false));
    // A new file takes the name after the move. Size 2 against the moved file's 5 shows below
    // which of them stands where.
    tree.file("src/a.txt", 2, 'n');
    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 0);
    EXPECT_EQ(fs::statPath(path("src/a.txt"))->size, 2);
    EXPECT_EQ(fs::statPath(path("dst/a.txt"))->size, 5);
    ASSERT_EQ(outcome.Errors.size(), 1);
    EXPECT_TRUE(outcome.Errors[0].contains(QStringLiteral("Cannot write to destination file")));
    EXPECT_TRUE(outcome.StatusText().contains(QStringLiteral("1 of 1 items were not moved back.")));
}

// The target folder does not exist, so the move has to make folders before the rename that is set
// to fail. An unchanged listing shows that they were removed again.
TEST_F(FileActionsTest, failedMoveLeavesTheSourceAndRemovesTheFoldersItMade)
{
    tree.file("src/a.txt", 5);
    add("src/a.txt", 1, true);
    fs::setFaultInjection(
        [](const char* op, const QString&) { return qstrcmp(op, "rename") == 0 ? EIO : 0; });
    const QStringList before = digestListing(root);
    TActionRun run(engine, history);
    EXPECT_FALSE(MoveItems(engine.Files()[0], run, path("dst"), true));
    EXPECT_EQ(digestListing(root), before);
    EXPECT_TRUE(run.Results[0].Reason.contains(QString::fromLocal8Bit(strerror(EIO))));
}

// A rename text that would leave the file's folder or cut its name short is refused, whichever
// side of the name it goes on; nothing on disk changes.
struct RenameTextCase
{
    const char* name;
    QString text;
    bool asPrefix;
};

void PrintTo(const RenameTextCase& c, std::ostream* os)
{
    *os << c.name;
}

// The text is checked as it was typed, before a name is built from it, so these tests expect
// EINVAL and the engine's own wording instead of an error of the system.
class RenameTextRefused : public FileActionsTest, public ::testing::WithParamInterface<RenameTextCase>
{
};

TEST_P(RenameTextRefused, fileStaysAndTheStepFailsWithItsReason)
{
    tree.file("keep/a.txt", 4).file("dup/a.txt", 4);
    add("keep/a.txt", 1, false);
    PFileItem copy = add("dup/a.txt", 1, true);
    const QStringList before = digestListing(root);
    TActionRun run(engine, history);
    RenameItems(copy, run, GetParam().text, false, GetParam().asPrefix);
    EXPECT_EQ(digestListing(root), before);
    EXPECT_FALSE(copy->fProcessed);
    EXPECT_EQ(history.fActionNo, 0);
    ASSERT_EQ(run.Failed, 1);
    EXPECT_EQ(run.Results[0].ErrorCode, EINVAL);
    EXPECT_TRUE(run.Results[0].Reason.contains(QStringLiteral("may not hold")))
        << run.Results[0].Reason.toStdString();
}

// "../" before a.txt would give a path in the parent folder, and "/x" after the stem would give
// a/x.txt. A NUL ends a name for the system, so the third text would shorten the name to "a". The
// last text is one character long, not empty.
INSTANTIATE_TEST_SUITE_P(FileActions, RenameTextRefused,
                         ::testing::Values(RenameTextCase{"parentPrefix", QStringLiteral("../"), true},
                                           RenameTextCase{"folderPostfix", QStringLiteral("/x"), false},
                                           RenameTextCase{
                                               "nulPrefix",
                                               QStringLiteral("a") + QChar(0) + QStringLiteral("b"), true},
                                           RenameTextCase{"nulPostfix", QString(QChar(0)), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window drops a batch once its undo is over, Retry or not, and gives its number to the next
// action: an item the undo could not bring back must not be taken by that next batch's undo.
TEST_F(FileActionsTest, itemsLeftByAnUndoAreNotTakenByTheNextBatchOfTheSameNumber)
{
    // `c` is added without a tick, so the first batch consists of a and b; it is ticked later for
    // the second. Each has its own group and size.
    tree.file("src/a.txt", 5, 'a').file("src/b.txt", 6, 'b').file("src/c.txt", 7, 'c').folder("dst");
    PFileItem a = add("src/a.txt", 1, true);
    add("src/b.txt", 2, true);
    PFileItem c = add("src/c.txt", 3, false);
    {
        TActionRun run(engine, history);
        for (PFileItem item : ticked())
            MoveItems(item, run, path("dst"), false);
    }
    tree.file("src/a.txt", 1, 'n'); // blocks a's way back
    EXPECT_EQ(undoLast().Restored, 1);
    // Does by hand what the window does: the number goes back by one, and the list of start times
    // is cut to match it.
    --history.fActionNo; // the window drops the batch
    history.fActionStarted.resize(history.fActionNo);
    // Frees a's old place again. If the next undo took `a` along by mistake, the move back would
    // now succeed and the checks below would see it.
    ASSERT_TRUE(fs::removeFile(path("src/a.txt")));

    TFileItem::SetSelected(c, true);
    {
        TActionRun run(engine, history);
        ASSERT_TRUE(MoveItems(c, run, path("dst"), false));
    }
    ASSERT_EQ(history.fActionNo, 1) << "the new batch reuses the number";
    const TUndoOutcome outcome = undoLast();
    // Just `c` is counted, although `a` was booked earlier under the same number 1.
    EXPECT_EQ(outcome.Total, 1);
    EXPECT_EQ(outcome.Restored, 1);
    EXPECT_TRUE(fs::exists(path("src/c.txt")));
    EXPECT_TRUE(a->fProcessed) << "the earlier item stays where the move put it";
    EXPECT_EQ(a->TargetPath(), path("dst/a.txt"));
    EXPECT_FALSE(fs::exists(path("src/a.txt")));
    EXPECT_TRUE(fs::exists(path("dst/a.txt")));
}

// Recycling on another file system made a trash at its top (".Trash-<uid>"); undo of the batch
// empties it, and the folders the batch made go with it, also when the item that made them came
// back before the others. The mount table says "vol" is a file system of its own.
TEST_F(FileActionsTest, undoOfARecycleRemovesTheTrashFoldersTheBatchMadeOnAnotherFileSystem)
{
    tree.file("a/x.txt", 300, 'x').file("vol/b/x.txt", 300, 'x').file("vol/c/x.txt", 300, 'x');
    const QByteArray vol = platform::encodeFileName(path("vol"));
    // Two lines in the format of /proc/self/mountinfo: the root on device 8:1 and vol on 8:17. On
    // disk vol is an ordinary folder, so the table alone makes it a file system of its own. The
    // lambda holds a copy of the path because it stays installed until TearDown, after the test's
    // locals are gone.
    fs::MountTable::setSource([vol] {
        return QByteArray("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 8:17 / " + vol +
               " rw - ext4 /dev/sdb1 rw\n";
    });
    add("a/x.txt", 1, false);
    const QVector<PFileItem> copies = {add("vol/b/x.txt", 1, true), add("vol/c/x.txt", 1, true)};
    const QStringList before = digestListing(root);
    // The trash folder for the current user at the top of the volume; the listing above was taken
    // before it existed.
    const QString trash = path("vol/.Trash-") + QString::number(::getuid());
    {
        TActionRun run(engine, history);
        for (PFileItem item : copies)
            ASSERT_TRUE(DeleteItems(item, run, false, false)) << run.Results.value(0).Reason.toStdString();
    }
    // Both files are in this trash and not in the one of the home folder; otherwise its removal
    // below would prove nothing.
    ASSERT_EQ(fs::listDirectory(trash + QStringLiteral("/files"))->size(), 2);
    EXPECT_EQ(undoLast().Restored, 2);
    EXPECT_FALSE(fs::exists(trash, fs::Follow::No)) << "the emptied trash the batch made stays";
    EXPECT_EQ(digestListing(root), before);
}

TEST_F(FileActionsTest, bulkRecycleTrashesAndBooksEveryTickedItemWhateverItsPathLength)
{
    QByteArray deep = "c";
    // Each round adds 26 bytes, so 12 rounds give 1 + 12 * 26 = 313 bytes, while b/x.txt stays
    // short. One pass thus handles a short and a long path.
    while (deep.size() < 300)
        deep += "/a-rather-long-folder-name";
    threeCopies("x.txt", deep);
    ASSERT_GT(path(deep + "/x.txt").size(), 300);
    const QStringList before = digestListing(root);
    TActionRun run(engine, history);
    // Works on the ticked items of the run's engine and returns the ones it booked; the kept file
    // is not among them.
    const QVector<PFileItem> booked = RecycleItemsBulk(run);
    EXPECT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    ASSERT_EQ(booked.size(), 2);
    EXPECT_EQ(history.fActionNo, 1);
    for (PFileItem item : booked) {
        EXPECT_TRUE(item->Recycled && item->fProcessed && item->ActionType() == faRecycle);
        EXPECT_FALSE(fs::exists(item->FullPath(), fs::Follow::No));
    }
    EXPECT_EQ(undoLast().Restored, 2);
    EXPECT_EQ(digestListing(root), before);
}

// The checks are made before a file goes to the trash; a kept copy that changes after that must
// not keep a trashed file from being booked, or undo could never bring it back.
TEST_F(FileActionsTest, bulkRecycleBooksTrashedFilesEvenWhenTheKeptCopyChangesMeanwhile)
{
    threeCopies();
    const QString kept = path("a/x.txt");
    bool changed = false;
    TBulkRecycleHooks hooks;
    hooks.Progress = [&](float) {
        // Waits until both copies have left their places, then edits the kept file once. Earlier
        // the edit would be caught by the check made before trashing, and the files would be
        // refused.
        if (!changed && !fs::exists(path("b/x.txt")) && !fs::exists(path("c/deep/x.txt"))) {
            changed = true;
            QFile f(kept);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("more");
        }
    };
    TActionRun run(engine, history);
    EXPECT_EQ(RecycleItemsBulk(run, hooks).size(), 2);
    // If the hook never saw both files gone, the kept copy was not edited and the rest of the test
    // would show nothing.
    EXPECT_TRUE(changed);
    EXPECT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    // The files come back from the trash, so it does not matter that the kept copy no longer has
    // their content.
    EXPECT_EQ(undoLast().Restored, 2);
    EXPECT_TRUE(fs::exists(path("b/x.txt")) && fs::exists(path("c/deep/x.txt")));
}

// A file the trash refused is neither flagged as recycled nor booked; the next pass of the same
// command really trashes it and books it into the same batch.
TEST_F(FileActionsTest, bulkRecycleFailureLeavesTheItemForTheRetryPass)
{
    threeCopies();
    const QString refused = path("b/x.txt");
    // Fails the rename of this one path, so the other copy goes to the trash in the same pass. The
    // path is copied into the lambda, which stays installed until it is replaced.
    fs::setFaultInjection([refused](const char* op, const QString& from) {
        return qstrcmp(op, "rename") == 0 && from == refused ? EBUSY : 0;
    });
    PFileItem item = engine.Files()[1];
    TActionRun run(engine, history);
    EXPECT_EQ(RecycleItemsBulk(run).size(), 1);
    ASSERT_EQ(run.Failed, 1);
    EXPECT_EQ(run.Results.size(), 2);
    // Searches for the failure instead of taking an index, so the test does not depend on the
    // order in which results are reported.
    const auto failed =
        std::find_if(run.Results.begin(), run.Results.end(), [](auto& r) { return !r.Done; });
    EXPECT_EQ(failed->Path, refused);
    EXPECT_EQ(failed->ErrorCode, EBUSY);
    EXPECT_TRUE(failed->Reason.contains(QString::fromLocal8Bit(strerror(EBUSY))));
    EXPECT_FALSE(item->Recycled);
    EXPECT_FALSE(item->fProcessed);
    EXPECT_TRUE(fs::exists(refused));

    fs::setFaultInjection({});
    // The count is set back by the caller between passes, so that it tells the failures of the
    // second pass alone.
    run.Failed = 0;
    // Returns just the item that had been refused; the other one is processed already and is not
    // handled twice.
    EXPECT_EQ(RecycleItemsBulk(run), QVector<PFileItem>{item});
    EXPECT_EQ(run.Failed, 0);
    EXPECT_TRUE(item->Recycled && item->fProcessed);
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_EQ(history.fActionNo, 1) << "both passes of one command book into one batch";
    EXPECT_EQ(undoLast().Restored, 2);
    EXPECT_TRUE(fs::exists(refused));
}

// An interrupted pass books every file that went to the trash, so that undo brings it back; the
// files it did not reach stay in place, ticked, and count as neither done nor failed.
struct InterruptCase
{
    const char* name;
    // Makes the hooks when given the first copy's path, which is known only once the test has
    // built its tree.
    std::function<TBulkRecycleHooks(const QString& firstPath)> hooks;
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

class BulkRecycleInterrupted : public FileActionsTest, public ::testing::WithParamInterface<InterruptCase>
{
};

TEST_P(BulkRecycleInterrupted, booksWhatWentToTheTrashAndLeavesTheRest)
{
    threeCopies();
    PFileItem first = engine.Files()[1];
    PFileItem second = engine.Files()[2];
    TActionRun run(engine, history);
    // The hooks let the first copy through and interrupt before the second, so exactly one item
    // may be booked.
    const QVector<PFileItem> booked = RecycleItemsBulk(run, GetParam().hooks(first->FullPath()));
    EXPECT_EQ(booked, QVector<PFileItem>{first});
    EXPECT_TRUE(first->fProcessed && first->Recycled);
    EXPECT_FALSE(second->fProcessed || second->Recycled);
    EXPECT_TRUE(second->fSelected);
    EXPECT_TRUE(fs::exists(second->FullPath()));
    // The second item was never tried and does not count as an attempt, so it is not reported as a
    // failure either.
    EXPECT_EQ(run.Attempted, 1);
    EXPECT_EQ(run.Failed, 0);
    EXPECT_EQ(undoLast().Restored, 1);
    EXPECT_TRUE(fs::exists(first->FullPath()));
}

INSTANTIATE_TEST_SUITE_P(FileActions, BulkRecycleInterrupted,
                         ::testing::Values(InterruptCase{"windowClosingDuringTheTrashPass",
                                                         [](const QString& firstPath) {
                                                             TBulkRecycleHooks hooks;
                                                             // Turns true as soon as the first file has left its
                                                             // place. The pass is thus interrupted after one file
                                                             // was trashed, the moment at which an unbooked file
                                                             // would be lost to undo.
                                                             hooks.Cancelled = [firstPath] {
                                                                 return !fs::exists(firstPath,
                                                                                    fs::Follow::No);
                                                             };
                                                             return hooks;
                                                         }},
                                           InterruptCase{"stopAnsweredAtTheSecondItem",
                                                         [](const QString& firstPath) {
                                                             TBulkRecycleHooks hooks;
                                                             // Answers Go for the first path and Stop for any
                                                             // other, so the pass ends at the second item before
                                                             // it is trashed.
                                                             hooks.AskItem = [firstPath](PFileItem item,
                                                                                         int) {
                                                                 return item->FullPath() == firstPath
                                                                            ? TBulkItemAnswer::Go
                                                                            : TBulkItemAnswer::Stop;
                                                             };
                                                             return hooks;
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
