// Files changed behind the program's back between the scan and the action: each action either
// refuses with its reason or acts on the very file the scan found; nothing outside the scanned
// tree changes and the content the user keeps is never lost, also after undo.
#include "core/kvnRecycleBin.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/actions/kvnUndo.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/TreeListing.h"
#include "support/UndoLastBatch.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>
#include <tuple>

using namespace kvn;

namespace {

const QByteArray kContent(4000, 'k'); // the copy and the kept copy
const QByteArray kOther(4000, 'e');   // an edit or a newcomer of the same size
constexpr qint64 kSecond = 1'700'000'000;

QString sha(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

void setTime(const QString& path, qint64 ns)
{
    ASSERT_TRUE(fs::setFileTimes(path, ns, ns));
}

// Rewrites a file in place (same inode, same size).
void rewrite(const QString& path, const QByteArray& data)
{
    const int fd = ::open(platform::encodeFileName(path).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

void removeTree(const QString& folder)
{
    const auto entries = fs::listDirectory(folder);
    ASSERT_TRUE(entries);
    for (const auto& entry : *entries)
        ASSERT_TRUE(fs::removeFile(fs::joinPath(folder, entry.name)));
    ASSERT_TRUE(fs::removeFolder(folder));
}

struct Layout
{
    QString copy, kept, outside;
};

struct SwapCase
{
    const char* name;
    std::function<void(const Layout&)> swap;
    bool touchesCopy; // a move or rename of the copy must refuse it too
    // Seen also without the scan's identity: a saved list knows only size and second, so a move
    // or rename (which loses nothing) of a copy changed within them goes ahead.
    bool seenWithoutIdentity;
};

const SwapCase kSwaps[] = {
    {"copyFolderBecomesLinkOutside",
     [](const Layout& l) {
         removeTree(fs::parentPath(l.copy));
         ASSERT_TRUE(fs::symLink(fs::parentPath(l.outside), fs::parentPath(l.copy)));
     },
     true, true},
    {"keptFolderBecomesLinkToCopyFolder",
     [](const Layout& l) {
         removeTree(fs::parentPath(l.kept));
         ASSERT_TRUE(fs::symLink(fs::parentPath(l.copy), fs::parentPath(l.kept)));
     },
     false, true},
    {"copyEditedWithinTheSecond",
     [](const Layout& l) {
         rewrite(l.copy, kOther);
         setTime(l.copy, kSecond * 1'000'000'000 + 700'000'000);
     },
     true, false},
    {"copyRewrittenWithItsTimeRestored",
     [](const Layout& l) {
         rewrite(l.copy, kOther);
         setTime(l.copy, kSecond * 1'000'000'000 + 100);
     },
     true, false},
    {"copyReplacedByNewFileOfEqualSizeAndTime",
     [](const Layout& l) {
         const QString fresh = l.copy + QStringLiteral(".new");
         ASSERT_TRUE(fs::writeNewFile(fresh, kOther, 0644));
         setTime(fresh, kSecond * 1'000'000'000 + 100);
         ASSERT_TRUE(fs::renameReplacing(fresh, l.copy));
     },
     true, false},
    {"keptCopyEdited",
     [](const Layout& l) {
         rewrite(l.kept, kOther);
         setTime(l.kept, kSecond * 1'000'000'000 + 100);
     },
     false, true},
};

struct IdentityActionCase
{
    const char* name;
    bool usesKeptCopy;
    std::function<void(PFileItem, TActionRun&, const QString& root)> run;
};

const IdentityActionCase kIdentityActions[] = {
    {"delete", true, [](PFileItem i, TActionRun& r, const QString&) { DeleteItems(i, r, false, true); }},
    {"recycle", true, [](PFileItem i, TActionRun& r, const QString&) { DeleteItems(i, r, false, false); }},
    {"move", false,
     [](PFileItem i, TActionRun& r, const QString& root) {
         MoveItems(i, r, root + QStringLiteral("/target"), true);
     }},
    {"rename", false,
     [](PFileItem i, TActionRun& r, const QString&) { RenameItems(i, r, "_old", false, false); }},
    {"link", true, [](PFileItem i, TActionRun& r, const QString&) { ReplaceItemsWithLinks(i, r); }},
};

enum class When
{
    BeforeTheAction,
    RightBeforeTheSystemCall
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
    *os << c.name;
}
void PrintTo(const IdentityActionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwapBehindTheBack
    : public ::testing::TestWithParam<std::tuple<SwapCase, IdentityActionCase, When, bool /*items from a list*/>>
{
protected:
    void SetUp() override
    {
        TWinRecycleFiles::Activate();
        SetReadOnlyAnswer(0);
        Settings.LogEvents = {};
    }
    void TearDown() override { fs::setFaultInjection({}); }

    // What the walk keeps of a file; a saved list keeps only size and time.
    PFileItem add(const QString& full, bool ticked, bool fromList)
    {
        auto st = fs::statPath(full, fs::Follow::No);
        EXPECT_TRUE(st.ok());
        auto item = kvntest::MakeItem(fs::parentPath(full), fs::baseName(full), st->size, 1);
        item->Modified = st->modifiedNs;
        if (!fromList) {
            item->SetDevice(st->device);
            item->Inode = st->inode;
            item->Changed = st->changedNs;
        }
        PFileItem raw = item.get();
        engine.Files().Append(std::move(item));
        TFileItem::SetSelected(raw, ticked);
        return raw;
    }

    // Regular files holding the kept content anywhere below the sandbox but outside `outside`.
    int keptContentCopies() const
    {
        int n = 0;
        for (const QString& line : kvntest::digestListing(xdg.path()))
            if (!line.contains(QStringLiteral("/outside/")) &&
                line.endsWith(QStringLiteral("sha=") + sha(kContent)))
                ++n;
        return n;
    }

    XdgSandbox xdg;
    kvntest::TreeBuilder tree{xdg.path()};
    ScopedScriptedDialog dialog;
    TScanEngine engine{0, {}};
    TActionHistory history;
};

TEST_P(SwapBehindTheBack, refusesWithItsReasonAndLosesNothing)
{
    const auto& [swap, action, when, fromList] = GetParam();
    const QString base = *fs::realPath(tree.root());
    const QString root = base + QStringLiteral("/scan");
    const Layout l{root + QStringLiteral("/copy/x.txt"), root + QStringLiteral("/keep/x.txt"),
                   base + QStringLiteral("/outside/x.txt")};
    tree.file("scan/copy/x.txt", kContent)
        .file("scan/keep/x.txt", kContent)
        .file("outside/x.txt", kContent)
        .folder("scan/target");
    // As cp -p leaves them: all three of the same modification time.
    for (const QString& p : {l.copy, l.kept, l.outside})
        setTime(p, kSecond * 1'000'000'000 + 100);
    add(l.kept, false, fromList);
    PFileItem copy = add(l.copy, true, fromList);
    const QStringList outsideBefore = kvntest::digestListing(fs::parentPath(l.outside));

    bool swapped = false;
    // Past the file system clock's tick, so that the change time can tell a change at all.
    QThread::msleep(20);
    if (when == When::BeforeTheAction) {
        swap.swap(l);
    } else {
        fs::setFaultInjection([&](const char* op, const QString&) {
            for (const char* call : {"unlink", "rename", "replace", "link"})
                if (!swapped && std::strcmp(op, call) == 0) {
                    swapped = true;
                    swap.swap(l);
                }
            return 0;
        });
    }
    TActionRun run(engine, history);
    action.run(copy, run, root);
    fs::setFaultInjection({});

    ASSERT_EQ(run.Results.size(), 1);
    EXPECT_TRUE(swapped || when == When::BeforeTheAction) << "the step made no call the swap could precede";
    const TActionItemResult& result = run.Results[0];
    const bool mustRefuse =
        action.usesKeptCopy || (swap.touchesCopy && (!fromList || swap.seenWithoutIdentity));
    if (mustRefuse) {
        EXPECT_FALSE(result.Done);
        EXPECT_EQ(run.Failed, 1);
        EXPECT_FALSE(copy->fProcessed);
    }
    if (!result.Done) {
        EXPECT_FALSE(result.Reason.isEmpty());
    }
    EXPECT_EQ(kvntest::digestListing(fs::parentPath(l.outside)), outsideBefore);
    EXPECT_GE(keptContentCopies(), 1);

    if (copy->fProcessed) {
        int count = 0;
        quint8 type = 0;
        engine.GetActionInfo(history.fActionNo, count, type);
        engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(0));
        EXPECT_EQ(kvntest::digestListing(fs::parentPath(l.outside)), outsideBefore);
        EXPECT_GE(keptContentCopies(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileActions, SwapBehindTheBack,
    ::testing::Combine(::testing::ValuesIn(kSwaps), ::testing::ValuesIn(kIdentityActions),
                       ::testing::Values(When::BeforeTheAction, When::RightBeforeTheSystemCall),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
               (std::get<2>(info.param) == When::BeforeTheAction ? "before" : "atTheCall") +
               (std::get<3>(info.param) ? "_fromList" : "_scanned");
    });

// A file undo brought back is the item's file again: the same action goes a second time.
class ActAgainAfterUndo : public SwapBehindTheBack
{
};

TEST_P(ActAgainAfterUndo, theRestoredFileIsTakenForTheScannedOne)
{
    const IdentityActionCase& action = std::get<1>(GetParam());
    const QString root = *fs::realPath(tree.root()) + QStringLiteral("/scan");
    tree.file("scan/copy/x.txt", kContent).file("scan/keep/x.txt", kContent).folder("scan/target");
    add(root + QStringLiteral("/keep/x.txt"), false, false);
    PFileItem copy = add(root + QStringLiteral("/copy/x.txt"), true, false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TActionRun run(engine, history);
        action.run(copy, run, root);
        ASSERT_TRUE(copy->fProcessed) << run.Results.value(0).Reason.toStdString();
        QThread::msleep(20); // past the file system clock's tick: the undo's own change shows
        int count = 0;
        quint8 type = 0;
        engine.GetActionInfo(history.fActionNo, count, type);
        TUndoOutcome outcome;
        engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(history.fActionNo - 1),
                          &outcome);
        ASSERT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(FileActions, ActAgainAfterUndo,
                         ::testing::Combine(::testing::Values(kSwaps[0]), ::testing::ValuesIn(kIdentityActions),
                                            ::testing::Values(When::BeforeTheAction), ::testing::Values(false)),
                         [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// After the action the copy's folder is swapped for a link to a folder outside the tree, before
// the undo or right before its system call: the undo writes nothing there and says why.
class UndoIntoSwappedFolder : public SwapBehindTheBack
{
};

TEST_P(UndoIntoSwappedFolder, writesNothingOutsideAndReportsTheItem)
{
    const IdentityActionCase& action = std::get<1>(GetParam());
    const When when = std::get<2>(GetParam());
    const QString base = *fs::realPath(tree.root());
    const QString root = base + QStringLiteral("/scan");
    tree.file("scan/copy/x.txt", kContent).file("scan/keep/x.txt", kContent).folder("scan/target");
    tree.file("outside/other.txt", kOther);
    add(root + QStringLiteral("/keep/x.txt"), false, false);
    PFileItem copy = add(root + QStringLiteral("/copy/x.txt"), true, false);
    TActionRun run(engine, history);
    action.run(copy, run, root);
    ASSERT_TRUE(copy->fProcessed) << run.Results.value(0).Reason.toStdString();

    const QString outside = base + QStringLiteral("/outside");
    const QStringList outsideBefore = kvntest::digestListing(outside);
    // The folder goes elsewhere in the tree, with whatever the action left in it.
    auto swap = [&] {
        const QString folder = root + QStringLiteral("/copy");
        ASSERT_TRUE(fs::renameNoReplace(folder, root + QStringLiteral("/away")));
        ASSERT_TRUE(fs::symLink(outside, folder));
    };
    bool swapped = false;
    if (when == When::BeforeTheAction) {
        swap();
    } else {
        fs::setFaultInjection([&](const char* op, const QString&) {
            for (const char* call : {"copy", "rename", "replace", "link"})
                if (!swapped && std::strcmp(op, call) == 0) {
                    swapped = true;
                    swap();
                }
            return 0;
        });
    }
    int count = 0;
    quint8 type = 0;
    engine.GetActionInfo(history.fActionNo, count, type);
    TUndoOutcome outcome;
    engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(0), &outcome);
    fs::setFaultInjection({});

    EXPECT_TRUE(swapped || when == When::BeforeTheAction) << "the undo made no call the swap could precede";
    EXPECT_EQ(kvntest::digestListing(outside), outsideBefore);
    EXPECT_GE(keptContentCopies(), 1);
    // Swapped at the call, the undo works in the folder it had opened, which now lies elsewhere
    // in the tree; swapped before, it refuses the link on the way.
    if (when == When::BeforeTheAction) {
        EXPECT_EQ(outcome.Restored, 0);
        ASSERT_EQ(outcome.Errors.size(), 1);
        EXPECT_TRUE(outcome.Errors[0].startsWith(root + QStringLiteral("/copy/x.txt -> ")))
            << outcome.Errors[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(FileActions, UndoIntoSwappedFolder,
                         ::testing::Combine(::testing::Values(kSwaps[0]), ::testing::ValuesIn(kIdentityActions),
                                            ::testing::Values(When::BeforeTheAction,
                                                              When::RightBeforeTheSystemCall),
                                            ::testing::Values(false)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    (std::get<2>(info.param) == When::BeforeTheAction ? "_before"
                                                                                      : "_atTheCall");
                         });

// A copy that is another name of the kept file (a hard link) goes without losing anything, and
// undo gives the name back as that same file, not as a separate copy.
class HardLinkedCopy : public SwapBehindTheBack
{
};

TEST_P(HardLinkedCopy, undoGivesBackTheLinksToTheKeptFile)
{
    const IdentityActionCase& action = std::get<1>(GetParam());
    const bool fromList = std::get<3>(GetParam());
    const QString base = *fs::realPath(tree.root());
    tree.file("scan/keep/x.txt", kContent)
        .hardLink("scan/copy/x.txt", "scan/keep/x.txt")
        .hardLink("scan/copy2/x.txt", "scan/keep/x.txt");
    const QString kept = base + QStringLiteral("/scan/keep/x.txt");
    const QStringList copies = {base + QStringLiteral("/scan/copy/x.txt"),
                                base + QStringLiteral("/scan/copy2/x.txt")};
    add(kept, false, fromList);
    const QVector<PFileItem> items = {add(copies[0], true, fromList), add(copies[1], true, fromList)};

    // The first removal changes the file's link count under the second: both still go.
    TActionRun run(engine, history);
    for (PFileItem item : items)
        action.run(item, run, base + QStringLiteral("/scan"));
    for (const TActionItemResult& result : run.Results)
        EXPECT_TRUE(result.Done) << result.Reason.toStdString();
    // The trash holds the other names of the file; a deletion or a link leaves the kept name alone.
    const bool recycled = action.name == std::string("recycle");
    EXPECT_EQ(fs::statPath(kept)->linkCount, recycled ? 3u : 1u);

    int count = 0;
    quint8 type = 0;
    engine.GetActionInfo(history.fActionNo, count, type);
    TUndoOutcome outcome;
    engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(0), &outcome);
    ASSERT_EQ(outcome.Restored, 2) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    auto original = fs::statPath(kept, fs::Follow::No);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->linkCount, 3u);
    for (const QString& path : copies) {
        auto back = fs::statPath(path, fs::Follow::No);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isRegular());
        EXPECT_EQ(back->inode, original->inode) << path.toStdString();
    }

    // Undo moved the file's change time too: the same action goes again.
    TActionRun again(engine, history);
    for (PFileItem item : items)
        action.run(item, again, base + QStringLiteral("/scan"));
    for (const TActionItemResult& result : again.Results)
        EXPECT_TRUE(result.Done) << result.Reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(FileActions, HardLinkedCopy,
                         ::testing::Combine(::testing::Values(kSwaps[0]),
                                            ::testing::Values(kIdentityActions[0], kIdentityActions[1], kIdentityActions[4]),
                                            ::testing::Values(When::BeforeTheAction), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    (std::get<3>(info.param) ? "_fromList" : "_scanned");
                         });

// A removed hard link of the kept file comes back as a link of it, checked by identity, also where
// the trash no longer holds it (the bulk recycle pass, the trash emptied) and in the modes that do
// not compare contents: the same file needs no proof of equal content.
struct LinkUndoCase
{
    const char* name;
    quint8 mode;
    bool bulk;       // through the recycle pass of the delete command
    bool permanent;  // else recycled
    bool emptyTrash; // the trashed file is gone before the undo
};

void PrintTo(const LinkUndoCase& c, std::ostream* os)
{
    *os << c.name;
}

class HardLinkUndo : public ::testing::TestWithParam<LinkUndoCase>
{
protected:
    void SetUp() override
    {
        TWinRecycleFiles::Activate();
        SetReadOnlyAnswer(0);
        const QString base = *fs::realPath(tree.root());
        kept = base + QStringLiteral("/keep/x.txt");
        copy = base + QStringLiteral("/copy/x.txt");
    }

    // The kept file and a hard link of it as the walk finds them, the link ticked; the link's item.
    PFileItem linkedPair(quint8 mode)
    {
        QString message;
        EXPECT_TRUE(engine.SetCompareMode(mode, {}, message)) << message.toStdString();
        tree.file("keep/x.txt", kContent).hardLink("copy/x.txt", "keep/x.txt");
        PFileItem last = nullptr;
        for (const QString& full : {kept, copy}) {
            auto st = fs::statPath(full, fs::Follow::No);
            EXPECT_TRUE(st);
            auto item = kvntest::MakeItem(fs::parentPath(full), fs::baseName(full), st->size, 1);
            item->Modified = st->modifiedNs;
            item->SetDevice(st->device);
            item->Inode = st->inode;
            item->Changed = st->changedNs;
            last = item.get();
            engine.Files().Append(std::move(item));
        }
        TFileItem::SetSelected(last, true);
        return last;
    }

    TUndoOutcome undoLast()
    {
        int count = 0;
        quint8 type = 0;
        engine.GetActionInfo(history.fActionNo, count, type);
        TUndoOutcome outcome;
        engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(0), &outcome);
        return outcome;
    }

    // Undoes the last batch: the removed name is back with the content, as a link of the kept file
    // or as a file of its own.
    void undoAndExpectTheName(bool asLinkOfTheKeptFile)
    {
        const TUndoOutcome outcome = undoLast();
        ASSERT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
        auto back = fs::statPath(copy, fs::Follow::No);
        auto original = fs::statPath(kept, fs::Follow::No);
        ASSERT_TRUE(back && original);
        EXPECT_TRUE(back->isRegular());
        EXPECT_EQ(*fs::readSmallFile(copy, 10'000), kContent);
        EXPECT_EQ(back->inode == original->inode, asLinkOfTheKeptFile) << "linked: " << asLinkOfTheKeptFile;
        EXPECT_EQ(original->linkCount, asLinkOfTheKeptFile ? 2u : 1u);
    }

    XdgSandbox xdg;
    kvntest::TreeBuilder tree{xdg.path()};
    ScopedScriptedDialog dialog;
    TScanEngine engine{0, {}};
    TActionHistory history;
    QString kept, copy;
};

TEST_P(HardLinkUndo, theNameComesBackAsALinkOfTheKeptFile)
{
    const LinkUndoCase& c = GetParam();
    PFileItem item = linkedPair(c.mode);
    TActionRun run(engine, history);
    if (c.bulk)
        ASSERT_EQ(RecycleItemsBulk(run).size(), 1);
    else
        DeleteItems(item, run, false, c.permanent);
    ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    ASSERT_FALSE(fs::exists(copy, fs::Follow::No));
    if (c.emptyTrash) {
        const auto trashed = TWinRecycleFiles::RecycledItem(copy);
        ASSERT_TRUE(trashed);
        ASSERT_TRUE(fs::removeFile(trashed->trashedPath));
        ASSERT_TRUE(fs::removeFile(trashed->infoPath));
    }

    undoAndExpectTheName(true);
}

INSTANTIATE_TEST_SUITE_P(FileActions, HardLinkUndo,
                         ::testing::Values(LinkUndoCase{"bulkRecycle_trashEmptied", 0, true, false, true},
                                           LinkUndoCase{"bulkRecycle", 0, true, false, false},
                                           LinkUndoCase{"deleteInANameMode", 2, false, true, false},
                                           LinkUndoCase{"recycleInANameMode_trashEmptied", 2, false, false,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

using HardLinkUndoNameMode = HardLinkUndo;

// Outside the content modes only the very file may stand in: a kept file replaced since the
// action is another file, and nothing is put in the removed name's place.
TEST_F(HardLinkUndoNameMode, aKeptFileThatIsAnotherFileNow_standsInForNothing)
{
    PFileItem item = linkedPair(2);
    TActionRun run(engine, history);
    DeleteItems(item, run, false, true);
    ASSERT_EQ(run.Failed, 0);
    // The kept name now holds another file of the same content; the old file stays elsewhere, so
    // that the new one cannot get its inode number.
    ASSERT_TRUE(fs::renameNoReplace(kept, kept + QStringLiteral(".old")));
    ASSERT_TRUE(fs::writeNewFile(kept, kContent));
    EXPECT_EQ(undoLast().Restored, 0);
    EXPECT_FALSE(fs::exists(copy, fs::Follow::No));
}

using HardLinkMoveUndo = HardLinkUndo;

// A move to another file system copies the link and removes its name; undo makes the name a link
// of the kept file again and leaves nothing at the target, in a mode that compares contents and in
// one that does not. Only the very kept file may stand in: one replaced since gets no new name,
// and the moved file itself comes back. The second file system is the tmpfs at /dev/shm.
TEST_F(HardLinkMoveUndo, aLinkMovedToAnotherFileSystemComesBackAsALinkOfTheKeptFile)
{
    const struct
    {
        const char* name;
        quint8 mode;
        bool keptReplaced; // the kept name holds another file of the same content before the undo
    } cases[] = {{"checksum", 0, false}, {"names", 2, false}, {"keptReplaced", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir other(QStringLiteral("/dev/shm/kvn-XXXXXX"));
        if (!other.isValid() || fs::statPath(other.path())->device == fs::statPath(tree.root())->device)
            GTEST_SKIP() << "no second file system at /dev/shm";
        engine.Files().Clear();
        PFileItem item = linkedPair(c.mode);
        TActionRun run(engine, history);
        MoveItems(item, run, other.path(), false);
        ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
        ASSERT_FALSE(fs::exists(copy, fs::Follow::No));
        ASSERT_EQ(fs::statPath(kept)->linkCount, 1u);
        if (c.keptReplaced) {
            ASSERT_TRUE(fs::renameNoReplace(kept, kept + QStringLiteral(".old")));
            ASSERT_TRUE(fs::writeNewFile(kept, kContent));
        }

        undoAndExpectTheName(!c.keptReplaced);
        EXPECT_TRUE(fs::listDirectory(other.path())->isEmpty()) << "the moved copy stayed at the target";

        ASSERT_TRUE(fs::removeFile(copy));
        ASSERT_TRUE(fs::removeFile(kept));
        if (c.keptReplaced)
            ASSERT_TRUE(fs::removeFile(kept + QStringLiteral(".old")));
    }
}

} // namespace

// Two ticked names of one file (a hard link), the kept copy another file of the same content. The
// step on the first name changes the file's change time (and for most steps its link count) under
// the second: that is the batch's own change, and the second goes too. Undo gives back one file
// under both names wherever the action kept the file itself.
class LinkedCopies : public SwapBehindTheBack
{
protected:
    // The kept file and two names of another file of the same content, both ticked.
    QVector<PFileItem> linkedPair(const QString& base)
    {
        tree.file("scan/keep/x.txt", kContent)
            .file("scan/copy/a.txt", kContent)
            .hardLink("scan/copy/b.txt", "scan/copy/a.txt")
            .folder("scan/target");
        add(base + QStringLiteral("/scan/keep/x.txt"), false, false);
        const QVector<PFileItem> items = {add(base + QStringLiteral("/scan/copy/a.txt"), true, false),
                                          add(base + QStringLiteral("/scan/copy/b.txt"), true, false)};
        // Past the file system clock's tick, so that the change time can tell a change at all.
        QThread::msleep(20);
        return items;
    }

    TUndoOutcome undoLast() { return kvntest::undoLastBatch(engine, history); }

    // Both names hold the content as one file.
    void expectOneFile(const QString& base)
    {
        auto a = fs::statPath(base + QStringLiteral("/scan/copy/a.txt"), fs::Follow::No);
        auto b = fs::statPath(base + QStringLiteral("/scan/copy/b.txt"), fs::Follow::No);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->isRegular());
        EXPECT_EQ(a->inode, b->inode) << "the names came back as separate files";
        EXPECT_EQ(a->linkCount, 2u);
        EXPECT_EQ(*fs::readSmallFile(base + QStringLiteral("/scan/copy/b.txt"), 10'000), kContent);
    }
};

TEST_P(LinkedCopies, bothNamesGo_andComeBackAsOneFile)
{
    const IdentityActionCase& action = std::get<1>(GetParam());
    const QString base = *fs::realPath(tree.root());
    const QVector<PFileItem> items = linkedPair(base);
    TActionRun run(engine, history);
    for (PFileItem item : items)
        action.run(item, run, base + QStringLiteral("/scan"));
    ASSERT_EQ(run.Results.size(), 2);
    for (const TActionItemResult& result : run.Results)
        EXPECT_TRUE(result.Done) << result.Path.toStdString() << ": " << result.Reason.toStdString();

    const TUndoOutcome outcome = undoLast();
    ASSERT_EQ(outcome.Restored, 2) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    // Every action gives the two names back as names of one file (link count 2): a deletion and a
    // link make the first name from the kept copy's content and the second as a link of the first.
    expectOneFile(base);
    // The names stand for the scanned file again: the same action goes once more.
    TActionRun again(engine, history);
    for (PFileItem item : items)
        action.run(item, again, base + QStringLiteral("/scan"));
    for (const TActionItemResult& result : again.Results)
        EXPECT_TRUE(result.Done) << result.Path.toStdString() << ": " << result.Reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(FileActions, LinkedCopies,
                         ::testing::Combine(::testing::Values(kSwaps[0]), ::testing::ValuesIn(kIdentityActions),
                                            ::testing::Values(When::BeforeTheAction), ::testing::Values(false)),
                         [](const auto& info) { return std::string(std::get<1>(info.param).name); });

using LinkedCopiesAcrossFileSystems = LinkedCopies;

// A move to another file system copies each name on its own; undo makes them names of one file
// again and leaves nothing at the target. The second file system is the tmpfs at /dev/shm.
TEST_F(LinkedCopiesAcrossFileSystems, moveAndUndo_giveBackOneFile)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/kvn-XXXXXX"));
    const QString base = *fs::realPath(tree.root());
    if (!other.isValid() || fs::statPath(other.path())->device == fs::statPath(base)->device)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QVector<PFileItem> items = linkedPair(base);
    TActionRun run(engine, history);
    for (PFileItem item : items)
        MoveItems(item, run, other.path(), false);
    ASSERT_EQ(run.Results.size(), 2);
    for (const TActionItemResult& result : run.Results)
        ASSERT_TRUE(result.Done) << result.Path.toStdString() << ": " << result.Reason.toStdString();
    ASSERT_TRUE(fs::exists(other.path() + QStringLiteral("/b.txt")));

    const TUndoOutcome outcome = undoLast();
    ASSERT_EQ(outcome.Restored, 2) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    expectOneFile(base);
    EXPECT_TRUE(fs::listDirectory(other.path())->isEmpty());
    // The names stand for the file that is back: they move again.
    TActionRun again(engine, history);
    for (PFileItem item : items)
        MoveItems(item, again, other.path(), false);
    for (const TActionItemResult& result : again.Results)
        EXPECT_TRUE(result.Done) << result.Path.toStdString() << ": " << result.Reason.toStdString();
}
