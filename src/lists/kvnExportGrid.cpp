/*
 * Turns the engine's file list into a grid of shown texts with the raw size and moments kept
 * beside them, and builds the translated texts of the report block. ExportGridFromEngine fills the
 * grid; the const methods of TExportGrid then read it without changing it. CellNumber and CellTime
 * hand out a raw value only when formatting it again gives the cell's text, so a cell that says
 * something else stays text. ForEachRow applies the tick filter and numbers the rows, and
 * ExportIncludesLines counts with it.
 */
#include "lists/kvnExportGrid.h"

#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"
#include "core/kvnUtils.h"
#include "engine/scan/kvnScanEngine.h"

#include <QLocale>

namespace {

bool isLocalFolderMode(quint8 mode)
{
    return mode <= 3 || mode == 10;
}

// The locale's long time form without its time-zone part, which the report does not show.
QString longTimeFormat()
{
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        // Quoted parts of a Qt time format are literal text, so a "t" inside them has to stay. A
        // doubled quote flips the flag twice and leaves it as it was.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            out += c;
    }
    // Dropping the "t" leaves the blank before it: "h:mm:ss AP t" is "h:mm:ss AP " at this point
    // and loses its last blank here.
    return out.simplified();
}

} // namespace

QVector<int> TExportGrid::ExportedColumns() const
{
    QVector<int> out;
    for (int c = 1; c < columns.size(); ++c)
        if (columns[c] != rcMasterIcn)
            out << c;
    return out;
}

int TExportGrid::GroupColumn() const
{
    for (int c = 0; c < columns.size(); ++c)
        if (columns[c] == rcDupGroup || columns[c] == rcEmailDupGroup || columns[c] == rcContactDupGroup)
            return c;
    return -1;
}

int TExportGrid::LinkColumn() const
{
    // indexOf also gives -1 when there is no path column. As exported columns start at 1, -1
    // matches none of them and no link is written.
    return isLocalFolderMode(mode) ? int(columns.indexOf(rcPath)) : -1;
}

TExportNumber ExportSizeNumber(qint64 bytes)
{
    // The steps of FormatFileSize: whole bytes, whole (cut) kilobytes, megabytes and gigabytes
    // with two decimals.
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = kKB * 1024;
    constexpr qint64 kGB = kMB * 1024;
    TExportNumber n;
    n.plain = bytes;
    n.unit = FormatFileSizeParts(bytes).first;
    // The limits must stay those of FormatFileSize, since the unit comes from there and the value
    // from here. 1536 bytes give 1 by whole division; 3000000 bytes give 3000000 / 1048576, about
    // 2.861, which two decimals show as 2.86.
    if (bytes < kKB) {
        n.shown = double(bytes);
    } else if (bytes < kMB) {
        n.shown = double(bytes / kKB);
    } else {
        n.shown = double(bytes) / double(bytes < kGB ? kMB : kGB);
        n.decimals = 2;
    }
    return n;
}

std::optional<TExportNumber> TExportGrid::CellNumber(const TExportRow& row, int column) const
{
    // A row may hold fewer cells than the grid has columns, so both lengths are tested before the
    // index is used.
    if (column <= 0 || column >= columns.size() || column >= row.cells.size())
        return std::nullopt;
    const QString& text = row.cells[column];
    switch (columns[column]) {
    case rcSize:
    case rcEmailSize:
    case rcContactSize: {
        if (row.size < 0 || text != FormatFileSize(row.size))
            return std::nullopt;
        return ExportSizeNumber(row.size);
    }
    case rcDupGroup:
    case rcEmailDupGroup:
    case rcContactDupGroup: {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        // Only a text that the number prints back unchanged counts: "7" passes, while "007" also
        // parses as 7 but stays text, so no leading zero is lost.
        if (!ok || QString::number(value) != text)
            return std::nullopt;
        TExportNumber n;
        n.shown = double(value);
        n.plain = value;
        return n;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> TExportGrid::CellTime(const TExportRow& row, int column) const
{
    if (column <= 0 || column >= row.times.size() || column >= row.cells.size())
        return std::nullopt;
    const QDateTime& when = row.times[column];
    // An empty dateFormat is refused before the comparison, so an empty cell cannot pass as a
    // match. The test is on text: parts of the moment that the format leaves out are not compared.
    if (!when.isValid() || dateFormat.isEmpty() || row.cells[column] != when.toString(dateFormat))
        return std::nullopt;
    return when;
}

qsizetype TExportGrid::TotalRows() const
{
    qsizetype total = 0;
    for (const auto& g : grids)
        total += g.size();
    return total;
}

void TExportGrid::ForEachRow(bool selectedOnly,
                             const std::function<void(const TExportRow&, qsizetype number)>& visit) const
{
    qsizetype written = 0;
    for (const auto& g : grids) {
        for (qsizetype i = 0; i < g.size(); ++i) {
            if (selectedOnly && !g[i].checked)
                continue;
            ++written;
            // With rows 2 and 4 of a four-row table ticked, the numbers are 2 and 4. In the group
            // view the same two rows get 1 and 2, and the count runs on from group to group.
            visit(g[i], groupView ? written : i + 1);
        }
    }
}

TExportGrid ExportGridFromEngine(const TScanEngine& engine, const TResultColumnOptions& options)
{
    TExportGrid grid;
    grid.mode = options.mode;
    grid.groupView = !options.tableView;
    grid.columns = ResultColumns(options);
    for (TResultColumn c : grid.columns)
        grid.headers << Translate(ResultColumnHeader(c, options.mode));
    grid.dateFormat = GetDateTimeFormatString(true);
    const QString& dateFormat = grid.dateFormat;
    const TFileItemList& files = engine.Files();
    quint32 lastGroup = 0;
    for (qsizetype i = 0; i < files.Count(); ++i) {
        const TFileItem* item = files[i];
        TExportRow row;
        row.checked = item->fSelected;
        row.size = item->Size;
        // Both lists grow by one entry per column, even where there is no moment, so one column
        // index fits columns, headers, cells and times alike.
        for (TResultColumn c : grid.columns) {
            row.cells << ResultCellText(item, c, dateFormat);
            row.times << ResultCellTime(item, c);
        }
        // Only neighbours are compared: group numbers 5, 5, 7, 5 make three grids, so the list
        // must already be in group order. The first item opens a grid whatever its number, which
        // is why lastGroup may start at 0.
        if (grid.grids.isEmpty() || (grid.groupView && item->DupGroup != lastGroup))
            grid.grids.append(QVector<TExportRow>());
        lastGroup = item->DupGroup;
        grid.grids.last().append(std::move(row));
    }
    // The table view has one grid even for an empty list; the group view then has none.
    if (grid.grids.isEmpty() && !grid.groupView)
        grid.grids.append(QVector<TExportRow>());
    return grid;
}

QString ExportTitleText()
{
    return Translate(QStringLiteral("List of Duplicate Files"));
}

QString ExportDateLabel()
{
    return Translate(QStringLiteral("Date of Search"));
}

QString ExportTotalLabel()
{
    return Translate(QStringLiteral("Number of Original and Duplicate"));
}

QString ExportOriginalSizeLabel()
{
    return Translate(QStringLiteral("Size of Original"));
}

QString ExportDuplicateSizeLabel()
{
    return Translate(QStringLiteral("Size of Duplicate"));
}

QString ExportFoldersLabel()
{
    return Translate(QStringLiteral("Search duplicates in folders"));
}

QString ExportIncludesLabel()
{
    return Translate(QStringLiteral("This List Includes"));
}

QStringList ExportIncludesLines(const TExportGrid& grid, const TExportReport& report, bool selectedOnly)
{
    qsizetype rows = 0;
    // Counted through ForEachRow with the same filter as the writers, so the number printed equals
    // the rows written. TotalRows would count unticked rows too.
    grid.ForEachRow(selectedOnly, [&rows](const TExportRow&, qsizetype) { ++rows; });
    const QString which =
        selectedOnly ? Translate(QStringLiteral("Selected items only")) : Translate(QStringLiteral("All items"));
    QStringList lines{which + QStringLiteral(": ") + QString::number(rows)};
    if (!report.category.isEmpty())
        lines << Translate(QStringLiteral("Category")) + QStringLiteral(": ") + report.category;
    if (!report.searchFilter.isEmpty())
        lines << report.searchFilter;
    return lines;
}

QString ExportTimeText(const QDateTime& now, bool forTitle)
{
    // The report's date is taken three hours ahead of the time beside it: the long-standing form
    // of these reports, kept so that they read as users know them.
    const QDateTime ahead = now.addSecs(3 * 3600);
    const QLocale locale;
    const QString dateFormat =
        forTitle ? QStringLiteral("MMMM d, yyyy,  ") : QStringLiteral("dddd, MMMM d, yyyy,  ");
    // On a Monday at 22:30 this gives Tuesday's date followed by 22:30, because only the date is
    // read from the shifted moment.
    return locale.toString(ahead.date(), dateFormat) + locale.toString(now.time(), longTimeFormat());
}

QStringList ExportFolders(const TExportReport& report)
{
    QStringList out;
    for (const QString& dir : report.info.Dirs)
        out << RemoveLongPathPrefix(dir);
    return out;
}

bool ExportGroupIsOdd(const TExportGrid& grid, const TExportRow& row)
{
    const int column = grid.GroupColumn();
    if (column < 0 || column >= row.cells.size())
        return false;
    // A text that is no number parses as 0 and counts as even. The test is against 0, not 1,
    // because the remainder of a negative odd number is -1.
    return row.cells[column].trimmed().toLongLong() % 2 != 0;
}

QString ExportGroupColour(const TExportGrid& grid, const TExportRow& row)
{
    return ExportGroupIsOdd(grid, row) ? QStringLiteral("#CEE0F4") : QStringLiteral("#E6EDF7");
}
