// Scans through the outside scanners, started as the windows start them: the mail and contact
// scanners waited for on the scan thread, and the picture-library scanner that runs without it.
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "support/EventWait.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/TestScanSources.h"

#include <gtest/gtest.h>

namespace {

// Fills Subject and Name with the same text, so one record serves both modes: the mail check
// compares the item's Subject, the contact check its Name.
TExportData record(const QString& folder, const QString& text, int group, qint64 size)
{
    TExportData r;
    r.Path = folder;
    r.Subject = text;
    r.Name = text;
    r.DupGroup = group;
    r.Size = size;
    return r;
}

// Puts a test source in place of the real scanners before an engine exists. A test then calls
// createEngine, fills scanner() and starts the scan, so the scanner's data must be set before
// EngineBuildFileList.
class MailThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedOptions = Settings.OutlookOptions;
        // One option for mails and one for contacts, so a test can tell which of the two sets
        // reached the scanner.
        Settings.OutlookOptions = {olFrom, olContactEmail};
        Settings.AutoSaveDuplicateList = false;
        TScanProgress::Instance().Reset();
        sources = std::make_shared<kvntest::TestScanSources>();
        SetScanSources(sources);
    }
    void TearDown() override
    {
        // Freed first, because this waits for the scan thread, which may still be using the
        // sources, and because the finish handler points into this fixture. Tests that have
        // already freed the engine come through here a second time.
        EngineFree();
        SetScanSources(nullptr);
        Settings.OutlookOptions = savedOptions;
        Settings.SetComparisonMode(0);
        TScanProgress::Instance().Reset();
    }

    // The engine as the main window makes it, in `mode`, with a finish handler that counts.
    void createEngine(quint8 mode)
    {
        // Set before EngineCreate, because the new engine takes its compare mode from the
        // settings; the check on CompareMode below holds it to that.
        Settings.SetComparisonMode(mode);
        EngineCreate();
        ASSERT_NE(Engine(), nullptr);
        ASSERT_EQ(Engine()->CompareMode(), mode);
        EngineSetOnFinishedScan([this](const TScanEngineSummaryInfo& info) {
            ++finished;
            summary = info;
        });
    }
    kvntest::TestMailScanner& scanner() { return *sources->scanner; }

    TOutlookOptions savedOptions;
    std::shared_ptr<kvntest::TestScanSources> sources;
    kvntest::FakeMainWindow window;
    // A plain int will do: the finish handler runs on the thread that started the scan, not on the
    // scan thread.
    int finished = 0;
    TScanEngineSummaryInfo summary;
};

struct MailModeCase
{
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    quint8 mode;
    // Chooses which option set is checked and which field of an item carries the record's text.
    bool contacts;
};

class MailModes : public MailThread, public ::testing::WithParamInterface<MailModeCase>
{
};

TEST_P(MailModes, theScannersItemsBecomeTheResultList)
{
    const MailModeCase& c = GetParam();
    createEngine(c.mode);
    // The folder counts add up to 4 + 2 = 6, deliberately more than the four records below, so
    // that the total in the summary cannot be mistaken for the length of the list.
    scanner().folders = {{QStringLiteral("Inbox/"), 4}, {QStringLiteral("Old/"), 2}};
    scanner().records = {record(QStringLiteral("Inbox/"), QStringLiteral("one"), 1, 100),
                         record(QStringLiteral("Old/"), QStringLiteral("one"), 1, 100),
                         record(QStringLiteral("Inbox/"), QStringLiteral("two"), 2, 40),
                         record(QStringLiteral("Old/"), QStringLiteral("two"), 2, 40)};
    scanner().duplicateCount = 2;
    // One file of each pair counts as the original: 100 + 40 = 140, and the same again for the
    // duplicates.
    scanner().sizeOriginals = 140;
    scanner().sizeDuplicates = 140;

    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(10'000));

    EXPECT_EQ(scanner().starts.load(), 1);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(Engine()->LastScanError().isEmpty()) << Engine()->LastScanError().toStdString();
    EXPECT_TRUE(scanner().optionsWritten);
    if (c.contacts)
        EXPECT_EQ(scanner().contactOptions, TOlContactScanOptions{TOlContactScanOption::ocEmail});
    else
        EXPECT_EQ(scanner().mailOptions, TOlScanOptions{TOlScanOption::olEmailFrom});
    // Stops the test on a wrong count, since the loop below indexes four items.
    ASSERT_EQ(Engine()->ItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TFileItem* item = Engine()->Files()[i];
        const TExportData& from = scanner().records[i];
        ASSERT_NE(item->Emails(), nullptr);
        // The index ties a list item back to the scanner's record at the same position, so the
        // order of the records must survive the takeover.
        EXPECT_EQ(item->Emails()->OutlookIndex, i);
        EXPECT_EQ(item->Path(), from.Path);
        EXPECT_EQ(item->DupGroup, quint32(from.DupGroup));
        EXPECT_EQ(item->SortGroup, item->DupGroup) << "the list shows the scanner's groups";
        EXPECT_EQ(c.contacts ? item->Name : item->Emails()->Subject, from.Subject);
    }
    // The summary is the scanner's: its figures, not a count of the result list.
    EXPECT_EQ(summary.OriginalFiles, 2);
    EXPECT_EQ(summary.DuplicateFiles, 2);
    EXPECT_EQ(summary.DuplicateSize, 140);
    EXPECT_EQ(summary.TotalFiles, 6) << "every item the scanner looked at";
    EXPECT_EQ(TScanProgress::Instance().Snapshot().Status, esBuildingList);
    EXPECT_FALSE(EngineScanThreadExecuting());
}

INSTANTIATE_TEST_SUITE_P(Modes, MailModes,
                         ::testing::Values(MailModeCase{"emails", 4, false},
                                           MailModeCase{"contacts", 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailThread, aStopMidwayTerminatesTheScannerAndKeepsWhatItHolds)
{
    createEngine(4);
    scanner().folders = {{QStringLiteral("Inbox/"), 1000}};
    // Keeps the scanner running until it is told to stop; otherwise the scan could end by itself
    // before EngineStop is called.
    scanner().holdUntilStopped = true;
    scanner().records = {record(QStringLiteral("Inbox/"), QStringLiteral("a"), 1, 5),
                         record(QStringLiteral("Inbox/"), QStringLiteral("a"), 1, 5)};
    EngineBuildFileList({});
    // The stop has to meet a scanner already at work, so wait for its first item.
    ASSERT_TRUE(waitUntil([&] { return scanner().ItemsScanned() > 0; }));
    EXPECT_TRUE(EngineScanThreadExecuting()) << "the thread waits for the scanner";
    EXPECT_EQ(TScanProgress::Instance().Snapshot().Path, QStringLiteral("Inbox/"));

    EngineStop();
    ASSERT_TRUE(Engine()->WaitForScanFinished(10'000));
    EXPECT_EQ(scanner().terminates.load(), 1);
    EXPECT_EQ(scanner().cancels.load(), 0) << "a stop ends the scan, it does not throw it away";
    // One item out of the 1000 announced: the scanner went no further once it was stopped.
    EXPECT_EQ(scanner().ItemsScanned(), 1);
    EXPECT_EQ(finished, 1);
    // Both records held at the stop still reach the list.
    EXPECT_EQ(Engine()->ItemCount(), 2);
}

// The counterpart of the stop above: freeing the engine cancels the scanner instead of terminating
// it, and the finish handler is not called.
TEST_F(MailThread, closingTheWindowMidScanCancelsTheScannerAndReportsNothing)
{
    createEngine(4);
    scanner().folders = {{QStringLiteral("Inbox/"), 1000}};
    scanner().holdUntilStopped = true;
    scanner().records = {record(QStringLiteral("Inbox/"), QStringLiteral("a"), 1, 5)};
    EngineBuildFileList({});
    ASSERT_TRUE(waitUntil([&] { return scanner().ItemsScanned() > 0; }));

    EngineFree(); // waits for the scan thread
    EXPECT_EQ(scanner().cancels.load(), 1);
    EXPECT_EQ(scanner().terminates.load(), 0);
    // Lets events run, so that a finish call still queued would arrive and be counted; without
    // this the zero below would prove little.
    runEventsFor(50);
    EXPECT_EQ(finished, 0) << "nobody is left to hear of the scan";
}

TEST_F(MailThread, closingBeforeTheScannerStarts_neverStartsIt)
{
    // Without any mail option the scan first tells the user that the defaults are used; this
    // thread, a window on its way out, never shows it.
    Settings.OutlookOptions = {};
    ScopedScriptedDialog dialog;
    createEngine(4);
    EngineBuildFileList({});
    // Sleeps without running events: the scan thread gets time to ask for its message, while this
    // thread cannot show it. EngineFree must then return although the message was never answered.
    QThread::msleep(30);
    EngineFree();
    EXPECT_EQ(scanner().starts.load(), 0);
    runEventsFor(50);
    EXPECT_EQ(finished, 0);
}

// A failed start still counts as one start and one finished scan. The bounded wait fails the test
// if the scan thread goes on waiting for an end that never comes.
TEST_F(MailThread, aScannerThatCannotStart_endsTheWaitAndGivesWhatItHolds)
{
    createEngine(5);
    scanner().failToStart = true;
    scanner().records = {record(QStringLiteral("Contacts/"), QStringLiteral("ann"), 1, 1)};
    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(10'000));
    EXPECT_EQ(scanner().starts.load(), 1);
    EXPECT_EQ(finished, 1);
    // A single record with no partner stays in the list: the scanner's items are taken as they
    // are, without dropping groups of one.
    ASSERT_EQ(Engine()->ItemCount(), 1);
    EXPECT_EQ(Engine()->Files()[0]->Name, QStringLiteral("ann"));
}

TEST_F(MailThread, withoutAScanner_theScanSaysTheModeIsNotAvailable)
{
    createEngine(4);
    EngineCleanupScannerPlugin();
    // A leftover item, so that the count of zero below shows the failed scan emptied the list and
    // not merely that nothing was added.
    Engine()->Files().Append(std::make_unique<TFileItem>());
    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(10'000));
    EXPECT_EQ(Engine()->LastScanError(),
              QStringLiteral("The \"Emails\" scan mode is not available in this version."));
    EXPECT_EQ(Engine()->ItemCount(), 0);
    EXPECT_EQ(finished, 1);
}

// Covers the path without a scan thread: the start only clears the list and launches the library
// scanner, and the items arrive through a separate call.
TEST_F(MailThread, pictureMode_startsTheLibraryScannerAndNotTheScanThread)
{
    createEngine(8);
    auto picture = std::make_shared<kvntest::TestPicture>();
    // Only the full path is given; the name expected at the end, a.jpg, is its last part.
    picture->filePath = QStringLiteral("/lib/Album/a.jpg");
    picture->group = 1;
    sources->pictures->items << picture;
    Engine()->Files().Append(std::make_unique<TFileItem>()); // the last scan's result

    EngineBuildFileList({});
    // Checked without any wait, so the library scanner must have been started before
    // EngineBuildFileList returned.
    EXPECT_EQ(sources->pictures->starts, 1);
    EXPECT_FALSE(EngineScanThreadExecuting());
    EXPECT_EQ(Engine()->ItemCount(), 0) << "the last result goes when the scan starts";
    runEventsFor(50);
    EXPECT_EQ(finished, 0) << "the library scanner reports its own end";

    // Its end is followed by taking over its items.
    EngineCopyPhotoRecords();
    ASSERT_EQ(Engine()->ItemCount(), 1);
    EXPECT_EQ(Engine()->Files()[0]->Name, QStringLiteral("a.jpg"));
}

} // namespace
