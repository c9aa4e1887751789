// The .xlsx side of the workbook reader: the zip container through minizip, the XML parts
// streamed through QXmlStreamReader so that no part is ever held whole.
#include "core/kvnLanguages.h"
#include "lists/kvnWorkbookReader.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <QDir>
#include <QHash>
#include <QIODevice>
#include <QXmlStreamReader>
#include <unzip.h>

using namespace KvnWorkbookLimits;

namespace {

// Everything about the containing zip that the parts need.
class TZip
{
public:
    explicit TZip(const QString& path) : m_path(path)
    {
        // A failed open leaves a null handle, which the caller must test with IsOpen before
        // reading any part.
        m_zip = unzOpen64(kvn::platform::encodeFileName(path).constData());
    }
    ~TZip()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    // A copy would close the same handle a second time.
    TZip(const TZip&) = delete;
    TZip& operator=(const TZip&) = delete;

    bool IsOpen() const { return m_zip != nullptr; }
    unzFile Handle() const { return m_zip; }
    const QString& Path() const { return m_path; }
    bool Has(const QString& name) const
    {
        return unzLocateFile(m_zip, name.toUtf8().constData(), 1) == UNZ_OK;
    }
    kvn::Error Fail(const QString& why) const
    {
        return kvn::Error{
            EINVAL, Translate(QStringLiteral("%1: not a workbook that can be read: %2")).arg(m_path, why)};
    }

private:
    QString m_path;
    unzFile m_zip = nullptr;
};

// One zip entry as a sequential device, refusing to give more than the part cap and, between two
// tokens the parser reports, more than the token cap.
class TZipEntryDevice : public QIODevice
{
public:
    // Reads whichever entry is current in the zip, so that entry must already be open. The device
    // does not close it; parsePart does.
    explicit TZipEntryDevice(unzFile zip) : m_zip(zip) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_end || m_failure.size() > 0; }
    // Starts the token count again. Without this call after every token, the token cap would act
    // as a second, smaller or larger cap on the whole part.
    void MarkToken() { m_sinceToken = 0; }
    const QString& Failure() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_end || !m_failure.isEmpty())
            return -1;
        if (maxSize <= 0)
            return 0;
        // Tested before the read, so the count can pass the cap by one block of at most a
        // megabyte. It stops a single endless tag or text from piling up inside the parser.
        if (m_sinceToken > kMaxTokenBytes) {
            m_failure =
                Translate(QStringLiteral("a tag or text is longer than %1 bytes")).arg(kMaxTokenBytes);
            return -1;
        }
        // minizip takes an unsigned count; a megabyte per call is far more than the parser asks.
        const int n = unzReadCurrentFile(m_zip, data, unsigned(std::min<qint64>(maxSize, 1 << 20)));
        if (n < 0) {
            m_failure = Translate(QStringLiteral("the compressed data is broken (error %1)")).arg(n);
            return -1;
        }
        if (n == 0) {
            // For a sequential device -1 means that nothing more will come, while 0 would mean
            // nothing for the moment. minizip's 0 at the end of an entry is therefore turned into
            // -1.
            m_end = true;
            return -1;
        }
        m_total += n;
        m_sinceToken += n;
        // Counts unpacked bytes. The block that crosses the cap is not handed on, and the failure
        // text makes every later read fail as well.
        if (m_total > kMaxPartBytes) {
            m_failure = Translate(QStringLiteral("a part is larger than %1 bytes")).arg(kMaxPartBytes);
            return -1;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    unzFile m_zip;
    qint64 m_total = 0;
    qint64 m_sinceToken = 0;
    bool m_end = false;
    QString m_failure;
};

// Streams one part through the parser, handing every element start, element end and text to
// onToken. A DTD is refused: no workbook part has one, and entity tricks start there.
kvn::Status parsePart(const TZip& zip, const QString& name,
                      const std::function<kvn::Status(const QXmlStreamReader&)>& onToken)
{
    // The 1 asks for a case-sensitive match. The call also makes the entry the current one of the
    // shared handle, and the handle has just one, so parts are read one after another and onToken
    // must not start another parsePart on the same zip.
    if (unzLocateFile(zip.Handle(), name.toUtf8().constData(), 1) != UNZ_OK)
        return zip.Fail(Translate(QStringLiteral("the part \"%1\" is missing")).arg(name));
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.Handle(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return zip.Fail(Translate(QStringLiteral("the entry of \"%1\" cannot be read")).arg(name));
    // minizip gives no more than the declared size, so the declared size is the true bound.
    if (info.uncompressed_size > quint64(kMaxPartBytes))
        return zip.Fail(
            Translate(QStringLiteral("the part \"%1\" unpacks to %2 bytes, more than the %3 allowed"))
                .arg(name)
                .arg(info.uncompressed_size)
                .arg(kMaxPartBytes));
    if (unzOpenCurrentFile(zip.Handle()) != UNZ_OK)
        return zip.Fail(Translate(QStringLiteral("the part \"%1\" cannot be opened")).arg(name));
    kvn::Status status;
    {
        // The block ends the life of the parser and the device before the entry they read from is
        // closed.
        TZipEntryDevice device(zip.Handle());
        QXmlStreamReader xml(&device);
        // Stops at the first error that onToken returns, and that error is the one reported.
        while (status && !xml.atEnd()) {
            const auto token = xml.readNext();
            device.MarkToken();
            if (token == QXmlStreamReader::DTD)
                status = zip.Fail(Translate(QStringLiteral("the part \"%1\" declares a DTD")).arg(name));
            else if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement ||
                     token == QXmlStreamReader::Characters)
                status = onToken(xml);
        }
        // When the device stopped the input, the parser itself knows only of a document that ended
        // too soon, so the device's own reason is preferred to the parser's line and message.
        if (status && xml.hasError())
            status =
                zip.Fail(Translate(QStringLiteral("the part \"%1\": %2"))
                             .arg(name, device.Failure().isEmpty() ? Translate(QStringLiteral("line %1: %2"))
                                                                         .arg(xml.lineNumber())
                                                                         .arg(xml.errorString())
                                                                   : device.Failure()));
    }
    // Closes the entry on the failing paths too. minizip compares the checksum here, after the
    // tokens have been handed on, so a sheet's rows may already have reached the sink when a bad
    // checksum turns the result into an error.
    const int closed = unzCloseCurrentFile(zip.Handle());
    if (status && closed != UNZ_OK)
        status = zip.Fail(Translate(QStringLiteral("the part \"%1\" fails its checksum")).arg(name));
    return status;
}

// The type is the full type name, which callers match by its ending. The target is a cleaned path
// inside the zip without a leading slash, ready for parsePart.
struct TRelationship
{
    QString type, target;
};

// The relationships of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"), their targets
// resolved against the part's folder.
kvn::Result<QHash<QString, TRelationship>> readRelationships(const TZip& zip, const QString& part)
{
    // An empty part name stands for the package itself: there is no slash, the folder is empty and
    // the name becomes "_rels/.rels".
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : part.left(slash + 1);
    const QString relsName =
        folder + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
    QHash<QString, TRelationship> rels;
    auto parsed = parsePart(zip, relsName, [&](const QXmlStreamReader& xml) -> kvn::Status {
        if (xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Relationship"))
            return {};
        const auto a = xml.attributes();
        QString target = a.value(QLatin1String("Target")).toString();
        // A leading slash counts from the root of the zip, anything else from the part's folder.
        // For "xl/workbook.xml", both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml"
        // become "xl/worksheets/sheet1.xml". cleanPath then folds any "../", since the zip is
        // searched by exact name.
        target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
        // If an Id occurs twice, the later entry replaces the earlier one.
        rels.insert(a.value(QLatin1String("Id")).toString(),
                    {a.value(QLatin1String("Type")).toString(), QDir::cleanPath(target)});
        return {};
    });
    if (!parsed)
        return parsed.error();
    return rels;
}

// Compares the ending because the front of the type name differs between the transitional and the
// strict form of the format. The pointer leads into rels and holds as long as the hash lives
// unchanged. A hash has no fixed order, so with several matches it is open which one comes back.
const TRelationship* relationshipOfType(const QHash<QString, TRelationship>& rels, QLatin1String suffix)
{
    for (const TRelationship& r : rels)
        if (r.type.endsWith(suffix))
            return &r;
    return nullptr;
}

// The text of a shared-string item or inline string: every <t> of it except the phonetic
// guides (<rPh>), which are not part of the cell's text.
class TStringCollector
{
public:
    void Token(const QXmlStreamReader& xml)
    {
        const auto name = xml.name();
        if (xml.tokenType() == QXmlStreamReader::StartElement) {
            // A depth instead of a flag: a <t> inside <rPh> still sets m_inText, but its text is
            // left out as long as the depth is above 0.
            if (name == QLatin1String("rPh"))
                ++m_phonetic;
            else if (name == QLatin1String("t"))
                m_inText = true;
        } else if (xml.tokenType() == QXmlStreamReader::EndElement) {
            if (name == QLatin1String("rPh"))
                --m_phonetic;
            else if (name == QLatin1String("t"))
                m_inText = false;
        } else if (m_inText && m_phonetic == 0) {
            // Appended, because one string may come as several formatted runs and the parser may
            // split even a single text into pieces.
            m_text += xml.text();
        }
    }
    // Hands over the text and resets all the state, so callers also use it just to drop leftovers
    // before a new item. Escapes are resolved on the joined text, where one that was split between
    // two pieces is whole again.
    QString Take()
    {
        m_inText = false;
        m_phonetic = 0;
        return UnescapeOoxmlText(std::exchange(m_text, QString()));
    }

private:
    QString m_text;
    bool m_inText = false;
    int m_phonetic = 0;
};

// Cells name a string by its position in this list, so each <si> must add exactly one entry, an
// empty one included; leaving one out would shift all the strings after it.
kvn::Result<QStringList> readSharedStrings(const TZip& zip, const QString& part)
{
    QStringList strings;
    TStringCollector collect;
    bool inItem = false;
    auto parsed = parsePart(zip, part, [&](const QXmlStreamReader& xml) -> kvn::Status {
        const bool isItem = xml.name() == QLatin1String("si");
        if (xml.tokenType() == QXmlStreamReader::StartElement && isItem) {
            inItem = true;
            collect.Take();
        } else if (xml.tokenType() == QXmlStreamReader::EndElement && isItem) {
            inItem = false;
            // Tested before the append, so the list never grows past the cap.
            if (strings.size() >= kMaxSharedStrings)
                return zip.Fail(
                    Translate(QStringLiteral("more than %1 shared strings")).arg(kMaxSharedStrings));
            strings << collect.Take();
        } else if (inItem) {
            collect.Token(xml);
        }
        return {};
    });
    if (!parsed)
        return parsed.error();
    return strings;
}

// The sheet part, row by row.
class TSheetParser
{
public:
    // Keeps references only: the zip, the strings and the sink must outlive the parser.
    TSheetParser(const TZip& zip, const QStringList& shared, const TSheetRowSink& sink)
        : m_zip(zip), m_shared(shared), m_sink(sink)
    {}

    kvn::Status Token(const QXmlStreamReader& xml)
    {
        const auto name = xml.name();
        const auto type = xml.tokenType();
        // Inside <is> every token belongs to the collector except the closing </is>, which has to
        // fall through to the code below that ends this state.
        if (m_inInline && !(type == QXmlStreamReader::EndElement && name == QLatin1String("is"))) {
            m_inline.Token(xml);
            return {};
        }
        if (type == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("row"))
                return StartRow(xml);
            if (name == QLatin1String("c"))
                return StartCell(xml);
            // A <v> or <is> counts only inside a cell.
            if (m_inCell && name == QLatin1String("v"))
                m_inValue = true;
            else if (m_inCell && name == QLatin1String("is"))
                m_inInline = true;
        } else if (type == QXmlStreamReader::EndElement) {
            if (name == QLatin1String("v"))
                m_inValue = false;
            else if (name == QLatin1String("is"))
                m_inInline = false;
            else if (name == QLatin1String("c"))
                return EndCell();
            else if (name == QLatin1String("row"))
                return EndRow();
        } else if (m_inValue) {
            // The parser may deliver one value in several pieces.
            m_value += xml.text();
        }
        return {};
    }

private:
    kvn::Status StartRow(const QXmlStreamReader& xml)
    {
        const auto r = xml.attributes().value(QLatin1String("r"));
        // The row number is optional in the file; a row without one follows the row before it.
        // m_row starts at -1, so a first row without a number is row 0.
        int row = m_row + 1;
        if (!r.isEmpty()) {
            bool ok = false;
            // Numbers in the file start at 1 and here at 0. An "0" becomes -1 and is refused by
            // the range check below.
            row = r.toInt(&ok) - 1;
            if (!ok)
                return m_zip.Fail(Translate(QStringLiteral("the row number \"%1\" is not a number")).arg(r));
        }
        if (row < 0 || row >= kMaxRows)
            return m_zip.Fail(Translate(QStringLiteral("row %1 lies outside a sheet's %2 rows"))
                                  .arg(row + 1)
                                  .arg(kMaxRows));
        // Rows must rise strictly, so the sink gets them in order and never the same row twice.
        if (row <= m_row)
            return m_zip.Fail(
                Translate(QStringLiteral("row %1 comes after row %2")).arg(row + 1).arg(m_row + 1));
        m_row = row;
        // Lets a first cell without a reference land in column 0.
        m_column = -1;
        m_cells.clear();
        return {};
    }

    kvn::Status StartCell(const QXmlStreamReader& xml)
    {
        if (m_row < 0)
            return m_zip.Fail(Translate(QStringLiteral("a cell stands outside every row")));
        const auto a = xml.attributes();
        const auto ref = a.value(QLatin1String("r"));
        const int column = ref.isEmpty() ? m_column + 1 : ColumnFromCellReference(ref);
        // One test covers an unreadable reference (-1), a column past the limit and a column that
        // does not rise. After a cell in C (2), a cell without a reference takes column 3, while
        // "B5" gives 1 and is refused.
        if (column < 0 || column >= kMaxColumns || column <= m_column)
            return m_zip.Fail(Translate(QStringLiteral("the cell \"%1\" of row %2 is out of place"))
                                  .arg(ref)
                                  .arg(m_row + 1));
        m_column = column;
        m_cellType = a.value(QLatin1String("t")).toString();
        m_inCell = true;
        m_value.clear();
        // Drops inline text left from an earlier cell.
        m_inline.Take();
        return {};
    }

    // Only shared and inline strings get a text. A cell of any other type, such as a number, is
    // still appended with its column, so the sink learns that it is there but not what it holds.
    kvn::Status EndCell()
    {
        m_inCell = false;
        TSheetCell cell;
        cell.column = m_column;
        if (m_cellType == QLatin1String("s")) {
            bool ok = false;
            // An empty value fails the conversion and is refused like an index beyond the list.
            // Only its first 20 characters go into the message.
            const qsizetype index = m_value.trimmed().toLongLong(&ok);
            if (!ok || index < 0 || index >= m_shared.size())
                return m_zip.Fail(
                    Translate(QStringLiteral("row %1 names shared string \"%2\", which does not exist"))
                        .arg(m_row + 1)
                        .arg(m_value.left(20)));
            cell.isText = true;
            cell.text = m_shared[index];
        } else if (m_cellType == QLatin1String("inlineStr")) {
            cell.isText = true;
            cell.text = m_inline.Take();
        }
        m_cells.append(std::move(cell));
        return {};
    }

    kvn::Status EndRow()
    {
        // A row without cells is not passed on, so the row numbers that the sink sees can jump.
        if (m_cells.isEmpty())
            return {};
        // An error from the sink travels back through Token and stops parsePart.
        kvn::Status status = m_sink(m_row, m_cells);
        m_cells.clear();
        return status;
    }

    const TZip& m_zip;
    const QStringList& m_shared;
    const TSheetRowSink& m_sink;
    int m_row = -1;
    int m_column = -1;
    QVector<TSheetCell> m_cells;
    QString m_cellType;
    QString m_value;
    TStringCollector m_inline;
    bool m_inCell = false, m_inValue = false, m_inInline = false;
};

} // namespace

// Gives the zero-based column of a reference such as "AB12", or -1. The letters count in base 26
// with A as 1: A gives 1, B gives 1 * 26 + 2 = 28, and the result is 27. The loop ends at the
// first character that is not a letter, and what follows is not looked at.
int ColumnFromCellReference(QStringView reference)
{
    qint64 column = 0;
    qsizetype i = 0;
    for (; i < reference.size() && reference[i].isLetter(); ++i) {
        const char16_t c = reference[i].toUpper().unicode();
        // isLetter also accepts letters of other alphabets, hence the range test. A fourth letter
        // is refused, so the sum stays at or below 18278, the value of "ZZZ".
        if (c < u'A' || c > u'Z' || i >= 3)
            return -1;
        column = column * 26 + (c - u'A' + 1);
    }
    if (i == 0 || column > kMaxColumns)
        return -1;
    return int(column - 1);
}

// Turns each "_xHHHH_" into the UTF-16 unit with that hexadecimal code, so "_x000D_" becomes a
// carriage return. A literal underscore is itself escaped: "_x005F_x0041_" gives "_x0041_",
// because the scan goes on behind the first escape and the rest no longer starts with an
// underscore.
QString UnescapeOoxmlText(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
            text[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            // Without four hexadecimal digits this is ordinary text: the underscore is copied and
            // the scan moves on by one character.
            const ushort code = QStringView(text).mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                // With the loop's own step this skips the seven characters of the escape.
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

kvn::Status ReadXlsxFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet)
{
    return ReadXlsxSheet(path, 0, sink, isWorksheet);
}

// Follows the chain that the format prescribes: the package's relationships name the workbook
// part, the workbook lists the sheets with their relationship ids, and the workbook's
// relationships turn the id into a part. sheetIndex counts from 0 in the workbook's order;
// messages show it from 1.
kvn::Status ReadXlsxSheet(const QString& path, int sheetIndex, const TSheetRowSink& sink, bool& isWorksheet)
{
    isWorksheet = false;
    TZip zip(path);
    if (!zip.IsOpen())
        return zip.Fail(Translate(QStringLiteral("the zip container cannot be opened")));
    auto root = readRelationships(zip, QString());
    if (!root)
        return root.error();
    const TRelationship* document = relationshipOfType(*root, QLatin1String("/officeDocument"));
    if (!document)
        return zip.Fail(Translate(QStringLiteral("no workbook part")));
    const QString workbookPart = document->target;

    QString sheetId;
    int sheetsSeen = 0;
    auto workbook = parsePart(zip, workbookPart, [&](const QXmlStreamReader& xml) -> kvn::Status {
        // The counter stands last in the condition, so it moves on <sheet> starts alone and equals
        // sheetIndex exactly once.
        if (xml.tokenType() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet") &&
            sheetsSeen++ == sheetIndex) {
            for (const auto& a : xml.attributes())
                if (a.name() == QLatin1String("id") &&
                    a.namespaceUri().contains(QLatin1String("relationships")))
                    sheetId = a.value().toString();
            if (sheetId.isEmpty())
                return zip.Fail(
                    Translate(QStringLiteral("sheet %1 has no relationship")).arg(sheetIndex + 1));
        }
        return {};
    });
    if (!workbook)
        return workbook;
    if (sheetId.isEmpty())
        return zip.Fail(Translate(QStringLiteral("the workbook has no sheet %1")).arg(sheetIndex + 1));
    auto rels = readRelationships(zip, workbookPart);
    if (!rels)
        return rels.error();
    const auto sheet = rels->constFind(sheetId);
    if (sheet == rels->constEnd())
        return zip.Fail(Translate(QStringLiteral("the part of sheet %1 is not listed")).arg(sheetIndex + 1));
    if (!sheet->type.endsWith(QLatin1String("/worksheet")))
        return {}; // a chart sheet, say: no worksheet, no rows

    QStringList shared;
    // A workbook without shared strings is fine. The list then stays empty, and EndCell refuses
    // any cell that still points into it.
    if (const TRelationship* strings = relationshipOfType(*rels, QLatin1String("/sharedStrings"))) {
        auto read = readSharedStrings(zip, strings->target);
        if (!read)
            return read.error();
        shared = std::move(*read);
    }
    // Set before the parsing, so a worksheet without rows counts as one, and the flag is also true
    // when the parsing fails halfway.
    isWorksheet = true;
    TSheetParser parser(zip, shared, sink);
    // The strings had to be read first, as the cells point into them and the zip has one entry
    // open at a time.
    return parsePart(zip, sheet->target, [&](const QXmlStreamReader& xml) { return parser.Token(xml); });
}
