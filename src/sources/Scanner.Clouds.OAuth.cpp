#include "sources/Scanner.Clouds.OAuth.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

QString RandomBase64Url(int ABytes)
{
    QByteArray bytes(ABytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), ABytes / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray Page(int AStatus, const QByteArray& AReason, const QByteArray& AText)
{
    const QByteArray body =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Korvane</title></head>"
        "<body><p>" +
        AText + "</p></body></html>";
    return "HTTP/1.1 " + QByteArray::number(AStatus) + ' ' + AReason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TOAuthLoopback::TOAuthLoopback(const QString& AState, QObject* AParent) : QObject(AParent), FState(AState)
{
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = FServer.nextPendingConnection())
            Serve(socket);
    });
}

TOAuthLoopback::~TOAuthLoopback() = default;

bool TOAuthLoopback::Listen(quint16 APort)
{
    return FServer.listen(QHostAddress::LocalHost, APort);
}

QString TOAuthLoopback::RedirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(FServer.serverPort());
}

void TOAuthLoopback::Cancel(const QString& AReason)
{
    if (FFinished)
        return;
    FCancelled = true;
    Finish({}, AReason);
}

bool TOAuthLoopback::WaitForRedirect(int AMs)
{
    if (!FFinished) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &TOAuthLoopback::finished, &loop, &QEventLoop::quit);
        timer.start(AMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!FFinished)
            Finish({}, tr("The browser did not come back with the sign-in in time."));
    }
    return !FCode.isEmpty();
}

QString TOAuthLoopback::MakeVerifier()
{
    return RandomBase64Url(32); // 43 characters, the shortest verifier RFC 7636 allows
}

QString TOAuthLoopback::Challenge(const QString& AVerifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(AVerifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString TOAuthLoopback::MakeState()
{
    return RandomBase64Url(16);
}

void TOAuthLoopback::Serve(QTcpSocket* ASocket)
{
    connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
    connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket] {
        QByteArray head = ASocket->property("head").toByteArray() + ASocket->readAll();
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0 && head.size() <= kMaxRequestBytes) {
            ASocket->setProperty("head", head);
            return;
        }
        ASocket->setProperty("head", QByteArray());
        const QString refused =
            (end < 0 || end > kMaxRequestBytes)
                ? QStringLiteral("request too long")
                : (FFinished ? QStringLiteral("already signed in") : Handle(head.left(end)));
        ASocket->write(refused.isEmpty()
                           ? Page(200, "OK", "Korvane is signed in. You can close this tab.")
                           : Page(400, "Bad Request", "This address only accepts the sign-in of Korvane."));
        ASocket->disconnectFromHost();
    });
}

QString TOAuthLoopback::Handle(const QByteArray& AHead)
{
    const QList<QByteArray> parts = AHead.left(AHead.indexOf("\r\n")).split(' ');
    if (parts.size() != 3 || parts[0] != "GET")
        return QStringLiteral("not a GET");
    const QUrl url(QString::fromLatin1(parts[1]));
    if (url.path() != QLatin1String("/"))
        return QStringLiteral("wrong path");
    const QUrlQuery query(url);
    auto single = [&](const QString& AKey, QString& AValue) {
        const QStringList all = query.allQueryItemValues(AKey, QUrl::FullyDecoded);
        if (all.size() != 1)
            return false;
        AValue = all.first();
        return true;
    };
    QString state, code, error;
    if (!single(QStringLiteral("state"), state) || state != FState)
        return QStringLiteral("wrong state");
    if (single(QStringLiteral("error"), error)) {
        QString description;
        single(QStringLiteral("error_description"), description);
        Finish({}, description.isEmpty() ? error : error + QStringLiteral(": ") + description);
        return {};
    }
    if (!single(QStringLiteral("code"), code) || code.isEmpty())
        return QStringLiteral("no code");
    Finish(code, {});
    return {};
}

void TOAuthLoopback::Finish(const QString& ACode, const QString& AError)
{
    FFinished = true;
    FCode = ACode;
    FError = AError;
    FServer.close();
    emit finished();
}
