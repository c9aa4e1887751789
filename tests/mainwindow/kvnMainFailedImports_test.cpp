/*
 * Tries every case of a table of unusable files in English and in French and checks that the
 * window keeps its result, ticks, step and mode and gives the right reason. SetUp() puts the
 * window into the case's language. The test then scans, saves a good list, notes the state, lets
 * the case write its broken file from that list and runs the case's command on it. The last test
 * is the counterpart: a readable workbook does replace the result, and is read before the scan
 * begins.
 */
#include "core/kvnLanguages.h"
#include "lists/kvnDupLists.h"
#include "lists/ZipFixture.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/DupListsFixture.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/results/kvnMainResults.h"
#include "support/ShippedLanguage.h"
#include "support/ui/ScopedLanguage.h"

#include <functional>
#include <optional>
#include <QLabel>

// Every kind of import that fails leaves the result on screen as it was and says why, in the
// language the window speaks.
namespace failedimports {

// One file that cannot be imported, the command that tries it, and what the message says in
// each language: its headline (when the import has its own) and the reason.
struct TImportCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Object name of the action that is run with the path from `make`.
    const char* command;
    // Writes the file; gives its path. `good` is a list the window saved of the result shown.
    std::function<QString(const QString& folder, const QByteArray& good)> make;
    TDialogRequest::Variant variant;
    TMsgDlgType type;
    // Indexed by languageIndex(), like the reasons below.
    const char* headline[2]; // English, French; null when not checked
    const char* reason[2];
};

// Replaces a file that already exists and gives the path back, so a case can return it directly.
// It uses EXPECT because ASSERT needs a function without a return value.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    return path;
}

// Wraps the rows into a sheet and zips it with the other parts of a workbook. The shared strings
// stay empty unless a case needs them.
QString workbook(const QString& path, const QByteArray& sheetRows, const QByteArray& shared = {})
{
    kvnlisttest::writeZip(path, kvnlisttest::workbookParts(kvnlisttest::sheetOf(sheetRows), shared));
    return path;
}

const TImportCase kImportCases[] = {
    {"excelOfRandomBytes",
     "miImportExcel",
     [](const QString& folder, const QByteArray&) {
         // The extension is right and the content is not, so the refusal must come from reading
         // the bytes.
         return writeFile(folder + "/random.xlsx", kvntest::PatternBytes(3000, 11));
     },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {"The workbook cannot be imported.", "Le classeur ne peut pas être importé."},
     {"neither an .xlsx nor an .xls workbook", "ni un classeur .xlsx ni un classeur .xls"}},
    {"excelNamingAMissingSharedString",
     "miImportExcel",
     [](const QString& folder, const QByteArray&) {
         // A cell of type "s" holds an index into the shared strings. This one asks for number 7
         // while the table has a single string, number 0.
         return workbook(folder + "/strings.xlsx", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>",
                         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                         "<si><t>only one</t></si></sst>");
     },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {"The workbook cannot be imported.", "Le classeur ne peut pas être importé."},
     {"row 1 names shared string \"7\", which does not exist",
      "la ligne 1 désigne la chaîne partagée « 7 », qui n'existe pas"}},
    {"excelListingNoFile",
     "miImportExcel",
     [](const QString& folder, const QByteArray&) {
         // The workbook itself is sound and only lists no path. That is why this case expects a
         // plain information and not a warning that offers the log.
         return workbook(folder + "/words.xlsx",
                         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c>"
                         "<c r=\"B1\" t=\"inlineStr\"><is><t>no path here</t></is></c></row>");
     },
     TDialogRequest::Variant::Plain,
     mtInformation,
     {nullptr, nullptr},
     {"The workbook lists no files to compare.", "Le classeur ne contient aucun fichier à comparer."}},
    {"emptyList",
     "miLoadFromFile",
     [](const QString& folder, const QByteArray&) { return writeFile(folder + "/empty.dup", {}); },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {nullptr, nullptr},
     {"the list ends before its compressed data does", "la liste se termine avant ses données compressées"}},
    {"truncatedList",
     "miLoadFromFile",
     [](const QString& folder, const QByteArray& good) {
         return writeFile(folder + "/half.dup", good.left(good.size() / 2));
     },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {nullptr, nullptr},
     {"the list ends before its compressed data does", "la liste se termine avant ses données compressées"}},
    {"lastScanResultsCutShort",
     "miLastScan",
     [](const QString&, const QByteArray& good) {
         // Overwrites the list the scan has just saved. The command reads that fixed file without
         // asking, so the returned path only completes the signature.
         return writeFile(LastScanFileName(), good.left(good.size() / 3));
     },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {nullptr, nullptr},
     {"the list ends before its compressed data does", "la liste se termine avant ses données compressées"}},
    {"savedScanOfAnUnknownMode",
     "miImportSavedScan",
     [](const QString& folder, const QByteArray&) {
         return writeFile(folder + "/odd.ssc", "[File Search]\r\nComparisonMode=99\r\n");
     },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {"Failed to load.", "Échec du chargement."},
     {"bad scan mode", "mode d'analyse incorrect"}},
    // A saved scan of another mode whose saved result is cut short: the mode's change would have
    // cleared the result before the list was read.
    {"savedScanWithItsListCutShort",
     "miImportSavedScan",
     [](const QString& folder, const QByteArray& good) {
         // The list lies next to the scan file under the same base name, which is how the import
         // finds it.
         writeFile(folder + "/music.dup", good.left(good.size() / 2));
         return writeFile(folder + "/music.ssc", "[File Search]\r\nComparisonMode=3\r\n");
     },
     TDialogRequest::Variant::OpenLog,
     mtWarning,
     {"Failed to load.", "Échec du chargement."},
     {"the list ends before its compressed data does", "la liste se termine avant ses données compressées"}},
};

// Full paths of the ticked files in the engine's order, so comparing two calls shows a lost or
// added tick and also a changed order.
QStringList tickedPaths()
{
    QStringList out;
    for (int i = 0; i < EngineItemCount(); ++i)
        if (FileItemSelected(EngineItem(i)))
            out << FileItemFullName(EngineItem(i));
    return out;
}

// GoogleTest finds this function by the type's namespace and prints the case by its name;
// otherwise it would dump the bytes of the struct.
void PrintTo(const TImportCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter pairs one import case with a language code.
class FailedImport : public DupListsWindow,
                     public ::testing::WithParamInterface<std::tuple<TImportCase, const char*>>
{
protected:
    void SetUp() override
    {
        DupListsWindow::SetUp();
        const QString code = QString::fromLatin1(std::get<1>(GetParam()));
        // English needs no translation: the window made by the base set-up stays, and `language`
        // stays empty.
        if (code == QLatin1String("en"))
            return;
        language.emplace(code, kvntest::ShippedLanguageLines(code));
        // Chosen in the settings, as the window reads them again at a settings command.
        Settings.TranslationLanguageCode = code;
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        // A window made while the languages are known, as at start-up.
        window.reset();
        // The old window is destroyed before this one is made, so the new one is built wholly
        // under the new language and the saved settings.
        window = std::make_unique<TfmMain>();
        ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(code).ok());
    }
    void TearDown() override
    {
        // Taken down in reverse order: first the window that uses the translation, then the
        // language, then the base. In English the language is empty and its reset does nothing.
        window.reset();
        language.reset();
        DupListsWindow::TearDown();
    }

    // Picks the column of the case's texts: 0 for English, where no language was set, and 1 for
    // French.
    int languageIndex() const { return language ? 1 : 0; }

    std::optional<ScopedLanguage> language;
};

TEST_P(FailedImport, leavesTheResultAsItWasAndSaysWhyInTheWindowsLanguage)
{
    const TImportCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(scanTree());
    run(Ui(window).action("miSaveToFile"), folders.filePath("good.dup"));
    const QByteArray good = bytesOf(folders.filePath("good.dup"));
    ASSERT_FALSE(good.isEmpty());
    // Ticks some files, because a failed import must keep the user's selection too.
    window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
    // From the summary of step 2, whose caption the waiting state borrows.
    window->Frame().SetActiveStep(2, true);
    // Noted before the import, to show that the caption is put back after the waiting state.
    const QString step2 = window->Frame().StepButton(2)->text();

    // From here on the state is noted piece by piece, before the case writes its file, and
    // compared in the same way after the command.
    const Groups shown = groups();
    const QStringList tickedBefore = tickedPaths();
    // Without a tick at the start, losing the selection would go unnoticed.
    ASSERT_FALSE(tickedBefore.isEmpty());
    const TSummaryInfo summary = window->Scan().LastSummaryInfo();
    const QString found = window->Results().FoundLabel()->text();
    const quint8 mode = Settings.ComparisonMode();
    const int scansBefore = scans;
    const size_t messages = dialog->count();

    // `make` runs while the arguments are evaluated, so the broken file is complete before the
    // command starts and after the scan has saved its own list.
    run(Ui(window).action(QLatin1String(c.command)), c.make(folders.path(), good));

    // Fatal, because without a new message the last one would be an older message and the checks
    // below would judge the wrong text.
    ASSERT_EQ(dialog->count(), messages + 1) << "one message says why";
    const TDialogRequest said = dialog->last();
    EXPECT_EQ(said.variant, c.variant);
    EXPECT_EQ(said.type, c.type);
    const int lang = languageIndex();
    // Some cases leave the headline null; for them only the reason is checked.
    if (c.headline[lang])
        EXPECT_TRUE(said.message.startsWith(QString::fromUtf8(c.headline[lang])))
            << said.message.toStdString();
    EXPECT_TRUE(said.message.contains(QString::fromUtf8(c.reason[lang]))) << said.message.toStdString();

    EXPECT_EQ(groups(), shown);
    EXPECT_EQ(tickedPaths(), tickedBefore);
    EXPECT_EQ(window->Scan().LastSummaryInfo().TotalItemsCount, summary.TotalItemsCount);
    EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, summary.DuplicateItemsCount);
    EXPECT_EQ(window->Results().FoundLabel()->text(), found);
    // Matters most for the saved scan with ComparisonMode=3: its list cannot be read, so its mode
    // must not be taken over either.
    EXPECT_EQ(Settings.ComparisonMode(), mode);
    EXPECT_EQ(scans, scansBefore) << "no scan replaced the result";
    EXPECT_FALSE(EngineHasImports()) << "nothing waits for the next scan";
    EXPECT_EQ(window->Frame().ActiveStep(), 2);
    EXPECT_EQ(window->Frame().StepButton(2)->text(), step2);
    EXPECT_FALSE(window->Frame().Locked()) << "the window is usable again";
}

// Eight cases in two languages give sixteen tests.
INSTANTIATE_TEST_SUITE_P(EnglishAndFrench, FailedImport,
                         ::testing::Combine(::testing::ValuesIn(kImportCases),
                                            ::testing::Values("en", "fr")),
                         [](const auto& info) {
                             // Joins the case and the language, for example emptyList_fr.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param);
                         });

// A workbook that can be read replaces the result by a scan of exactly its files: what it names
// was read before, and the scan no longer needs the workbook.
TEST_F(DupListsWindow, excelImport_readsTheWorkbookBeforeTheScanThatReplacesTheResult)
{
    ASSERT_NO_FATAL_FAILURE(scanTree());
    const Groups scanned = groups();
    const QString book = folders.filePath("book.xlsx");
    answer = book;
    exportCommand("miExcel")->trigger();
    ASSERT_TRUE(QFileInfo(book).isFile());
    // The scan takes what was read: a workbook gone by the time the scan starts changes nothing.
    TMainScan::SetScanRunner([this, book](TfmMain& w) {
        ++scans;
        // Removed before the run starts, so the scan can only work from the paths already read.
        QFile::remove(book);
        w.Scan().StartScanRun();
        // The runner must not return before the scan has ended, or the groups would be compared
        // too early. It waits at most 30 seconds and keeps the window's events going.
        QDeadlineTimer deadline(30000);
        while ((w.Scan().StartTag() != 0 || EngineScanThreadExecuting()) && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    run(Ui(window).action("miImportExcel"), book);
    // The first scan came from scanTree(), the second from the import.
    EXPECT_EQ(scans, 2);
    EXPECT_TRUE(ScanEngine()->LastScanError().isEmpty()) << ScanEngine()->LastScanError().toStdString();
    EXPECT_EQ(groups(), scanned);
}

} // namespace failedimports
