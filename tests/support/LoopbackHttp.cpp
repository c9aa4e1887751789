/*
 * Plays both ends of a small HTTP exchange over Qt sockets. On the server side, serveHttp collects
 * the bytes of a connection and takeHttpRequest cuts whole requests off their front, each answered
 * in the order it came. On the client side, browserGet sends one request and waits in a local
 * event loop.
 */
#include "LoopbackHttp.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace kvntest {

QJsonObject HttpRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

bool takeHttpRequest(QByteArray& AData, HttpRequest& ARequest)
{
    const qsizetype end = AData.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    HttpRequest r;
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes.
    const QList<QByteArray> lines = AData.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    const QUrl url(QString::fromLatin1(first.value(1)));
    r.path = url.path();
    r.query = url.query(QUrl::FullyEncoded);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes with a Content-Length of 10 needs
    // 64 bytes. Until they are in, both arguments stay untouched, so the caller can retry with
    // more data.
    if (AData.size() < end + 4 + length)
        return false;
    r.body = AData.mid(end + 4, length);
    AData.remove(0, end + 4 + length);
    ARequest = r;
    return true;
}

void serveHttp(QTcpSocket* ASocket, QList<HttpRequest>& ALog,
               std::function<QByteArray(const HttpRequest&)> AAnswer)
{
    QObject::connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
    // The log is captured by reference and must outlive the socket; the answer function is copied.
    QObject::connect(ASocket, &QTcpSocket::readyRead, ASocket, [&ALog, ASocket, AAnswer] {
        QByteArray data = ASocket->property("data").toByteArray() + ASocket->readAll();
        HttpRequest r;
        while (takeHttpRequest(data, r)) {
            ALog << r;
            ASocket->write(AAnswer(r));
        }
        // The unfinished rest of a request waits on the socket itself until the next bytes arrive.
        ASocket->setProperty("data", data);
    });
}

QByteArray httpReply(int AStatus, const QByteArray& ABody, const QByteArray& AType, const QByteArray& AExtra)
{
    return "HTTP/1.1 " + QByteArray::number(AStatus) + " Status\r\nContent-Type: " + AType +
           "\r\nContent-Length: " + QByteArray::number(ABody.size()) + "\r\n" + AExtra + "\r\n" + ABody;
}

int browserGet(const QUrl& AUrl, int ATimeoutMs)
{
    QTcpSocket socket;
    QEventLoop loop;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write("GET " + AUrl.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                     " HTTP/1.1\r\nHost: " + AUrl.authority().toLatin1() + "\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        answer += socket.readAll();
        // Whole when the body its head announces is in.
        const qsizetype end = answer.indexOf("\r\n\r\n");
        // Without a complete head there is no length to go by yet.
        if (end < 0)
            return;
        for (const QByteArray& line : answer.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:") &&
                answer.size() - end - 4 >= line.mid(15).trimmed().toLongLong())
                loop.quit();
    });
    // An answer that announces no length is finished by the server closing the connection.
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHost(AUrl.host(), static_cast<quint16>(AUrl.port(80)));
    loop.exec();
    answer += socket.readAll();
    // "HTTP/1.1 200 OK" gives 200. After a timeout, a status line that did arrive still counts.
    return answer.startsWith("HTTP/") ? answer.split(' ').value(1).toInt() : 0;
}

} // namespace kvntest
