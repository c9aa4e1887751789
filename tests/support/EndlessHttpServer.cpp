#include "support/EndlessHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <algorithm>

namespace kvntest {

EndlessHttpServer::EndlessHttpServer(int AChunkBytes) : m_chunkBytes(AChunkBytes > 0 ? AChunkBytes : 1)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serve(client);
                ::close(client);
            }
        }
    });
}

EndlessHttpServer::~EndlessHttpServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QString EndlessHttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void EndlessHttpServer::serve(int AClient)
{
    // The request head only; whatever body it has is never looked at.
    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n") && request.size() < 65536) {
        pollfd ready{AClient, POLLIN, 0};
        if (m_stop.load() || ::poll(&ready, 1, 50) < 0)
            return;
        if (!(ready.revents & POLLIN))
            continue;
        const ssize_t got = ::read(AClient, buffer, sizeof buffer);
        if (got <= 0)
            return;
        request.append(buffer, got);
    }
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n";
    // Chunks of a JSON string that never closes, as many as make some 64 KiB written at a time.
    const int perWrite = std::max(1, 65536 / m_chunkBytes);
    const QByteArray chunk = (QByteArray::number(m_chunkBytes, 16) + "\r\n" + QByteArray(m_chunkBytes, 'x') + "\r\n")
                                 .repeated(perWrite);
    QByteArray pending = head + "5\r\n[\"xxx\r\n";
    qsizetype at = 0;
    while (!m_stop.load()) {
        if (at == pending.size()) {
            pending = chunk;
            at = 0;
            m_sent += qint64(m_chunkBytes) * perWrite;
        }
        // Blocks no longer than 50 ms at a time, so that the destructor is heard.
        pollfd ready{AClient, POLLOUT, 0};
        if (::poll(&ready, 1, 50) < 0 || (ready.revents & (POLLERR | POLLHUP)))
            return;
        if (!(ready.revents & POLLOUT))
            continue;
        const ssize_t wrote = ::send(AClient, pending.constData() + at, pending.size() - at, MSG_NOSIGNAL);
        if (wrote < 0)
            return;
        at += wrote;
    }
}

} // namespace kvntest
