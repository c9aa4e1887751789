/*
 * Drives a main window through its setup step and checks what reaches the settings record, the
 * scan engine and the dialogs. Each test acts through the window's frame, setup and scan parts or
 * through widgets found by name, then reads the global Settings and ScanEngine() to see what
 * arrived. Modal steps are replaced by functions: a scan runner, a mask dialog runner and a
 * settings window, so a test neither scans nor waits for a user. These functions outlive the
 * window that uses them, which is why tests put several of them back. Messages collect in the
 * fixture's dialog object, where an answer must be queued before the question is asked.
 */
#include "core/kvnFileMasks.h"
#include "core/kvnSpecialFolders.h"
#include "engine/scan/kvnFileFilters.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "MainWindowFixture.h"
#include "music/kvnITunesXMLfs.h"
#include "support/ITunesLibraryXml.h"
#include "views/dialogs/kvnFileMask.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

namespace {

using WindowSetup = MainWindowFixture;

// Returns a copy of one of the engine's lists. A null list becomes the single entry "<error>", so
// it fails both a comparison with folders and an isEmpty() check instead of passing for an empty
// list.
QStringList engineList(int index)
{
    const auto list = ScanEngine()->GetTargetSL(index);
    return list ? *list : QStringList{"<error>"};
}

TEST_F(WindowSetup, modeMenu_offersEveryModeThatHasItsSource)
{
    QList<int> shown;
    // Entries stay in the menu while they are not offered, so the visible flag decides what
    // counts. The list follows the menu's order, not the numbers: 5 comes before 3.
    for (QAction* entry : Ui(window).menu("pmScanMode")->actions()) {
        if (entry->isVisible())
            shown << entry->data().toInt();
    }
    EXPECT_EQ(shown, (QList<int>{0, 1, 2, 4, 5, 3, 9, 10, 11, 14})); // in the menu's order
    window->Frame().miScanModeCommonClick(6);                                // hidden: never applied
    EXPECT_EQ(Settings.ComparisonMode(), 0);
    EXPECT_EQ(Ui(window).label("lcScanModeCaption")->text(), "SHA256 Checksum + FileSize");
    window->Frame().miScanModeCommonClick(3);
    EXPECT_EQ(Settings.ComparisonMode(), 3);
    EXPECT_EQ(ScanEngine()->CompareMode(), 3);
    window->Frame().miScanModeCommonClick(14);
    EXPECT_EQ(Settings.ComparisonMode(), 14);
    EXPECT_EQ(Ui(window).label("lcScanModeCaption")->text(), "Empty Folders");
    // Folder results: no preview, no file categories, no view switch; back in a file mode they return.
    const std::vector<QWidget*> controls{Ui(window).toolButton("btnPreview"), Ui(window).widget("layCategoryVisible"),
                                         Ui(window).toolButton("imgTableMode"), Ui(window).toolButton("imgGroupMode")};
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents, so
    // the check does not depend on the window being on screen as isVisible() would.
    for (QWidget* w : controls)
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_TRUE(Ui(window).widget("PreviewPanel")->isHidden());
    window->Frame().miScanModeCommonClick(0);
    for (QWidget* w : controls)
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
}

// The iTunes mode comes with a library file: one that appears while the window is open is offered
// the next time the menu opens, and one that goes is no longer offered. Chosen from the menu, the
// mode mirrors its file actions into that library, whatever the media-library setting says.
TEST_F(WindowSetup, modeMenu_followsTheLibraryFile_andTheITunesModeSyncsIt)
{
    // The music folder is redirected in three steps whose order matters: the folder and the
    // user-dirs file are written, the file is closed so that its content is on disk, and only then
    // are the cached folder paths dropped. A path looked up earlier would otherwise stay in use.
    const QString music = xdg.path() + "/Music";
    ASSERT_TRUE(QDir().mkpath(music));
    QFile dirs(xdg.path() + "/config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_MUSIC_DIR=\"" + music.toUtf8() + "\"\n");
    dirs.close();
    TKvnSpecialFolders::ClearCaches();
    // A guard rather than closing statements, because a failing ASSERT returns from the test at
    // once. Later tests would then inherit the temporary music folder and the registered library
    // source.
    const auto restore = qScopeGuard([] {
        TKvnSpecialFolders::ClearCaches();
        ClearScannerPlugins();
    });
    ASSERT_TRUE(RegisterITunesLibrarySource());
    // With the media-library setting off, the sync flag seen further down can come only from the
    // choice of the mode.
    ASSERT_FALSE(Settings.ScanOptions.contains(soShowDupInMediaLib));
    QAction* iTunes = nullptr;
    // The entry is found by the mode number in its data, visible or not. The pointer is then
    // reused for each opening of the menu, which shows or hides the same action.
    for (QAction* entry : Ui(window).menu("pmScanMode")->actions())
        if (entry->data().toInt() == TiTunesXMLfs::kMode)
            iTunes = entry;
    ASSERT_TRUE(iTunes);
    // Opens the menu as the user would, since the opening is what looks for the library file
    // again. The visible flag is read before the menu closes, and closing it lets the next call
    // open it afresh.
    auto offeredWhenOpened = [&] {
        window->Frame().OpenModeMenu();
        const bool visible = iTunes->isVisible();
        Ui(window).menu("pmScanMode")->close();
        return visible;
    };
    EXPECT_FALSE(offeredWhenOpened());

    const QString library = TiTunesXMLfs::LocateLibraryFile();
    // The path is known before the file exists. This check must stop the test if the redirection
    // failed, or the next lines would write and later delete a library outside the temporary
    // folder.
    ASSERT_TRUE(library.startsWith(music)) << library.toStdString();
    ASSERT_TRUE(kvntest::WriteLibrary(library, kvntest::LibraryXml({}, {})));
    EXPECT_TRUE(offeredWhenOpened());

    window->Frame().miScanModeCommonClick(TiTunesXMLfs::kMode);
    ASSERT_EQ(Settings.ComparisonMode(), TiTunesXMLfs::kMode);
    EXPECT_TRUE(Settings.fSync_iTunes);
    // Leaving the mode must switch the sync off again, or the file modes would go on changing the
    // library.
    window->Frame().miScanModeCommonClick(0);
    EXPECT_FALSE(Settings.fSync_iTunes);

    ASSERT_TRUE(QFile::remove(library));
    EXPECT_FALSE(offeredWhenOpened());
}

TEST_F(WindowSetup, modeChange_keepsListsWithinFileModes_andSwapsThemForTheFolderComparison)
{
    // Modes 0 and 1 share one pair of lists and mode 10 has another. The trace is: a is added in
    // mode 0 and still there in 1, 10 starts empty and takes b, 0 shows a again, and 10 shows b
    // again.
    window->Setup().AddIncludeFolder(a);
    window->Frame().miScanModeCommonClick(1);
    EXPECT_EQ(Settings.ComparisonMode(), 1);
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(ScanEngine()->CompareMode(), 1);

    window->Frame().miScanModeCommonClick(10);
    EXPECT_TRUE(Settings.IsMasterMode());
    EXPECT_TRUE(window->Setup().IncludeFolders().isEmpty()); // mode 10 keeps lists of its own
    EXPECT_EQ(Ui(window).label("lbAddFolder")->text(), "Add Master folder");
    window->Setup().AddIncludeFolder(b);

    window->Frame().miScanModeCommonClick(0);
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    window->Frame().miScanModeCommonClick(10);
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{b});
}

// The music masks are longer than their field: after a mode change they show from the first
// mask (the field scrolls to its cursor), as do the masks the selectors give back.
TEST_F(WindowSetup, masksPutInByTheProgram_showFromTheirFirstMask)
{
    QLineEdit* include = Ui(window).edit("edIncFileTypes");
    QLineEdit* exclude = Ui(window).edit("edExcFileTypes");
    window->Frame().miScanModeCommonClick(3);
    // The text check proves that the mode change filled the field. QLineEdit leaves the cursor at
    // the end after setText, so position 0 means the program moved it back on purpose.
    ASSERT_TRUE(include->text().startsWith("*.M4A;")) << include->text().toStdString();
    EXPECT_EQ(include->cursorPosition(), 0);

    window->Frame().miScanModeCommonClick(0);
    // Stands in for running the dialog: it ticks every group and reports OK. The setting is static
    // and reaches both selector buttons below, so the guard after it must clear it even when an
    // ASSERT ends the test early.
    TfmFileMask::SetRunner([](QDialog& d) {
        static_cast<TfmFileMask&>(d).bSelectAllClick();
        return int(QDialog::Accepted);
    });
    const auto restore = qScopeGuard([] { TfmFileMask::SetRunner({}); });
    // A short text goes in first, so a length above 40 can only come from the selector.
    include->setText("*.txt");
    window->Setup().bIncFileTypesClick();
    ASSERT_GT(include->text().size(), 40) << include->text().toStdString();
    EXPECT_EQ(include->cursorPosition(), 0);
    window->Setup().bExcFileTypesClick();
    ASSERT_GT(exclude->text().size(), 40) << exclude->text().toStdString();
    EXPECT_EQ(exclude->cursorPosition(), 0);
}

// One row of the start table. The setup function gets the running fixture and prepares the window
// before the click. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct StartCase
{
    const char* name;
    std::function<void(MainWindowFixture&)> setUp;
    const char* message; // null: the scan starts
};

class StartChecks : public MainWindowFixture, public ::testing::WithParamInterface<StartCase>
{
};

// Counts the scans that get past the checks. A row with a message expects exactly one dialog and
// no scan; a row without one expects a single scan, no dialog, and the first-scan flag set
// afterwards.
TEST_P(StartChecks, theBigButtonChecksBeforeTheScanRuns)
{
    const StartCase& c = GetParam();
    int runs = 0;
    TMainScan::SetScanRunner([&](TfmMain&) { ++runs; });
    c.setUp(*this);
    Ui(window).button("crbStart")->click();
    if (c.message) {
        EXPECT_EQ(runs, 0);
        ASSERT_EQ(dialog->count(), 1u);
        EXPECT_EQ(dialog->last().message, c.message);
        return;
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_TRUE(window->Scan().FirstScan());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartChecks,
    ::testing::Values(
        StartCase{
            "noFolders", [](auto&) {},
            "No folders added! Please add the folders you want to scan to the Include to Scan area and try "
            "again.\nYou can also use the Wizard to walk you through the process."},
        StartCase{"maximumBelowMinimum",
                  [](auto& f) {
                      // The limits are compared in bytes, not as the numbers in the fields: 1 MB
                      // is 1,048,576 and 1023 KB is 1,047,552, so the maximum is too small
                      // although 1023 is greater than 1.
                      f.window->Setup().AddIncludeFolder(f.a);
                      Ui(f.window).checkBox("chkMinSize")->setChecked(true);
                      Ui(f.window).spinBox("nbMinSize")->setValue(1);
                      Ui(f.window).comboBox("cbMinSize")->setCurrentIndex(2); // 1 MB
                      Ui(f.window).checkBox("chkMaxSize")->setChecked(true);
                      Ui(f.window).spinBox("nbMaxSize")->setValue(1023);
                      Ui(f.window).comboBox("cbMaxSize")->setCurrentIndex(1); // 1023 KB
                  },
                  "Maximum file size must be greater than or equal to the minimum file size. Please correct "
                  "values "
                  "in search filter."},
        StartCase{"rescanDeclined",
                  [](auto& f) {
                      f.window->Setup().AddIncludeFolder(f.a);
                      f.window->Scan().SetFirstScan(true); // an empty result is on screen, in step 1
                      // Queued before the click, because the question comes up inside it. Cancel
                      // must keep the old result and start nothing.
                      f.dialog->queueAnswer(mrCancel);
                  },
                  "Results will be cleared if you start a new scan"},
        StartCase{"equalLimits",
                  [](auto& f) {
                      // 1 MB and 1024 KB are both 1,048,576 bytes. Equal limits are allowed, so
                      // this row is the boundary next to the 1023 KB one.
                      f.window->Setup().AddIncludeFolder(f.a);
                      Ui(f.window).checkBox("chkMinSize")->setChecked(true);
                      Ui(f.window).spinBox("nbMinSize")->setValue(1);
                      Ui(f.window).comboBox("cbMinSize")->setCurrentIndex(2);
                      Ui(f.window).checkBox("chkMaxSize")->setChecked(true);
                      Ui(f.window).spinBox("nbMaxSize")->setValue(1024);
                      Ui(f.window).comboBox("cbMaxSize")->setCurrentIndex(1);
                  },
                  nullptr},
        StartCase{"maximumBelowAnUnusedMinimum",
                  [](auto& f) {
                      f.window->Setup().AddIncludeFolder(f.a);
                      // The minimum's box is not ticked here, so its 5 takes no part in the check
                      // and a maximum of 1 is accepted.
                      Ui(f.window).spinBox("nbMinSize")->setValue(5);
                      Ui(f.window).checkBox("chkMaxSize")->setChecked(true);
                      Ui(f.window).spinBox("nbMaxSize")->setValue(1);
                  },
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowSetup, start_handsFoldersMasksAndLimitsToTheEngine)
{
    TMainScan::SetScanRunner([](TfmMain&) {});
    window->Setup().AddIncludeFolder(a);
    // Given without a closing slash and expected in the engine with one, so the setup completes
    // folder paths before they are handed over.
    window->Setup().AddExcludeFolder(a + "sub");
    Ui(window).edit("edIncFileTypes")->clear();
    Ui(window).edit("edExcFileTypes")->setText("*.TMP;*.BAK");
    Ui(window).checkBox("chkMinSize")->setChecked(true);
    Ui(window).spinBox("nbMinSize")->setValue(2);
    Ui(window).checkBox("chkMaxSize")->setChecked(true);
    Ui(window).spinBox("nbMaxSize")->setValue(3);
    Ui(window).comboBox("cbMaxSize")->setCurrentIndex(3);
    window->Scan().crbStartClick();

    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.*"); // an empty include field means every file
    EXPECT_EQ(engineList(TScanEngine::slIncludeFilePaths), QStringList{a});
    EXPECT_EQ(engineList(TScanEngine::slExcludeFilePaths), QStringList{a + "sub/"});
    EXPECT_TRUE(engineList(TScanEngine::slMasterFilePaths).isEmpty());
    EXPECT_EQ(engineList(TScanEngine::slExcludeFileMasks), (QStringList{"*.TMP", "*.BAK"}));
    // The minimum's unit was left alone and counts as KB, so 2 becomes 2048 bytes. For the
    // maximum, index 3 is GB: 3 becomes 3,221,225,472, which does not fit in 32 bits, hence the LL
    // in the expected value.
    EXPECT_EQ(ScanEngine()->FileSizeMin, 2 * 1024);
    EXPECT_EQ(ScanEngine()->FileSizeMax, 3LL * 1024 * 1024 * 1024);
}

// In mode 10 the second list holds ordinary folders to compare with the masters, not exclusions.
// With a in the first list and b in the second, the engine gets a as master, a and b to scan, and
// an empty exclude list.
TEST_F(WindowSetup, start_inFolderComparison_mastersAreScannedTooAndNothingIsExcluded)
{
    TMainScan::SetScanRunner([](TfmMain&) {});
    window->Frame().miScanModeCommonClick(10);
    window->Setup().AddIncludeFolder(a);
    window->Setup().AddExcludeFolder(b);
    window->Scan().crbStartClick();
    EXPECT_EQ(engineList(TScanEngine::slMasterFilePaths), QStringList{a});
    EXPECT_EQ(engineList(TScanEngine::slIncludeFilePaths), (QStringList{a, b}));
    EXPECT_TRUE(engineList(TScanEngine::slExcludeFilePaths).isEmpty());
}

TEST_F(WindowSetup, maskTyping_dropsTheInvalidCharacterWithAWarning)
{
    Ui(window).edit("edIncFileTypes")->setText("*.txt");
    Ui(window).edit("edIncFileTypes")->setCursorPosition(5);
    Ui(window).edit("edIncFileTypes")->insert("|"); // as typed: textEdited fires
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.txt");
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, "The following symbols are invalid for the mask: \"/:<>\\|");
    // The refused character is gone and the cursor is back at the end, so valid text goes in
    // there. The question mark is a wildcard and raises no second warning.
    Ui(window).edit("edIncFileTypes")->insert(";*.doc?");
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.txt;*.doc?");
    EXPECT_EQ(dialog->count(), 1u);
}

// The selector closes each group's masks with ";", the mask field of older files does not: both
// tick the same groups and give the engine the same masks.
TEST_F(WindowSetup, maskSelector_readsBothJoins_andWritesEachMaskClosed)
{
    TMainScan::SetScanRunner([](TfmMain&) {});
    window->Setup().AddIncludeFolder(a);
    // Both spellings go through the selector and through a start of the scan, and must give the
    // same ticks and the same matches.
    for (const char* field : {"*.PDF;*.TXT;*.RTF", "*.PDF;*.TXT;*.RTF;"}) {
        TfmFileMask selector(true);
        selector.Prepare(field);
        QStringList ticked;
        for (int row = 0; row < selector.lbFileMask->count(); ++row) {
            if (selector.lbFileMask->item(row)->checkState() == Qt::Checked)
                ticked << selector.lbFileMask->item(row)->text();
        }
        EXPECT_EQ(ticked, (QStringList{"Adobe Acrobat Files | *.PDF", "Text Files | *.TXT;*.RTF"})) << field;
        EXPECT_EQ(selector.TickedMasks(), "*.PDF;*.TXT;*.RTF;") << field;

        Ui(window).edit("edIncFileTypes")->setText(field);
        window->Scan().crbStartClick();
        // A closing ";" leaves an empty mask in the engine's list, which matches no name.
        const TFileMaskList masks(engineList(TScanEngine::slIncludeFileMasks));
        // "b.Txt" shows that case is ignored. "noext" would be taken if the empty mask after a
        // closing ";" matched everything.
        for (const auto& [name, taken] : {std::pair{"a.pdf", true},
                                          {"b.Txt", true},
                                          {"c.rtf", true},
                                          {"d.doc", false},
                                          {"noext", false}})
            EXPECT_EQ(masks.MatchesAny(name), taken) << field << " " << name;
        // Without the wait the second pass's start would be ignored, and its checks would read the
        // masks left by the first. Events are processed meanwhile so that the window's timers keep
        // running.
        QDeadlineTimer guard(1100); // the start button ignores a second click within a second
        while (!guard.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

// Row 0 and the specific groups exclude each other in both directions: ticking one side clears the
// other. After the last swap only row 0 is ticked, so unticking it leaves nothing and disables OK
// until the defaults are restored.
TEST_F(WindowSetup, maskSelector_anyFileStandsAlone_andOkNeedsATick)
{
    TfmFileMask selector(true);
    selector.Prepare("*.*;");
    QListWidget* list = selector.lbFileMask;
    ASSERT_EQ(list->item(0)->text(), "Any File | *.*");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    list->setCurrentRow(1);
    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    list->setCurrentRow(0);
    list->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(selector.btnOK->isEnabled());
    selector.bRestoreDefaultsClick();
    EXPECT_TRUE(selector.btnOK->isEnabled());
}

TEST_F(WindowSetup, includeSelect_closedWithNothing_onAnEmptyFieldGivesEveryFile)
{
    TfmFileMask::SetRunner([](QDialog& d) {
        auto& selector = static_cast<TfmFileMask&>(d);
        // The runner reports OK itself, so the dialog closes with no group ticked even though its
        // OK button would be disabled. The empty field then gets "*.*;", closed with ";" as the
        // selector writes its masks.
        selector.bUnselectAllClick();
        return int(QDialog::Accepted);
    });
    Ui(window).edit("edIncFileTypes")->clear();
    window->Setup().bIncFileTypesClick();
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.*;");
    TfmFileMask::SetRunner({});
}

// Colon and backslash are refused in a file mask but allowed in a folder mask, while "|" is
// refused in both.
TEST_F(WindowSetup, maskEditor_refusesTheForbiddenCharactersOfItsType)
{
    struct
    {
        TMaskType type;
        const char* mask;
        bool accepted;
    } cases[] = {{mtFileMask, "*.a|b", false},
                 {mtFileMask, "C:\\x", false},
                 {mtFolderMask, "C:\\x", true},
                 {mtFolderMask, "a|b", false},
                 {mtFileMask, "*.DOC?", true}};
    for (const auto& c : cases) {
        // A new editor for each case, because result() keeps its value: a refused accept() leaves
        // it at the initial Rejected.
        TfmFileMaskEditor editor;
        editor.MaskType = c.type;
        editor.edMask->setText(c.mask);
        editor.accept();
        EXPECT_EQ(editor.result() == QDialog::Accepted, c.accepted) << c.mask;
    }
    // The last message belongs to the last refused case, the folder mask "a|b", so it lists the
    // folder characters. Reordering the cases can change the text expected here.
    EXPECT_EQ(dialog->last().message, "Please remove the following symbols from the mask:  \"<>|    ");
}

TEST_F(WindowSetup, bigButtonInStepTwo_followsTheResult)
{
    int runs = 0;
    TMainScan::SetScanRunner([&](TfmMain&) { ++runs; });
    // Without a result the button starts a scan, with an empty one it leads back to step 1, and
    // with duplicates it leads on to step 3. The first click stays in step 2, since the start
    // check finds no folders.
    struct
    {
        bool firstScan;
        int duplicates;
        const char* caption;
        int stepAfterClick;
    } cases[] = {{false, 0, "START  SCAN", 2},
                 {true, 0, "RETURN TO STEP 1", 1},
                 {true, 3, "STEP 3: GO FIX THEM! ", 3}};
    for (const auto& c : cases) {
        // The result is put in place before step 2 is entered, so the caption belongs to this
        // case. Each pass ends by going back to step 1, because the clicks lead to different
        // steps.
        window->Scan().SetFirstScan(c.firstScan);
        window->Scan().LastSummaryInfo().DuplicateItemsCount = c.duplicates;
        window->Frame().cbStepClick(2);
        EXPECT_EQ(Ui(window).button("crbStart")->text(), c.caption);
        Ui(window).button("crbStart")->click();
        EXPECT_EQ(window->Frame().ActiveStep(), c.stepAfterClick) << c.caption;
        window->Frame().cbStepClick(1);
    }
    EXPECT_EQ(runs, 0); // no folders: the first case asked for them instead
    EXPECT_EQ(dialog->count(), 1u);
}

TEST_F(WindowSetup, listsMasksAndLimits_surviveAClosedAndReopenedWindow)
{
    window->Setup().AddIncludeFolder(a);
    window->Setup().AddExcludeFolder(a + "sub");
    Ui(window).edit("edExcFileTypes")->setText("*.TMP;");
    Ui(window).checkBox("chkMaxSize")->setChecked(true);
    Ui(window).spinBox("nbMaxSize")->setValue(7);
    window->show();
    window->close();
    // The new window is built before the assignment destroys the old one. What it loads must
    // therefore have been stored by the time close() returned, not in the old window's destructor.
    window = std::make_unique<TfmMain>();
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(window->Setup().ExcludeFolders(), QStringList{a + "sub/"});
    EXPECT_EQ(Ui(window).edit("edExcFileTypes")->text(), "*.TMP;");
    EXPECT_TRUE(Ui(window).checkBox("chkMaxSize")->isChecked());
    EXPECT_EQ(Ui(window).spinBox("nbMaxSize")->value(), 7);
    // The restored tick must also enable its number field; the minimum, never ticked, stays
    // disabled.
    EXPECT_TRUE(Ui(window).spinBox("nbMaxSize")->isEnabled());
    EXPECT_FALSE(Ui(window).spinBox("nbMinSize")->isEnabled());
}

TEST_F(WindowSetup, closeQuery_asksOnlyWhileConfirmationsAreOn)
{
    struct
    {
        bool confirmations;
        int answer;
        bool mayClose;
        size_t questions;
    } cases[] = {{false, mrNo, true, 0}, {true, mrNo, false, 1}, {true, mrYes, true, 1}};
    for (const auto& c : cases) {
        TfmMain fresh;
        Settings.ShowConfMessages = c.confirmations;
        // Messages add up over the passes, so each pass counts from here. An answer is queued only
        // when a question is due, as an unused one could be taken by a later pass.
        const size_t before = dialog->count();
        if (c.questions)
            dialog->queueAnswer(c.answer);
        EXPECT_EQ(fresh.FormCloseQuery(), c.mayClose);
        ASSERT_EQ(dialog->count(), before + c.questions);
        if (c.questions) {
            EXPECT_EQ(dialog->last().message, "Are you sure you want to close the application?    ");
        }
    }
}

TEST_F(WindowSetup, settingsCommand_appliesWhatTheWindowChangedOnlyOnOk)
{
    window->Setup().AddIncludeFolder(a);
    // Cancel comes first because it must leave the window in mode 0 with its list. After OK the
    // window is in mode 10, and a Cancel pass could no longer show that nothing was applied.
    for (const bool ok : {false, true}) {
        TMainFrame::SetSettingsWindow([ok] {
            Settings.SetComparisonMode(10); // what the window's mode choice does to the record
            return ok;
        });
        window->Frame().btnSettingsClick(true);
        // On Cancel the engine and the lists must still be those of mode 0, although the record
        // held 10 while the command ran. Only OK carries the mode from the record to the engine
        // and swaps the lists.
        if (!ok) {
            Settings.LoadSettings(true); // the window throws its live changes away on Cancel
            EXPECT_EQ(ScanEngine()->CompareMode(), 0);
            EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
            continue;
        }
        EXPECT_EQ(ScanEngine()->CompareMode(), 10);
        EXPECT_TRUE(
            window->Setup().IncludeFolders().isEmpty()); // the folder comparison keeps lists of its own
    }
    TMainFrame::SetSettingsWindow({});
}

} // namespace
