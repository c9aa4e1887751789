#pragma once

#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamAttributes>
#include <vector>

namespace kvn::platform {

// An XML file that is a list of records: a root element whose children (records) hold fields
// (their own children). The text is cut into pieces per record and per field, so that records
// and fields can be removed or appended while every byte of what is not edited stays as it was
// read. Documents that declare entities are refused (their expansion is how a small file grows
// without bound), as is any file above the caller's size limit.
class XmlRecordFile
{
public:
    struct Field
    {
        QString name;
        QString value; // the text of a field without child elements; empty otherwise
        QString text;  // from the whitespace before the field to its end tag
        bool removed = false;
    };
    struct Record
    {
        QString name;
        QXmlStreamAttributes attributes;
        QString head; // the whitespace before the record and its start tag
        QList<Field> fields;
        QString tail; // the whitespace before the end tag and the end tag; empty when self-closing
        bool removed = false;

        QString attribute(const char* key) const { return attributes.value(QLatin1String(key)).toString(); }
        QString field(const QString& fieldName) const;
    };

    static Result<XmlRecordFile> parse(const QString& text, const QString& rootName);
    QString serialize() const;

    std::vector<Record>& records() { return m_records; }
    const std::vector<Record>& records() const { return m_records; }

    // A field of the given element name and text, laid out like the record's other fields.
    static Field makeField(const Record& record, const QString& name, const QString& value);
    // Gives a field without child elements another text, keeping the whitespace before it.
    static void setFieldValue(Field& field, const QString& value);
    // A new record laid out like the existing ones (or one step inside the root when none).
    Record makeRecord(const QString& startTag, const QString& endTag) const;
    static QString escape(const QString& text);

    // The place at which to put back an item that was taken out of a list: right after its old
    // predecessor when that is there, else right before its old successor, else at its old index
    // (at most the end). `keys` are the list's present items; `index` its old index.
    static qsizetype placeFor(const QStringList& keys, const QString& before, const QString& after,
                              qsizetype index);

private:
    QString m_head; // through the root's start tag
    std::vector<Record> m_records;
    QString m_tail; // from after the last record
};

} // namespace kvn::platform
