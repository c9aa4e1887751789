#pragma once

// The yardstick of the mail folder benchmarks: one copy of a folder, read and written into a new
// file in blocks and synced, as cp followed by sync does it. Seconds, or -1 when it failed.
#include <fcntl.h>
#include <QElapsedTimer>
#include <QFile>
#include <unistd.h>
#include <vector>

inline double copySeconds(const QString& from, const QString& to)
{
    QElapsedTimer clock;
    clock.start();
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0 || out < 0)
        return -1;
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n <= 0)
            break;
        if (::write(out, block.data(), size_t(n)) != n)
            return -1;
    }
    ::fsync(out);
    ::close(in);
    ::close(out);
    return double(clock.nsecsElapsed()) / 1e9;
}
