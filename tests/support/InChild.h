#pragma once

#include <QByteArray>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace kvntest {

// What a child process reported: its exit code (-1 when it did not exit by itself) and the bytes
// it wrote to the descriptor it was given.
struct ChildReport
{
    int exitCode = -1;
    QByteArray output;
};

// Runs body(fd) in a forked child, which exits with what body returns; fd is the write end of a
// pipe the parent reads to the end. For what a test may change only in a process of its own
// (a mount namespace, a mount). The child leaves with _exit: nothing of the parent is torn down.
inline ChildReport runInChild(const std::function<int(int fd)>& body)
{
    ChildReport report;
    int out[2];
    if (::pipe(out) != 0)
        return report;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return report;
    }
    if (child == 0) {
        ::close(out[0]);
        ::_exit(body(out[1]));
    }
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.output.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        report.exitCode = WEXITSTATUS(status);
    return report;
}

// Writes all of bytes to fd; false if it could not.
inline bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace kvntest
