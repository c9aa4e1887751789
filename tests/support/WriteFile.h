#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace kvntest {

// Writes a fixture file (a test-made name, so QFile is fine here) and reports a failure to the
// running test. Returns the path.
inline QString WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(f.write(data), data.size()) << path.toStdString();
    return path;
}

} // namespace kvntest
