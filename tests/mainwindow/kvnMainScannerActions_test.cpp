// Delete and move in the mail, contact and picture-library modes: the window hands the ticked
// items to the scanner of the mode, takes each item's outcome from it and names what failed.
// The store here keeps real state (ticked, deleted, moved) and refuses the items a test names.
#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanSources.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/kvnMain.h"
#include "MainWindowFixture.h"
#include "support/NullMailScanner.h"
#include "support/ScriptedDialog.h"
#include "support/TestPictureScanner.h"
#include "support/TreeBuilder.h"
#include "views/dialogs/kvnProtection.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <stdexcept>

namespace {

// Stands in for a mail or contact store with two ways of failing: DeleteItem throws for a refused
// item, while the batch calls skip it without a word and leave its flag unset. A caller of the
// batch learns an item's outcome from GetItemDeleted.
class MailStore : public kvntest::NullMailScanner
{
public:
    explicit MailStore(int items) : checked(items), deleted(items), moved(items) {}

    QVector<bool> checked, deleted, moved;
    // Indexes into the three vectors above, which match the OutlookIndex that open() gives the
    // items.
    QSet<int> refused;
    QVector<int> checkedAtBatch; // what was ticked when the batch ran
    int progressCalls = 0;
    std::function<void()> whileActing; // called as the store deletes or moves an item

    void SetItemChecked(int i, bool value) override { checked[i] = value; }
    // A moved item also counts as gone, so this one query gives the outcome of a batch delete and
    // of a batch move.
    bool GetItemDeleted(int i) override { return deleted[i] || moved[i]; }
    void SetOnMoveProgress(const TOlMoveProgress& value) override { m_progress = value; }
    void DeleteItem(int i) override
    {
        // Runs before the refusal check, so a test's callback also sees the items that are about
        // to be refused.
        if (whileActing)
            whileActing();
        if (refused.contains(i))
            throw std::runtime_error("the store refused the item");
        deleted[i] = true;
    }
    int DeleteSelected() override { return batch(deleted); }
    int MoveSelected() override { return batch(moved); }

private:
    // Shared by delete and move; outcome is the vector the command has to fill. The ticks are left
    // as they are, so clearing them is up to the caller. Returns how many items were taken.
    int batch(QVector<bool>& outcome)
    {
        int done = 0;
        for (int i = 0; i < checked.size(); ++i) {
            if (!checked[i])
                continue;
            checkedAtBatch << i;
            if (whileActing)
                whileActing();
            // A refused item leaves its flag false and is missing from the returned count; nothing
            // is thrown on this route.
            if (!refused.contains(i)) {
                outcome[i] = true;
                ++done;
            }
            if (m_progress) {
                ++progressCalls;
                // The percentage counts positions in the whole store, not ticked items: with four
                // items, index 1 reports 50 and index 3 reports 100. An unticked item reports
                // nothing.
                m_progress(this, (i + 1) * 100 / int(checked.size()));
            }
        }
        return done;
    }
    TOlMoveProgress m_progress;
};

// A picture scanner that refuses by returning false, not by throwing. It records each attempt
// before deciding, so deletedItems also holds the refused pictures.
class RefusingPictures : public kvntest::TestPictureScanner
{
public:
    QSet<TItemBase*> refused;
    bool DeleteItem(TItemBase* item) override
    {
        deletedItems << item;
        return !refused.contains(item);
    }
};

// Returns the same shared objects on each call, so a test can set refusals and read results on the
// very scanner the program was given. The store is null until open() fills it, while the pictures
// scanner exists from the start.
class Sources : public IScanSources
{
public:
    std::shared_ptr<MailStore> store;
    std::shared_ptr<RefusingPictures> pictures = std::make_shared<RefusingPictures>();
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return pictures; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return store; }
};

// Four items in two groups of two: the second of each group ticked.
constexpr int kItems = 4;

// Fixture that builds the program around the fake scanners. SetUp prepares settings and dialogs
// only; a test has to call open() before using the window, the engine or the sources, and may call
// it again for another mode.
class ScannerActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        ASSERT_NO_FATAL_FAILURE(UseFreshScanSettings(xdg.path() + "/logs"));
        // A modal window would keep the command under test waiting, so the watcher answers the
        // lock window with Cancel. The tests read the class names of the windows that came up from
        // shown.
        AnswerModalWindows(watch, answered, shown, [](QWidget* w) {
            if (auto* lock = qobject_cast<TfmCheckSelection*>(w))
                lock->btnCancel->click();
        });
    }
    void TearDown() override
    {
        // The timer stops first, so it cannot fire while the window is being taken down.
        watch.stop();
        close();
        Settings.ResetToDefaults();
    }

    // Takes things down from the top: the window goes before the engine it shows, and the global
    // engine pointer is cleared before the engine is freed, so that it never dangles. With nothing
    // open yet, the resets do nothing, which lets open() start with this call.
    void close()
    {
        window.reset();
        SetScanEngine(nullptr);
        engine.reset();
        SetScanSources(nullptr);
        pictures.clear();
    }

    // A fresh store, an engine in `mode` holding the items, and the window over it.
    void open(quint8 mode)
    {
        close();
        sources = std::make_shared<Sources>();
        sources->store = std::make_shared<MailStore>(kItems);
        SetScanSources(sources);
        // The second mail and contact modes work with the scanner the first one made.
        const bool secondStore = mode == 12 || mode == 13;
        // Mode 12 builds the engine as mode 4 and mode 13 as mode 5; the setting is then switched
        // to the real mode, with the first mode's scanner already in place.
        engine = std::make_unique<TScanEngine>(secondStore ? mode - 8 : mode, Settings.CompareOptions);
        if (secondStore)
            Settings.SetComparisonMode(mode);
        // A failed ASSERT leaves only this helper, not the test that called it, which is why
        // callers wrap open() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(Settings.ComparisonMode(), mode) << "the mode's scanner was made";
        SetScanEngine(engine.get());
        // The window starts with an empty result: the items come after it, as a scan's would.
        window = std::make_unique<TfmMain>();
        for (int i = 0; i < kItems; ++i) {
            // Items 0 and 1 get folder f0 and group 1, items 2 and 3 get folder f1 and group 2.
            engine->Files().Append(kvntest::MakeItem(QStringLiteral("/store/f%1").arg(i / 2),
                                                     QStringLiteral("item%1").arg(i), 10,
                                                     quint32(1 + i / 2)));
            PFileItem item = engine->Files()[i];
            if (mode == 6 || mode == 8) {
                // The item and the scanner share one picture object, so the pointer handed to
                // DeleteItem can be compared with the raw pointers kept in pictures.
                auto picture = std::make_shared<kvntest::TestPicture>();
                pictures << picture.get();
                item->Extra().PhotoScannerItem = picture;
                sources->pictures->items << picture;
            } else {
                item->Extra().Emails = std::make_unique<TEmailInfo>();
                // Ties the item to its slot in the store's vectors; without equal numbers a
                // refusal of 3 would hit some other item.
                item->Emails()->OutlookIndex = i;
            }
            // Ticks items 1 and 3, which leaves one unticked item in each group.
            TFileItem::SetSelected(item, i % 2 == 1);
        }
        // Sent after the items are complete, because the window was built over an empty list and
        // needs to be told of the change.
        emit TResultListEvents::Instance().ListChanged();
    }

    // Snapshot of the processed flags in engine order, which need not be the order of the table
    // rows.
    QVector<bool> processed() const
    {
        QVector<bool> result;
        for (int i = 0; i < kItems; ++i)
            result << EngineItem(i)->fProcessed;
        return result;
    }

    XdgSandbox xdg;
    QTemporaryDir runtime;
    ScopedScriptedDialog dialog;
    std::shared_ptr<Sources> sources;
    std::unique_ptr<TScanEngine> engine;
    std::unique_ptr<TfmMain> window;
    // Non-owning pointers, in item order. Filled only in modes 6 and 8, so indexing it in a mail
    // or contact mode would run past the end.
    QVector<TItemBase*> pictures;
    QTimer watch;
    QPointer<QWidget> answered;
    QStringList shown;
};

// One row of the table below. The texts must not be null, since the tests read their first
// character to see whether a message is expected.
struct ScannerCase
{
    const char* name;
    quint8 mode;
    bool move;
    const char* question; // the confirmation, empty when none comes
    const char* warning;  // the count message, empty when none comes
    const char* step;     // the step title while the store acts
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const ScannerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScannerCommand : public ScannerActions, public ::testing::WithParamInterface<ScannerCase>
{
};

// Item 3 is refused: item 1 is done, item 3 stays ticked and unprocessed, the unticked stay as
// they were, and the message counts 1 of 2.
TEST_P(ScannerCommand, actsOnTheTickedItemsAndNamesTheRefusedOnes)
{
    const ScannerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.mode));
    sources->store->refused = {3};
    if (c.mode == 6 || c.mode == 8)
        sources->pictures->refused = {pictures[3]};
    dialog->setFallback(mrYes);
    QSet<QString> stepTitles;
    // The callback runs once for each ticked item and the set folds equal titles together. A match
    // with a single title therefore shows that the store acted and that the title did not change
    // between items.
    sources->store->whileActing = [&] { stepTitles << Ui(window).button("cbStep3")->text(); };
    if (c.move)
        window->FileCommands().MoveSelected();
    else
        window->FileCommands().DeleteSelected();

    QStringList messages;
    for (const TDialogRequest& request : dialog->requests())
        messages << request.message;
    QStringList expected;
    // The move cases have an empty question, so for them the count message is the only one
    // expected.
    if (*c.question)
        expected << QString::fromLatin1(c.question);
    if (*c.warning)
        expected << QString::fromLatin1(c.warning);
    EXPECT_EQ(messages, expected);
    // Pictures are deleted through their own scanner, which never calls whileActing, so no title
    // is collected in those modes.
    if (c.mode != 6 && c.mode != 8) {
        EXPECT_EQ(stepTitles, QSet<QString>{QString::fromLatin1(c.step)});
    }
    if (*c.warning) {
        EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
    }
    EXPECT_EQ(processed(), (QVector<bool>{false, true, false, false}));
    EXPECT_TRUE(EngineItem(3)->fSelected) << "the refused item stays ticked for another try";
    // The store's batch does not untick anything itself, so a tick left behind would be picked up
    // again by the next batch.
    EXPECT_EQ(sources->store->checked, QVector<bool>(kItems, false)) << "nothing left ticked in the store";
    EXPECT_TRUE(shown.isEmpty()) << "no safety-lock window";
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), c.move ? "MOVE COMPLETE" : "DELETE COMPLETE");
}

// While the store deletes or moves, every control of the window is deaf: a click on any of them
// (the step buttons, the import, the undo...) changes no item, asks nothing and opens nothing.
class StoreActing : public ScannerCommand
{
};

TEST_P(StoreActing, everyControlIsDeafWhileTheStoreActs)
{
    const ScannerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.mode));
    dialog->setFallback(mrYes);
    bool tried = false;
    sources->store->whileActing = [&] {
        // The probe runs on the first item only. The flag is set before the clicks, so a click
        // that did start another delete could not enter the probe again.
        if (std::exchange(tried, true))
            return;
        const QVector<bool> processedBefore = processed();
        const size_t asked = dialog->count();
        const int step = window->Frame().ActiveStep();
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            // Checks the hold itself as well as the effect of the click, since a button that
            // happens to do nothing would pass the checks below.
            EXPECT_TRUE(window->Frame().Busy().HoldsBack(button)) << button->objectName().toStdString();
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        }
        EXPECT_EQ(processed(), processedBefore);
        EXPECT_EQ(dialog->count(), asked);
        EXPECT_EQ(window->Frame().ActiveStep(), step);
        // Catches a button that opens a menu, which would change neither the items nor the dialog
        // count.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    };
    if (c.move)
        window->FileCommands().MoveSelected();
    else
        window->FileCommands().DeleteSelected();
    // Without this the test would pass when the store was never called, as the checks inside the
    // callback would not have run.
    EXPECT_TRUE(tried);
    EXPECT_EQ(processed(), (QVector<bool>{false, true, false, true}));
}

// The texts are compared exactly, trailing blanks included. "1 of 2" follows from the fixture:
// items 1 and 3 are ticked and 3 is refused. The names become test names, so they must be unique
// and made of letters, digits or underscores.
const ScannerCase kScannerCases[] = {
    {"deleteMailsOneByOne", 4, false, "Do you really want to delete all selected mails?     ",
     "1 of 2 emails were not deleted.   ", "Step 3: Deleting emails    "},
    {"deleteMailsInTheStoresBatch", 12, false, "Do you really want to delete all selected mails?     ",
     "1 of 2 emails were not deleted.   ", "Step 3: Deleting emails    "},
    {"deleteContacts", 5, false, "Do you really want to delete all selected contacts?     ",
     "1 of 2 contacts were not deleted.   ", "Step 3: Deleting contacts    "},
    {"deletePictures", 8, false, "Do you really want to delete all selected files?     ",
     "1 of 2 files were not deleted.   ", "Step 3: Deleting files    "},
    {"moveMails", 4, true, "", "1 of 2 emails were not moved.   ", "Step 3: Moving emails    "},
    {"moveContactsOfTheSecondStore", 13, true, "", "1 of 2 contacts were not moved.   ",
     "Step 3: Moving contacts    "}};

INSTANTIATE_TEST_SUITE_P(MainActions, ScannerCommand, ::testing::ValuesIn(kScannerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases whose store acts through the store here (a picture library deletes through its own
// scanner).
std::vector<ScannerCase> storeCases()
{
    std::vector<ScannerCase> cases;
    for (const ScannerCase& c : kScannerCases)
        if (c.mode != 6 && c.mode != 8)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MainActions, StoreActing, ::testing::ValuesIn(storeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerActions, theStoresBatchTakesOnlyWhatIsLeftOnTheNextCommand)
{
    ASSERT_NO_FATAL_FAILURE(open(12));
    sources->store->refused = {3};
    // Turns off the question before the delete; the count message about the refused item still
    // comes, as the last check shows.
    Settings.ShowConfMessages = false;
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(sources->store->checkedAtBatch, (QVector<int>{1, 3}));
    EXPECT_GT(sources->store->progressCalls, 0);
    ASSERT_EQ(processed(), (QVector<bool>{false, true, false, false}));

    sources->store->refused.clear();
    // The batch appends to this list, so it is emptied to show the second command's items alone.
    sources->store->checkedAtBatch.clear();
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(sources->store->checkedAtBatch, QVector<int>{3})
        << "the deleted item is not handed over again";
    EXPECT_EQ(processed(), (QVector<bool>{false, true, false, true}));
    // The count covers both commands: one message for the refused item 3, then none once it could
    // be deleted.
    EXPECT_EQ(dialog->count(), 1u) << "only the first command had a failure to report";
}

TEST_F(ScannerActions, answeringNoOrALockedGroupLeavesEverything)
{
    ASSERT_NO_FATAL_FAILURE(open(4));
    // Queues a single No, for the question of the first command.
    dialog->queueAnswer(mrNo);
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(processed(), QVector<bool>(kItems, false));
    EXPECT_EQ(sources->store->deleted, QVector<bool>(kItems, false));

    // Both members of the first group ticked: the lock refuses, and offers no override here.
    TFileItem::SetSelected(EngineItem(0), true);
    window->FileCommands().DeleteSelected();
    EXPECT_EQ(shown, QStringList{"TfmCheckSelection"});
    // The one request counted is the question answered No above, so the lock check comes before
    // any question.
    EXPECT_EQ(dialog->count(), 1u) << "no question after the refusal";
    EXPECT_EQ(sources->store->deleted, QVector<bool>(kItems, false));
}

TEST_F(ScannerActions, aPictureLibraryThatRefusedEverythingShowsNoCount)
{
    ASSERT_NO_FATAL_FAILURE(open(6));
    sources->pictures->refused = {pictures[1], pictures[3]};
    Settings.ShowConfMessages = false;
    window->FileCommands().DeleteSelected();
    // Both ticked pictures were offered to the scanner, so the missing message is not due to the
    // command stopping early.
    EXPECT_EQ(sources->pictures->deletedItems, (QVector<TItemBase*>{pictures[1], pictures[3]}));
    EXPECT_EQ(processed(), QVector<bool>(kItems, false));
    EXPECT_EQ(dialog->count(), 0u);
}

// The command works on the current row and not on the ticks: item 2 is unticked and gets deleted,
// while the ticked items 1 and 3 stay.
TEST_F(ScannerActions, deleteAtTheCursorAsksForTheOneItem)
{
    struct
    {
        quint8 mode;
        const char* question;
    } const cases[] = {{4, "Do you really want to delete the selected mail?     "},
                       {13, "Do you really want to delete the selected contact?     "},
                       {8, "Do you really want to delete the selected file?     "}};
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a quint8 would be printed as a character.
        SCOPED_TRACE(int(c.mode));
        ASSERT_NO_FATAL_FAILURE(open(c.mode));
        QAbstractItemModel* rows = Ui(window).find<TResultTableView>("sgFileList")->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex at = rows->index(row, 0);
            // Looks the row up by engine index, as table rows need not match it. A row without
            // this data yields 0, so searching for 2 cannot hit it by mistake.
            if (at.data(OriginalIndexRole).toInt() == 2)
                Ui(window).find<TResultTableView>("sgFileList")->setCurrentIndex(at);
        }
        // The scripted dialog outlives each open(), so its count grows over the loop and has to be
        // compared with the value from before the command.
        const size_t asked = dialog->count();
        dialog->queueAnswer(mrYes);
        window->FileCommands().DeleteCurrentItem();
        // Fatal on purpose: with no new request, last() would not be this command's question.
        ASSERT_EQ(dialog->count(), asked + 1);
        EXPECT_EQ(dialog->last().message, QString::fromLatin1(c.question));
        EXPECT_EQ(processed(), (QVector<bool>{false, false, true, false}));
    }
}

} // namespace
