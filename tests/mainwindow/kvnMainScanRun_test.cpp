// The scan run of the main window, driven as a user drives it: a folder added through the add
// button, the include mask typed, the big button clicked, the scan stopped or the window closed.
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/scan/kvnProgressRing.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/ui/ScopedLanguage.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <thread>

namespace {

// The click guard of the big button takes a second click within this time for a bounce.
constexpr int kPastClickGuardMs = 1100;

class ScanRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // No desktop services: the inhibitor and the launcher progress must simply do without.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path().toUtf8() + "/no-bus");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime.path().toUtf8() + "/no-bus");
        // The temporary folder is scanned: soSkipTemp stays off.
        ASSERT_NO_FATAL_FAILURE(UseFreshScanSettings(xdg.path() + "/logs"));
        SetFolderDialog(
            [this](const QString&, bool) -> std::optional<QStringList> { return QStringList{tree.root()}; });
        window = std::make_unique<TfmMain>();
    }
    void TearDown() override
    {
        if (Engine())
            Engine()->BeforeStage = {};
        window.reset();
        SetFolderDialog({});
        Settings.ResetToDefaults();
    }

    // What a user does before a scan: add the folder, type the include mask.
    void setUpScan()
    {
        QTest::mouseClick(Ui(window).button("btnAddFolder"), Qt::LeftButton);
        ASSERT_EQ(window->Setup().IncludeFolders().size(), 1);
        Ui(window).edit("edIncFileTypes")->clear();
        QTest::keyClicks(Ui(window).edit("edIncFileTypes"), "*");
    }
    void clickStart() { QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton); }
    // A new start of the window on settings the test changed.
    void reopenWindow(const std::function<void()>& change)
    {
        window.reset();
        change();
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        window = std::make_unique<TfmMain>();
    }
    // A scan started as the user does, held at its first comparison stage (holdAtFirstStage).
    bool startHeldScan()
    {
        setUpScan();
        if (HasFatalFailure())
            return false;
        holdAtFirstStage();
        clickStart();
        return waitUntil([&] { return held.load(); });
    }

    // Holds the scan thread at its first comparison stage until the scan is stopped (or, should
    // nobody stop it, for far longer than a test waits), and tells whether it saw the stop.
    void holdAtFirstStage()
    {
        ASSERT_NE(Engine(), nullptr);
        Engine()->BeforeStage = [this](TScanStage, const TItemBuckets&) {
            if (held.exchange(true))
                return;
            QDeadlineTimer deadline(30000);
            while (!IsScanCancelled() && !deadline.hasExpired())
                QThread::msleep(5);
            sawStop = IsScanCancelled();
        };
    }

    // Every group of the list holds two or more items of one size, and the summary counts them.
    void expectConsistentResult()
    {
        std::map<quint32, std::pair<int, qint64>> groups; // group -> items, size
        qint64 duplicateSize = 0;
        for (int i = 0; i < EngineItemCount(); ++i) {
            const PFileItem item = EngineItem(i);
            auto [it, fresh] = groups.try_emplace(FileItemDupGroup(item), 0, FileItemSize(item));
            EXPECT_EQ(it->second.second, FileItemSize(item)) << "group " << it->first;
            if (!fresh)
                duplicateSize += FileItemSize(item);
            ++it->second.first;
        }
        for (const auto& [group, members] : groups)
            EXPECT_GE(members.first, 2) << "group " << group;
        const TScanEngineSummaryInfo& summary = Engine()->SummaryInfo();
        EXPECT_EQ(summary.DuplicateFiles, EngineItemCount() - int(groups.size()));
        EXPECT_EQ(summary.DuplicateSize, duplicateSize);
        expectShownSummary(summary);
    }

    void expectShownSummary(const TScanEngineSummaryInfo& summary)
    {
        EXPECT_EQ(Ui(window).label("txtCountFilesScaned")->text(), FormatNumberGrouped(summary.TotalFiles));
        // Both counts grouped alike, as the figures stand side by side.
        EXPECT_EQ(Ui(window).label("txtCountDupl")->text(), FormatNumberGrouped(summary.DuplicateFiles));
        const auto [unit, number] = FormatFileSizeParts(summary.DuplicateSize);
        // The big figure is the number, the small one beside it the unit.
        bool isNumber = false;
        Ui(window).label("txtCountSpaceUsed")->text().toDouble(&isNumber);
        EXPECT_TRUE(isNumber) << Ui(window).label("txtCountSpaceUsed")->text().toStdString();
        EXPECT_EQ(Ui(window).label("txtCountSpaceUsed")->text(), number);
        EXPECT_EQ(Ui(window).label("txtCountSpaceUsedMetr")->text(), unit.trimmed());
        EXPECT_EQ(Ui(window).label("lbStatFoundSizeTotal")->text(), QString(summary.DuplicateFiles == 1 ? "Found %1 duplicate taking up %2"
                                                                                          : "Found %1 duplicates taking up %2")
                                                            .arg(FormatNumberGrouped(summary.DuplicateFiles))
                                                            .arg(FormatFileSize(summary.DuplicateSize)));
        EXPECT_EQ(window->Scan().LastSummaryInfo().TotalItemsCount, summary.TotalFiles);
        EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, summary.DuplicateFiles);
        EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsSize, summary.DuplicateSize);
        EXPECT_EQ(window->Scan().LastSummaryInfo().OriginalItemsCount, summary.OriginalFiles);
        EXPECT_EQ(window->Scan().LastSummaryInfo().OriginalItemsSize, summary.OriginalSize);
    }

    bool scanEnded() { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }

    XdgSandbox xdg;
    QTemporaryDir runtime;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree;
    std::unique_ptr<TfmMain> window;
    std::atomic<bool> held{false};
    std::atomic<bool> sawStop{false};
};

TEST_F(ScanRun, scan_showsTheEngineSummaryChartAndResult)
{
    // Three copies of a picture, two of a song, one text alone: 6 files, 3 duplicates.
    tree.file("pic.jpg", 1000, 'p').file("copy/pic.jpg", 1000, 'p').file("copy/deep/pic2.jpg", 1000, 'p');
    tree.file("song.mp3", 500, 's').file("copy/song.mp3", 500, 's').file("alone.txt", 700, 't');
    setUpScan();
    clickStart();
    EXPECT_EQ(window->Scan().StartTag(), 1);
    EXPECT_EQ(Ui(window).button("crbStart")->text(), "STOP  SCAN");
    EXPECT_FALSE(Ui(window).toolButton("btnScanMode")->isEnabled()) << "set-up is locked while the scan runs";
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));

    const TScanEngineSummaryInfo& summary = Engine()->SummaryInfo();
    EXPECT_EQ(summary.TotalFiles, 6);
    EXPECT_EQ(summary.DuplicateFiles, 3);
    EXPECT_EQ(summary.DuplicateSize, 2 * 1000 + 500);
    expectShownSummary(summary);
    EXPECT_EQ(Ui(window).label("txtCountSpaceUsed")->text(), "2");
    EXPECT_EQ(Ui(window).label("txtCountSpaceUsedMetr")->text(), "KB");
    EXPECT_EQ(Ui(window).label("lbFilesScanned")->text(), "Files Scanned");
    EXPECT_EQ(Ui(window).label("lbDuplicatesFilesF")->text(), "Duplicates Found");
    EXPECT_EQ(Ui(window).button("crbStart")->text(), "STEP 3: GO FIX THEM! ");
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), "SCAN COMPLETE");
    EXPECT_TRUE(window->Frame().StatusInfo().isEmpty());
    EXPECT_TRUE(Ui(window).toolButton("btnScanMode")->isEnabled());
    EXPECT_EQ(Settings.LastDuplicateItems, 3);
    EXPECT_EQ(Settings.LastDuplicateSize, 2500);
    // The ring fades out and leaves the summary.
    EXPECT_TRUE(
        waitUntil([&] { return !Ui(window).widget("layInfoStep2")->isHidden() && Ui(window).widget("layProgress")->isHidden(); }));

    // Bytes of the result: 3000 of pictures, 1000 of music.
    using Slices = QList<QPair<QString, double>>;
    EXPECT_EQ(Ui(window).find<TStatsChart>("layChart")->Slices(), (Slices{{"Pictures", 75}, {"Music", 25}}));
    using Cells = QList<QPair<int, QString>>;
    EXPECT_EQ(Ui(window).find<TStatsChart>("layChart")->LegendCells(), (Cells{{fcPictures, "75%"}, {fcMusic, "25%"}}));
    EXPECT_EQ(window->Scan().StatsCache()[fcArchives - 1], -1);

    // On to step 3: the result view holds the five items of the two groups.
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    auto* view = qobject_cast<QAbstractItemView*>(Ui(window).pages("layResultViews")->currentWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(EngineItemCount(), 5);
    EXPECT_EQ(view->model()->rowCount(), 5);
}

TEST_F(ScanRun, scan_withoutDuplicates_leadsBackToStepOne)
{
    tree.file("one.txt", 10, 'a').file("two.txt", 20, 'b');
    setUpScan();
    clickStart();
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    expectShownSummary(Engine()->SummaryInfo());
    EXPECT_EQ(Ui(window).label("txtCountDupl")->text(), "0");
    EXPECT_EQ(Ui(window).label("lbDuplicatesFilesF")->text(), "Duplicates Found");
    EXPECT_FALSE(Ui(window).widget("layZeroResultHint")->isHidden());
    EXPECT_TRUE(
        static_cast<QLabel*>(Ui(window).widget("layZeroResultHint"))->text().endsWith("try including more File Types."));
    EXPECT_TRUE(Ui(window).find<TStatsChart>("layChart")->Slices().isEmpty());
    EXPECT_FALSE(Ui(window).find<TStatsChart>("layChart")->LegendShown());
    EXPECT_EQ(Ui(window).button("crbStart")->text(), "RETURN TO STEP 1");
    runEventsFor(kPastClickGuardMs);
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    EXPECT_EQ(window->Frame().ActiveStep(), 1);
}

TEST_F(ScanRun, stop_midScan_endsWithAConsistentPartialList)
{
    for (int folder = 0; folder < 20; ++folder) {
        for (int file = 0; file < 10; ++file) {
            const QByteArray dir = "d" + QByteArray::number(folder) + "/";
            // Pairs across neighbouring folders, of a size per pair.
            tree.file(dir + "f" + QByteArray::number(file), 100 + folder / 2 * 10 + file, char('a' + file));
        }
    }
    ASSERT_TRUE(startHeldScan());
    runEventsFor(kPastClickGuardMs);
    EXPECT_TRUE(Ui(window).widget("layProgress")->isVisible() || Ui(window).widget("layProgress")->isVisibleTo(Ui(window).widget("layStep2")));
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    // The texts switch at once; the engine ends the scan later.
    EXPECT_EQ(window->Scan().StartTag(), 2);
    EXPECT_EQ(window->Frame().StatusInfo(), "Stopping ...");
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), "STOPPING");
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    EXPECT_TRUE(sawStop.load());
    expectConsistentResult();
    EXPECT_LT(EngineItemCount(), 200) << "the stop came before the comparison";
    EXPECT_TRUE(Ui(window).toolButton("btnScanMode")->isEnabled());
    // A stopped scan is never called complete: the summary says the result is partial.
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), "SCAN STOPPED");
    EXPECT_TRUE(Ui(window).button("cbStep2")->text().contains("Scan stopped")) << Ui(window).button("cbStep2")->text().toStdString();
    EXPECT_FALSE(Ui(window).label("lbScanGaps")->isHidden());
    EXPECT_TRUE(Ui(window).label("lbScanGaps")->text().contains("The scan was stopped: the result is partial."));
    EXPECT_TRUE(Ui(window).widget("layZeroResultHint")->isHidden()) << "no advice to widen a search that was stopped";
}

// A file that cannot be read when it is compared (here: replaced by a folder after the walk, which
// holds for root too): the scan ends, but says how many files it could not compare and links the
// log that names them.
TEST_F(ScanRun, fileUnreadableAfterTheWalk_isCountedInTheSummaryWithTheLogLink)
{
    tree.file("a.bin", 300, 'q').file("b.bin", 300, 'q').file("c.bin", 300, 'q');
    tree.file("x.bin", 400, 'r').file("y.bin", 400, 'r');
    setUpScan();
    ASSERT_NE(Engine(), nullptr);
    Engine()->BeforeStage = [&](TScanStage stage, const TItemBuckets&) {
        if (stage != TScanStage::GroupBySize)
            return;
        QFile::remove(tree.path("c.bin"));
        QDir().mkdir(tree.path("c.bin"));
        QFile::remove(tree.path("y.bin"));
        QDir().mkdir(tree.path("y.bin"));
    };
    clickStart();
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    EXPECT_EQ(Engine()->UnreadFiles(), 2);
    EXPECT_EQ(Engine()->SummaryInfo().DuplicateFiles, 1) << "a.bin and b.bin are still compared";
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), "SCAN FINISHED");
    EXPECT_TRUE(Ui(window).button("cbStep2")->text().contains("Scan finished")) << Ui(window).button("cbStep2")->text().toStdString();
    {
        // Texts are matched without regard to letter case: the phase finds the log's "Scan
        // Finished" and is still set in capitals, in the letters of the language.
        Settings.TranslationLanguageCode = QStringLiteral("tr");
        ScopedLanguage turkish(QStringLiteral("tr"),
                               {QStringLiteral(";LangName=Türkçe"), QStringLiteral("Scan Finished=Tarama bitti")});
        EXPECT_EQ(TMainScan::ScanEndText(true), QStringLiteral("TARAMA BİTTİ"));
        EXPECT_EQ(TMainScan::ScanEndText(false), QStringLiteral("Scan finished ")) << "no key of its own";
    }
    ASSERT_TRUE(waitUntil([&] { return !Ui(window).widget("layInfoStep2")->isHidden(); }));
    EXPECT_FALSE(Ui(window).label("lbScanGaps")->isHidden());
    const QString gaps = Ui(window).label("lbScanGaps")->text();
    EXPECT_TRUE(gaps.contains("2 files could not be compared.")) << gaps.toStdString();
    EXPECT_TRUE(gaps.contains("<a href=\"log\">Open Logs</a>")) << gaps.toStdString();
    EXPECT_FALSE(gaps.contains("stopped"));

    // The next scan reads everything again: the summary no longer speaks of gaps.
    Engine()->BeforeStage = {};
    QDir().rmdir(tree.path("c.bin"));
    QDir().rmdir(tree.path("y.bin"));
    runEventsFor(kPastClickGuardMs);
    QTest::mouseClick(Ui(window).button("btnStop"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    EXPECT_EQ(Engine()->UnreadFiles(), 0);
    EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), "SCAN COMPLETE");
    EXPECT_TRUE(Ui(window).label("lbScanGaps")->isHidden());
}

TEST_F(ScanRun, close_duringScan_stopsAndWaitsForTheThread)
{
    for (int file = 0; file < 50; ++file)
        tree.file("f" + QByteArray::number(file), 64, 'z');
    ASSERT_TRUE(startHeldScan());
    window->close();
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(EngineScanThreadExecuting()) << "the thread ended before the window closed";
    EXPECT_TRUE(window->IsExiting());
}

TEST_F(ScanRun, restartAfterStop_scansAgainFromTheStart)
{
    tree.file("a.bin", 300, 'q').file("b.bin", 300, 'q');
    ASSERT_TRUE(startHeldScan());
    runEventsFor(kPastClickGuardMs);
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    // Step 2 after a stopped scan without duplicates: the rescan link scans again.
    Engine()->BeforeStage = {};
    runEventsFor(kPastClickGuardMs);
    QTest::mouseClick(Ui(window).button("btnStop"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    EXPECT_EQ(Engine()->SummaryInfo().DuplicateFiles, 1);
    expectShownSummary(Engine()->SummaryInfo());
}

TEST_F(ScanRun, doubleClickOnStart_startsOnceAndDoesNotStop)
{
    tree.file("a.bin", 300, 'q').file("b.bin", 300, 'q');
    EXPECT_EQ(Ui(window).button("crbStart")->font().pointSize(), 36) << "step 1";
    ASSERT_TRUE(startHeldScan());
    clickStart(); // the bounce of the same click
    EXPECT_EQ(window->Scan().StartTag(), 1);
    EXPECT_FALSE(IsScanCancelled());
    EXPECT_NE(window->Frame().StatusInfo(), "Stopping ...");
    EXPECT_EQ(Ui(window).button("crbStart")->font().pointSize(), 30) << "while the scan runs";
    EXPECT_GE(Ui(window).button("crbStart")->minimumWidth(), 314);
    runEventsFor(kPastClickGuardMs);
    clickStart();
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    EXPECT_EQ(Ui(window).button("crbStart")->font().pointSize(), 25) << "after the scan";
    EXPECT_GE(Ui(window).button("crbStart")->minimumWidth(),
              QFontMetrics(Ui(window).button("crbStart")->font()).horizontalAdvance(Ui(window).button("crbStart")->text()));
}

TEST_F(ScanRun, progressPoll_showsEachPhaseOfTheSnapshot)
{
    tree.file("a.bin", 300, 'q').file("b.bin", 300, 'q');
    ASSERT_TRUE(startHeldScan());
    // The scan thread waits in its stage: the record is the test's to write. The cancel mark is
    // set in the record only, so that the held thread goes on waiting.
    const struct
    {
        const char* name;
        TScanEngineStatus status;
        const char* path;
        qint64 current, total;
        bool cancel;
        const char* statusLine;
        const char* phase;
        const char* caption;
        int ring;
    } cases[] = {
        {"scanning", esScanning, "/d/a", 0, 0, false, "Scanning ... /d/a", "SCANNING", "Scanning ...", 0},
        {"processing", esProcessing, "/d/b", 40, 100, false, "Processing: /d/b", "PROCESSING",
         "Processing ...", 40},
        {"processing done: unchanged", esProcessing, "/d/c", 100, 100, false, "Processing: /d/b",
         "PROCESSING", "Processing ...", 40},
        {"processing stopped", esProcessing, "/d/d", 60, 100, true, "Stopping ...", "STOPPING",
         "Stopping ...", 60},
        {"scanning stopped", esScanningCloud, "/d/e", 0, 0, true, "Stopping ...", "STOPPING", "Stopping ...",
         60},
        {"building list", esBuildingList, "", 0, 0, false, "Building list ...", "BUILDING LIST",
         "Building list ...", 100},
        {"stopping", esStopping, "", 0, 0, false, "Stopping ...", "STOPPING", "Stopping ...", 0},
    };
    for (const auto& c : cases) {
        TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) {
            info.Status = c.status;
            info.Path = c.path;
            info.Current = c.current;
            info.Total = c.total;
            info.Cancel = c.cancel;
        });
        window->Scan().UpdateScanProgress();
        EXPECT_EQ(window->Frame().StatusInfo(), c.statusLine) << c.name;
        EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), c.phase) << c.name;
        EXPECT_TRUE(Ui(window).button("cbStep2")->text().endsWith(c.caption)) << c.name;
        EXPECT_EQ(Ui(window).find<TProgressRing>("imgProgressBar")->Percent(), c.ring) << c.name;
        EXPECT_EQ(window->Scan().Progress(), c.ring) << c.name;
    }

    // An estimate shows and then counts down by itself between two polls.
    EXPECT_TRUE(Ui(window).label("lbTimeRemain")->isHidden());
    runEventsFor(200);
    TScanProgress::Instance().Update([](TScanEngineProgressInfo& info) {
        info = {};
        info.Status = esProcessing;
        info.Current = 1;
        info.Total = 100;
    });
    window->Scan().UpdateScanProgress();
    EXPECT_FALSE(Ui(window).label("lbTimeRemain")->isHidden());
    const int shown = window->Scan().TimeRemain();
    ASSERT_GT(shown, 0);
    TScanEngineStatusInfo snapshot;
    EngineGetCurrentProgress(snapshot);
    EXPECT_EQ(shown, snapshot.TimeRemainingInSeconds) << "the new estimate as it came";
    EXPECT_TRUE(Ui(window).label("lbTimeRemain")->text().startsWith("Time Remaining: 00:"))
        << Ui(window).label("lbTimeRemain")->text().toStdString();
    window->Scan().RemainingTimerTimer();
    EXPECT_EQ(window->Scan().TimeRemain(), shown - 1);

    TScanProgress::Instance().RequestCancel();
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
}

TEST_F(ScanRun, finish_aboveTenThousandGroups_forcesTheTableViewForGood)
{
    // Mode 2 groups by name alone: 10,001 names in two folders, and nothing to read.
    reopenWindow([] {
        Settings.SetComparisonMode(2);
        Settings.UseTableView = false;
    });
    const int groups = int(kMaxGroupsForGroupView) + 1;
    for (int i = 0; i < groups; ++i) {
        const QByteArray name = "n" + QByteArray::number(i);
        tree.file("a/" + name, 1).file("b/" + name, 1);
    }
    setUpScan();
    clickStart();
    // A tree this size takes longer than the others; the limit only keeps a hang from lasting.
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }, 120000));
    ASSERT_EQ(EngineMaxDupGroup(), quint32(groups));
    EXPECT_EQ(Ui(window).pages("layResultViews")->currentWidget(), static_cast<QWidget*>(Ui(window).find<TResultTableView>("sgFileList")));
    EXPECT_TRUE(Settings.UseTableView);
    // The switch to the groups is off, and the pointer over it says why.
    QToolButton* groupSwitch = Ui(window).toolButton("imgGroupMode");
    EXPECT_FALSE(groupSwitch->isEnabled());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), groupSwitch->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(groupSwitch, &enter);
    ASSERT_NE(ToolTipWindow(), nullptr);
    EXPECT_EQ(ToolTipWindow()->Text(), "The group view shows at most 10,000 groups; this result has 10,001.");
    EXPECT_EQ(Ui(window).label("txtCountDupl")->text(), "10,001");
    expectShownSummary(Engine()->SummaryInfo());
    Settings.UseTableView = false;
    Settings.LoadSettings(true);
    EXPECT_TRUE(Settings.UseTableView) << "the forced table view is stored for the next start";
}

TEST_F(ScanRun, finish_inTheGroupView_showsTheGroups)
{
    reopenWindow([] { Settings.UseTableView = false; });
    tree.file("x1", 40, 'x').file("x2", 40, 'x').file("y1", 50, 'y').file("y2", 50, 'y');
    setUpScan();
    clickStart();
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    EXPECT_EQ(Ui(window).pages("layResultViews")->currentWidget(), static_cast<QWidget*>(Ui(window).find<TkvnCombinedView>("fCombinedView")));
    EXPECT_EQ(Ui(window).find<TkvnCombinedView>("fCombinedView")->model()->rowCount(), 2) << "one entry per group";
    EXPECT_FALSE(Settings.UseTableView);
}

TEST(ScanRunTexts, processingText_isTheWordAColonAndThePath)
{
    EXPECT_EQ(TMainScan::ProcessingText("/a"), "Processing: /a");
    EXPECT_EQ(TMainScan::ProcessingText(""), "Processing: ");
}

TEST(ScanRunTexts, summaryLine_byMode)
{
    TSummaryInfo info;
    info.DuplicateItemsCount = 1;
    info.DuplicateItemsSize = 2048;
    EXPECT_EQ(TMainScan::SummaryLine(14, info), "Found 1 Empty Folder(s)");
    EXPECT_EQ(TMainScan::SummaryLine(0, info), "Found 1 duplicate taking up " + FormatFileSize(2048));
    info.DuplicateItemsCount = 2;
    EXPECT_EQ(TMainScan::SummaryLine(0, info), "Found 2 duplicates taking up " + FormatFileSize(2048));
}

TEST(ScanRunStatistics, pieComparer_takesCloseValuesAsEqual)
{
    const struct
    {
        double left, right;
        int expected;
    } cases[] = {{33.3333, 33.3334, 0}, {50, 49.99, 1}, {10, 20, -1}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(TPieComparer::Compare({1, c.left, {}}, {2, c.right, {}}), c.expected)
            << c.left << " vs " << c.right;
    }
}

TEST(ScanRunStatistics, legendGrid_wrapsIntoColumnsThatFit)
{
    const struct
    {
        const char* name;
        int cells, width;
        TLegendGrid expected;
    } cases[] = {
        {"six in 200: two columns, three rows", 6, 200, {2, 3, 228}},
        {"six in 480: one row", 6, 480, {6, 1, 100}},
        {"one wider than the legend: still one column", 1, 50, {1, 1, 100}},
        {"four in 250: three columns", 4, 250, {3, 2, 164}},
        {"none", 0, 400, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const TLegendGrid grid = LegendGrid(c.cells, c.width);
        EXPECT_EQ(grid.columns, c.expected.columns) << c.name;
        EXPECT_EQ(grid.rows, c.expected.rows) << c.name;
        EXPECT_EQ(grid.height, c.expected.height) << c.name;
    }
}

TEST(ScanRunStatistics, chart_drawsLargestFirstAndTiesBoth)
{
    TStatsChart chart;
    chart.Draw({{fcMusic, 33.33, "Music"}, {fcVideo, 33.34, "Video"}, {fcOther, 33.33, "Other"}});
    EXPECT_EQ(chart.Slices().size(), 3);
    chart.Draw({{fcMusic, 100, "Music"}});
    using Cells = QList<QPair<int, QString>>;
    EXPECT_EQ(chart.LegendCells(), (Cells{{fcMusic, "100%"}}));
    chart.Draw({{fcVideo, 12.5, "Video"}, {fcDocuments, 87.5, "Documents"}});
    EXPECT_EQ(chart.LegendCells(), (Cells{{fcDocuments, "87.5%"}, {fcVideo, "12.5%"}}));
}

} // namespace

// The ring and the phase text of a file action, on the window itself.
class ScanRunProgress : public ScanRun
{
};

TEST_F(ScanRunProgress, updateNewProgress_clampsAndNamesTheFinishedAction)
{
    const struct
    {
        int percent, tag;
        int ring;
        const char* phase; // nullptr: unchanged
        int tagAfter;
    } cases[] = {
        {-5, 0, 0, nullptr, 0},
        {140, 0, 100, nullptr, 0},
        {100, 2, 100, "MOVE COMPLETE", 0},
        {40, 3, 40, "PROCESSING", 3},
        {100, 10, 100, "DELETE COMPLETE", 0},
        {50, 11, 50, nullptr, 11},
    };
    for (const auto& c : cases) {
        Ui(window).label("txtProgressStatus")->setText("before");
        window->Scan().RunTimer().Tag = c.tag;
        window->Scan().UpdateNewProgress(c.percent);
        EXPECT_EQ(Ui(window).find<TProgressRing>("imgProgressBar")->Percent(), c.ring) << c.percent << " tag " << c.tag;
        EXPECT_EQ(Ui(window).label("txtProgressStatus")->text(), c.phase ? QString(c.phase) : QString("before"))
            << "tag " << c.tag;
        EXPECT_EQ(window->Scan().RunTimer().Tag, c.tagAfter) << "tag " << c.tag;
    }
    window->Scan().RunTimer().Tag = 0;
    // From another thread the ring changes once the window's thread gets to it.
    std::thread worker([&] { window->Scan().UpdateNewProgress(70); });
    worker.join();
    EXPECT_TRUE(waitUntil([&] { return Ui(window).find<TProgressRing>("imgProgressBar")->Percent() == 70; }));
}

// The ring's phase is set in capitals in any language, also when the language changes while
// it is shown: the language file's own letter case ("Merge Complete") never shows.
TEST_F(ScanRunProgress, phase_isInCapitalsInTheNewLanguageAtOnce)
{
    ScopedLanguage german(QStringLiteral("de"),
                          {QStringLiteral(";LangName=Deutsch"), QStringLiteral("Merge Complete=Zusammenführung fertig"),
                           QStringLiteral("Move Complete=Verschieben fertig")});
    // A window made while the languages are known, as at start-up.
    window.reset();
    window = std::make_unique<TfmMain>();
    QLabel* phase = Ui(window).label("txtProgressStatus");
    const auto switchTo = [](const char* code) {
        ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QString::fromLatin1(code)).ok());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    window->Scan().RunTimer().Tag = 6;
    window->Scan().UpdateNewProgress(100);
    ASSERT_EQ(phase->text(), "MERGE COMPLETE");
    switchTo("de");
    EXPECT_EQ(phase->text(), QStringLiteral("ZUSAMMENFÜHRUNG FERTIG")) << "switched while shown";
    window->Scan().RunTimer().Tag = 2;
    window->Scan().UpdateNewProgress(100);
    EXPECT_EQ(phase->text(), QStringLiteral("VERSCHIEBEN FERTIG")) << "set in the new language";
    switchTo("en");
    EXPECT_EQ(phase->text(), QStringLiteral("MOVE COMPLETE")) << "and back to English";
    window.reset();
}

TEST_F(ScanRunProgress, engineBridges_reachTheRingAndTheStatusLine)
{
    SetMainProgress(55);
    EXPECT_EQ(Ui(window).find<TProgressRing>("imgProgressBar")->Percent(), 55);
    EXPECT_EQ(GetMainProgress(), 55);
    SetMainProgress(250);
    EXPECT_EQ(GetMainProgress(), 100);
    SetMainStatus("Undoing ...");
    EXPECT_EQ(window->Frame().StatusInfo(), "Undoing ...");
    ClearMainStatus(true);
    EXPECT_EQ(window->Frame().StatusInfo(), "Undoing ...") << "kept";
    ClearMainStatus(false);
    EXPECT_TRUE(window->Frame().StatusInfo().isEmpty());
}

// While the window reads a saved list, step 2's ring stands full with "Please Wait" and the dots;
// afterwards it is given back empty, whether the list came on screen or was refused.
TEST_F(ScanRunProgress, listRead_waitsOnTheFullRingAndGivesItBackReadOrRefused)
{
    tree.file("a.txt", 300, 'a').file("copy/a.txt", 300, 'a');
    setUpScan();
    clickStart();
    ASSERT_TRUE(waitUntil([&] { return scanEnded(); }));
    const QString readable = xdg.path() + "/saved.dup";
    ASSERT_TRUE(EngineSaveToFile(readable));
    const QString refused = xdg.path() + "/refused.dup";
    QFile noise(refused);
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write("not a list at all");
    noise.close();

    const struct
    {
        const char* name;
        QString file;
        bool shown;
    } cases[] = {{"readable", readable, true}, {"refused", refused, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* ring = Ui(window).find<TProgressRing>("imgProgressBar");
        QLabel* phase = Ui(window).label("txtProgressStatus");
        QLabel* dots = Ui(window).label("txtProgressAnim");
        dots->hide();
        // The read lets the window paint once before it starts: that is when the wait is seen.
        int ringWhileReading = -1;
        QString phaseWhileReading;
        bool dotsWhileReading = false;
        QTimer::singleShot(0, window.get(), [&] {
            ringWhileReading = ring->Percent();
            phaseWhileReading = phase->text();
            dotsWhileReading = !dots->isHidden();
        });
        EXPECT_EQ(window->ListCommands().LoadDuplicateList(c.file), c.shown);
        EXPECT_EQ(ringWhileReading, 100);
        EXPECT_EQ(phaseWhileReading, "Please Wait");
        EXPECT_TRUE(dotsWhileReading);
        EXPECT_EQ(ring->Percent(), 0);
        EXPECT_EQ(window->Scan().Progress(), 0);
        EXPECT_TRUE(dots->isHidden());
        EXPECT_FALSE(window->Frame().Locked());
    }
}
