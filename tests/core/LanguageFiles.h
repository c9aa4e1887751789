#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStringList>

// Writes a language file as the translators' tool does: UTF-16LE with byte-order mark, CR LF
// between lines and none after the last.
inline void writeLanguageFile(const QString& folder, const QString& code, const QStringList& lines)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(folder + QLatin1Char('/') + code + QStringLiteral(".lng"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : lines.join(QStringLiteral("\r\n"))) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    f.write(bytes);
}
