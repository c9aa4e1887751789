/*
 * Runs ReadWorkbookFirstSheet over workbooks that the fixtures build in a temporary folder, one
 * .xlsx and one .xls. Both tests go through readRows, which turns the reader's row callbacks into
 * plain strings that can be compared. The first test checks exact rows of good files, the second
 * overwrites random bytes of the same files and checks how a refusal is worded.
 */
#include "lists/Biff8Fixture.h"
#include "lists/kvnWorkbookReader.h"
#include "lists/ZipFixture.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace kvnlisttest;

namespace {

using TRows = std::vector<std::pair<int, QStringList>>;

// Writes each cell as its zero-based column followed by "=" and the text, or by "#" when it isn't
// text, so a number's value is not compared: 4.5 in column C becomes "2#".
kvn::Result<TRows> readRows(const QString& path)
{
    TRows rows;
    bool isWorksheet = false;
    auto read = ReadWorkbookFirstSheet(
        path,
        [&](int row, const QVector<TSheetCell>& cells) {
            QStringList texts;
            for (const TSheetCell& c : cells)
                texts << QString::number(c.column) + (c.isText ? "=" + c.text : "#");
            rows.emplace_back(row, texts);
            return kvn::Status();
        },
        isWorksheet);
    if (!read)
        return read.error();
    return rows;
}

void writeWorkbookBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT here only leaves this helper; the calling test goes on to read whatever the
    // path holds.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Leaves the workbook at `path` and also returns its bytes: one test reads the file, the other
// damages the bytes.
QByteArray goodXlsx(const QString& path)
{
    writeZip(
        path,
        workbookParts(sheetOf("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c>"
                              "<c r=\"C2\"><v>4.5</v></c></row><row r=\"3\"><c r=\"B3\" t=\"inlineStr\">"
                              "<is><t>inline</t></is></c></row>"),
                      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                      "<si><t>name.txt</t></si><si><t>/some/folder</t></si></sst>"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

QByteArray goodXls()
{
    Biff8Writer xls;
    for (int i = 0; i < 40; ++i) {
        xls.Text(i + 1, 0, QString("n%1.txt").arg(i));
        xls.Text(i + 1, 1, QString::fromUtf8("/dir/ü"));
    }
    return xls.Build();
}

TEST(WorkbookReaderTest, goodWorkbooks_giveTheirRowsAndCellKinds)
{
    QTemporaryDir dir;
    const QString xlsx = dir.filePath("good.xlsx");
    goodXlsx(xlsx);
    auto rows = readRows(xlsx);
    ASSERT_TRUE(rows) << rows.error().message.toStdString();
    // Row indexes are zero-based too, so r="2" arrives as 1; the "s" cells are resolved through
    // the shared string table.
    EXPECT_EQ(*rows, (TRows{{1, {"0=name.txt", "1=/some/folder", "2#"}}, {2, {"1=inline"}}}));

    const QString xls = dir.filePath("good.xls");
    writeWorkbookBytes(xls, goodXls());
    rows = readRows(xls);
    ASSERT_TRUE(rows) << rows.error().message.toStdString();
    // The writer fills rows 1 to 40, and the untouched row 0 is still reported, with no cells,
    // which makes 41.
    ASSERT_EQ(rows->size(), 41u);
    EXPECT_EQ(rows->front(), (std::pair<int, QStringList>{0, {}}));
    EXPECT_EQ(rows->back(), (std::pair<int, QStringList>{40, {"0=n39.txt", QString::fromUtf8("1=/dir/ü")}}));
}

// Damaged copies of good workbooks: each is read or refused with a reason naming the file; the
// reader never crashes, hangs or reads outside its buffers (the sanitized build checks the last).
// The .xls library is not safe on such input, which is why it runs in a child process.
TEST(WorkbookReaderTest, damagedWorkbooks_readOrRefusedNeverCrash)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged");
    const QByteArray goods[] = {goodXlsx(dir.filePath("good.xlsx")), goodXls()};
    for (const QByteArray& good : goods) {
        // A fixed seed, restarted for each format, repeats the same damage on every run, so a
        // failing round can be reproduced.
        QRandomGenerator gen(20240131);
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = good;
            // Overwrites one to six bytes; a position can repeat or get its old value back, so a
            // copy may stay readable.
            for (int k = 1 + int(gen.bounded(6)); k > 0; --k)
                bytes[gen.bounded(int(bytes.size()))] = char(gen.bounded(256));
            // Every fifth round also cuts the file, to any length from zero to one byte short.
            if (round % 5 == 0)
                bytes.truncate(gen.bounded(int(bytes.size())));
            writeWorkbookBytes(path, bytes);
            auto rows = readRows(path);
            if (!rows) {
                EXPECT_TRUE(rows.error().message.startsWith(path + ": "))
                    << rows.error().message.toStdString();
            }
        }
    }
}

} // namespace
