/*
 * Checks the Excel export and import against each other and against hand-made workbooks. Workbooks
 * from WriteExportExcel are read back through the import, through dumpSheet, which tells text
 * cells from others, or through numberCell, which searches the raw XML for values and formats.
 * Dumps count rows and columns from 0 while cell references count rows from 1, so s[14][3] is cell
 * D15. Two parameterised suites add tables of cases: one feeds rows straight to the list builder,
 * the other feeds broken files to the whole import and checks that the file list stays as it was.
 */
#include "core/XdgSandbox.h"
#include "engine/lists/kvnScanEngineImport.h"
#include "lists/Biff8Fixture.h"
#include "lists/kvnExcelExport.h"
#include "lists/kvnExcelImport.h"
#include "lists/ListFixtures.h"
#include "lists/ZipFixture.h"
#include "platform/FileName.h"
#include "support/PatternBytes.h"

#include <gtest/gtest.h>
#include <optional>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

using namespace kvnlisttest;

namespace {

// One part of a workbook's zip, as stored.
QByteArray workbookPart(const QString& book, const char* name)
{
    // The 1 makes the lookup of the part's name case-sensitive. A part that is not there fails the
    // test here.
    unzFile z = unzOpen64(book.toUtf8().constData());
    EXPECT_EQ(unzLocateFile(z, name, 1), UNZ_OK) << name;
    unzOpenCurrentFile(z);
    // The part is read in one call into 4 MiB (1 << 22 bytes), so parts fetched this way have to
    // fit in that. A negative result, which is an error code, becomes length 0 and gives an empty
    // array.
    QByteArray data(1 << 22, 0);
    data.truncate(std::max(0, unzReadCurrentFile(z, data.data(), unsigned(data.size()))));
    unzCloseCurrentFile(z);
    unzClose(z);
    return data;
}

// The sheet names of a workbook, in order.
QStringList sheetNames(const QString& book)
{
    QStringList names;
    // The reader's name() leaves out any namespace prefix. Broken XML ends the loop as the end of
    // the document does, with the names found so far.
    QXmlStreamReader xml(workbookPart(book, "xl/workbook.xml"));
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet"))
            names << xml.attributes().value("name").toString();
    return names;
}

// A number cell of the first sheet ("D15"): its value and the format code of its style; a text
// cell or a missing one gives no value.
struct TNumberCell
{
    std::optional<double> value;
    QString formatCode;
};
// Works on the XML text because the callback of ReadXlsxSheet, as dumpSheet uses it, tells only
// whether a cell is text, not its number or style.
TNumberCell numberCell(const QString& book, const QString& ref)
{
    const QString sheet = QString::fromUtf8(workbookPart(book, "xl/worksheets/sheet1.xml"));
    const QString styles = QString::fromUtf8(workbookPart(book, "xl/styles.xml"));
    // Capture 2 is the style index, 3 the type attribute and 4 the value. The pattern relies on
    // the order r, s, t and on <v> coming first in the cell. A cell with any type attribute, such
    // as t="s" for a shared string, is given back as having no number.
    const QRegularExpressionMatch cell =
        QRegularExpression(QStringLiteral("<c r=\"%1\"( s=\"(\\d+)\")?( t=\"\\w+\")?><v>([^<]*)</v>").arg(ref))
            .match(sheet);
    if (!cell.hasMatch() || !cell.captured(3).isEmpty())
        return {};
    TNumberCell out;
    out.value = cell.captured(4).toDouble();
    // The style's entry of cellXfs names its number format, whose code numFmts holds (built-in
    // format 0, "General", has none).
    const QString xfs = styles.section(QStringLiteral("<cellXfs"), 1).section(QStringLiteral("</cellXfs>"), 0, 0);
    // The text before the first "<xf " is the rest of the opening cellXfs tag. Dropping it makes
    // entries[0] the format of style 0, so the cell's style index can be used as it is.
    const QStringList entries = xfs.split(QStringLiteral("<xf "), Qt::SkipEmptyParts).mid(1);
    // A cell without a style attribute captures an empty text, which toInt turns into 0, the
    // default style.
    const int style = cell.captured(2).toInt();
    // The value stands even if its style cannot be looked up; only the format code stays empty.
    if (style >= entries.size())
        return out;
    const QString id = QRegularExpression(QStringLiteral("numFmtId=\"(\\d+)\"")).match(entries[style]).captured(1);
    const QRegularExpressionMatch code =
        QRegularExpression(QStringLiteral("<numFmt numFmtId=\"%1\" formatCode=\"([^\"]*)\"").arg(id)).match(styles);
    // Quotes are escaped inside the attribute: 0&quot; KB&quot; becomes 0" KB", the form the tests
    // compare with.
    out.formatCode = code.captured(1).replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return out;
}

// Every row of a sheet as (row, column -> text or "#" for a present non-text cell).
using TSheetDump = std::map<int, std::map<int, QString>>;
// Row and column numbers are those of the reader, from 0. A row without cells gets no entry, so
// rbegin() is the last row that holds something. Asking for a missing row with [] adds it, so a
// test that checks the last row must not ask beyond it first.
TSheetDump dumpSheet(const QString& path, int sheet = 0)
{
    TSheetDump dump;
    bool isWorksheet = false;
    auto read = ReadXlsxSheet(
        path, sheet,
        [&](int row, const QVector<TSheetCell>& cells) {
            // A text cell that holds "#" looks the same in the dump as a number cell, so "#" alone
            // does not tell the two apart.
            for (const TSheetCell& c : cells)
                dump[row][c.column] = c.isText ? c.text : QStringLiteral("#");
            return kvn::Status();
        },
        isWorksheet);
    // EXPECT is used because ASSERT returns without a value and works only in void functions.
    // After a failure the caller goes on with the rows read so far.
    EXPECT_TRUE(read) << read.error().message.toStdString();
    EXPECT_TRUE(isWorksheet);
    return dump;
}

// The files a scan of the workbook takes, by their paths.
QStringList importScan(const QString& book)
{
    // The list starts empty, so the paths returned are exactly the ones ImportFiles added, in its
    // order.
    TFileItemList scanned;
    TWalkOptions walk;
    auto taken = ImportFiles(ExcelImportProc(book), walk, scanned);
    EXPECT_TRUE(taken);
    QStringList paths;
    for (PFileItem item : scanned)
        paths << item->FullPath();
    return paths;
}

// A new fixture is built for each test, so a test may change report or reuse a file name without
// affecting another.
class ExcelTest : public ::testing::Test
{
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    // The row numbers checked in the tests go with these three folders, which fill s[7] to s[9].
    // The fixed time makes the "Date of Search" cell predictable.
    TExportReport report{{{}, {"/data/one", "/data/two", "/data/three"}},
                         QDateTime(QDate(2024, 1, 31), QTime(9, 0))};
    QTemporaryDir dir;
};

TEST_F(ExcelTest, exportThenImport_givesExactlyTheExportedFiles)
{
    kvntest::TreeBuilder tree;
    tree.folder("inc");
    for (const char* name : kHostileNames)
        tree.file(QByteArray("inc/") + name);
    // In a workbook, _x0041_ is the escape for "A". A name that really contains these characters
    // comes back unchanged only if the export escapes it in turn. The tab is a control character
    // that must survive as well.
    tree.file("inc/deeper/_x0041_ literal.txt").file("inc/deeper/tab\there.txt");
    TScanEngine engine(0, {});
    ScanInto(tree, engine);
    TResultColumnOptions options;
    options.tableView = true;
    const QString book = file("list.xlsx");
    // The false asks for the rows whether ticked or not. ScanInto ticks only every second item, so
    // with true half of the names would be missing.
    ASSERT_TRUE(WriteExportExcel(ExportGridFromEngine(engine, options), report, false, book));

    QStringList exported;
    for (PFileItem item : engine.Files())
        exported << item->FullPath();
    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    // The comparison covers the order too: the import gives one entry per exported row, from top
    // to bottom.
    EXPECT_EQ(*imported, exported);

    // The scan of the import takes exactly those files.
    EXPECT_EQ(importScan(book), exported);
}

// Names that are not UTF-8 show as replacement marks in the workbook, as in the grid. The import
// finds those files again where the folder leaves one choice; where two names show alike it
// names neither, and the import scan takes only the files it could match.
TEST_F(ExcelTest, namesThatAreNotUtf8_areFoundAgainByTheImport)
{
    // A lone byte such as \xE9 is not valid UTF-8. The second file has such bytes in its folder as
    // well as in its name, so both levels have to be matched. The two twins differ only in that
    // byte and therefore show alike.
    kvntest::TreeBuilder tree;
    tree.file("inc/caf\xE9.txt")
        .file("inc/bad\xFF\xFE dir/inner \x80.txt")
        .file("inc/plain.txt")
        .file("inc/twin\xE9.txt")
        .file("inc/twin\xE8.txt");
    TScanEngine engine(0, {});
    ScanInto(tree, engine);
    ASSERT_EQ(engine.Files().Count(), 5);
    TResultColumnOptions options;
    options.tableView = true;
    const QString book = file("bytes.xlsx");
    ASSERT_TRUE(WriteExportExcel(ExportGridFromEngine(engine, options), report, false, book));

    QStringList exported;
    QStringList matched;
    for (PFileItem item : engine.Files()) {
        exported << item->FullPath();
        // The twins are left out, which leaves three files that can be matched: the café name, the
        // one in the bad folder and plain.txt.
        if (!item->FullPath().contains(QStringLiteral("/twin")))
            matched << item->FullPath();
    }
    ASSERT_EQ(matched.size(), 3);
    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    // An entry that cannot be matched is kept, so positions in the imported list still correspond
    // to the exported rows.
    ASSERT_EQ(imported->size(), exported.size());
    for (qsizetype i = 0; i < exported.size(); ++i) {
        if (matched.contains(exported[i]))
            EXPECT_EQ((*imported)[i], exported[i]) << i;
        else
            EXPECT_EQ((*imported)[i], kvn::platform::displayFileName(exported[i]))
                << "an alike name is not guessed";
    }

    // The shown form of a twin is the name of no file on disk, so the scan passes over these two
    // entries without failing.
    EXPECT_EQ(importScan(book), matched);
}

// The whole way: a scan, its export, and a scan of the workbook give the same groups of the same
// files; a copy made after the export is not in the list and not in the second result.
TEST_F(ExcelTest, scanExportImportScan_sameGroupsOfExactlyTheExportedFiles)
{
    XdgSandbox sandbox;
    Settings.AutoSaveDuplicateList = false;
    kvntest::TreeBuilder tree;
    // The seed decides the content: the 5000-byte pair and the 700-byte pair with seed 2 are
    // duplicates. alone.bin has the size of the second pair but other bytes, so only comparing
    // contents keeps it out, and four files remain.
    tree.file("inc/a/one.bin", kvntest::PatternBytes(5000, 1))
        .file("inc/b/one again.bin", kvntest::PatternBytes(5000, 1))
        .file("inc/b/two, \"quoted\".bin", kvntest::PatternBytes(700, 2))
        .file("inc/c/<two>.bin", kvntest::PatternBytes(700, 2))
        .file("inc/c/alone.bin", kvntest::PatternBytes(700, 3));
    // The group number goes into the comparison with the path, so the second scan has to number
    // and order the groups as the first did.
    auto groups = [](const TScanEngine& e) {
        std::vector<std::pair<quint32, QString>> out;
        for (PFileItem item : e.Files())
            out.emplace_back(item->DupGroup, item->FullPath());
        return out;
    };
    TScanEngine first(0, {});
    ASSERT_TRUE(first.SetIncludeFileMasks("*").ok());
    ASSERT_TRUE(first.SetIncludeFilePaths({tree.path("inc")}).ok());
    first.fScanOptions = {soScanSubdirs};
    first.Start();
    ASSERT_EQ(first.Files().Count(), 4);

    TResultColumnOptions options;
    options.tableView = true;
    const QString book = file("scan.xlsx");
    ASSERT_TRUE(WriteExportExcel(ExportGridFromEngine(first, options), report, false, book));
    // The same bytes as the first group, written after the export. The file would join that group
    // if the second scan walked the folder instead of keeping to the workbook's list.
    tree.file("inc/d/one late.bin", kvntest::PatternBytes(5000, 1));

    // This engine gets a mask but no folder: its files can come only from the import.
    TScanEngine second(0, {});
    ASSERT_TRUE(second.SetIncludeFileMasks("*").ok());
    second.FImports.Set(ExcelImportProc(book));
    second.Start();
    EXPECT_TRUE(second.LastScanError().isEmpty()) << second.LastScanError().toStdString();
    EXPECT_FALSE(second.FImports.Has()) << "the list serves one scan";
    EXPECT_EQ(groups(second), groups(first));
}

TEST_F(ExcelTest, unreadableWorkbook_scanSaysWhyAndListsNothing)
{
    XdgSandbox sandbox;
    Settings.AutoSaveDuplicateList = false;
    const QString book = file("broken.xlsx");
    QFile f(book);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first four bytes are the signature of a zip entry, so the file is taken for an .xlsx and
    // fails only when the zip is opened.
    f.write("PK\x03\x04 and then nothing of a zip");
    // Closing writes the buffered bytes to disk before the scan reads the file.
    f.close();
    TScanEngine e(0, {});
    e.FImports.Set(ExcelImportProc(book));
    e.Start();
    EXPECT_TRUE(e.LastScanError().startsWith(book)) << e.LastScanError().toStdString();
    EXPECT_EQ(e.Files().Count(), 0);
    // A failed import is used up like a successful one, so the next scan does not run into the
    // same workbook again.
    EXPECT_FALSE(e.FImports.Has());
}

TEST_F(ExcelTest, layout_titleBlockHeaderRowAndTextCells)
{
    const TExportGrid grid = TableGrid({{"a.txt", "/d", 1}, {"b.txt", "/d", 2}});
    const QString book = file("layout.xlsx");
    ASSERT_TRUE(WriteExportExcel(grid, report, false, book));
    TSheetDump s = dumpSheet(book);
    EXPECT_EQ(s[0][1], "List of Duplicate Files");
    EXPECT_EQ(s[2][1], "Date of Search");
    EXPECT_EQ(s[2][2], ExportTimeText(report.now));
    EXPECT_EQ(s[3][2], "#"); // the row total, a number
    EXPECT_EQ(s[6][1], "Search duplicates in folders");
    EXPECT_EQ(s[7][1], "/data/one");
    EXPECT_EQ(s[9][1], "/data/three");
    EXPECT_EQ(s[11][0], "This List Includes");
    // Comparing the whole map also fails on an extra cell in the row, which checking s[12][1]
    // alone would miss.
    EXPECT_EQ(s[12], (std::map<int, QString>{{1, "All items: 2"}})) << "what the list holds, under its heading";
    EXPECT_EQ(s[13],
              (std::map<int, QString>{
                  {0, "#"}, {1, "File Name"}, {2, "Path"}, {3, "Size"}, {4, "Group"}, {5, "Modified"}}));
    EXPECT_EQ(s[14][0], "#");
    EXPECT_EQ(s[14][1], "a.txt");
    EXPECT_EQ(s[15][0], "#");
    // Two items in rows 14 and 15, and nothing written below them.
    EXPECT_EQ(s.rbegin()->first, 15);

    // Fills and borders of the header and of odd and even groups.
    const QByteArray styles = workbookPart(book, "xl/styles.xml");
    // This looks at the style sheet as text. It shows that the colours and borders are defined,
    // not which cells use them.
    for (const char* colour : {"FFDDDDDD", "FFF4E0CE", "FFF7EDE6"})
        EXPECT_TRUE(styles.contains(colour)) << colour;
    EXPECT_TRUE(styles.contains("style=\"medium\"") && styles.contains("style=\"thin\""));
}

// Ticked rows, a category and a search filter: the line under "This List Includes" names them
// all, and the rows still start where the import and the sheets expect them.
TEST_F(ExcelTest, includesSection_namesTheTickedRowsCategoryAndFilter)
{
    const TExportGrid grid = TableGrid({{"a.txt", "/d", 1, true}, {"b.txt", "/d", 2}});
    report.category = "Documents";
    report.searchFilter = "Filter by: '*.txt'";
    const QString book = file("includes.xlsx");
    // With true only ticked rows are written. The grid has two rows, but the text counts one, and
    // the sheet ends after a.txt in row 14.
    ASSERT_TRUE(WriteExportExcel(grid, report, true, book));
    TSheetDump s = dumpSheet(book);
    EXPECT_EQ(s[11][0], "This List Includes");
    EXPECT_EQ(s[12], (std::map<int, QString>{
                         {1, "Selected items only: 1; Category: Documents; Filter by: '*.txt'"}}));
    EXPECT_EQ(s[13][1], "File Name");
    EXPECT_EQ(s[14][1], "a.txt");
    EXPECT_EQ(s.rbegin()->first, 14);
}

// Sizes, group numbers, row numbers and the report's figures are numbers, each with a format
// that shows it as the result list does: the sizes in their unit, rounded the same way.
TEST_F(ExcelTest, sizesAndCountsAreNumbersShownAsTheListShowsThem)
{
    const struct
    {
        qint64 size;
        // Bytes and kilobytes are whole numbers: 1536 / 1024 = 1.5 is cut to 1, as the list shows
        // it. Megabytes and gigabytes keep the full quotient, 3,000,000 / 1,048,576 = 2.861...,
        // and the cell's format rounds it to 2.86.
        double value; // in the unit shown
        const char* code;
        const char* shown; // the list's text, for the reader of a failure
    } sizes[] = {
        {500, 500, "0\" B\"", "500 B"},
        {1536, 1, "0\" KB\"", "1 KB"},
        {3'000'000, 3'000'000 / 1048576.0, "0.00\" MB\"", "2.86 MB"},
        {5'400'000'000, 5'400'000'000 / 1073741824.0, "0.00\" GB\"", "5.03 GB"},
    };
    QVector<TGridRow> rows;
    for (const auto& c : sizes) {
        // Ties the table to the list's own formatting: if FormatFileSize changes, the test stops
        // here and not at a puzzling cell value.
        ASSERT_EQ(FormatFileSize(c.size), QLatin1String(c.shown));
        rows.append({QStringLiteral("f"), QStringLiteral("/d"), 2090, false, c.size});
    }
    report.info.Info.OriginalSize = 3'000'000;
    const QString book = file("numbers.xlsx");
    ASSERT_TRUE(WriteExportExcel(TableGrid(rows), report, false, book));
    for (int i = 0; i < int(std::size(sizes)); ++i) {
        SCOPED_TRACE(sizes[i].shown);
        // References count from 1, so the first item, s[14] in a dump, is row 15. Its number is in
        // column A, the size in D and the group in E.
        const QString row = QString::number(15 + i);
        const TNumberCell size = numberCell(book, QStringLiteral("D") + row);
        ASSERT_TRUE(size.value);
        EXPECT_DOUBLE_EQ(*size.value, sizes[i].value);
        EXPECT_EQ(size.formatCode, QLatin1String(sizes[i].code));
        const TNumberCell group = numberCell(book, QStringLiteral("E") + row);
        ASSERT_TRUE(group.value);
        EXPECT_EQ(*group.value, 2090);
        const TNumberCell number = numberCell(book, QStringLiteral("A") + row);
        ASSERT_TRUE(number.value);
        EXPECT_EQ(*number.value, i + 1);
    }
    // C4 is s[3][2] of a dump, the total of rows, here the four sizes. C5 below it holds the size
    // set in report.info.
    const TNumberCell total = numberCell(book, QStringLiteral("C4"));
    ASSERT_TRUE(total.value);
    EXPECT_EQ(*total.value, 4);
    const TNumberCell original = numberCell(book, QStringLiteral("C5"));
    ASSERT_TRUE(original.value);
    EXPECT_EQ(original.formatCode, QStringLiteral("0.00\" MB\""));
    // A name stays text, even one that reads as a number.
    EXPECT_FALSE(numberCell(book, QStringLiteral("B15")).value);
}

// The Modified column holds dates the spreadsheet can sort and compute with: a day count with the
// list's date format, not text; the import still finds the files.
TEST_F(ExcelTest, modifiedDatesAreDateCellsInTheListsFormat)
{
    kvntest::TreeBuilder tree;
    tree.file("inc/a.txt").file("inc/b.txt");
    TScanEngine engine(0, {});
    ScanInto(tree, engine);
    ASSERT_EQ(engine.Files().Count(), 2);
    const QDateTime when[] = {QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)),
                              QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))};
    for (int i = 0; i < 2; ++i)
        engine.Files()[i]->Modified = when[i].toMSecsSinceEpoch() * 1'000'000;
    TResultColumnOptions options;
    options.tableView = true;
    const TExportGrid grid = ExportGridFromEngine(engine, options);
    // Index 5 is column F, where the cells are looked up below. The check stops the test if the
    // columns are arranged differently.
    ASSERT_EQ(grid.columns.value(5), rcModified);
    const QString book = file("dates.xlsx");
    ASSERT_TRUE(WriteExportExcel(grid, report, false, book));

    QString code = GetDateTimeFormatString(true);
    // The list's format writes months with a capital M. The cell's code uses a small m, which
    // spreadsheets read as month or minute depending on its neighbours.
    code.replace(QLatin1Char('M'), QLatin1Char('m'));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TNumberCell cell = numberCell(book, QStringLiteral("F%1").arg(15 + i));
        ASSERT_TRUE(cell.value) << "a number, not a text";
        // A spreadsheet date is a number of days with the time as a fraction, counted from
        // 1899-12-30 for dates since March 1900. 2024-02-29 13:45:30 gives 45351 + 49,530,000 /
        // 86,400,000, about 45351.5733.
        const double days = QDate(1899, 12, 30).daysTo(when[i].date()) +
                            when[i].time().msecsSinceStartOfDay() / 86'400'000.0;
        // A millionth of a day is about 0.09 seconds, so a time that is one second off still
        // fails.
        EXPECT_NEAR(*cell.value, days, 1e-6);
        EXPECT_EQ(cell.formatCode, code);
    }
    EXPECT_EQ(dumpSheet(book)[14][5], QStringLiteral("#"));
    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    EXPECT_EQ(imported->size(), 2);
}

TEST_F(ExcelTest, masterFolderMode_columnCStaysEmpty)
{
    const QString book = file("m10.xlsx");
    ASSERT_TRUE(WriteExportExcel(TableGrid({{"a.txt", "/d"}}, 10), report, false, book));
    TSheetDump s = dumpSheet(book);
    // count() sees a cell that was never written, which is different from one with an empty text.
    // Using [] here would add the cell to the dump.
    EXPECT_EQ(s[13].count(2), 0u);
    EXPECT_EQ(s[13][3], "Path");
    EXPECT_EQ(s[14].count(2), 0u);
    EXPECT_EQ(s[14][3], "/d");
    // Names in B, paths in D: no path has a text to its left, so nothing is imported.
    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(imported->isEmpty());
}

// The group view writes every row to the one sheet a new workbook starts with.
TEST_F(ExcelTest, groupView_oneSheetWithTheDefaultName)
{
    QVector<TGridRow> rows;
    // 70000 rows are more than one sheet takes in the table view, so this shows that the group
    // view does not split. (i + 1) / 2 pairs the rows: 1 and 2 give group 1, 3 and 4 give group 2.
    for (int i = 1; i <= 70000; ++i)
        rows.append({QString("g%1").arg(i), "/d", (i + 1) / 2});
    const QString book = file("groups.xlsx");
    ASSERT_TRUE(WriteExportExcel(TableGrid(rows, 0, true), report, false, book));
    EXPECT_EQ(sheetNames(book), QStringList{"Sheet1"});
    TSheetDump s = dumpSheet(book);
    EXPECT_EQ(s.rbegin()->second.at(1), "g70000"); // row numbers are number cells: read by name
    // The header is in row 13 and the items follow directly, so the last of 70000 is in row 13 +
    // 70000.
    EXPECT_EQ(s.rbegin()->first, 13 + 70000);
}

TEST_F(ExcelTest, noRows_sheetEndsWithItsHeaderRow)
{
    const QString book = file("empty.xlsx");
    ASSERT_TRUE(WriteExportExcel(TableGrid({}), report, false, book));
    TSheetDump s = dumpSheet(book);
    EXPECT_EQ(s.rbegin()->first, 13);
    EXPECT_EQ(s.rbegin()->second.at(0), "#");
}

// 65,600 rows and three folders: the first sheet holds rows 1 to 65,521 in rows 15 to 65535,
// the second the rest from row 2, no row twice; the import reads the first sheet only.
TEST_F(ExcelTest, tableViewRowsSpreadOverSheetsOf65535Rows)
{
    QVector<TGridRow> rows;
    for (int i = 1; i <= 65600; ++i)
        rows.append({QString("f%1").arg(i), "/d", i});
    const QString book = file("big.xlsx");
    ASSERT_TRUE(WriteExportExcel(TableGrid(rows), report, false, book));
    TSheetDump first = dumpSheet(book, 0), second = dumpSheet(book, 1);
    // Counted from 0, the items of the first sheet fill rows 14 to 65534, which is 65534 - 14 + 1
    // = 65521 rows.
    EXPECT_EQ(first.rbegin()->first, 65534);
    EXPECT_EQ(first[14][1], "f1"); // row numbers are number cells: read by name
    EXPECT_EQ(first[65534][1], "f65521");
    EXPECT_EQ(second[0][0], "#");
    EXPECT_EQ(second[1][1], "f65522");
    EXPECT_EQ(second.rbegin()->second.at(1), "f65600");
    // The second sheet has only the header in row 0 above its items, so the remaining 79 end in
    // row 79.
    EXPECT_EQ(second.rbegin()->first, 65600 - 65521);
    EXPECT_EQ(sheetNames(book), (QStringList{"Duplicates 1", "Duplicates 2"}));

    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->size(), 65521);
    EXPECT_EQ(imported->last(), "/d/f65521");
}

// One sheet layout for the list builder. Rows carry their own numbers, so a case can leave gaps,
// and the expected list shows what becomes of them.
struct BuilderCase
{
    const char* name;
    std::vector<std::pair<int, QVector<TSheetCell>>> rows;
    QStringList expected;
};

TSheetCell text(int column, const QString& t)
{
    return {column, true, t};
}
// A cell that is present but holds no text, as a number does. The builder must not take it for a
// name or a path.
TSheetCell number(int column)
{
    return {column, false, {}};
}

class ImportLayoutTest : public ::testing::TestWithParam<BuilderCase>
{
};

// Feeds the builder directly, without a workbook, so a failure here lies in the choice of columns
// and not in reading the file. Rows go in from top to bottom, and the list is taken after the
// last.
TEST_P(ImportLayoutTest, entriesFromTheFirstRowWithANamedRootedPath)
{
    TImportListBuilder builder;
    for (const auto& [row, cells] : GetParam().rows)
        ASSERT_TRUE(builder.Row(row, cells));
    EXPECT_EQ(builder.Take(), GetParam().expected);
}

// The list starts at the first row where a text has a path directly to its right and the two join
// to a rooted path with a file name; later rows are read from the same two columns. In the second
// case row 2 gives "/p/a" and row 3, without a name, "/q". Row 4 is missing and row 5 has only a
// number elsewhere, so both give empty texts. In the fifth case "/p/" has no file name, so the
// start moves to the next row and to columns C and D.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ImportLayoutTest,
    ::testing::Values(
        BuilderCase{"titleFoldersInColumnB_skippedUntilANameStandsLeft",
                    {{0, {text(1, "/folder/one")}},
                     {1, {text(1, "/folder/two")}},
                     {3, {text(1, "n.txt"), text(2, "/p")}}},
                    {"/p/n.txt"}},
        BuilderCase{"emptyNameGivesPathAndEmptyRowsGiveEmptyTexts",
                    {{2, {text(0, "a"), text(1, "/p")}}, {3, {text(1, "/q")}}, {5, {number(3)}}},
                    {"/p/a", "/q", "", ""}},
        BuilderCase{"numberAsNameIsNoText_soNoStart", {{0, {number(0), text(1, "/p")}}}, {}},
        BuilderCase{"rootedNameStandsAlone", {{0, {text(0, "/abs/x"), text(1, "/p")}}}, {"/abs/x"}},
        BuilderCase{"pathWithoutFileNamePart_notAStart",
                    {{0, {text(0, ""), text(1, "/p/")}}, {1, {text(2, "x"), text(3, "C:")}}},
                    {"C:x"}},
        BuilderCase{"cellsNotNeighbours_noStart", {{0, {text(0, "x"), text(2, "/p")}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImportJoinTest, rulesOfJoiningPathAndName)
{
    // A path that ends in a slash, a backslash or a drive's colon takes the name directly: "D:"
    // and "n" give "D:n". Otherwise a slash goes between them. A name that is rooted itself, also
    // by a drive, replaces the path, and an empty part leaves the other as it is.
    const struct
    {
        const char *path, *name, *joined;
    } cases[] = {{"", "n", "n"},
                 {"/p", "", "/p"},
                 {"/p", "/abs/n", "/abs/n"},
                 {"/p/", "n", "/p/n"},
                 {"C:\\d\\", "n", "C:\\d\\n"},
                 {"D:", "n", "D:n"},
                 {"/p", "n", "/p/n"},
                 {"/p", "C:\\n", "C:\\n"}};
    for (const auto& c : cases) {
        auto joined = JoinImportPath(c.path, c.name);
        ASSERT_TRUE(joined) << c.path << " + " << c.name;
        EXPECT_EQ(*joined, c.joined) << c.path << " + " << c.name;
    }
    // The null character is added as a QChar because a plain literal would end at it.
    auto bad = JoinImportPath("/p", QString("a") + QChar(0) + "b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid characters in path");
    // 0xD800 is half of a surrogate pair. Alone it is not valid UTF-16, so the path is refused as
    // well.
    EXPECT_FALSE(JoinImportPath(QString("/p") + QChar(0xD800), "n"));
}

TEST_F(ExcelTest, chartSheetFirst_givesAnEmptyList)
{
    const QString book = file("chart.xlsx");
    // The cells would give "/p/n" if they were read. Only the relationship type differs from a
    // normal workbook, so the empty list shows that the type decides.
    writeZip(book, workbookParts(sheetOf("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>n</t></is></c>"
                                         "<c r=\"B1\" t=\"inlineStr\"><is><t>/p</t></is></c></row>"),
                                 {}, "chartsheet"));
    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    EXPECT_TRUE(imported->isEmpty());
}

TEST_F(ExcelTest, inlineSharedRichAndEscapedStrings_readAsTheirText)
{
    const QString book = file("kinds.xlsx");
    // Row 2 takes shared strings 0 and 1. The runs "na" and "me_x0009_" are joined, the escape
    // becomes a tab and the phonetic text is left out, which gives "/p/name" and a tab. Row 3
    // joins the inline runs "in" and "line". In row 4 "/f" is the stored result of a formula and
    // is not used as a path.
    writeZip(
        book,
        workbookParts(
            sheetOf(
                "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c></row>"
                "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
                "<c r=\"B3\" t=\"inlineStr\"><is><t>/q</t></is></c></row>"
                "<row r=\"4\"><c r=\"A4\"><v>12</v></c><c r=\"B4\" t=\"str\"><f>A1</f><v>/f</v></c></row>"),
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<si><r><t>na</t></r><r><t>me_x0009_</t></r><rPh><t>PHONETIC</t></rPh></si>"
            "<si><t>/p</t></si></sst>"));
    auto imported = ReadExcelImportList(book);
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    // A number and a formula are no text: the last row gives an empty entry.
    EXPECT_EQ(*imported, (QStringList{"/p/name\t", "/q/inline", ""}));
}

// An .xls workbook: a title block with a folder in column B, a header row, then names in B and
// paths in C, one name in UTF-16, one row without name.
TEST_F(ExcelTest, xlsWorkbook_readThroughFreeXl)
{
    Biff8Writer xls;
    // Neither of the first rows may start the list: the folder has no text to its left, and "Path"
    // is no rooted path.
    xls.Text(0, 1, "/folder/in/title");
    xls.Text(2, 1, "File Name");
    xls.Text(2, 2, "Path");
    QStringList expected;
    for (int i = 0; i < 150; ++i) {
        // The euro sign is outside Latin-1, so this name cannot be stored with one byte per
        // character as the others can.
        const QString name = i == 7 ? QString::fromUtf8("naïve €.txt") : QString("f%1.txt").arg(i);
        if (i != 9)
            xls.Text(3 + i, 1, name);
        xls.Text(3 + i, 2, "/data/dir");
        // Item 9 has a path but no name and must come back as the path alone, not disappear and
        // shift the entries after it.
        expected << (i == 9 ? QString("/data/dir") : "/data/dir/" + name);
    }
    const QString path = file("list.xls");
    {
        // The inner block closes the file, so its bytes are on disk before the import opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xls.Build());
    }
    auto imported = ReadExcelImportList(path);
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    EXPECT_EQ(*imported, expected);

    // The same file cut short is refused.
    const QByteArray whole = ReadBytes(path);
    QFile cut(path);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.left(whole.size() - 1500));
    cut.close();
    auto refused = ReadExcelImportList(path);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.startsWith(path));
}

struct RefusalCase
{
    const char* name;
    // Writes the faulty file to path. goodBook is a valid export for cases that damage a real
    // workbook; the others ignore it.
    std::function<void(const QString& path, const QString& goodBook)> make;
    const char* reason; // a part of the error text
};

// Takes the parameter through WithParamInterface because ExcelTest already derives from Test;
// TestWithParam would bring in a second Test base.
class WorkbookRefusalTest : public ExcelTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// A broken or hostile workbook is refused with a reason that names the file; the scan's list
// stays as it was.
TEST_P(WorkbookRefusalTest, refusedWithReasonAndNothingChanged)
{
    const QString good = file("good.xlsx");
    ASSERT_TRUE(WriteExportExcel(TableGrid({{"a.txt", "/d"}}), report, false, good));
    // Without an extension, the kind of workbook has to be recognised by the file's first bytes.
    const QString path = file("bad");
    GetParam().make(path, good);

    auto imported = ReadExcelImportList(path);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().message.startsWith(path)) << imported.error().message.toStdString();
    // The reason tells the checks apart: without it, a case could pass because some other fault
    // was found first.
    EXPECT_TRUE(imported.error().message.contains(GetParam().reason))
        << imported.error().message.toStdString();

    TFileItemList scanned;
    // One item is there beforehand, so the test also notices an import that clears the list before
    // it fails.
    scanned.Append(kvntest::MakeItem("/kept", "item", 1, 1));
    auto taken = ImportFiles(ExcelImportProc(path), TWalkOptions(), scanned);
    EXPECT_FALSE(taken);
    ASSERT_EQ(scanned.Count(), 1);
    EXPECT_EQ(scanned[0]->FullPath(), "/kept/item");
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(n, 0);
    for (char& c : out)
        c = char(gen.bounded(256));
    return out;
}

// The head stops inside the text of cell A1 and the tail closes it, so whatever is put between
// them becomes one long cell text.
const QByteArray kBombHead = QByteArray(kSheetHead) + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>";
const QByteArray kBombTail = QByteArray("</t></is></c></row>") + kSheetTail;

// A workbook whose one cell holds `count` copies of `fill`, packed; declaring `declared` bytes
// for the sheet part when given, else its true size.
std::function<void(const QString&, const QString&)> bomb(char fill, qint64 count, quint64 declared = 0)
{
    // Captures by value, because the function is called when the test runs, long after bomb has
    // returned.
    return [=](const QString& p, const QString&) {
        auto parts = workbookParts({});
        // Without shared strings the sheet is the last of the parts, so back() is the one to
        // replace.
        parts.back() = deflatedEntry("xl/worksheets/sheet1.xml", kBombHead, fill, count, kBombTail);
        // 0 keeps the true size set by deflatedEntry. Another value changes only what the zip
        // claims; the packed bytes stay the same.
        if (declared)
            parts.back().declaredSize = declared;
        writeZip(p, parts);
    };
}

// The two large bombs unpack to 300 << 20 = 314,572,800 bytes. The first says so and is refused
// for its size. The second claims 1000 bytes, so the fault appears only in reading the part, which
// the reason names. The 8 MiB case is refused for the length of one text instead. The later cases
// are small, well-packed zips whose contents break a rule of the format.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WorkbookRefusalTest,
    ::testing::Values(
        RefusalCase{"truncatedXlsx",
                    [](const QString& p, const QString& good) {
                        const QByteArray all = ReadBytes(good);
                        // A zip keeps its directory at the end, so half a file has lost it even
                        // though its first entries are whole.
                        writeBytes(p, all.left(all.size() / 2));
                    },
                    "zip container"},
        RefusalCase{"randomBytes",
                    [](const QString& p, const QString&) { writeBytes(p, randomBytes(5000, 7)); },
                    "neither an .xlsx nor an .xls"},
        RefusalCase{
            "randomBytesAfterZipSignature",
            [](const QString& p, const QString&) { writeBytes(p, "PK\x03\x04" + randomBytes(5000, 8)); },
            "zip container"},
        RefusalCase{"randomBytesAfterXlsSignature",
                    [](const QString& p, const QString&) {
                        // These eight bytes are the signature of the compound file format that
                        // .xls uses. They get the file past the recognition, and the random rest
                        // then has to fail as structure.
                        writeBytes(p,
                                   QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + randomBytes(5000, 9));
                    },
                    "the .xls structure is broken"},
        RefusalCase{"emptyFile", [](const QString& p, const QString&) { writeBytes(p, {}); },
                    "neither an .xlsx nor an .xls"},
        // 300 MiB of one letter in one cell, packed to a few hundred kilobytes.
        RefusalCase{"zipBombDeclaringItsSize", bomb('a', qint64(300) << 20), "more than the"},
        RefusalCase{"zipBombHidingItsSize", bomb('a', qint64(300) << 20, 1000), "sheet1.xml"},
        RefusalCase{"oneTextOf8MiB", bomb(' ', qint64(8) << 20), "longer than"},
        RefusalCase{"rowBeyondTheSheet",
                    [](const QString& p, const QString&) {
                        // An .xlsx sheet has 1,048,576 rows, so row 2,000,000 cannot exist.
                        writeZip(p, workbookParts(
                                        sheetOf("<row r=\"2000000\"><c r=\"A2000000\"><v>1</v></c></row>")));
                    },
                    "outside a sheet"},
        RefusalCase{"rowsOutOfOrder",
                    [](const QString& p, const QString&) {
                        // The cells have no reference of their own, so the order is judged by the
                        // row numbers alone, 3 after 5.
                        writeZip(
                            p, workbookParts(sheetOf(
                                   "<row r=\"5\"><c><v>1</v></c></row><row r=\"3\"><c><v>1</v></c></row>")));
                    },
                    "comes after"},
        RefusalCase{"entityExpansion",
                    [](const QString& p, const QString&) {
                        // The entity would grow to only 10 * 10 = 100 letters. The workbook is
                        // refused for having a DTD at all, not for the size of the result.
                        writeZip(p, workbookParts(
                                        "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">"
                                        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
                                        sheetOf("<row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row>")));
                    },
                    "DTD"},
        RefusalCase{"missingSharedString",
                    [](const QString& p, const QString&) {
                        // The cell asks for string 3, but the table holds a single one with index
                        // 0.
                        writeZip(
                            p, workbookParts(sheetOf("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"),
                                             "<sst><si><t>only</t></si></sst>"));
                    },
                    "does not exist"},
        RefusalCase{"brokenXml",
                    [](const QString& p, const QString&) {
                        writeZip(p, workbookParts(sheetOf("<row><c><v>1</row>")));
                    },
                    "sheet1.xml"},
        RefusalCase{"noWorkbookPart",
                    [](const QString& p, const QString&) {
                        // A proper zip, but without the part from which a reader finds the
                        // workbook, so the reason names that part.
                        writeZip(p, {{"readme.txt", "hello"}});
                    },
                    "_rels/.rels"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
