#include "platform/stores/XmlRecordFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <QXmlStreamReader>

namespace kvn::platform {

namespace {

QString recordIndentOf(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].isSpace())
        ++n;
    return text.left(n);
}

// A pass that knows where each token starts and ends in the text.
class Cursor
{
public:
    explicit Cursor(const QString& text) : text(text), reader(text) { reader.setNamespaceProcessing(false); }

    QXmlStreamReader::TokenType step()
    {
        const auto type = reader.readNext();
        start = end;
        end = reader.characterOffset();
        // Text before a tag may be reported with the tag's "<" already counted; a start tag
        // begins at the last "<" before its end (no "<" stands inside a tag).
        if (type == QXmlStreamReader::StartElement)
            start = text.lastIndexOf(QLatin1Char('<'), end - 1);
        if (type == QXmlStreamReader::DTD && !reader.entityDeclarations().isEmpty())
            failed = true;
        if (type == QXmlStreamReader::EntityReference)
            failed = true;
        return type;
    }
    bool good() const { return !failed && !reader.hasError(); }

    // The next child element of the current one; false at its end tag. Text other than
    // whitespace between elements is refused.
    bool nextChild()
    {
        while (!reader.atEnd() && good()) {
            const auto type = step();
            if (type == QXmlStreamReader::StartElement)
                return true;
            if (type == QXmlStreamReader::EndElement || type == QXmlStreamReader::Invalid)
                return false;
            if (type == QXmlStreamReader::Characters && !reader.isWhitespace())
                failed = true;
        }
        return false;
    }

    // Reads to the end of the current element; its text when it has no child elements.
    QString finishElement()
    {
        QString value;
        int depth = 1;
        while (!reader.atEnd() && good()) {
            const auto type = step();
            if (type == QXmlStreamReader::StartElement) {
                ++depth;
            } else if (type == QXmlStreamReader::EndElement) {
                if (--depth == 0)
                    return value;
            } else if (type == QXmlStreamReader::Characters && depth == 1) {
                value += reader.text();
            }
        }
        failed = true;
        return value;
    }

    const QString& text;
    QXmlStreamReader reader;
    qsizetype start = 0;
    qsizetype end = 0;
    bool failed = false;
};

} // namespace

QString XmlRecordFile::Record::field(const QString& fieldName) const
{
    for (const Field& f : fields) {
        if (!f.removed && f.name == fieldName)
            return f.value;
    }
    return {};
}

Result<XmlRecordFile> XmlRecordFile::parse(const QString& text, const QString& rootName)
{
    auto refuse = [&](const Cursor& c, const QString& why) {
        const QString reason =
            c.reader.hasError()
                ? QStringLiteral("%1 (line %2)").arg(c.reader.errorString()).arg(c.reader.lineNumber())
                : why;
        return Error{EINVAL, QStringLiteral("not a %1 file: %2").arg(rootName, reason)};
    };
    XmlRecordFile doc;
    Cursor c(text);
    while (!c.reader.atEnd() && c.good() && c.step() != QXmlStreamReader::StartElement) {
    }
    if (!c.good() || c.reader.tokenType() != QXmlStreamReader::StartElement || c.reader.name() != rootName)
        return refuse(c, QStringLiteral("no <%1> element").arg(rootName));
    doc.m_head = text.left(c.end);
    qsizetype from = c.end;
    while (c.nextChild()) {
        Record record;
        record.name = c.reader.name().toString();
        record.attributes = c.reader.attributes();
        record.head = text.mid(from, c.end - from);
        const bool selfClosing = record.head.endsWith(QLatin1String("/>"));
        qsizetype fieldFrom = c.end;
        while (c.nextChild()) {
            Field field;
            field.name = c.reader.name().toString();
            field.value = c.finishElement();
            field.text = text.mid(fieldFrom, c.end - fieldFrom);
            record.fields.append(std::move(field));
            fieldFrom = c.end;
        }
        if (!c.good())
            return refuse(c, QStringLiteral("a broken <%1>").arg(record.name));
        if (!selfClosing)
            record.tail = text.mid(fieldFrom, c.end - fieldFrom);
        doc.m_records.push_back(std::move(record));
        from = c.end;
    }
    if (!c.good() || c.reader.tokenType() != QXmlStreamReader::EndElement)
        return refuse(c, QStringLiteral("unreadable text"));
    while (!c.reader.atEnd() && c.good())
        c.step();
    if (!c.good())
        return refuse(c, QStringLiteral("unreadable text"));
    doc.m_tail = text.mid(from);
    return doc;
}

QString XmlRecordFile::serialize() const
{
    QString out = m_head;
    for (const Record& record : m_records) {
        if (record.removed)
            continue;
        if (record.tail.isEmpty() && !record.fields.isEmpty()) {
            // A record that was self-closing and has gained fields.
            const QString indent = recordIndentOf(record.head);
            out += record.head.chopped(2) + QLatin1Char('>');
            for (const Field& f : record.fields) {
                if (!f.removed)
                    out += f.text;
            }
            out += indent + QLatin1String("</") + record.name + QLatin1Char('>');
            continue;
        }
        out += record.head;
        for (const Field& f : record.fields) {
            if (!f.removed)
                out += f.text;
        }
        out += record.tail;
    }
    return out + m_tail;
}

QString XmlRecordFile::escape(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

XmlRecordFile::Field XmlRecordFile::makeField(const Record& record, const QString& name,
                                              const QString& value)
{
    const QString indent = record.fields.isEmpty() ? recordIndentOf(record.head) + QStringLiteral("  ")
                                                   : recordIndentOf(record.fields.back().text);
    return Field{name, value,
                 indent + QLatin1Char('<') + name + QLatin1Char('>') + escape(value) + QLatin1String("</") +
                     name + QLatin1Char('>')};
}

void XmlRecordFile::setFieldValue(Field& field, const QString& value)
{
    field.text = recordIndentOf(field.text) + QLatin1Char('<') + field.name + QLatin1Char('>') +
                 escape(value) + QLatin1String("</") + field.name + QLatin1Char('>');
    field.value = value;
}

qsizetype XmlRecordFile::placeFor(const QStringList& keys, const QString& before, const QString& after,
                                  qsizetype index)
{
    // Of several items with the neighbour's key, the one nearest the old place.
    auto nearest = [&](const QString& key) {
        qsizetype best = -1;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i] == key && (best < 0 || std::abs(i - index) < std::abs(best - index)))
                best = i;
        }
        return best;
    };
    if (!before.isEmpty()) {
        if (const qsizetype at = nearest(before); at >= 0)
            return at + 1;
    }
    if (!after.isEmpty()) {
        if (const qsizetype at = nearest(after); at >= 0)
            return at;
    }
    return std::clamp<qsizetype>(index, 0, keys.size());
}

XmlRecordFile::Record XmlRecordFile::makeRecord(const QString& startTag, const QString& endTag) const
{
    QString indent = QStringLiteral("\n  ");
    for (const Record& r : m_records) {
        indent = recordIndentOf(r.head);
        break;
    }
    Record record;
    record.head = indent + startTag;
    record.tail = indent + endTag;
    return record;
}

} // namespace kvn::platform
