#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <vector>
#include <zip.h>
#include <zlib.h>

// Hand-made .xlsx workbooks for the reader's tests: minimal parts around a sheet, and raw deflate
// entries that declare whatever size a test wants (how zip bombs are made).
namespace kvnlisttest {

// One entry of a hand-made zip: either plain content, or a raw deflate stream written as it is
// with the uncompressed size and checksum it declares (how a zip bomb is made).
struct TZipEntry
{
    QString name;
    QByteArray content;
    bool raw = false;
    quint64 declaredSize = 0;
    quint32 crc = 0;
};

inline void writeZip(const QString& path, const std::vector<TZipEntry>& entries)
{
    zipFile zf = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const TZipEntry& e : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip2(zf, e.name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, e.raw ? 1 : 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, e.content.constData(), unsigned(e.content.size())), ZIP_OK);
        if (e.raw)
            ASSERT_EQ(zipCloseFileInZipRaw(zf, uLong(e.declaredSize), e.crc), ZIP_OK);
        else
            ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// A raw deflate stream of prefix, `count` copies of `fill`, suffix; with its true size and CRC.
inline TZipEntry deflatedEntry(const QString& name, const QByteArray& prefix, char fill, qint64 count,
                               const QByteArray& suffix)
{
    TZipEntry e{name, {}, true, quint64(prefix.size() + count + suffix.size()), 0};
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    const QByteArray block(1 << 20, fill);
    uLong crc = crc32(0, nullptr, 0);
    QByteArray out;
    auto feed = [&](const QByteArray& in, int flush) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.constData()), uInt(in.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        char buf[1 << 16];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0 || z.avail_in > 0);
    };
    feed(prefix, Z_NO_FLUSH);
    for (qint64 left = count; left > 0; left -= block.size())
        feed(left >= block.size() ? block : block.left(left), Z_NO_FLUSH);
    feed(suffix, Z_FINISH);
    deflateEnd(&z);
    e.content = out;
    e.crc = quint32(crc);
    return e;
}

inline const char kSheetHead[] =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
inline const char kSheetTail[] = "</sheetData></worksheet>";

// The parts of a minimal workbook around a sheet part (and shared strings, when given).
inline std::vector<TZipEntry> workbookParts(const QByteArray& sheet, const QByteArray& shared = {},
                                            const char* sheetType = "worksheet")
{
    const QByteArray rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
        QByteArray(sheetType) + "\" Target=\"worksheets/sheet1.xml\"/>" +
        (shared.isEmpty()
             ? QByteArray()
             : QByteArray(
                   "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                   "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>")) +
        "</Relationships>";
    std::vector<TZipEntry> parts{
        {"_rels/.rels",
         "<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships\"><sheets><sheet name=\"A\" "
                            "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", rels},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    if (!shared.isEmpty())
        parts.push_back({"xl/sharedStrings.xml", shared});
    return parts;
}

inline QByteArray sheetOf(const QByteArray& rows)
{
    return kSheetHead + rows + kSheetTail;
}

} // namespace kvnlisttest
