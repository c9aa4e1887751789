// The .xls side of the workbook reader (FreeXL), and the choice between the two kinds.
#include "lists/kvnWorkbookReader.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <freexl.h>

using namespace KvnWorkbookLimits;

namespace {

kvn::Error notReadable(const QString& path, const QString& why)
{
    return kvn::Error{EINVAL, QStringLiteral("%1: not a workbook that can be read: %2").arg(path, why)};
}

class TFreeXlHandle
{
public:
    ~TFreeXlHandle()
    {
        if (handle)
            freexl_close(handle);
    }
    const void* handle = nullptr;
};

} // namespace

TWorkbookKind DetectWorkbookKind(const QString& path)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return TWorkbookKind::Unknown;
    char head[8] = {};
    auto n = file->readFully(head, sizeof head);
    if (!n)
        return TWorkbookKind::Unknown;
    const QByteArray bytes(head, qsizetype(*n));
    if (bytes.startsWith("PK\x03\x04"))
        return TWorkbookKind::Xlsx;
    // The compound-file signature that every BIFF8 workbook starts with.
    if (bytes == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return TWorkbookKind::Xls;
    return TWorkbookKind::Unknown;
}

kvn::Status ReadXlsFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet)
{
    isWorksheet = false;
    TFreeXlHandle xl;
    int rc = freexl_open(kvn::platform::encodeFileName(path).constData(), &xl.handle);
    if (rc != FREEXL_OK)
        return notReadable(path, QStringLiteral("the .xls structure is broken (FreeXL error %1)").arg(rc));
    unsigned int sheets = 0;
    if (freexl_get_info(xl.handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        return {};
    rc = freexl_select_active_worksheet(xl.handle, 0);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (rc == FREEXL_OK)
        rc = freexl_worksheet_dimensions(xl.handle, &rows, &columns);
    if (rc != FREEXL_OK)
        return notReadable(path, QStringLiteral("the first sheet cannot be read (FreeXL error %1)").arg(rc));
    if (rows > unsigned(kMaxRows) || columns > kMaxColumns)
        return notReadable(
            path, QStringLiteral("the first sheet claims %1 rows and %2 columns").arg(rows).arg(columns));
    isWorksheet = true;
    // Every row within the sheet's used range is a used row, even when all its cells are empty.
    for (unsigned int r = 0; r < rows; ++r) {
        QVector<TSheetCell> cells;
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            if (freexl_get_cell_value(xl.handle, r, c, &value) != FREEXL_OK)
                return notReadable(path,
                                   QStringLiteral("cell %1 of row %2 cannot be read").arg(c + 1).arg(r + 1));
            if (value.type == FREEXL_CELL_NULL)
                continue;
            TSheetCell cell;
            cell.column = c;
            cell.isText = value.type == FREEXL_CELL_TEXT || value.type == FREEXL_CELL_SST_TEXT;
            if (cell.isText)
                cell.text = QString::fromUtf8(value.value.text_value);
            cells.append(std::move(cell));
        }
        if (auto status = sink(int(r), cells); !status)
            return status;
    }
    return {};
}

kvn::Status ReadWorkbookFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet)
{
    isWorksheet = false;
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    if (!st)
        return kvn::Error{st.error().code, path + QStringLiteral(": ") + st.error().message};
    if (!st->isRegular())
        return notReadable(path, QStringLiteral("not a file"));
    if (st->size > kMaxFileBytes)
        return notReadable(path, QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
    switch (DetectWorkbookKind(path)) {
    case TWorkbookKind::Xlsx:
        return ReadXlsxFirstSheet(path, sink, isWorksheet);
    case TWorkbookKind::Xls:
        return ReadXlsFirstSheet(path, sink, isWorksheet);
    case TWorkbookKind::Unknown:
        break;
    }
    return notReadable(path, QStringLiteral("neither an .xlsx nor an .xls workbook"));
}
