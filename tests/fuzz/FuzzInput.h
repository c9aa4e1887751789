#pragma once

// Shared by the fuzz targets: the input as Qt bytes, or as a file for the readers that take a path.

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <QByteArray>
#include <QString>
#include <string>
#include <unistd.h>

namespace kvn::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A file named `name` in a folder of this process's own, rewritten with every input. The folder is
// made once, under TMPDIR (else /tmp), and left behind for the next run's clean-up: libFuzzer ends a
// run with _exit.
inline QString inputFile(const uint8_t* data, size_t size, const char* name)
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    ::close(fd);
    return QString::fromStdString(path);
}

// A broken promise of the code under test: stop the run so that libFuzzer keeps the input.
#define KVN_FUZZ_REQUIRE(condition)                                                                         \
    do {                                                                                                    \
        if (!(condition))                                                                                   \
            __builtin_trap();                                                                               \
    } while (0)

} // namespace kvn::fuzz
