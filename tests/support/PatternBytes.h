#pragma once

#include <QByteArray>

namespace kvntest {

// Reproducible file content of `size` bytes from a seed; two seeds give contents that differ
// throughout, so that two files agree only where a test makes them agree.
inline QByteArray PatternBytes(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2654435761u * quint32(seed + 1);
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

} // namespace kvntest
