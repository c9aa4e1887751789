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

// The request head gathered so far, kept on its socket so that it goes with it.
const char* const kHeadProperty = "head";

// Out of descriptors with no connection of ours to give back, the listener waits this long before
// it accepts again: the kernel keeps the waiting connections meanwhile, and a tenth of a second is
// short for a browser and long for a loop that would otherwise fail on every wake-up.
constexpr int kResumeAcceptMs = 100;

// The pause that lets connections just accepted be read before more are accepted: a few turns of
// the event loop, and short enough that a flood is still accepted thousands a second.
constexpr int kYieldMs = 5;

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
    connect(&FServer, &QTcpServer::newConnection, this, &TOAuthLoopback::Accept);
    connect(&FServer, &QTcpServer::acceptError, this, &TOAuthLoopback::AcceptFailed);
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
    for (const QPointer<QTcpSocket>& socket : std::as_const(FOpen))
        if (socket) {
            socket->disconnect();
            socket->abort();
            delete socket.data();
        }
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

int TOAuthLoopback::OpenConnections() const
{
    int open = 0;
    for (const QPointer<QTcpSocket>& socket : FOpen)
        open += socket ? 1 : 0;
    return open;
}

void TOAuthLoopback::Accept()
{
    const int before = OpenConnections();
    int accepted = 0;
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        Serve(socket);
        ++accepted;
    }
    // Full, a new connection pushes out an old one. Those just accepted have not been read yet
    // (that takes a turn of the event loop), and the browser's may be among them: accepting waits a
    // moment so that they are read before a flood pushes them out in turn.
    if (before + accepted > kMaxConnections && !FFinished && FServer.isListening()) {
        FServer.pauseAccepting();
        FResume.start(kYieldMs);
    }
}

void TOAuthLoopback::AcceptFailed(QAbstractSocket::SocketError)
{
    // The toolkit stops accepting after a failed accept. The usual cause is running out of
    // descriptors (EMFILE): giving back the connection that has been silent longest lets the next
    // one in at once; with none to give back, accepting resumes after a pause.
    if (FFinished)
        return;
    FResume.start(DropOldest() ? kYieldMs : kResumeAcceptMs);
}

void TOAuthLoopback::Serve(QTcpSocket* ASocket)
{
    if (FFinished) {
        ASocket->abort();
        ASocket->deleteLater();
        return;
    }
    while (OpenConnections() >= kMaxConnections && DropOldest()) {
    }
    FOpen.append(ASocket);
    // The toolkit buffers no more of a request than we would read.
    ASocket->setReadBufferSize(kMaxRequestBytes + 1);
    // The socket is the context of its own handlers: once it is deleted, none of them runs.
    connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket] { Read(ASocket); });
    connect(ASocket, &QTcpSocket::disconnected, ASocket, [this, ASocket] { Drop(ASocket); });
    connect(ASocket, &QAbstractSocket::errorOccurred, ASocket, [this, ASocket] { Drop(ASocket); });
    auto* deadline = new QTimer(ASocket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, ASocket, [this, ASocket] { Drop(ASocket); });
    deadline->start(FReadTimeoutMs);
}

void TOAuthLoopback::Read(QTcpSocket* ASocket)
{
    QByteArray head = ASocket->property(kHeadProperty).toByteArray();
    head += ASocket->read(kMaxRequestBytes + 1 - head.size());
    Touch(ASocket);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 && head.size() <= kMaxRequestBytes) {
        ASocket->setProperty(kHeadProperty, head);
        return;
    }
    ASocket->setProperty(kHeadProperty, QByteArray());
    // One request a connection: what follows it is not read.
    disconnect(ASocket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QString refused = end < 0      ? QStringLiteral("request too long")
                            : FFinished ? QStringLiteral("already signed in")
                                        : Handle(head.left(end));
    ASocket->write(refused.isEmpty()
                       ? Page(200, "OK", "Korvane is signed in. You can close this tab.")
                       : Page(400, "Bad Request", "This address only accepts the sign-in of Korvane."));
    // Closes once the answer is written (then `disconnected` drops it); the read time-out still
    // holds for a client that does not take it.
    ASocket->disconnectFromHost();
}

void TOAuthLoopback::Touch(QTcpSocket* ASocket)
{
    const qsizetype at = FOpen.indexOf(ASocket);
    if (at >= 0)
        FOpen.move(at, FOpen.size() - 1);
}

bool TOAuthLoopback::DropOldest()
{
    while (!FOpen.isEmpty()) {
        const QPointer<QTcpSocket> oldest = FOpen.first();
        if (oldest) {
            Drop(oldest.data());
            return true;
        }
        FOpen.removeFirst();
    }
    return false;
}

void TOAuthLoopback::Drop(QTcpSocket* ASocket)
{
    // Closing makes the socket signal again (disconnected, an error): it is dropped once.
    if (FOpen.removeAll(ASocket) == 0)
        return;
    ASocket->disconnect();
    ASocket->abort(); // gives the descriptor back now
    ASocket->deleteLater();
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
