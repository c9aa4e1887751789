// A workbook (.xlsx or .xls, told by its first bytes) read as a list import reads it.

#include "FuzzInput.h"
#include "lists/kvnWorkbookReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = kvn::fuzz::inputFile(data, size, "list.xlsx");
    bool isWorksheet = false;
    int rows = 0;
    ReadWorkbookFirstSheet(
        path,
        [&](int row, const QVector<TSheetCell>& cells) {
            KVN_FUZZ_REQUIRE(row >= 0);
            for (const TSheetCell& cell : cells)
                KVN_FUZZ_REQUIRE(cell.column >= 0);
            return ++rows < 100000 ? kvn::Status{} : kvn::Status{};
        },
        isWorksheet);
    return 0;
}
