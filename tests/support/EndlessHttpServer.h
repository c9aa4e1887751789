#pragma once

#include <atomic>
#include <QString>
#include <thread>

namespace kvntest {

// An HTTP server on 127.0.0.1 that answers every request "200 OK" with a chunked body that never
// ends, in chunks of the size given, written as fast as the client takes it. It runs on a thread of its own with blocking sockets,
// so it keeps sending while the thread of the client under test is busy or asleep.
class EndlessHttpServer
{
public:
    explicit EndlessHttpServer(int AChunkBytes = 65536);
    ~EndlessHttpServer();
    EndlessHttpServer(const EndlessHttpServer&) = delete;
    EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

    bool listening() const { return m_listener >= 0; }
    QString base() const;
    // Body bytes written to all clients so far.
    qint64 sent() const { return m_sent.load(); }

private:
    void serve(int AClient);

    int m_chunkBytes;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

} // namespace kvntest
