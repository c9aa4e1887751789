#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace kvntest {

// A loopback HTTP server for update checks. It answers every request in one way: a fixed
// response, an endless body, or nothing at all (the connection is held open in silence).
class UpdateServer
{
public:
    enum class Mode
    {
        Fixed,
        Endless,
        Silent
    };

    explicit UpdateServer(Mode mode, QByteArray response = {})
        : m_mode(mode), m_response(std::move(response))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    // A 200 answer with a body.
    static QByteArray ok(const QByteArray& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // Fixed mode: the response stops after `bytes` until release() sends the rest, so that a
    // client is seen half-way through a body.
    void holdAfter(qint64 bytes) { m_holdAt = bytes; }
    void release()
    {
        m_holdAt = 0;
        for (const QPointer<QTcpSocket>& socket : m_held) {
            if (socket) {
                socket->write(m_response.mid(m_heldFrom));
                socket->disconnectFromHost();
            }
        }
        m_held.clear();
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path = QStringLiteral("/files/autoupdate.txt")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }
    // The request lines received so far ("GET /path HTTP/1.1" each).
    const QList<QByteArray>& requests() const { return m_requests; }
    qint64 bytesSent() const { return m_sent; }

private:
    void serve(QTcpSocket* socket)
    {
        auto* received = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0 || received->isEmpty())
                return;
            m_requests << received->left(received->indexOf("\r\n"));
            received->clear();
            answer(socket);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void answer(QTcpSocket* socket)
    {
        switch (m_mode) {
        case Mode::Fixed:
            if (m_holdAt > 0) {
                socket->write(m_response.left(m_holdAt));
                m_heldFrom = m_holdAt;
                m_held << socket;
                break;
            }
            socket->write(m_response);
            socket->disconnectFromHost();
            break;
        case Mode::Endless: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
            // Another block each time the last one has gone out, for as long as the client reads.
            const QByteArray block = "Version: 9.9.9.9\r\n" + QByteArray(4096, 'x') + "\r\n";
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, block](qint64 n) {
                m_sent += n;
                if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(block);
            });
            socket->write(block);
            break;
        }
        case Mode::Silent:
            break;
        }
    }

    Mode m_mode;
    QByteArray m_response;
    QTcpServer m_server;
    QList<QByteArray> m_requests;
    qint64 m_sent = 0;
    qint64 m_holdAt = 0;
    qint64 m_heldFrom = 0;
    QList<QPointer<QTcpSocket>> m_held;
};

} // namespace kvntest
