/*
 * Encodes text as UTF-16LE on machines of either byte order; each function is true only when the
 * stream took the full byte count.
 */
#include "core/kvnStreamWriter.h"

#include <QtEndian>

bool WriteStreamPreamble(QIODevice& stream)
{
    return stream.write("\xFF\xFE", 2) == 2;
}

bool WriteStreamString(QIODevice& stream, const QString& text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    return stream.write(bytes) == bytes.size();
}

bool WriteStreamLine(QIODevice& stream, const QString& text)
{
    return WriteStreamString(stream, text + QStringLiteral("\r\n"));
}
