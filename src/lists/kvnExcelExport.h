#pragma once

#include "lists/kvnExportGrid.h"
#include "platform/Result.h"

#include <QString>

// The Excel export: an .xlsx workbook (no free library writes the older .xls) with the report
// block on the first sheet, a header row and one row per exported result row. Row numbers, the
// row total, sizes and group numbers are number cells whose number format shows them as the
// grid does ("2.86 MB"); every other cell is a text cell. The table view spreads its rows over sheets "Duplicates 1", "Duplicates 2", ... of
// at most kExcelSheetLastRow rows each, as the report has always done; the group view writes one
// sheet and only starts another when a sheet's row limit is reached.
inline constexpr int kExcelSheetLastRow = 65535; // 1-based: the last row a table-view sheet fills
inline constexpr int kExcelMaxRows = 1048576;    // rows of one .xlsx sheet

kvn::Status WriteExportExcel(const TExportGrid& grid, const TExportReport& report, bool selectedOnly,
                             const QString& fileName);
