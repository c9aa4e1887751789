#pragma once

#include "engine/scan/kvnScanEngineTypes.h"
#include "lists/kvnWorkbookReader.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

// "Import from Excel": the list of files a workbook names, such as one the Excel export wrote,
// for a scan of exactly those files. Only the first sheet is read, and only text cells count.
// The first data row is the first row (from the top, cells from the left) with a text cell that
// holds a rooted path, a text cell to its left, and a join of the two that ends in a file name;
// its column is the path column, the one to its left the name column. From that row to the last
// used row every row gives the join of its path and name cells (missing cells count as empty).

// Begins with "/" or "\", or with a drive letter and a colon (lists made on Windows).
bool IsRootedImportPath(QStringView text);
// Path and name joined: the name alone when the path is empty or the name is rooted, the path
// alone when the name is empty, else one "/" between them unless the path ends in "/", "\" or
// ":". Fails with "Invalid characters in path" on a character no path can hold.
kvn::Result<QString> JoinImportPath(const QString& path, const QString& name);

// The layout above over the rows of a sheet, as the workbook reader hands them on.
class TImportListBuilder
{
public:
    kvn::Status Row(int row, const QVector<TSheetCell>& cells);
    bool Started() const { return m_startRow >= 0; }
    int PathColumn() const { return m_pathColumn; }
    QStringList Take() { return std::exchange(m_entries, {}); }

private:
    int m_startRow = -1;
    int m_lastRow = -1;
    int m_pathColumn = -1;
    QStringList m_entries;
};

// The entries of a workbook file (.xlsx or .xls, told apart by content): empty when its first
// sheet is no worksheet or no row matches; an error, naming the file and the reason, when the
// file cannot be read or is refused by the reader's bounds.
kvn::Result<QStringList> ReadExcelImportList(const QString& fileName);

// A workbook read for "Import from Excel" before the scan that compares its files, so that a
// workbook that cannot be read, or names no file, leaves the result on screen as it was. The
// message is the window's, translated: a warning with the reason (which also goes to the log),
// or the information that the workbook lists no file.
struct TExcelImportOutcome
{
    bool ok = false;
    bool warning = false;
    QStringList entries; // on success, as ReadExcelImportList gives them
    QString message;     // when not ok
};
TExcelImportOutcome ReadExcelImport(const QString& fileName);
// The procedure that hands the scan entries read before.
TImportProc ImportEntriesProc(QStringList entries);

// An import procedure that reads the workbook itself, on the scan thread, with nothing but the
// file name captured here. (The window reads the workbook first and hands over ImportEntriesProc.)
TImportProc ExcelImportProc(const QString& fileName);
