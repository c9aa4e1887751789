/*
 * Drives the main window's save, load, export and workbook import commands through its own actions
 * and compares the engine's result, the step, the messages and the log afterwards. A test usually
 * calls scanTree(), keeps groups() as the reference, then hands run() an action and the path the
 * file dialog shall answer, or sets `answer` and triggers an export. The tests read shared
 * records: `asked` for file dialogs, `dialog` for messages, `launched` for opened programs and
 * `scans` for scan runs. These records grow through a test, so a check of one command clears them
 * or notes their count first.
 */
#include "core/kvnScanLog.h"
#include "core/ui/kvnShellUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "lists/kvnDupLists.h"
#include "lists/kvnExcelImport.h"
#include "mainwindow/DupListsFixture.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "MainWindowFixture.h"
#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

namespace {

TEST_F(DupListsWindow, saveFromTheWindowThenLoad_givesTheSameResultInStep3)
{
    scanTree();
    // The reference for both loads below, taken before anything is saved or cleared.
    const Groups scanned = groups();
    // Typed without extension: the list's own is added.
    run(Ui(window).action("miSaveToFile"), folders.filePath("kept"));
    const QString saved = folders.filePath("kept.dup");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].filter, "Duplicate files (*.dup)");
    // Only the shape of the proposed name is checked: eight digits, a dash and six digits,
    // whatever their values.
    EXPECT_TRUE(QRegularExpression("^DupFiles\\d{8}-\\d{6}\\.dup$").match(asked[0].proposed).hasMatch())
        << asked[0].proposed.toStdString();
    EXPECT_EQ(dialog->last().message, "Duplicate list saved successfully.");
    ASSERT_TRUE(QFileInfo(saved).isFile());
    EXPECT_EQ(Settings.GetFolderDialogValue("Duplicate files"), folders.path());

    // Clearing the result and going back to step 1 gives the load something to prove. Without
    // this, the groups and step 3 checked below could simply be left over from the scan.
    window->Undo().crbClearResultsClick();
    window->Frame().SetActiveStep(1, true);
    ASSERT_EQ(ScanEngine()->Files().Count(), 0);
    run(Ui(window).action("miLoadFromFile"), saved);
    EXPECT_FALSE(asked.back().save);
    EXPECT_EQ(asked.back().folder, folders.path()) << "the dialog opens where the list was saved";
    EXPECT_EQ(dialog->last().message, "Duplicate list imported successfully.");
    EXPECT_EQ(groups(), scanned);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_TRUE(window->Scan().FirstScan());
    // The table counts files, four rows here. The group view below counts groups at its top level,
    // so the same list gives two there.
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 4) << "the table shows the list";

    // In the group view the list comes up as its two groups.
    Settings.UseTableView = false;
    // Cleared once more so that the second load fills the group view from nothing.
    window->Undo().crbClearResultsClick();
    run(Ui(window).action("miLoadFromFile"), saved);
    EXPECT_EQ(groups(), scanned);
    EXPECT_EQ(Ui(window).find<TkvnCombinedView>("fCombinedView")->ResultModel()->rowCount(), 2);
    EXPECT_EQ(window->Scan().LastSummaryInfo().TotalItemsCount, 4);
    // Four files in two groups: with one file of each group counted as its original, 4 - 2 = 2
    // duplicates remain.
    EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, 2);
    EXPECT_FALSE(window->Frame().Locked());
    EXPECT_TRUE(Ui(window).button("crbStart")->isEnabled());
    const QString log = logText();
    EXPECT_TRUE(log.contains("Click menu: Save duplicate list to file"));
    EXPECT_TRUE(log.contains("Click menu: Import duplicate list from file"));
}

// A loaded list replaces the result: what was done to the old one cannot be undone over it, and
// it shows whole, with "All Files" pressed, whatever category was chosen before.
TEST_F(DupListsWindow, loadedListStartsAfresh_noUndoOfTheOldResultAndAllFilesShown)
{
    scanTree();
    run(Ui(window).action("miSaveToFile"), folders.filePath("kept.dup"));
    window->Frame().SetActiveStep(3, true);
    // Stays -1 when no item carries the name, and the assertion after the loop then stops the test
    // before TickItem gets an invalid index.
    int copy = -1;
    for (int i = 0; i < EngineItemCount(); ++i)
        if (FileItemFullName(EngineItem(i)).endsWith("one again.bin"))
            copy = i;
    ASSERT_GE(copy, 0);
    ASSERT_TRUE(window->Selection().TickItem(copy, true));
    Settings.ShowConfMessages = false;
    Settings.DupRenamePrefixStr = QStringLiteral("_old");
    Settings.DupRenameSetAsPrefix = false;
    Settings.DupRenameAsOriginal = false;
    // The assistant's run takes the stored rename settings instead of opening the option window.
    // The flag is switched off again right after, so that later commands run as the user's own.
    window->FileCommands().SetAssistantRun(true);
    window->FileCommands().RenameSelected();
    window->FileCommands().SetAssistantRun(false);
    // One recorded action and an enabled undo are the precondition: only then do the zero and the
    // disabled button after the load show that the load reset them.
    ASSERT_EQ(window->Undo().History().fActionNo, 1);
    ASSERT_TRUE(Ui(window).action("actUndo")->isEnabled());
    Ui(window).button("btnPictures")->click(); // Pictures: none of the .bin files
    // The empty table shows that the category filter really was in force, so the four rows at the
    // end can only come from its reset.
    ASSERT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 0);

    run(Ui(window).action("miLoadFromFile"), folders.filePath("kept.dup"));
    EXPECT_EQ(dialog->last().message, "Duplicate list imported successfully.");
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    // The history must be emptied along with the result, since its action names files of a list
    // that is no longer shown.
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_FALSE(Ui(window).action("actUndo")->isEnabled());
    EXPECT_FALSE(Ui(window).button("btnUndo")->isEnabled());
    EXPECT_EQ(window->Results().FilterCategory(), fcAllFiles);
    EXPECT_TRUE(Ui(window).button("btnAllFiles")->property("pressed").toBool());
    EXPECT_FALSE(Ui(window).button("btnPictures")->property("pressed").toBool());
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 4);
}

// A saved scan with its list comes up as an opened list does: its rows in step 3.
TEST_F(DupListsWindow, savedScanWithItsList_showsTheRowsInStep3)
{
    scanTree();
    const Groups scanned = groups();
    const QString file = folders.filePath("kept.ssc");
    ASSERT_TRUE(window->Setup().WriteScanFile(file, 0));
    // The list goes next to the scan file under the same base name: kept.ssc brings kept.dup with
    // it.
    ASSERT_TRUE(QFileInfo(folders.filePath("kept.dup")).isFile());
    window->Undo().crbClearResultsClick();
    window->Frame().SetActiveStep(1, true);
    // Nothing may be left in the table, or the four rows after the read would prove nothing.
    ASSERT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 0);

    ASSERT_TRUE(window->Setup().ReadScanFile(file, 0));
    EXPECT_EQ(groups(), scanned);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_TRUE(window->Scan().FirstScan());
    EXPECT_EQ(Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->rowCount(), 4);
    EXPECT_EQ(window->Scan().LastSummaryInfo().TotalItemsCount, 4);
    EXPECT_EQ(dialog->last().message, "Duplicate list imported successfully.");
}

// While a scan runs nothing can be imported over it: the buttons and their menu entries are off,
// and a workbook import that still arrives (a command deferred before the start) is refused
// without touching what the scan reads.
TEST_F(DupListsWindow, whileAScanRuns_importCommandsAreOffAndAWorkbookIsRefused)
{
    QStringList onDuring;
    // This value and the mode below start as the opposite of what is expected, so the checks fail
    // if the runner never gets as far as setting them. `onDuring` starts empty, as expected, so
    // for it the check that one scan ran carries that proof.
    bool importPending = true;
    quint8 modeDuring = 255;
    // A workbook import switches to mode 0, so a scan in mode 2 shows by its mode whether the
    // import got through.
    Settings.SetComparisonMode(2);
    // The runner takes the place of the normal scan run. It starts the run itself and does its
    // checks while the scan is still going, then waits for the end, so that the window is idle
    // when crbStartClick returns.
    TMainScan::SetScanRunner([&](TfmMain& w) {
        ++scans;
        w.Scan().StartScanRun();
        w.ListCommands().crbImportListClick(nullptr); // the menus ask again before they open
        // Buttons and actions share no base class with isEnabled(). Both have the Qt property
        // "enabled", so they can be walked through as plain QObjects.
        for (QObject* command : std::initializer_list<QObject*>{
                 Ui(w).button("crbImportList"), Ui(w).button("crbImportListStep2"), Ui(w).action("miLoad"), Ui(w).action("miLoadLast"), Ui(w).action("miImportSavedScan"),
                 Ui(w).action("miImportExcel"), Ui(w).action("miLoadFromFile"), Ui(w).action("miLastScan")}) {
            if (command->property("enabled").toBool())
                onDuring << command->objectName();
        }
        w.ListCommands().LoadScanFromExcel(folders.filePath("book.xlsx"));
        importPending = EngineHasImports();
        modeDuring = Settings.ComparisonMode();
        // The scan is over when the start tag is back at 0 and the engine's thread has stopped.
        // Events are processed meanwhile so that the scan's queued calls reach the window. After
        // 30 seconds the loop gives up rather than hang.
        QDeadlineTimer deadline(30000);
        while ((w.Scan().StartTag() != 0 || EngineScanThreadExecuting()) && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    // The folder and the file types are entered by hand and the start button's handler is called
    // directly, because scanTree() is not used with this runner.
    window->Setup().AddIncludeFolder(tree.path("inc"));
    Ui(window).edit("edIncFileTypes")->setText("*");
    window->Scan().crbStartClick(Ui(window).button("crbStart"));
    EXPECT_EQ(scans, 1) << "the workbook started no scan of its own";
    EXPECT_TRUE(onDuring.isEmpty()) << onDuring.join(", ").toStdString();
    EXPECT_FALSE(importPending);
    EXPECT_EQ(modeDuring, 2) << "the running scan's mode stayed";
    for (QWidget* button : {Ui(window).button("crbImportList"), Ui(window).button("crbImportListStep2")})
        EXPECT_TRUE(button->isEnabled()) << "on again after the scan";
    EXPECT_TRUE(Ui(window).action("miImportExcel")->isEnabled());
}

TEST_F(DupListsWindow, cancelledDialogs_writeAndLoadNothing)
{
    scanTree();
    const Groups scanned = groups();
    // Messages are counted from here, since the scan may have brought some of its own.
    const size_t questions = dialog->count();
    // The empty answer stands for a cancelled dialog.
    run(Ui(window).action("miSaveToFile"), {});
    run(Ui(window).action("miLoadFromFile"), {});
    // Both dialogs did open, so the unchanged result comes from the cancelling and not from a
    // command that never ran.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(dialog->count(), questions);
    EXPECT_EQ(groups(), scanned);
    EXPECT_TRUE(QDir(folders.path()).entryList({"*.dup"}, QDir::Files).isEmpty());
}

TEST_F(DupListsWindow, brokenList_leavesTheResultOnScreenAndSaysWhy)
{
    scanTree();
    run(Ui(window).action("miSaveToFile"), folders.filePath("good.dup"));
    // Bytes of a list the window saved itself. Its first half therefore begins as a valid list and
    // lacks only its end, unlike the word and noise cases, which are wrong from the first byte.
    const QByteArray bytes = bytesOf(folders.filePath("good.dup"));
    ASSERT_FALSE(bytes.isEmpty());
    struct Case
    {
        const char* name;
        QByteArray content;
        const char* headline; // what is wrong with the file
    } cases[] = {
        {"words.dup", "not a list at all", "The file is not a duplicate list."},
        {"empty.dup", "", "The duplicate list file is empty."},
        {"half.dup", bytes.left(bytes.size() / 2), "The duplicate list is incomplete: the file ends too early."},
        {"noise.dup", kvntest::PatternBytes(4096, 7), "The file is not a duplicate list."},
    };
    // The step is set before the snapshots, so that every case starts from step 3 and must end
    // there.
    window->Frame().SetActiveStep(3, true);
    const Groups scanned = groups();
    const TSummaryInfo summary = window->Scan().LastSummaryInfo();
    // The cases run one after another in the same window. Each one starts from what the failed
    // load before it left, so a lock or a half replaced result would also show in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folders.filePath(c.name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        run(Ui(window).action("miLoadFromFile"), file);
        // The message is checked in two parts: it starts with the headline of its case, and
        // somewhere in it stands the full path of the file.
        const TDialogRequest said = dialog->last();
        EXPECT_EQ(said.variant, TDialogRequest::Variant::OpenLog);
        EXPECT_EQ(said.type, mtWarning);
        EXPECT_TRUE(said.message.startsWith(QString::fromUtf8(c.headline))) << said.message.toStdString();
        EXPECT_TRUE(said.message.contains(file)) << "the reason names the file";
        EXPECT_EQ(groups(), scanned);
        EXPECT_EQ(window->Scan().LastSummaryInfo().TotalItemsCount, summary.TotalItemsCount);
        EXPECT_EQ(window->Frame().ActiveStep(), 3);
        EXPECT_FALSE(window->Frame().Locked()) << "the window is usable again";
        EXPECT_TRUE(Ui(window).button("crbStart")->isEnabled());
    }
}

TEST_F(DupListsWindow, lastScan_offeredOnEveryRightClickByModeAndFile_andLoadsTheLastResult)
{
    scanTree();
    const Groups scanned = groups();
    // The scan itself writes this file. The entry is offered only while it exists, as the end of
    // the test shows by removing it.
    ASSERT_TRUE(QFileInfo(LastScanFileName()).isFile()) << "the scan saved its list";
    window->Frame().SetActiveStep(3, true);
    // On the table holding the result, and on the empty page once the result is cleared.
    auto rightClick = [this] {
        // With a result loaded the click goes to the table's viewport, where an item view takes
        // its mouse and menu events, and otherwise to the label of the empty page.
        QWidget* area = window->Scan().LastSummaryInfo().TotalItemsCount > 0
                            ? Ui(window).find<TResultTableView>("sgFileList")->viewport()
                            : Ui(window).label("txtStep3Placeholder");
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), area->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(area, &click);
        // A failed assertion here leaves only the lambda; the test itself goes on.
        ASSERT_TRUE(QApplication::activePopupWidget()) << "a menu opened";
        // Closed at once, so that the next click cannot mistake an old menu for its own.
        QApplication::activePopupWidget()->close();
    };
    // The modes 0, 1 and 2 offer the last scan when its file exists; 3 and 10 do not, although the
    // file is there.
    struct Case
    {
        quint8 mode;
        bool offered;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Settings.SetComparisonMode(c.mode);
        // Set to the opposite of what is expected: in mode 3 the entry is enabled first and must
        // come out disabled. A right click that updates nothing would fail in each case.
        Ui(window).action("miLoadLast")->setEnabled(!c.offered);
        rightClick();
        EXPECT_EQ(Ui(window).action("miLoadLast")->isEnabled(), c.offered);
        EXPECT_EQ(Ui(window).action("miLastScan")->isEnabled(), c.offered);
    }
    // The corner button asks too, and opens the menu below itself.
    Settings.SetComparisonMode(0);
    window->Frame().SetActiveStep(1, true);
    // Disabled by hand again, so that only the button's own update can enable it.
    Ui(window).action("miLoadLast")->setEnabled(false);
    Ui(window).button("crbImportList")->click();
    EXPECT_TRUE(Ui(window).action("miLoadLast")->isEnabled());
    EXPECT_TRUE(Ui(window).menu("pmLoadList")->isVisible());
    Ui(window).menu("pmLoadList")->hide();

    window->Undo().crbClearResultsClick();
    // This command asks for no file, so the answer is empty: it reads LastScanFileName().
    run(Ui(window).action("miLastScan"), {});
    EXPECT_EQ(groups(), scanned);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_TRUE(logText().contains("Click menu: Import last scan results"));

    // Without the file the command does nothing and says nothing; the menu greys the entry.
    ASSERT_TRUE(QFile::remove(LastScanFileName()));
    window->Frame().SetActiveStep(3, true);
    // The result loaded above is still there, so this click lands on the table.
    rightClick();
    EXPECT_FALSE(Ui(window).action("miLoadLast")->isEnabled());
    window->Undo().crbClearResultsClick();
    // Counted after the clearing, so that a message from the clearing itself would not matter.
    const size_t questions = dialog->count();
    run(Ui(window).action("miLastScan"), {});
    EXPECT_EQ(dialog->count(), questions);
    // The result was cleared just before, so a count of zero shows that nothing was loaded.
    EXPECT_EQ(ScanEngine()->Files().Count(), 0);
}

// Each export from the window: the dialog of its kind, the file written from the result and
// opened with its program; each reads back with every scanned name shown as text.
TEST_F(DupListsWindow, exportCommands_writeTheResultAndOpenTheFile)
{
    scanTree();
    const QStringList scanned = paths(groups());
    // Reads an export as UTF-8 and also checks its raw bytes: no byte order mark and no carriage
    // return. The CSV case does not go through it, because that file is written in the local 8-bit
    // encoding with CRLF line ends.
    auto utf8 = [](const QString& file) {
        const QByteArray b = bytesOf(file);
        EXPECT_FALSE(b.startsWith("\xEF\xBB\xBF") || b.contains('\r')) << "UTF-8, LF line ends";
        return QString::fromUtf8(b);
    };
    // One row for each export: the action, the extension its proposed name and its file must have,
    // the dialog's filter, and a check of the content that runs after the common ones.
    struct Case
    {
        const char* command;
        const char* extension;
        const char* filter;
        std::function<void(const QString& file)> check;
    } cases[] = {
        {"miTXT", ".txt", "Text files (*.txt)",
         [&](const QString& file) {
             const QString text = utf8(file);
             EXPECT_TRUE(text.startsWith("List of Duplicate Files\n"));
             EXPECT_TRUE(text.contains(tree.path("inc"))) << "the scan's folders in the report";
             for (const QString& path : scanned)
                 EXPECT_TRUE(text.contains(QFileInfo(path).fileName())) << path.toStdString();
         }},
        {"miCSV", ".csv", "CSV files (*.csv)",
         [&](const QString& file) {
             const QString text = QString::fromLocal8Bit(bytesOf(file));
             // A field stands in quotes and a quote inside it is doubled: the name two,
             // "quoted".bin becomes "two, ""quoted"".bin", and its comma does not split the field.
             EXPECT_TRUE(text.contains("\"two, \"\"quoted\"\".bin\"")) << text.toStdString();
             EXPECT_TRUE(text.contains("\"<two>.bin\""));
             // The last row ends with CRLF too, so one header and four rows give exactly five.
             EXPECT_EQ(text.count("\r\n"), 5) << "the header and four rows";
         }},
        {"miHTML", ".html", "HTML files (*.html)",
         [&](const QString& file) {
             const QString text = utf8(file);
             // The angle brackets of the name must arrive as entities; left as they are, a browser
             // would read <two> as a tag and not show it.
             EXPECT_TRUE(text.contains("&lt;two&gt;.bin"));
             EXPECT_FALSE(text.contains("<two>"));
             // The folder appears as a percent-encoded file URL, not as a plain path.
             EXPECT_TRUE(text.contains(FileUrl(tree.path("inc/c")).toEncoded()));
         }},
        {"miExcel", ".xlsx", "Excel files (*.xlsx)",
         [&](const QString& file) {
             // The workbook is read back with the importer's own reader, so this also shows that
             // an exported workbook can be imported again.
             auto listed = ReadExcelImportList(file);
             ASSERT_TRUE(listed) << listed.error().message.toStdString();
             QStringList read = *listed;
             // Lists compare by order as well. Sorting leaves only the names to decide, whatever
             // order the sheet has them in.
             read.sort();
             EXPECT_EQ(read, scanned);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Cleared for each case, so the comparison below demands exactly one program start for
        // this export.
        launched.clear();
        const QString file = folders.filePath(QStringLiteral("out") + c.extension);
        answer = file;
        exportCommand(c.command)->trigger();
        EXPECT_EQ(asked.back().filter, c.filter);
        EXPECT_TRUE(asked.back().proposed.startsWith("export"));
        EXPECT_TRUE(asked.back().proposed.endsWith(c.extension));
        ASSERT_TRUE(QFileInfo(file).isFile());
        EXPECT_EQ(launched, QStringList{"xdg-open " + FileUrl(file).toEncoded()});
        c.check(file);
        // mid(2) drops the "mi" of the action's name: miTXT must be logged as "Click menu: Export
        // to TXT".
        EXPECT_TRUE(
            logText().contains(QStringLiteral("Click menu: Export to ") + QString(c.command).mid(2)));
    }
    // All exports remember their folder under one key, separate from the "Duplicate files" key of
    // the saved lists.
    EXPECT_EQ(Settings.GetFolderDialogValue("Export"), folders.path());
}

TEST_F(DupListsWindow, exportOfTickedRows_writesOnlyThose_andAFailedExportOpensNothing)
{
    scanTree();
    // Stays null when no file has the name, which the assertion after the loop catches before the
    // item is used.
    PFileItem ticked = nullptr;
    for (PFileItem item : ScanEngine()->Files())
        if (item->FullPath().endsWith("/one again.bin"))
            ticked = item;
    ASSERT_TRUE(ticked);
    // Ticked directly on the engine's item, without the view, because the export of ticked rows
    // goes by this flag.
    ticked->fSelected = true;
    const QString file = folders.filePath("ticked.csv");
    answer = file;
    exportCommand("miCSVSelect")->trigger();
    // The text ends with a line end, which would leave an empty last piece; skipping empty parts
    // makes the count header plus rows.
    const QStringList lines = QString::fromLocal8Bit(bytesOf(file)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << "the header and the ticked row";
    EXPECT_TRUE(lines[1].startsWith("\"one again.bin\""));

    launched.clear();
    const size_t questions = dialog->count();
    // The folder does not exist, so the file cannot be created. The program list is cleared above,
    // because the export that worked may have opened its file.
    answer = folders.filePath("no such folder/out.txt");
    exportCommand("miTXT")->trigger();
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(dialog->count(), questions) << "a failed export ends without a message";
    EXPECT_TRUE(logText().contains("Export failed"));
}

// The scan of a workbook's files: exactly the listed ones, in mode 0, whatever the include
// folders hold and whatever mode the window was in.
TEST_F(DupListsWindow, excelImport_scansExactlyTheListedFilesInMode0)
{
    scanTree();
    const Groups scanned = groups();
    const QString book = folders.filePath("book.xlsx");
    // The export fills the workbook with the scanned files, so the import below must lead to the
    // same groups.
    answer = book;
    exportCommand("miExcel")->trigger();
    ASSERT_TRUE(QFileInfo(book).isFile());
    // Added after the workbook was written: it lies under the included folder but not in the list.
    // A scan of the folders instead of the list could pick it up.
    tree.file("inc/d/one late.bin", kvntest::PatternBytes(5000, 1));
    // Another mode than 0, so that the return to 0 after the import can be seen.
    window->Frame().miScanModeCommonClick(1);
    ASSERT_EQ(Settings.ComparisonMode(), 1);

    // Forgets the export's dialog, so that the single entry below is the import's.
    asked.clear();
    run(Ui(window).action("miImportExcel"), book);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].folder, folders.path()) << "the folder of the exports";
    EXPECT_EQ(asked[0].filter, "Excel files (*.xlsx *.xls)");
    // One scan by scanTree() and one by the import.
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(Settings.ComparisonMode(), 0);
    EXPECT_EQ(window->Frame().ForcedMode(), -1);
    EXPECT_TRUE(ScanEngine()->LastScanError().isEmpty()) << ScanEngine()->LastScanError().toStdString();
    EXPECT_EQ(groups(), scanned);
    EXPECT_FALSE(EngineHasImports()) << "the list served one scan";
    EXPECT_TRUE(logText().contains("Click menu: Import from excel"));
}

// Importing a workbook is the user's request for a new result: it asks nothing about clearing
// the one on screen.
TEST_F(DupListsWindow, excelImportAfterAScan_asksNoRescanQuestion)
{
    scanTree();
    const QString book = folders.filePath("book.xlsx");
    answer = book;
    exportCommand("miExcel")->trigger();
    // Taken after the export and with the first result still on screen, so a question about
    // replacing that result would raise the count.
    const size_t messages = dialog->count();
    run(Ui(window).action("miImportExcel"), book);
    EXPECT_EQ(dialog->count(), messages);
    EXPECT_EQ(scans, 2);
    EXPECT_FALSE(EngineHasImports());
}

} // namespace

namespace {

TEST_F(DupListsWindow, emptyListLoads_intoStep3WithNothingToProcess_andAFailedSaveWarns)
{
    const QString empty = folders.filePath("empty.dup");
    ASSERT_EQ(ScanEngine()->Files().Count(), 0);
    // No scan has run, so the list is empty. Saving it still writes a file, and that file must
    // load as a valid list, unlike a file of zero bytes, which counts as broken.
    run(Ui(window).action("miSaveToFile"), empty);
    ASSERT_TRUE(QFileInfo(empty).isFile());
    run(Ui(window).action("miLoadFromFile"), empty);
    EXPECT_EQ(dialog->last().message, "Nothing to process. Duplicate files list is empty.");
    // An empty list is news, not an error, so the message is an information and the window still
    // moves to step 3.
    EXPECT_EQ(dialog->last().type, mtInformation);
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_EQ(window->Scan().LastSummaryInfo().TotalItemsCount, 0);

    // The parent folder does not exist, so the save cannot create its file.
    run(Ui(window).action("miSaveToFile"), folders.filePath("no such folder/list.dup"));
    EXPECT_EQ(dialog->last().message, "Failed to save duplicate list.");
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
    EXPECT_EQ(dialog->last().type, mtWarning);
}

// The export reads the view in use: the table numbers a ticked row by its place in the table,
// the group view counts the rows it writes.
TEST_F(DupListsWindow, exportFollowsTheViewInUse_rowNumbersOfTableAndGroupView)
{
    scanTree();
    const TFileItemList& files = ScanEngine()->Files();
    // The last file is ticked because there the two ways of numbering differ most: among four
    // files the table gives it 4, while the group view gives the only row it writes 1.
    files[files.Count() - 1]->fSelected = true;
    const QString name = QFileInfo(files[files.Count() - 1]->FullPath()).fileName();
    struct Case
    {
        bool tableView;
        QString number;
    } cases[] = {{true, QString::number(files.Count())}, {false, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tableView);
        // Set before the export is triggered, because the export reads from whichever view is in
        // use at that moment.
        Settings.UseTableView = c.tableView;
        const QString file = folders.filePath(c.tableView ? "table.txt" : "groups.txt");
        answer = file;
        exportCommand("miTXTSelect")->trigger();
        const QByteArray bytes = bytesOf(file);
        const QStringList lines = QString::fromUtf8(bytes).split("\n");
        // With a regular expression indexOf must match the whole line, hence the trailing ".*". It
        // gives -1 when no header is found, which the next assertion catches.
        const qsizetype header = lines.indexOf(QRegularExpression("^# +File Name.*"));
        ASSERT_GE(header, 0);
        // Makes sure that a line follows the header before it is read by index.
        ASSERT_GT(lines.size(), header + 1);
        // Skipping empty parts drops any padding, so the first piece is the row number even if it
        // is right-aligned.
        const QStringList row = lines[header + 1].split(' ', Qt::SkipEmptyParts);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row[0], c.number);
        EXPECT_TRUE(lines[header + 1].contains(name));
        // value() gives an empty string beyond the end of the list, so this holds whether the
        // report ends here or goes on with a blank line.
        EXPECT_TRUE(lines.value(header + 2).isEmpty()) << "only the ticked row";
    }
}

// Each step shows its own "Import List" button.
TEST_F(DupListsWindow, importListButtons_followTheStep)
{
    // In step 3 both comparisons expect false: neither button shows there.
    for (int step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        window->Frame().SetActiveStep(step, true);
        // isVisibleTo() tells whether the button would show if the window did, so the window
        // itself need not be on screen.
        EXPECT_EQ(Ui(window).button("crbImportList")->isVisibleTo(window.get()), step == 1);
        EXPECT_EQ(Ui(window).button("crbImportListStep2")->isVisibleTo(window.get()), step == 2);
    }
}

} // namespace
