/*
 * Writes the export grid as a text report, a CSV file or an HTML page, and hands the workbook kind
 * to WriteExportExcel. ExportList picks the writer; the three here take their columns from
 * ExportedColumns and their rows from ForEachRow, so they agree on what is exported. Their output
 * goes through a TExportFile, which remembers the first failure, so the loops run on without
 * testing each write. Commit has to be the last call: it puts the finished file in place or
 * returns the error, and without it the target is left as it was.
 */
#include "lists/kvnExports.h"

#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "lists/kvnExcelExport.h"
#include "platform/FileName.h"

#include <cerrno>
#include <QLocale>
#include <QSaveFile>
#include <QStringEncoder>

namespace {

// Width of the labels of the text report's block.
constexpr int kLabelWidth = 35;

// Collects the failure of any write and commits only a complete file.
class TExportFile
{
public:
    // A failed open is only noted here; the caller learns of it from Commit, and until then the
    // writers skip their output.
    explicit TExportFile(const QString& fileName) : m_file(fileName)
    {
        if (!m_file.open(QIODevice::WriteOnly))
            m_ok = false;
    }
    QIODevice& Device() { return m_file; }
    // Once false, m_ok stays false: a later write that succeeds cannot hide an earlier one that
    // failed.
    void Check(bool written) { m_ok = m_ok && written; }
    bool Ok() const { return m_ok; }
    // The order of the tests matters: m_ok comes first, so a file that never opened is neither
    // flushed nor committed, and the commit is tried only after the flush has succeeded. Every
    // failure is reported as EIO, with the device's own text telling the real reason.
    kvn::Status Commit()
    {
        // The last buffered bytes are written by the flush: commit() would not tell that they
        // failed (a full disk) and would put the cut file in place.
        if (!m_ok || !m_file.flush() || !m_file.commit()) {
            // Read before the cancel, so that the cancel cannot change the text.
            const QString reason = m_file.errorString();
            m_file.cancelWriting();
            return kvn::Error{EIO, m_file.fileName() + QStringLiteral(": ") + reason};
        }
        return {};
    }

private:
    // QSaveFile writes to a temporary file and renames it over the target on commit, which keeps
    // an earlier file of that name whole until then.
    QSaveFile m_file;
    bool m_ok = true;
};

// A UTF-8 text file with LF line ends and no byte-order mark: what grep, less and every other
// tool of the system read as text.
class TUtf8Writer
{
public:
    explicit TUtf8Writer(const QString& fileName) : m_out(fileName) {}
    void Line(const QString& text)
    {
        // After a failure the remaining lines are dropped, so a disk that filled up is not written
        // to again for each row.
        if (!m_out.Ok())
            return;
        const QByteArray bytes = text.toUtf8() + '\n';
        // The size compared is that of the encoded bytes, not of the characters. A short write
        // counts as a failure just as -1 does.
        m_out.Check(m_out.Device().write(bytes) == bytes.size());
    }
    kvn::Status Commit() { return m_out.Commit(); }

private:
    TExportFile m_out;
};

QString csvField(const QString& text)
{
    QString quoted = text;
    // The inner quotes are doubled before the outer pair is added; the other way round the outer
    // pair would be doubled too. The text 6" becomes "6""" and an empty text becomes "".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Markup characters escaped; line breaks as character references, so that a name with a line
// break keeps its cell on one line of the page.
QString html(const QString& text)
{
    // The markup is escaped first: done after the line breaks, it would turn the "&" of their
    // references into "&amp;" and the page would show the reference as text.
    return text.toHtmlEscaped()
        .replace(QLatin1Char('\r'), QLatin1String("&#13;"))
        .replace(QLatin1Char('\n'), QLatin1String("&#10;"));
}

// A file URL of the exact bytes of the path, percent-encoded, so that no quote or blank of a
// name can end the attribute.
QString fileUrl(const QString& path)
{
    QByteArray bytes = kvn::platform::encodeFileName(path);
    if (!bytes.startsWith('/'))
        bytes.prepend('/');
    // The slash is exempt from the encoding so that the path keeps its folders: "/a b" becomes
    // "/a%20b". The encoded bytes are plain ASCII, so fromLatin1 loses nothing.
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

// The text as the program holds it: a name's bytes that are not UTF-8 ride along as escapes.
QString rawCell(const TExportRow& row, int column)
{
    // A row shorter than the grid gives an empty text here instead of an index past its end.
    return column < row.cells.size() ? row.cells[column] : QString();
}

// The text as the grid shows it: escaped bytes as replacement marks, so every export is valid
// text in its encoding.
QString cell(const TExportRow& row, int column)
{
    return kvn::platform::displayFileName(rawCell(row, column));
}

} // namespace

QChar LocaleListSeparator()
{
    // Follows the decimal mark because spreadsheet programs in locales with a decimal comma
    // commonly expect the semicolon between fields.
    return QLocale().decimalPoint() == QStringLiteral(",") ? QLatin1Char(';') : QLatin1Char(',');
}

QString ExportDefaultExtension(TExportKind kind)
{
    switch (kind) {
    case ekCSV:
        return QStringLiteral(".csv");
    case ekHTML:
        return QStringLiteral(".html");
    case ekTXT:
        return QStringLiteral(".txt");
    case ekExcel:
        return QStringLiteral(".xlsx");
    }
    // Reached only with a value outside the enum, as each kind returns above.
    return {};
}

QString ExportDialogFilter(TExportKind kind)
{
    // Indexed by the value of the kind, so the order must follow TExportKind: a new kind needs its
    // label at the same position.
    static const char* const labels[] = {"CSV files", "HTML files", "Text files", "Excel files"};
    const QString pattern = QLatin1Char('*') + ExportDefaultExtension(kind);
    return Translate(QString::fromLatin1(labels[kind])) + QStringLiteral(" (") + pattern + QLatin1Char(')');
}

QString ExportProposedFileName(TExportKind kind, const QDateTime& now)
{
    return QStringLiteral("export") + now.toString(QStringLiteral("yyyyMMdd-hhmmss")) +
           ExportDefaultExtension(kind);
}

kvn::Status WriteExportTxt(const TExportGrid& grid, const TExportReport& report, bool selectedOnly,
                           const QString& fileName)
{
    const QVector<int> columns = grid.ExportedColumns();
    // Counts the rows of the whole grid even when only ticked ones are written; the number
    // actually exported stands under "This List Includes".
    const QString total = QString::number(grid.TotalRows());

    // A column is as wide as its longest cell of every row (exported or not) or its header,
    // plus three blanks; a cell is never cut.
    QVector<qsizetype> width(grid.columns.size(), 0);
    // Position 0 belongs to the tick column, which is not exported, so it holds the width of the
    // row numbers instead. No row number exceeds the total, so its digits are enough: 1200 rows
    // give 4 + 3 = 7.
    width[0] = total.size() + 3;
    for (const auto& g : grid.grids)
        for (const TExportRow& row : g)
            for (int c : columns) {
                const qsizetype length = cell(row, c).size();
                if (length >= width[c])
                    width[c] = length + 3;
            }
    for (int c : columns)
        width[c] = std::max(width[c], qsizetype(grid.headers.value(c).size()) + 3);

    TUtf8Writer out(fileName);
    // leftJustified pads but does not cut: a translated label longer than kLabelWidth stays whole
    // and moves its value to the right.
    auto label = [](const QString& text) { return text.leftJustified(kLabelWidth); };
    out.Line(ExportTitleText());
    out.Line(label(ExportDateLabel()) + ExportTimeText(report.now));
    out.Line(label(ExportTotalLabel()) + total);
    out.Line(label(ExportOriginalSizeLabel()) + FormatFileSize(report.info.Info.OriginalSize));
    out.Line(label(ExportDuplicateSizeLabel()) + FormatFileSize(report.info.Info.DuplicateSize));
    out.Line(label(ExportFoldersLabel()));
    for (const QString& folder : ExportFolders(report))
        out.Line(QString(kLabelWidth, QLatin1Char(' ')) + folder);
    out.Line(ExportIncludesLabel());
    for (const QString& line : ExportIncludesLines(grid, report, selectedOnly))
        out.Line(QString(kLabelWidth, QLatin1Char(' ')) + line);

    QString header = QStringLiteral("#").leftJustified(width[0]);
    // value() gives an empty text where a header is missing, so the column still takes its width
    // and the ones after it stay in line.
    for (int c : columns)
        header += grid.headers.value(c).leftJustified(width[c]);
    out.Line(header);
    // The lambda may capture by reference because ForEachRow calls it before it returns and does
    // not keep it.
    grid.ForEachRow(selectedOnly, [&](const TExportRow& row, qsizetype number) {
        QString line = QString::number(number).leftJustified(width[0]);
        for (int c : columns)
            line += cell(row, c).leftJustified(width[c]);
        out.Line(line);
    });
    return out.Commit();
}

kvn::Status WriteExportCsv(const TExportGrid& grid, bool selectedOnly, const QString& fileName)
{
    const QVector<int> columns = grid.ExportedColumns();
    const QString separator = LocaleListSeparator();
    // Characters the locale's encoding cannot hold become its substitute character.
    QStringEncoder encode(QStringEncoder::System);
    TExportFile out(fileName);
    // Shared by the header and the data rows, so both have the same columns in the same order;
    // fieldOf returns a finished field, already quoted where it needs quotes. TUtf8Writer does not
    // fit here, as it would write UTF-8 and a bare LF.
    auto line = [&](const auto& fieldOf) {
        QStringList fields;
        for (int c : columns)
            fields << fieldOf(c);
        const QByteArray bytes = encode(fields.join(separator) + QStringLiteral("\r\n"));
        if (out.Ok())
            out.Check(out.Device().write(bytes) == bytes.size());
    };
    line([&](int c) { return csvField(grid.headers.value(c)); });
    // Sizes in bytes and group numbers as bare numbers, which every reader takes for numbers.
    grid.ForEachRow(selectedOnly, [&](const TExportRow& row, qsizetype) {
        line([&](int c) {
            // A size cell showing "2.86 MB" for 3000000 bytes is written as 3000000. Where
            // CellNumber finds no matching number, the shown text is written in quotes; dates take
            // that way too.
            const auto number = grid.CellNumber(row, c);
            return number ? QString::number(number->plain) : csvField(cell(row, c));
        });
    });
    return out.Commit();
}

kvn::Status WriteExportHtml(const TExportGrid& grid, const TExportReport& report, bool selectedOnly,
                            const QString& fileName)
{
    const QVector<int> columns = grid.ExportedColumns();
    // It is -1 when the view has no path column to link, and then the test in the row loop matches
    // no column.
    const int linkColumn = grid.LinkColumn();
    TUtf8Writer out(fileName);
    // Escaped once here and used for both the page title and the heading, so neither place may
    // escape it again.
    const QString title = html(ExportTitleText());
    for (const char* line :
         {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", "<html>", "<head>"})
        out.Line(QString::fromLatin1(line));
    out.Line(QStringLiteral("\t<title>") + title + QStringLiteral(" - ") +
             html(ExportTimeText(report.now, true)) + QStringLiteral("</title>"));
    for (const char* line :
         {"\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>",
          "<STYLE type=\"text/css\">", "<!--", "BODY {", "\tCOLOR: #4B4B4B;", "\tFONT-SIZE: 14px;",
          "\tFONT-FAMILY:  Tahoma, Verbana, Helvetica, sans-serif;", "\tBACKGROUND-COLOR: white;", "}",
          "A {COLOR: #004080}", "A:visited {COLOR: #004080}", "A:hover {COLOR: #f60}",
          "P {MARGIN-TOP: 15px;MARGIN-BOTTOM: 15px;Margins-left:20px;}",
          "TABLE.duplist {WIDTH: 100%;font-size : 14px;}", "--></STYLE>", "</head>", "<body>"})
        out.Line(QString::fromLatin1(line));
    out.Line(QStringLiteral("<h1>") + title + QStringLiteral("</h1>"));
    // Escapes the label and the value itself, so callers must pass plain text; a text escaped
    // before would show its references on the page.
    auto labelled = [](const QString& label, const QString& value) {
        return QStringLiteral("<b>") + html(label) + QStringLiteral(":</b> ") + html(value) +
               QStringLiteral("<br>");
    };
    // The paragraph opened here is closed only after the folder list, so lines added in between
    // belong to the same block.
    out.Line(QStringLiteral("<p>") + labelled(ExportDateLabel(), ExportTimeText(report.now)));
    out.Line(labelled(ExportTotalLabel(), QString::number(grid.TotalRows())));
    out.Line(labelled(ExportOriginalSizeLabel(), FormatFileSize(report.info.Info.OriginalSize)));
    out.Line(labelled(ExportDuplicateSizeLabel(), FormatFileSize(report.info.Info.DuplicateSize)));
    out.Line(QStringLiteral("<ul>"));
    out.Line(QStringLiteral("<b>") + html(ExportFoldersLabel()) + QStringLiteral(":</b>"));
    for (const QString& folder : ExportFolders(report))
        out.Line(QStringLiteral("<li>") + html(folder) + QStringLiteral("</li>"));
    out.Line(QStringLiteral("</ul>"));
    out.Line(QStringLiteral("</p>"));
    out.Line(QStringLiteral("<p><font color=\"#ff0000\">") + html(ExportIncludesLabel()) +
             QStringLiteral("</font></p>"));
    out.Line(QStringLiteral("<ul>"));
    // These lines can hold the category and the search filter, which are free text to the page, so
    // they are escaped like the names.
    for (const QString& line : ExportIncludesLines(grid, report, selectedOnly))
        out.Line(QStringLiteral("<li>") + html(line) + QStringLiteral("</li>"));
    out.Line(QStringLiteral("</ul>"));
    for (const char* line :
         {"<TABLE class=\"duplist\" cellSpacing=1 cellMargins=1 border=0 bgcolor=\"#4B4B4B\">", "  <TBODY>",
          "    <TR bgcolor=\"#dddddd\">",
          "      <TD style=\"Margins-left:5px;\" width=\"30px\"> <b>#</b> </TD>"})
        out.Line(QString::fromLatin1(line));
    for (int c : columns)
        out.Line(QStringLiteral("      <TD style=\"Margins-left:10px;\"> <b>") +
                 html(grid.headers.value(c)) + QStringLiteral("</b> </TD>"));
    out.Line(QStringLiteral("    </TR>"));
    grid.ForEachRow(selectedOnly, [&](const TExportRow& row, qsizetype number) {
        // The colour depends on the group number alone, so rows of one group share it, and
        // neighbouring groups differ only where one number is odd and the other even.
        out.Line(QStringLiteral("    <TR bgcolor=\"") + ExportGroupColour(grid, row) +
                 QStringLiteral("\">"));
        out.Line(QStringLiteral("      <TD>") + QString::number(number) + QStringLiteral("</TD>"));
        for (int c : columns) {
            const QString text = cell(row, c);
            // The link is made from the raw cell and its caption from the display text. With the
            // replacement marks of the display text in the address, a name whose bytes are not
            // UTF-8 would lead to no existing file.
            if (c == linkColumn)
                out.Line(QStringLiteral("      <TD><a href=\"") + fileUrl(rawCell(row, c)) +
                         QStringLiteral("\">") + html(text) + QStringLiteral("</a></TD>"));
            else
                out.Line(QStringLiteral("      <TD>") + html(text) + QStringLiteral("</TD>"));
        }
        out.Line(QStringLiteral("    </TR>"));
    });
    // Closes what was opened above, innermost first; Commit follows, so a page cut off before
    // these lines is not put in place.
    for (const char* line : {"  </TBODY>", "</TABLE>", "</body>", "</html>"})
        out.Line(QString::fromLatin1(line));
    return out.Commit();
}

kvn::Status ExportList(const QString& fileName, TExportKind kind, bool selectedOnly, const TExportGrid& grid,
                       const TExportReport& report)
{
    switch (kind) {
    case ekCSV:
        // The CSV writer takes no report: its file starts with the header row, so that a reader
        // finds nothing but the table.
        return WriteExportCsv(grid, selectedOnly, fileName);
    case ekHTML:
        return WriteExportHtml(grid, report, selectedOnly, fileName);
    case ekTXT:
        return WriteExportTxt(grid, report, selectedOnly, fileName);
    case ekExcel:
        return WriteExportExcel(grid, report, selectedOnly, fileName);
    }
    // A value outside the enum ends as an EINVAL error before any file is opened, so an existing
    // file of that name is not touched.
    return kvn::Error{EINVAL, QStringLiteral("unknown export kind %1").arg(int(kind))};
}
