#pragma once

#include "engine/scan/kvnScanEngineTypes.h"
#include "engine/results/kvnScanEngineViews.h"

#include <functional>
#include <optional>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class TScanEngine;

// What the list exports read of the result view on screen, with no widget in sight: the view's
// columns in their order, their header texts and the shown text of every cell. The table view
// is one grid; the group view is one grid per group, all with the same columns. The main window
// fills one from its view; ExportGridFromEngine makes one from the engine's list the same way
// the views fill themselves.
struct TExportRow
{
    QStringList cells;    // by grid column; cell 0 (the tick column) is never exported
    bool checked = false; // the tick cell is set
    qint64 size = -1;     // the item's size in bytes behind the size cell; -1 when not known
    QVector<QDateTime> times; // by grid column: the moment behind a date cell, else invalid
};

// A cell that the exports keep as a number rather than as text: a size or a group number.
struct TExportNumber
{
    double shown = 0; // the value in the unit the grid shows (2.86 for "2.86 MB"): a workbook's value
    qint64 plain = 0; // bytes for a size, else the number itself: a CSV field
    int decimals = 0; // of the shown value
    QString unit;     // as the grid shows it after the number (" MB"), empty for a plain number
};

// A size as the grid shows it: the same unit and rounding as FormatFileSize.
TExportNumber ExportSizeNumber(qint64 bytes);

struct TExportGrid
{
    quint8 mode = 0;
    bool groupView = false;
    QVector<TResultColumn> columns; // the check column first
    QStringList headers;            // translated, one per column
    QVector<QVector<TExportRow>> grids;
    QString dateFormat; // how the date cells show their moment (GetDateTimeFormatString(true))

    // The grid positions that an export writes, from 1 on: the master-file icon column has no
    // text and is left out of every export.
    QVector<int> ExportedColumns() const;
    // The position of the column the group number is read from (of the first grid's columns in
    // the group view); -1 when the view has none.
    int GroupColumn() const;
    // The column written as a link in the HTML page: the path column of the local-folder modes.
    int LinkColumn() const;
    // The rows of every grid: "Number of Original and Duplicate" of the report.
    qsizetype TotalRows() const;
    // The number behind a cell, when the column holds numbers (sizes, group numbers) and the cell
    // shows exactly that number; none for every other cell, which is written as text.
    std::optional<TExportNumber> CellNumber(const TExportRow& row, int column) const;
    // The moment behind a date cell that shows exactly that moment in dateFormat; none for every
    // other cell.
    std::optional<QDateTime> CellTime(const TExportRow& row, int column) const;
    // Calls visit for every row to export, in grid order, with its row number: the row's
    // position in the table + 1 (so an export of ticked rows has gaps) or, in the group view,
    // the running count of rows written.
    void ForEachRow(bool selectedOnly,
                    const std::function<void(const TExportRow&, qsizetype number)>& visit) const;
};

// The grid the result view shows of the engine's visible list: columns as ResultColumns gives
// them, the group view's groups as runs of equal group number in list order.
TExportGrid ExportGridFromEngine(const TScanEngine& engine, const TResultColumnOptions& options);

// The report block shared by the TXT, HTML and Excel exports.
struct TExportReport
{
    TExportInfo info;
    QDateTime now; // the moment of the export, local time
    // What narrows the list on screen, for "This List Includes": the caption of the category the
    // view shows (empty when it shows every file) and the description of the search filter
    // (empty when none is on).
    QString category;
    QString searchFilter;
};

// The report's texts, translated.
QString ExportTitleText();
QString ExportDateLabel();
QString ExportTotalLabel();
QString ExportOriginalSizeLabel();
QString ExportDuplicateSizeLabel();
QString ExportFoldersLabel();
QString ExportIncludesLabel();
// "Date of Search": the date taken three hours ahead of `now` as "weekday, month day, year, "
// followed by the time of `now` in the locale's long form (without the time zone). forTitle
// leaves out the weekday, as the page title has it.
QString ExportTimeText(const QDateTime& now, bool forTitle = false);
// The lines under "This List Includes": which rows the export holds (every row, or the selected
// ones only) with their number, then the category and the search filter that narrow the list on
// screen, when they do.
QStringList ExportIncludesLines(const TExportGrid& grid, const TExportReport& report, bool selectedOnly);
// The include folders as the report lists them.
QStringList ExportFolders(const TExportReport& report);
// The colour of a data row as "#RRGGBB": odd group numbers the darker blue, even ones (and
// every row of a view without group column) the lighter one.
QString ExportGroupColour(const TExportGrid& grid, const TExportRow& row);
bool ExportGroupIsOdd(const TExportGrid& grid, const TExportRow& row);
