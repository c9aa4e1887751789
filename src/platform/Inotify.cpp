#include "platform/Inotify.h"

#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kvn::fs {

namespace {
// One read takes many events at once; the kernel needs room for at least one event with the
// longest name (NAME_MAX + 1), and 64 KiB holds hundreds of ordinary ones.
constexpr size_t kEventBufferSize = 64 * 1024;
} // namespace

Inotify::Inotify()
{
    m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd < 0) {
        m_openError = systemError(errno, QStringLiteral("inotify"));
        return;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        m_openError = systemError(errno, QStringLiteral("eventfd"));
}

Inotify::~Inotify()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

Result<int> Inotify::AddWatch(const QString& folder, quint32 mask)
{
    if (!IsOpen())
        return m_openError;
    const int watch =
        ::inotify_add_watch(m_fd, kvn::platform::encodeFileName(folder).constData(), mask | IN_ONLYDIR);
    if (watch < 0)
        return systemError(errno, folder);
    return watch;
}

void Inotify::RemoveWatch(int watch)
{
    if (m_fd >= 0)
        ::inotify_rm_watch(m_fd, watch);
}

Inotify::WaitResult Inotify::Wait(QVector<InotifyEvent>& events, Error& error, int timeoutMs)
{
    events.clear();
    if (!IsOpen()) {
        error = m_openError;
        return WaitResult::Failed;
    }
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = systemError(errno, QStringLiteral("inotify"));
            return WaitResult::Failed;
        }
        if (ready == 0)
            return WaitResult::TimedOut;
        break;
    }
    if (fds[0].revents & POLLIN) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        return WaitResult::Woken;
    }
    alignas(inotify_event) char buffer[kEventBufferSize];
    const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
    if (length < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return WaitResult::Events; // nothing after all; the caller waits again
        error = systemError(errno, QStringLiteral("inotify"));
        return WaitResult::Failed;
    }
    for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
        inotify_event header;
        std::memcpy(&header, buffer + offset, sizeof header);
        const char* name = buffer + offset + sizeof header;
        InotifyEvent event;
        event.watch = header.wd;
        event.mask = header.mask;
        event.cookie = header.cookie;
        if (header.len > 0)
            event.name = kvn::platform::decodeFileName(name, qsizetype(::strnlen(name, header.len)));
        events.push_back(event);
        offset += ssize_t(sizeof header + header.len);
    }
    return WaitResult::Events;
}

void Inotify::Wake()
{
    const quint64 one = 1;
    // A failed write means the counter is already full: the waiting thread wakes anyway.
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0)
        return;
}

} // namespace kvn::fs
