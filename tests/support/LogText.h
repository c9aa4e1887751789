#pragma once

#include <QFile>
#include <QString>

namespace kvntest {

// The text of a log file the program wrote (UTF-16LE); empty when it cannot be read.
inline QString ReadLogText(const QString& path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = log.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

} // namespace kvntest
