#pragma once

#include "platform/Result.h"

#include <functional>
#include <QString>
#include <QVector>

// Bounded readers of the first sheet of a workbook: .xlsx (a zip of XML parts, read with minizip
// and QXmlStreamReader) and .xls (BIFF8, read with FreeXL). A workbook is hostile input: every
// read is capped, a zip bomb, an oversized sheet or a broken file ends the read with an error
// that names the file and the reason, and nothing is kept of it.

// One cell that is present in the sheet. Only text cells carry their text; numbers, booleans,
// dates, formulas and blank formatted cells are present but not text.
struct TSheetCell
{
    int column = 0; // 0-based
    bool isText = false;
    QString text;
};

// Called for each used row of the sheet in ascending order (0-based row index), with its present
// cells in ascending column order. An error it returns ends the read with that error.
using TSheetRowSink = std::function<kvn::Status(int row, const QVector<TSheetCell>& cells)>;

namespace KvnWorkbookLimits {
// Beyond the rows and columns of an .xlsx sheet no workbook goes.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;
// A workbook file larger than this is refused before it is opened.
inline constexpr qint64 kMaxFileBytes = qint64(512) << 20;
// One XML part at most, inflated; a sheet of a million rows of paths and names stays well below.
inline constexpr qint64 kMaxPartBytes = qint64(256) << 20;
// A single XML token (a tag or a text) at most: a cell text holds at most 32767 characters, so
// anything longer is no sheet but an attempt to make the parser buffer without end.
inline constexpr qint64 kMaxTokenBytes = qint64(4) << 20;
// Shared strings at most: two per row of the largest sheet, with room to spare.
inline constexpr qsizetype kMaxSharedStrings = qsizetype(4) << 20;
} // namespace KvnWorkbookLimits

// What a workbook file is by its first bytes.
enum class TWorkbookKind
{
    Unknown,
    Xlsx,
    Xls
};
TWorkbookKind DetectWorkbookKind(const QString& path);

// Reads the first sheet. isWorksheet is set false (and no row is given) when the first sheet is
// a chart or other non-worksheet sheet.
kvn::Status ReadXlsxFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet);
// Any sheet of an .xlsx workbook by its 0-based position.
kvn::Status ReadXlsxSheet(const QString& path, int sheetIndex, const TSheetRowSink& sink, bool& isWorksheet);
kvn::Status ReadXlsFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet);
// By the file's kind, told by its first bytes, not its name; a file of neither kind is refused.
kvn::Status ReadWorkbookFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet);

// "A1" style column letters to a 0-based column; -1 when the text holds no valid column.
int ColumnFromCellReference(QStringView reference);
// OOXML escapes characters XML cannot carry as "_xHHHH_"; this undoes it.
QString UnescapeOoxmlText(const QString& text);
