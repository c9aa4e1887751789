#pragma once

#include "lists/kvnExportGrid.h"
#include "platform/Result.h"

#include <QString>

// The list exports: the result view as a text report, a comma-separated file, an HTML page or
// an Excel workbook (kvnExcelExport.h), all rows or the ticked ones only. Every writer goes
// through QSaveFile: a failed export leaves no half file and an earlier file of that name as it
// was. The window opens the file afterwards; a failure is reported as a value, never raised.

enum TExportKind : quint8
{
    ekCSV = 0,
    ekHTML = 1,
    ekTXT = 2,
    ekExcel = 3
};

// The save dialog of each kind: default extension (".csv") and filter ("CSV files (*.csv)").
QString ExportDefaultExtension(TExportKind kind);
QString ExportDialogFilter(TExportKind kind);
// The proposed name: "export" + the local time as yyyyMMdd-hhmmss + the extension.
QString ExportProposedFileName(TExportKind kind, const QDateTime& now);

// UTF-8 without byte-order mark, LF: the report block, then one padded column per field.
kvn::Status WriteExportTxt(const TExportGrid& grid, const TExportReport& report, bool selectedOnly,
                           const QString& fileName);
// The locale's encoding without byte-order mark, CR LF. Every field between double quotes with
// its double quotes doubled, so a separator, quote or line break in a name stays in its field
// (RFC 4180); a size (in bytes) or a group number is written as a bare number. No report block,
// no row numbers.
kvn::Status WriteExportCsv(const TExportGrid& grid, bool selectedOnly, const QString& fileName);
// UTF-8 without byte-order mark, as its meta tag declares, LF.
// Every text is HTML-escaped and every link percent-encoded, so a hostile name shows as text.
kvn::Status WriteExportHtml(const TExportGrid& grid, const TExportReport& report, bool selectedOnly,
                            const QString& fileName);

// Writes the file of the kind; the window opens it when this succeeds.
kvn::Status ExportList(const QString& fileName, TExportKind kind, bool selectedOnly, const TExportGrid& grid,
                       const TExportReport& report);

// The field separator of the locale (the default QLocale, the user's unless set): ";" where the decimal mark
// is a comma, else ",".
QChar LocaleListSeparator();
