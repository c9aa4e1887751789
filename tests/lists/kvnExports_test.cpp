/*
 * Writes duplicate lists with the CSV, HTML, text and Excel exporters and checks the files that
 * come out. The shared fixture scans a tree of awkward file names, turns the engine's result into
 * a grid and prepares a report, in that order, because the grid is built from the scanned engine.
 * Tests that need exact layouts build a small grid by hand instead. The small readers at the top
 * undo CSV quoting and HTML escaping on their own, so names can be compared with the engine's
 * after a round trip. Output goes to a temporary folder that belongs to each test.
 */
#include "lists/kvnExports.h"
#include "lists/ListFixtures.h"
#include "platform/FileName.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace kvnlisttest;

namespace {

// A reader of RFC 4180 text: fields optionally in double quotes, "" for a quote inside them,
// separators and line breaks inside quotes belong to the field. Records end with CR LF (or LF).
std::vector<QStringList> readCsv(const QString& text, QChar separator)
{
    // Two flags carry the state: quoted means the position is inside quotes, wasQuoted that the
    // current field has had a quoted part. Malformed input is reported through EXPECT and reading
    // goes on, so the caller still gets records to compare.
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A quote followed by another stands for one quote character, and the second is
                // skipped: "a""b" reads as a"b. Without the look-ahead the field would end at the
                // first of the pair.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote may open a field only at its very start, so ab"c" is reported, and so is a
            // second quoted part in the same field.
            EXPECT_TRUE(field.isEmpty() && !wasQuoted) << "stray quote at " << i;
            quoted = wasQuoted = true;
        } else if (c == separator) {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF is one record end. If the LF were not skipped, it would end a second record
            // holding a single empty field.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
        } else {
            EXPECT_FALSE(wasQuoted) << "text after a closing quote at " << i;
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quoted field";
    // Keeps a last record that has no line break after it. After a closing CR LF both are empty,
    // so no extra record appears.
    if (!field.isEmpty() || !record.isEmpty()) {
        record << field;
        records.push_back(record);
    }
    return records;
}

QString htmlUnescape(QString text)
{
    text.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&#13;", "\r")
        .replace("&#10;", "\n");
    // The ampersand comes last: &amp;lt; must become the text &lt;, whereas replacing &amp; first
    // would turn it into < in the next step.
    return text.replace("&amp;", "&");
}

// GoogleTest builds a fresh fixture for each test, so a test may change report or grid without
// affecting the next one.
class ExportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.folder("inc");
        for (const char* name : kHostileNames)
            tree.file(QByteArray("inc/") + name);
        // The slash in </b> is a path separator. The file is therefore named b>.txt and lies in a
        // folder named <b>inner<, which puts quotes, a comma and markup characters into the path
        // column as well.
        tree.file("inc/sub, \"dir\"/<b>inner</b>.txt");
        ScanInto(tree, engine);
        // expectedFiles() asks the same engine, so a file the scan missed would go unnoticed in
        // the comparisons. The count catches that here, and a fatal failure in SetUp keeps the
        // test body from running.
        ASSERT_EQ(engine.Files().Count(), qsizetype(std::size(kHostileNames) + 1));
        TResultColumnOptions options;
        options.mode = 0;
        options.tableView = true;
        grid = ExportGridFromEngine(engine, options);
        // A fixed time keeps the report independent of the clock.
        report.now = QDateTime(QDate(2024, 1, 31), QTime(12, 0));
        report.info.Dirs = {tree.path("inc")};
    }

    // (name, folder) of every item of the engine.
    std::set<std::pair<QString, QString>> expectedFiles() const
    {
        // A set makes the comparison independent of the order in which the exporter writes the
        // rows. Equal pairs would merge, so tests that need the number of rows check it
        // separately.
        std::set<std::pair<QString, QString>> out;
        for (PFileItem item : engine.Files())
            out.insert({item->Name, item->Path()});
        return out;
    }

    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    kvntest::TreeBuilder tree;
    TScanEngine engine{0, {}};
    TExportGrid grid;
    TExportReport report;
    QTemporaryDir dir;
};

TEST_F(ExportsTest, csvOfHostileNames_readsBackToTheSameNamesWithAnRfc4180Reader)
{
    for (const char* localeName : {"C", "de_DE"}) {
        SCOPED_TRACE(localeName);
        // Has to come before both the export and the LocaleListSeparator() call below, so that
        // writer and reader work under the same locale.
        QLocale::setDefault(QLocale(QString::fromLatin1(localeName)));
        const QString path = file("list.csv");
        ASSERT_TRUE(WriteExportCsv(grid, false, path));
        const QByteArray bytes = ReadBytes(path);
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
        const auto records = readCsv(QString::fromUtf8(bytes), LocaleListSeparator());
        // One header record plus one per file. A line break in a name that was not kept inside
        // quotes would raise this count.
        ASSERT_EQ(records.size(), size_t(engine.Files().Count() + 1));
        EXPECT_EQ(records[0], (QStringList{"File Name", "Path", "Size", "Group", "Modified"}));
        std::set<std::pair<QString, QString>> read;
        for (size_t i = 1; i < records.size(); ++i) {
            // A separator that leaked out of an unquoted name would give more than five fields.
            // The check also guards the indexing in the next line.
            ASSERT_EQ(records[i].size(), 5) << records[i].join('|').toStdString();
            read.insert({records[i][0], records[i][1]});
        }
        EXPECT_EQ(read, expectedFiles());
    }
    // The default locale belongs to the whole process, so later tests would otherwise run under
    // the German one.
    QLocale::setDefault(QLocale::c());
}

// Sizes in bytes and group numbers are bare numbers, which every reader takes for numbers; a
// name that reads as a number stays a quoted text.
TEST_F(ExportsTest, csvSizesAndGroupsAreBareNumbers)
{
    // A row is given as name, folder, group, ticked and size in bytes. The first one uses 2090
    // both as name and as group, so a single line shows the quoted and the bare form.
    const QString path = file("n.csv");
    ASSERT_TRUE(WriteExportCsv(TableGrid({{"2090", "/d", 2090, false, 3'000'000}, {"b", "/d", 7, false, 1536}}),
                               false, path));
    const QString sep = LocaleListSeparator();
    const QStringList lines = QString::fromUtf8(ReadBytes(path)).split("\r\n");
    // The header, two rows and the empty piece that split leaves after the final CR LF.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], "\"2090\"" + sep + "\"/d\"" + sep + "3000000" + sep + "2090" + sep + "\"\"");
    EXPECT_EQ(lines[2], "\"b\"" + sep + "\"/d\"" + sep + "1536" + sep + "7" + sep + "\"\"");
}

TEST_F(ExportsTest, csvField_quotesDoubledAndWholeFieldQuoted)
{
    const QString path = file("q.csv");
    // The row gives only a name and a folder; the expected line shows 1 for both the size and the
    // group.
    ASSERT_TRUE(WriteExportCsv(TableGrid({{"say \"hi\" \"there\".txt", "/d"}}), false, path));
    const QString text = QString::fromUtf8(ReadBytes(path));
    const QString sep = LocaleListSeparator();
    // The size (in bytes) and the group are bare numbers.
    EXPECT_TRUE(text.endsWith("\"say \"\"hi\"\" \"\"there\"\".txt\"" + sep + "\"/d\"" + sep + "1" + sep + "1" +
                              sep + "\"\"\r\n"))
        << text.toStdString();
}

// The page names the encoding its bytes are in, and the text reports are plain UTF-8 with LF
// line ends: a name is found in their bytes as grep finds it.
TEST_F(ExportsTest, textReportsAreUtf8_andThePageDeclaresIt)
{
    const QString page = file("enc.html");
    const QString text = file("enc.txt");
    ASSERT_TRUE(WriteExportHtml(grid, report, false, page));
    ASSERT_TRUE(WriteExportTxt(grid, report, false, text));
    const QRegularExpression charset(QStringLiteral("<meta [^>]*charset=([A-Za-z0-9-]+)"));
    const QRegularExpressionMatch declared = charset.match(ReadUtf8Text(page));
    ASSERT_TRUE(declared.hasMatch());
    EXPECT_EQ(declared.captured(1).toUpper(), QStringLiteral("UTF-8"));
    // The accented and Japanese letters take several bytes each in UTF-8. Searching for the raw
    // bytes fails if the page writes them as character references or either file uses another
    // encoding.
    const QByteArray name = QStringLiteral("\u00e9t\u00e9 \u65e5\u672c.txt").toUtf8();
    TExportGrid g = TableGrid({{QString::fromUtf8(name), "/d"}});
    ASSERT_TRUE(WriteExportTxt(g, report, false, text));
    ASSERT_TRUE(WriteExportHtml(g, report, false, page));
    for (const QString& path : {text, page}) {
        EXPECT_TRUE(ReadBytes(path).contains(name)) << path.toStdString();
        ReadUtf8Text(path);
    }
}

TEST_F(ExportsTest, htmlOfHostileNames_showsEveryNameAsTextAndLinksByEncodedUrl)
{
    const QString path = file("list.html");
    ASSERT_TRUE(WriteExportHtml(grid, report, false, path));
    const QStringList lines = ReadUtf8Text(path).split("\n");
    ASSERT_EQ(lines.last(), QString()); // the last line ends with LF too
    EXPECT_EQ(lines.first(), "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
    // Counted back from the empty piece after the last LF: </html> is at size - 2, </body> at size
    // - 3, </TABLE> at size - 4 and </TBODY> at size - 5.
    EXPECT_EQ(lines[lines.size() - 5], "  </TBODY>");
    EXPECT_EQ(lines[lines.size() - 2], "</html>");

    // Rows: "<TR ...>", the number, then one line per column; only the path column links.
    std::set<std::pair<QString, QString>> read;
    const QString linkStart = "      <TD><a href=\"";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("    <TR bgcolor=\"#CEE0F4\">") &&
            !lines[i].startsWith("    <TR bgcolor=\"#E6EDF7\">"))
            continue;
        // Line i + 1 holds the row number. These fixed offsets work only while a cell stays on one
        // line, so a raw line break in a name would shift them; htmlUnescape turns &#13; and &#10;
        // back into the real characters.
        const QString nameLine = lines[i + 2];
        const QString pathLine = lines[i + 3];
        ASSERT_TRUE(nameLine.startsWith("      <TD>") && nameLine.endsWith("</TD>"))
            << nameLine.toStdString();
        // Six spaces and <TD> make 10 characters and </TD> makes 5, hence 15 less in length.
        const QString nameHtml = nameLine.mid(10, nameLine.size() - 15);
        EXPECT_FALSE(nameHtml.contains('<') || nameHtml.contains('>') || nameHtml.contains('"'))
            << "markup in a cell: " << nameHtml.toStdString();
        ASSERT_TRUE(pathLine.startsWith(linkStart)) << pathLine.toStdString();
        const qsizetype urlEnd = pathLine.indexOf('"', linkStart.size());
        const QString url = pathLine.mid(linkStart.size(), urlEnd - linkStart.size());
        EXPECT_TRUE(url.startsWith("file:///")) << url.toStdString();
        EXPECT_FALSE(url.contains(' ') || url.contains('<') || url.contains('&')) << url.toStdString();
        // Skips the quote and > that close the link tag, 2 characters, and leaves off </a></TD>, 9
        // characters.
        const QString pathHtml = pathLine.mid(urlEnd + 2, pathLine.size() - urlEnd - 2 - 9);
        EXPECT_EQ(kvn::platform::decodeFileName(QByteArray::fromPercentEncoding(url.mid(7).toLatin1())),
                  htmlUnescape(pathHtml));
        read.insert({htmlUnescape(nameHtml), htmlUnescape(pathHtml)});
    }
    EXPECT_EQ(read, expectedFiles());
    EXPECT_FALSE(ReadUtf8Text(path).contains("<script>"));
}

TEST_F(ExportsTest, txtLayout_headerPaddedToWidestCellAndReportBlock)
{
    // "abcdefghijkl" (12) in a column whose header "Path" has 4: width 15.
    TExportGrid g = TableGrid({{"a.txt", "abcdefghijkl"}, {"bb.txt", "/x", 2, true}});
    report.info.Dirs = {"/data", "\\\\?\\C:\\old"};
    const QString path = file("list.txt");
    ASSERT_TRUE(WriteExportTxt(g, report, false, path));
    const QStringList lines = ReadUtf8Text(path).split("\n");
    ASSERT_GE(lines.size(), 13);
    EXPECT_EQ(lines[0], "List of Duplicate Files");
    EXPECT_EQ(lines[1].left(35), QString("Date of Search").leftJustified(35));
    // Labels fill 35 characters and the value follows. Further values, such as the folders, stand
    // on lines of their own after 35 spaces.
    EXPECT_EQ(lines[2], QString("Number of Original and Duplicate").leftJustified(35) + "2");
    EXPECT_EQ(lines[5], QString("Search duplicates in folders").leftJustified(35));
    EXPECT_EQ(lines[6], QString(35, ' ') + "/data");
    EXPECT_EQ(lines[7], QString(35, ' ') + "C:\\old");
    EXPECT_EQ(lines[8], "This List Includes");
    EXPECT_EQ(lines[9], QString(35, ' ') + "All items: 2");
    // Each column is as wide as its longest cell or header plus 3: File Name 9 + 3 = 12, Path 12 +
    // 3 = 15, Size 4 + 3 = 7, Group 5 + 3 = 8, Modified 8 + 3 = 11. The number column takes 4.
    EXPECT_EQ(lines[10], "#   File Name   Path           Size   Group   Modified   ");
    EXPECT_EQ(lines[11], "1   a.txt       abcdefghijkl   1 B    1       " + QString(11, ' '));
    // The 31 characters are the number, name and path columns: 4 + 12 + 15.
    EXPECT_EQ(lines[12].left(31), "2   bb.txt      " + QString("/x").leftJustified(15));
}

// "This List Includes" says which rows the file holds and what narrows the list on screen, in
// the text report and on the page alike, right under its heading.
TEST_F(ExportsTest, includesSection_namesTheRowsTheCategoryAndTheFilter)
{
    // Only the second of the three rows is ticked, so the two kinds of export must report
    // different counts, 3 and 1.
    const TExportGrid g = TableGrid({{"a.mp3", "/m"}, {"b.mp3", "/m", 1, true}, {"c.mp3", "/m", 2}});
    const QString filter = "Filter by: '*.mp3'; File size: larger than 1 MB";
    const struct
    {
        const char* name;
        bool selectedOnly;
        QString category;
        QString searchFilter;
        // The lines expected under the heading, in order and as plain text; the checks add the
        // padding or undo the HTML.
        QStringList lines;
    } cases[] = {
        {"every row", false, {}, {}, {"All items: 3"}},
        {"ticked rows", true, {}, {}, {"Selected items only: 1"}},
        {"category and filter", false, "Music", filter, {"All items: 3", "Category: Music", filter}},
        {"ticked, filtered <&>", true, {}, "Filter by: '<&>'", {"Selected items only: 1", "Filter by: '<&>'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are set in every pass, even to empty, because the report is shared and would
        // otherwise keep the previous case's values.
        report.category = c.category;
        report.searchFilter = c.searchFilter;
        const QString txt = file("includes.txt"), page = file("includes.html");
        ASSERT_TRUE(WriteExportTxt(g, report, c.selectedOnly, txt));
        ASSERT_TRUE(WriteExportHtml(g, report, c.selectedOnly, page));

        const QStringList lines = ReadUtf8Text(txt).split("\n");
        const qsizetype heading = lines.indexOf("This List Includes");
        ASSERT_GE(heading, 0);
        // value() yields an empty string past the end, so a file that is too short fails the
        // comparison instead of reading out of range.
        for (qsizetype i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines.value(heading + 1 + i), QString(35, ' ') + c.lines[i]);
        EXPECT_TRUE(lines.value(heading + 1 + c.lines.size()).startsWith("#   File Name"))
            << "the table follows the section";

        const QStringList html = ReadUtf8Text(page).split("\n");
        const qsizetype red = html.indexOf("<p><font color=\"#ff0000\">This List Includes</font></p>");
        ASSERT_GE(red, 0);
        EXPECT_EQ(html.value(red + 1), "<ul>");
        // Removes 4 characters before and 5 after the text, the length of <li> and </li>, then
        // unescapes it, so a filter such as '<&>' must have been escaped on the page to come back
        // whole.
        for (qsizetype i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(htmlUnescape(html.value(red + 2 + i).mid(4).chopped(5)), c.lines[i]);
        // The list has to close right after the expected lines, so a surplus entry fails here.
        EXPECT_EQ(html.value(red + 2 + c.lines.size()), "</ul>");
        EXPECT_TRUE(html.value(red + 3 + c.lines.size()).startsWith("<TABLE"));
    }
}

// Widths run over every row of the table, exported or not, so a ticked-only report lines up
// with the full one.
TEST_F(ExportsTest, txtWidths_countRowsLeftOutOfATickedExport)
{
    const TExportGrid g = TableGrid({{"a-very-long-unticked-name.txt", "/d"}, {"b.txt", "/d", 1, true}});
    const QString path = file("ticked.txt");
    ASSERT_TRUE(WriteExportTxt(g, report, true, path));
    const QStringList lines = ReadUtf8Text(path).split("\n");
    // The last row comes just before the empty piece after the final LF. The unticked name has 29
    // characters, so its column is 29 + 3 = 32 wide, after 4 for the number. The row keeps number
    // 2, its position in the table.
    EXPECT_EQ(lines[lines.size() - 2].left(4 + 32), "2   " + QString("b.txt").leftJustified(32));
}

// A name that is not UTF-8 shows with a replacement mark in every export, while the page's link
// carries its exact bytes.
TEST_F(ExportsTest, nameNotUtf8_shownWithReplacementMarkLinkedByItsBytes)
{
    kvntest::TreeBuilder odd;
    // The byte FF never occurs in valid UTF-8, so this name cannot be decoded without loss.
    odd.file("inc/bad\xff name.txt");
    TScanEngine e(0, {});
    ScanInto(odd, e);
    TResultColumnOptions options;
    options.tableView = true;
    const TExportGrid g = ExportGridFromEngine(e, options);
    const QString csv = file("odd.csv"), html = file("odd.html");
    ASSERT_TRUE(WriteExportCsv(g, false, csv));
    const QByteArray bytes = ReadBytes(csv);
    // Decoding replaces invalid sequences, so encoding the result again gives the same bytes only
    // if they were valid to begin with.
    EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "valid UTF-8";
    const auto records = readCsv(QString::fromUtf8(bytes), LocaleListSeparator());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], QString("bad") + QChar(QChar::ReplacementCharacter) + " name.txt");
    ASSERT_TRUE(WriteExportHtml(g, report, false, html));
    const QString page = ReadUtf8Text(html);
    EXPECT_TRUE(page.contains(QString("<TD>bad") + QChar(QChar::ReplacementCharacter) + " name.txt</TD>"));
    // An undecodable byte kept as a lone surrogate inside the program must not reach the page in
    // that form.
    EXPECT_FALSE(std::any_of(page.begin(), page.end(), [](QChar c) { return c.isSurrogate(); }));
    // The expected URL is built from the folder's raw path bytes. Slashes are exempt from the
    // encoding, so they remain separators.
    const QString folderUrl = QString::fromLatin1(odd.pathBytes("inc").toPercentEncoding("/"));
    EXPECT_TRUE(page.contains("<a href=\"file://" + folderUrl + "\">")) << folderUrl.toStdString();
}

// One view and the row numbers it should give to the two ticked rows; name becomes the last part
// of the test's name.
struct SelectionCase
{
    const char* name;
    bool groupView;
    QVector<qsizetype> expectedNumbers;
};

class ExportSelectionTest : public ExportsTest, public ::testing::WithParamInterface<SelectionCase>
{
};

// Ten rows, the third and seventh ticked: the table numbers them by position, the group view
// by count; the report still counts all ten.
TEST_P(ExportSelectionTest, tickedRowsOnly_numberedByViewAndTotalCountsAll)
{
    QVector<TGridRow> rows;
    // Groups come in pairs of rows: (i + 1) / 2 gives 1 for rows 1 and 2, 2 for row 3 and 4 for
    // row 7.
    for (int i = 1; i <= 10; ++i)
        rows.append({QString("f%1.txt").arg(i), "/d", (i + 1) / 2, i == 3 || i == 7});
    const TExportGrid g = TableGrid(rows, 0, GetParam().groupView);
    const QString txt = file("sel.txt"), html = file("sel.html");
    ASSERT_TRUE(WriteExportTxt(g, report, true, txt));
    ASSERT_TRUE(WriteExportHtml(g, report, true, html));
    const QStringList txtLines = ReadUtf8Text(txt).split("\n");
    EXPECT_EQ(txtLines[2], QString("Number of Original and Duplicate").leftJustified(35) + "10");
    QVector<qsizetype> txtNumbers;
    // With the fixture's single folder, index 9 is the table's header line. It holds no .txt and
    // is passed over, like any other line without a file name; the number is the text before the
    // first space.
    for (qsizetype i = 9; i < txtLines.size() && !txtLines[i].isEmpty(); ++i)
        if (txtLines[i].contains(".txt"))
            txtNumbers << txtLines[i].section(' ', 0, 0).toLongLong();
    EXPECT_EQ(txtNumbers, GetParam().expectedNumbers);
    QVector<qsizetype> htmlNumbers;
    const QStringList htmlLines = ReadUtf8Text(html).split("\n");
    // The number is on the line after the row tag, between 10 characters of indent and <TD> and 5
    // of </TD>. Rows coloured #dddddd are not counted as file rows.
    for (qsizetype i = 0; i + 1 < htmlLines.size(); ++i)
        if (htmlLines[i].startsWith("    <TR bgcolor=\"#") && !htmlLines[i].contains("#dddddd"))
            htmlNumbers << htmlLines[i + 1].mid(10).chopped(5).toLongLong();
    EXPECT_EQ(htmlNumbers, GetParam().expectedNumbers);
    // Groups 2 and 4: both even, both light.
    EXPECT_TRUE(ReadUtf8Text(html).contains("<TR bgcolor=\"#E6EDF7\">"));
    EXPECT_FALSE(ReadUtf8Text(html).contains("<TR bgcolor=\"#CEE0F4\">"));
}

// GoogleTest accepts only letters, digits and underscores in these generated names, so a new case
// needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Views, ExportSelectionTest,
                         ::testing::Values(SelectionCase{"tableView", false, {3, 7}},
                                           SelectionCase{"groupView", true, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportsTest, masterFolderMode_leavesOutTheIconColumnAndLinksThePath)
{
    const TExportGrid g = TableGrid({{"m.txt", "/master"}}, 10);
    // Makes sure the grid really has the icon column; otherwise its absence from the exported
    // header would prove nothing.
    ASSERT_EQ(g.columns.indexOf(rcMasterIcn), 2);
    const QString csv = file("m.csv"), html = file("m.html");
    ASSERT_TRUE(WriteExportCsv(g, false, csv));
    const auto records = readCsv(QString::fromUtf8(ReadBytes(csv)), LocaleListSeparator());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (QStringList{"File Name", "Path", "Size", "Group", "Modified"}));
    EXPECT_EQ(records[1][1], "/master");
    ASSERT_TRUE(WriteExportHtml(g, report, false, html));
    EXPECT_TRUE(ReadUtf8Text(html).contains("      <TD><a href=\"file:///master\">/master</a></TD>"));
}

TEST_F(ExportsTest, emptyGroupView_pageHoldsOnlyTheHeaderRow)
{
    TExportGrid g = TableGrid({}, 0, true);
    // Leaves the group view without a single group, so the exporter has nothing to go through
    // after the header.
    g.grids.clear();
    const QString html = file("empty.html");
    ASSERT_TRUE(WriteExportHtml(g, report, false, html));
    const QString text = ReadUtf8Text(html);
    EXPECT_TRUE(text.endsWith("    </TR>\n  </TBODY>\n</TABLE>\n</body>\n</html>\n"));
    EXPECT_EQ(text.count("<TR "), 1);
}

TEST(ExportTimeTest, dateIsTakenThreeHoursAheadOfTheTime)
{
    QLocale::setDefault(QLocale::c());
    // Three hours after 22:30 is 01:30 on the next day, so the date reads February 1 while the
    // time shown remains 22:30. At 10:00 the shift ends at 13:00 and the date stays the same.
    const QString text = ExportTimeText(QDateTime(QDate(2024, 1, 31), QTime(22, 30)));
    EXPECT_TRUE(text.startsWith(QLocale().toString(QDate(2024, 2, 1), "dddd, MMMM d, yyyy,  ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("22") && text.contains("30")) << text.toStdString();
    // With true as second argument the text starts at the month, without the weekday.
    const QString title = ExportTimeText(QDateTime(QDate(2024, 1, 31), QTime(10, 0)), true);
    EXPECT_TRUE(title.startsWith(QLocale().toString(QDate(2024, 1, 31), "MMMM d, yyyy,  ")))
        << title.toStdString();
}

TEST_F(ExportsTest, unwritableTarget_failsWithReasonAndLeavesNoFile)
{
    // A path below a regular file cannot be created, whoever runs the test.
    const QString blocker = file("plain");
    QFile(blocker).open(QIODevice::WriteOnly);
    for (TExportKind kind : {ekCSV, ekHTML, ekTXT, ekExcel}) {
        const QString target = blocker + "/out" + ExportDefaultExtension(kind);
        auto written = ExportList(target, kind, false, grid, report);
        // Fatal, because the next line reads error(), which has a meaning only when the export
        // failed.
        ASSERT_FALSE(written) << int(kind);
        EXPECT_TRUE(written.error().message.contains(target)) << written.error().message.toStdString();
    }
}

// The file system refusing the last bytes (a full disk; here the file-size limit, which binds root
// as well) fails the export, and the file that was at the target stays as it was.
TEST_F(ExportsTest, writeRefusedAtTheEnd_failsAndKeepsTheFileThatWasThere)
{
    for (TExportKind kind : {ekCSV, ekHTML, ekTXT, ekExcel}) {
        const QString target = dir.filePath("earlier" + ExportDefaultExtension(kind));
        {
            // The inner block closes the file, so its 7 bytes are on disk before the export
            // starts.
            QFile earlier(target);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        kvn::Status written;
        {
            // The limit lasts only for the export: the block ends it before the results are
            // checked, which is why the status is declared outside.
            const kvntest::FileSizeLimit limit(64);
            written = ExportList(target, kind, false, grid, report);
        }
        EXPECT_FALSE(written) << "kind " << int(kind) << " reported success";
        QFile after(target);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), "earlier") << int(kind);
    }
}

TEST(ExportNamesTest, proposedNameAndFilterPerKind)
{
    // One second before midnight shows that the proposed name uses the given date and time as they
    // are, without the three-hour shift of ExportTimeText.
    const QDateTime at(QDate(2024, 1, 31), QTime(23, 59, 59));
    EXPECT_EQ(ExportProposedFileName(ekCSV, at), "export20240131-235959.csv");
    EXPECT_EQ(ExportProposedFileName(ekExcel, at), "export20240131-235959.xlsx");
    EXPECT_EQ(ExportDialogFilter(ekHTML), "HTML files (*.html)");
    EXPECT_EQ(ExportDialogFilter(ekTXT), "Text files (*.txt)");
}

} // namespace
