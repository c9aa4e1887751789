#include "lists/kvnExcelExport.h"

#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "platform/FileName.h"

#include <cerrno>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace {

// Fills, as red-green-blue: the header grey (221, 221, 221) and the data rows of odd and of even
// groups. The data colours are the report's colour values 13558004 and 15134199, which hold red
// in their lowest byte.
constexpr lxw_color_t kHeaderFill = 0xDDDDDD;
constexpr lxw_color_t kOddGroupFill = 0xF4E0CE;
constexpr lxw_color_t kEvenGroupFill = 0xF7EDE6;
// Widths of columns A, B and C in pixels.
constexpr double kColumnPixels[3] = {25, 310, 400};
// Excel's limits on a sheet name: 31 characters, none of []:*?/\.
constexpr int kSheetNameMax = 31;

// A text that reads like OOXML's "_xHHHH_" escape would come back as another character: its
// underscore is escaped itself, as the format asks.
QString cellText(const QString& text)
{
    static const QRegularExpression escapeLike(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out = text;
    return out.replace(escapeLike, QStringLiteral("_x005F_\\1"));
}

// Qt's date-time pattern (the grid's date format) as a spreadsheet number format: months and
// 24-hour hours in the spreadsheet's letters, quoted text in double quotes, the AM/PM marker as the
// spreadsheet writes it. Milliseconds and the time zone have no counterpart and are left out.
QString spreadsheetDateFormat(const QString& pattern)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = pattern.indexOf(QLatin1Char('\''), i + 1);
            const QString literal = end < 0 ? pattern.mid(i + 1) : pattern.mid(i + 1, end - i - 1);
            out += literal.isEmpty() ? QStringLiteral("\\'") : QLatin1Char('"') + literal + QLatin1Char('"');
            i = end < 0 ? pattern.size() : end;
            continue;
        }
        switch (c.unicode()) {
        case u'M':
            out += QLatin1Char('m');
            break;
        case u'H':
            out += QLatin1Char('h');
            break;
        case u'A':
        case u'a':
            out += QStringLiteral("AM/PM");
            if (i + 1 < pattern.size() &&
                (pattern[i + 1] == QLatin1Char('P') || pattern[i + 1] == QLatin1Char('p')))
                ++i;
            break;
        case u'z':
        case u't':
            break;
        case u'd':
        case u'y':
        case u'h':
        case u'm':
        case u's':
            out += c;
            break;
        default:
            if (c.isLetter())
                out += QLatin1Char('\\') + c; // a letter that is no field is shown as it is
            else
                out += c;
        }
    }
    return out.trimmed();
}

QString sheetName(const QString& text)
{
    QString name;
    for (QChar c : text)
        if (!QStringLiteral("[]:*?/\\").contains(c))
            name += c;
    return name.left(kSheetNameMax);
}

class TWorkbookWriter
{
public:
    TWorkbookWriter(const TExportGrid& grid, const QString& path) : m_grid(grid)
    {
        const QByteArray file = path.toUtf8();
        m_tmp = QFileInfo(path).absolutePath().toUtf8();
        lxw_workbook_options options{};
        options.tmpdir = m_tmp.data();
        m_book = workbook_new_opt(file.constData(), &options);
        if (!m_book) {
            m_error = LXW_ERROR_CREATING_TMPFILE;
            return;
        }
        m_header = workbook_add_format(m_book);
        format_set_pattern(m_header, LXW_PATTERN_SOLID);
        format_set_bg_color(m_header, kHeaderFill);
        format_set_border(m_header, LXW_BORDER_MEDIUM);
        format_set_align(m_header, LXW_ALIGN_CENTER);
        for (int odd = 0; odd < 2; ++odd) {
            m_data[odd] = workbook_add_format(m_book);
            format_set_pattern(m_data[odd], LXW_PATTERN_SOLID);
            format_set_bg_color(m_data[odd], odd ? kOddGroupFill : kEvenGroupFill);
            format_set_border(m_data[odd], LXW_BORDER_THIN);
        }
    }
    ~TWorkbookWriter()
    {
        if (m_book)
            workbook_close(m_book);
    }

    bool Ok() const { return m_error == LXW_NO_ERROR; }
    QString ErrorText() const { return QString::fromUtf8(lxw_strerror(m_error)); }

    // A new sheet; an empty name takes the library's "Sheet1", "Sheet2", ...
    void AddSheet(const QString& name)
    {
        FinishSheet();
        const QByteArray utf8 = sheetName(name).toUtf8();
        m_sheet = workbook_add_worksheet(m_book, name.isEmpty() ? nullptr : utf8.constData());
        if (!m_sheet)
            m_error = LXW_ERROR_SHEETNAME_ALREADY_USED;
        m_fitted.fill(0, m_grid.columns.size());
        for (int c = 0; m_sheet && c < 3; ++c)
            Check(worksheet_set_column_pixels(m_sheet, c, c, kColumnPixels[c], nullptr));
    }

    void Text(int row, int column, const QString& text, lxw_format* format = nullptr)
    {
        if (!Ok() || !m_sheet)
            return;
        // Escaped bytes of a name that is not UTF-8 show as replacement marks, as in the grid.
        const QString shown = kvn::platform::displayFileName(text);
        Check(worksheet_write_string(m_sheet, row, lxw_col_t(column), cellText(shown).toUtf8().constData(),
                                     format));
        if (column >= 3 && column < m_fitted.size())
            m_fitted[column] = std::max(m_fitted[column], text.size());
    }

    // A number cell whose format shows it as the grid does ("2.86 MB"); `base` gives fill and
    // borders (none for the title block).
    void Number(int row, int column, const TExportNumber& number, const QString& shownText,
                lxw_format* base = nullptr)
    {
        if (!Ok() || !m_sheet)
            return;
        Check(worksheet_write_number(m_sheet, row, lxw_col_t(column), number.shown,
                                     NumberFormat(base, number)));
        if (column >= 3 && column < m_fitted.size())
            m_fitted[column] = std::max(m_fitted[column], shownText.size());
    }

    // A date cell: the moment as the spreadsheet counts days, shown in the grid's date format.
    void Date(int row, int column, const QDateTime& when, const QString& shownText, lxw_format* base)
    {
        if (!Ok() || !m_sheet)
            return;
        const QDate d = when.date();
        const QTime t = when.time();
        lxw_datetime value{d.year(),          uint8_t(d.month()),  uint8_t(d.day()),
                           uint8_t(t.hour()), uint8_t(t.minute()), double(t.second())};
        Check(worksheet_write_datetime(m_sheet, row, lxw_col_t(column), &value, DateFormat(base)));
        if (column >= 3 && column < m_fitted.size())
            m_fitted[column] = std::max(m_fitted[column], shownText.size());
    }

    // Header row: "#" in A, every exported column's header at its grid position.
    void HeaderRow(int row)
    {
        Text(row, 0, QStringLiteral("#"), m_header);
        for (int c : m_grid.ExportedColumns())
            Text(row, c, m_grid.headers.value(c), m_header);
    }

    void DataRow(int row, const TExportRow& data, qsizetype number)
    {
        lxw_format* format = m_data[ExportGroupIsOdd(m_grid, data) ? 1 : 0];
        TExportNumber rowNumber;
        rowNumber.shown = double(number);
        Number(row, 0, rowNumber, QString::number(number), format);
        for (int c : m_grid.ExportedColumns()) {
            if (const auto value = m_grid.CellNumber(data, c))
                Number(row, c, *value, data.cells.value(c), format);
            else if (const auto when = m_grid.CellTime(data, c))
                Date(row, c, *when, data.cells.value(c), format);
            else
                Text(row, c, data.cells.value(c), format);
        }
    }

    kvn::Status Close(const QString& target)
    {
        FinishSheet();
        const lxw_error closed = workbook_close(m_book);
        m_book = nullptr;
        if (Ok())
            m_error = closed;
        if (!Ok())
            return kvn::Error{EIO, target + QStringLiteral(": ") + ErrorText()};
        return {};
    }

private:
    // The format of `base` with the number format that writes the value as the grid shows it:
    // its decimals and its unit as literal text ("0.00\" MB\""). One format per combination.
    lxw_format* NumberFormat(lxw_format* base, const TExportNumber& number)
    {
        QString unit = number.unit;
        unit.remove(QLatin1Char('"'));
        return FormatWithCode(base,
                              (number.decimals > 0 ? QStringLiteral("0.") + QString(number.decimals, u'0')
                                                   : QStringLiteral("0")) +
                                  (unit.isEmpty() ? QString() : QLatin1Char('"') + unit + QLatin1Char('"')));
    }
    lxw_format* DateFormat(lxw_format* base)
    {
        const QString code = spreadsheetDateFormat(m_grid.dateFormat);
        return FormatWithCode(base, code.isEmpty() ? QStringLiteral("yyyy-mm-dd hh:mm:ss") : code);
    }
    // The format of `base` (fill and borders) with a number format code; one per combination.
    lxw_format* FormatWithCode(lxw_format* base, const QString& code)
    {
        const int baseIndex = base == m_header ? 1 : base == m_data[0] ? 2 : base == m_data[1] ? 3 : 0;
        const QString key = QString::number(baseIndex) + QLatin1Char('|') + code;
        if (lxw_format* known = m_numberFormats.value(key))
            return known;
        lxw_format* format = workbook_add_format(m_book);
        if (base == m_data[0] || base == m_data[1]) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_bg_color(format, base == m_data[1] ? kOddGroupFill : kEvenGroupFill);
            format_set_border(format, LXW_BORDER_THIN);
        }
        format_set_num_format(format, code.toUtf8().constData());
        m_numberFormats.insert(key, format);
        return format;
    }

    void Check(lxw_error e)
    {
        if (m_error == LXW_NO_ERROR)
            m_error = e;
    }
    // Columns D onwards get the width of their longest text on the sheet.
    void FinishSheet()
    {
        if (!m_sheet)
            return;
        for (int c = 3; c < m_fitted.size(); ++c)
            if (m_fitted[c] > 0)
                Check(worksheet_set_column(m_sheet, c, c, double(m_fitted[c]), nullptr));
        m_sheet = nullptr;
    }

    const TExportGrid& m_grid;
    QByteArray m_tmp;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_header = nullptr;
    lxw_format* m_data[2] = {nullptr, nullptr};
    QHash<QString, lxw_format*> m_numberFormats; // owned by the workbook
    QVector<qsizetype> m_fitted;
    lxw_error m_error = LXW_NO_ERROR;
};

void writeTitleBlock(TWorkbookWriter& out, const TExportGrid& grid, const TExportReport& report,
                     const QStringList& folders, bool selectedOnly)
{
    out.Text(0, 1, ExportTitleText());
    out.Text(2, 1, ExportDateLabel());
    out.Text(2, 2, ExportTimeText(report.now));
    out.Text(3, 1, ExportTotalLabel());
    TExportNumber total;
    total.shown = double(grid.TotalRows());
    out.Number(3, 2, total, QString::number(grid.TotalRows()));
    out.Text(4, 1, ExportOriginalSizeLabel());
    out.Number(4, 2, ExportSizeNumber(report.info.Info.OriginalSize),
               FormatFileSize(report.info.Info.OriginalSize));
    out.Text(5, 1, ExportDuplicateSizeLabel());
    out.Number(5, 2, ExportSizeNumber(report.info.Info.DuplicateSize),
               FormatFileSize(report.info.Info.DuplicateSize));
    out.Text(6, 1, ExportFoldersLabel());
    for (int i = 0; i < folders.size(); ++i)
        out.Text(7 + i, 1, folders[i]);
    const int row = 8 + int(folders.size());
    out.Text(row, 0, ExportIncludesLabel());
    // What the list holds goes in the row under its heading, in one cell of column B as the
    // folders are: the header row stays where it always was, and nothing here is a path with a
    // name to its left for the import to take for the first file.
    out.Text(row + 1, 1, ExportIncludesLines(grid, report, selectedOnly).join(QStringLiteral("; ")));
}

} // namespace

kvn::Status WriteExportExcel(const TExportGrid& grid, const TExportReport& report, bool selectedOnly,
                             const QString& fileName)
{
    // The library writes a file by name: the workbook is made in a private folder and then
    // copied through QSaveFile, so a failure never leaves a half-written file at the target.
    QTemporaryDir work;
    if (!work.isValid())
        return kvn::Error{EIO,
                          QStringLiteral("no temporary folder for the workbook: ") + work.errorString()};
    const QString draft = work.filePath(QStringLiteral("export.xlsx"));
    const QStringList folders = ExportFolders(report);
    {
        TWorkbookWriter out(grid, draft);
        const int lastRow = (grid.groupView ? kExcelMaxRows : kExcelSheetLastRow) - 1; // 0-based
        int sheets = 0;
        int row = 0;
        auto newSheet = [&] {
            ++sheets;
            out.AddSheet(grid.groupView ? QString()
                                        : Translate(QStringLiteral("Duplicates")) + QLatin1Char(' ') +
                                              QString::number(sheets));
            row = 0;
            if (sheets == 1) {
                writeTitleBlock(out, grid, report, folders, selectedOnly);
                row = 10 + int(folders.size());
            }
            out.HeaderRow(row++);
        };
        newSheet();
        grid.ForEachRow(selectedOnly, [&](const TExportRow& data, qsizetype number) {
            if (row > lastRow)
                newSheet();
            out.DataRow(row++, data, number);
        });
        auto closed = out.Close(fileName);
        if (!closed)
            return closed;
    }
    QFile made(draft);
    if (!made.open(QIODevice::ReadOnly))
        return kvn::Error{EIO, draft + QStringLiteral(": ") + made.errorString()};
    QSaveFile target(fileName);
    if (!target.open(QIODevice::WriteOnly))
        return kvn::Error{EIO, fileName + QStringLiteral(": ") + target.errorString()};
    const QByteArray bytes = made.readAll();
    if (target.write(bytes) != bytes.size() || !target.flush() || !target.commit()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        return kvn::Error{EIO, fileName + QStringLiteral(": ") + reason};
    }
    return {};
}
