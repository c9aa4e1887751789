#include "core/kvnHttpDownload.h"
#include "core/XdgSandbox.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <gtest/gtest.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Failed downloads are logged: the log goes to a folder of this test, not the user's.
class kvnHttpDownload : public ::testing::Test
{
    XdgSandbox m_xdg;
};

// A loopback HTTP server that answers every request with one fixed response.
class OneAnswerServer
{
public:
    explicit OneAnswerServer(QByteArray response) : m_response(std::move(response))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url(const char* path) const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path)));
    }
    const QByteArray& request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

TEST_F(kvnHttpDownload, bodyIsReturnedSavedAndProgressReported)
{
    const QByteArray body(100000, 'z');
    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("deep/er/icons.zip"));
    qint64 lastReceived = -1, lastTotal = -1;
    const QByteArray got =
        HttpDownload(server.url("/icons.zip"), target, [&](qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
        });
    EXPECT_EQ(got, body);
    EXPECT_TRUE(server.request().startsWith("GET /icons.zip HTTP/1.1\r\n"));
    EXPECT_EQ(lastReceived, body.size());
    EXPECT_EQ(lastTotal, body.size());
    auto saved = kvn::fs::readSmallFile(target, 1 << 20);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, body);
}

TEST_F(kvnHttpDownload, errorStatusGivesNothingAndSavesNothing)
{
    OneAnswerServer server(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("x.bin"));
    EXPECT_TRUE(HttpDownload(server.url("/missing"), target).isEmpty());
    EXPECT_FALSE(kvn::fs::exists(target));
}

TEST_F(kvnHttpDownload, refusedConnectionAndUnsavableFileGiveNothing)
{
    QUrl closed;
    {
        OneAnswerServer gone("");
        closed = gone.url("/");
    }
    EXPECT_TRUE(HttpDownload(closed).isEmpty());

    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    QTemporaryDir dir;
    ASSERT_TRUE(kvn::fs::writeNewFile(dir.filePath(QStringLiteral("file")), "in the way"));
    EXPECT_TRUE(HttpDownload(server.url("/"), dir.filePath(QStringLiteral("file/sub/x"))).isEmpty());
    EXPECT_EQ(HttpDownload(server.url("/")), QByteArray("ok"));
}

} // namespace
