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

// Out of descriptors with no connection of ours to give back, the listener waits this long before
// it accepts again: the kernel keeps the waiting connections meanwhile, and a tenth of a second is
// short for a browser and long for a loop that would otherwise fail on every wake-up.
constexpr int kResumeAcceptMs = 100;

// Connections the kernel keeps waiting for the listener. A flood fills a short queue at once, and
// the kernel then ignores new connections, the browser's among them, which tries again only after
// a second.
constexpr int kListenBacklog = 4096;

// Every request this listener answers starts so; anything else is refused as soon as it shows.
constexpr QByteArrayView kRequestStart = "GET /";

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
    FServer.setMaxPendingConnections(kAcceptBatch);
    FServer.setListenBacklogSize(kListenBacklog);
    connect(&FServer, &QTcpServer::newConnection, this, &TOAuthLoopback::Accept);
    connect(&FServer, &QTcpServer::acceptError, this, &TOAuthLoopback::AcceptFailed);
    FClock.start();
    FExpire.setSingleShot(true);
    connect(&FExpire, &QTimer::timeout, this, &TOAuthLoopback::ExpireSlow);
    FResume.setSingleShot(true);
    connect(&FResume, &QTimer::timeout, this, [this] {
        if (FServer.isListening())
            FServer.resumeAccepting();
    });
}

TOAuthLoopback::~TOAuthLoopback()
{
    FServer.close();
    // The sockets are the server's children, and their handlers use this object: they go first,
    // silenced, while every member is still whole.
    for (const TConnection& connection : std::as_const(FOpen)) {
        connection.Socket->disconnect();
        connection.Socket->abort();
        delete connection.Socket;
    }
}

void TOAuthLoopback::TServer::incomingConnection(qintptr ADescriptor)
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(ADescriptor, QAbstractSocket::ConnectedState,
                                QIODevice::ReadWrite | QIODevice::Unbuffered);
    addPendingConnection(socket);
}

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

void TOAuthLoopback::Accept()
{
    // The connections accepted now are served on the next turn of the event loop, as one batch.
    // Meanwhile the toolkit accepts no more than a batch, and the connections served before get
    // their turn to be read.
    if (FTaking)
        return;
    FTaking = true;
    QMetaObject::invokeMethod(this, &TOAuthLoopback::TakePending, Qt::QueuedConnection);
}

void TOAuthLoopback::TakePending()
{
    FTaking = false;
    // Taking one lets the toolkit accept again.
    while (QTcpSocket* socket = FServer.nextPendingConnection())
        Serve(socket);
}

void TOAuthLoopback::AcceptFailed(QAbstractSocket::SocketError)
{
    // The toolkit stops accepting after a failed accept. The usual cause is running out of
    // descriptors (EMFILE): a quarter of our connections, the quietest, are given back, so that
    // accepting goes on at once and does not fail again on the next connection; with none to give
    // back, accepting resumes after a pause.
    if (FFinished)
        return;
    const int give = std::max(1, OpenConnections() / 4);
    int given = 0;
    while (given < give && DropOldest())
        ++given;
    if (!FFinished)
        FResume.start(given > 0 ? 0 : kResumeAcceptMs);
}

void TOAuthLoopback::Serve(QTcpSocket* ASocket)
{
    while (!FFinished && OpenConnections() >= kMaxConnections && DropOldest()) {
    }
    if (FFinished) {
        ASocket->abort();
        ASocket->deleteLater();
        return;
    }
    FOpen.append({ASocket, {}, FClock.elapsed()});
    // The socket is the context of its own handlers: once it is deleted, none of them runs.
    connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket] { Read(ASocket); });
    connect(ASocket, &QTcpSocket::disconnected, ASocket, [this, ASocket] { Drop(ASocket); });
    connect(ASocket, &QAbstractSocket::errorOccurred, ASocket, [this, ASocket] { Drop(ASocket); });
    if (!FExpire.isActive())
        FExpire.start(FReadTimeoutMs);
    // A browser writes its request as soon as it is connected, so it is usually here already.
    Read(ASocket);
}

TOAuthLoopback::TRead TOAuthLoopback::Read(QTcpSocket* ASocket)
{
    const qsizetype at = Find(ASocket);
    if (at < 0)
        return TRead::Gone;
    if (FOpen[at].Answered)
        return TRead::Quiet;
    const QByteArray got = ASocket->read(kMaxRequestBytes + 1 - FOpen[at].Head.size());
    if (ASocket->state() != QAbstractSocket::ConnectedState) {
        // The other end closed it, or reset it.
        Drop(ASocket);
        return TRead::Gone;
    }
    if (got.isEmpty())
        return TRead::Quiet;
    // It has been heard from: it goes last in the order of closing.
    TConnection connection = FOpen.takeAt(at);
    connection.Head += got;
    const QByteArray head = connection.Head;
    const qsizetype end = head.indexOf("\r\n\r\n");
    const bool request = kRequestStart.startsWith(head.left(kRequestStart.size()));
    connection.Answered = end >= 0 || head.size() > kMaxRequestBytes || !request;
    FOpen.append(connection);
    if (!connection.Answered)
        return TRead::Heard;
    // One request a connection: what follows it is not read.
    disconnect(ASocket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QString refused = !request     ? QStringLiteral("not a request")
                            : end < 0    ? QStringLiteral("request too long")
                            : FFinished  ? QStringLiteral("already signed in")
                                         : Handle(head.left(end));
    ASocket->write(refused.isEmpty()
                       ? Page(200, "OK", "Korvane is signed in. You can close this tab.")
                       : Page(400, "Bad Request", "This address only accepts the sign-in of Korvane."));
    // Closes once the answer is written (then `disconnected` drops it); the read time-out still
    // holds for a client that does not take it.
    ASocket->disconnectFromHost();
    return Find(ASocket) < 0 ? TRead::Gone : TRead::Heard;
}

bool TOAuthLoopback::DropOldest()
{
    // Each connection is read before it is closed: one that has sent something since it was last
    // read goes to the end of the order (or is answered), and the next is tried. Reading stops
    // after one round, for connections that keep sending.
    for (qsizetype tries = FOpen.size(); tries > 0 && !FOpen.isEmpty(); --tries) {
        switch (Read(FOpen.first().Socket)) {
        case TRead::Gone:
            return true;
        case TRead::Quiet:
            Drop(FOpen.first().Socket);
            return true;
        case TRead::Heard:
            break;
        }
    }
    if (FOpen.isEmpty())
        return false;
    Drop(FOpen.first().Socket);
    return true;
}

void TOAuthLoopback::Drop(QTcpSocket* ASocket)
{
    // Closing makes the socket signal again (disconnected, an error): it is dropped once.
    const qsizetype at = Find(ASocket);
    if (at < 0)
        return;
    FOpen.removeAt(at);
    ASocket->disconnect();
    ASocket->abort(); // gives the descriptor back now
    // It may be in one of its own signals.
    ASocket->deleteLater();
}

qsizetype TOAuthLoopback::Find(QTcpSocket* ASocket) const
{
    for (qsizetype at = 0; at < FOpen.size(); ++at)
        if (FOpen[at].Socket == ASocket)
            return at;
    return -1;
}

void TOAuthLoopback::ExpireSlow()
{
    const qint64 now = FClock.elapsed();
    QList<QTcpSocket*> late;
    qint64 next = -1;
    for (const TConnection& connection : std::as_const(FOpen)) {
        const qint64 left = connection.Accepted + FReadTimeoutMs - now;
        if (left <= 0)
            late.append(connection.Socket);
        else if (next < 0 || left < next)
            next = left;
    }
    for (QTcpSocket* socket : std::as_const(late))
        Drop(socket);
    if (next >= 0)
        FExpire.start(static_cast<int>(next));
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
