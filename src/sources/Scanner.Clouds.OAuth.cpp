#include "sources/Scanner.Clouds.OAuth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <sys/socket.h>
#include <unistd.h>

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
    FClock.start();
    FExpire.setSingleShot(true);
    connect(&FExpire, &QTimer::timeout, this, &TOAuthLoopback::ExpireSlow);
    FResume.setSingleShot(true);
    connect(&FResume, &QTimer::timeout, this, [this] {
        if (FAcceptable)
            FAcceptable->setEnabled(true);
    });
}

TOAuthLoopback::~TOAuthLoopback()
{
    StopListening();
    for (TConnection& connection : FOpen)
        Close(connection);
}

bool TOAuthLoopback::Listen(quint16 APort)
{
    if (FListener >= 0 || FFinished)
        return false;
    // Plain descriptors rather than the toolkit's sockets: a flood of connections costs an accept,
    // a read and a close each, and no object per connection that waits for a turn of the event loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    FListener = fd;
    FPort = ntohs(address.sin_port);
    FAcceptable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FAcceptable, &QSocketNotifier::activated, this, &TOAuthLoopback::AcceptReady);
    return true;
}

QString TOAuthLoopback::RedirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(FPort);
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

void TOAuthLoopback::AcceptReady()
{
    // A batch at a time: between two batches the event loop runs, and the connections served
    // before get their turn to be read.
    for (int taken = 0; taken < kAcceptBatch && !FFinished && FListener >= 0;) {
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ++taken;
            Serve(fd);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: a quarter of our connections, the quietest, are given back, so
            // that accepting goes on at once and does not fail again on the next connection; with
            // none to give back, accepting resumes after a pause (the kernel keeps the waiting
            // connections meanwhile).
            const int give = std::max(1, OpenConnections() / 4);
            int given = 0;
            while (given < give && DropOldest())
                ++given;
            if (given == 0) {
                FAcceptable->setEnabled(false);
                FResume.start(kResumeAcceptMs);
                return;
            }
            continue;
        }
        // The connection went before it was taken (ECONNABORTED and the like): the next one.
        ++taken;
    }
}

void TOAuthLoopback::Serve(int AFd)
{
    while (OpenConnections() >= kMaxConnections && DropOldest()) {
    }
    FOpen.append({AFd, nullptr, {}, FClock.elapsed()});
    // A browser writes its request as soon as it is connected, so it is usually here already.
    if (Read(AFd) == TRead::Gone)
        return;
    const qsizetype at = Find(AFd);
    auto* readable = new QSocketNotifier(AFd, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, [this, AFd] { Read(AFd); });
    FOpen[at].Readable = readable;
    if (!FExpire.isActive())
        FExpire.start(FReadTimeoutMs);
}

TOAuthLoopback::TRead TOAuthLoopback::Read(int AFd)
{
    const qsizetype at = Find(AFd);
    if (at < 0)
        return TRead::Gone;
    char buffer[kMaxRequestBytes + 1];
    const qsizetype want = kMaxRequestBytes + 1 - FOpen[at].Head.size();
    const ssize_t got = ::recv(AFd, buffer, static_cast<size_t>(want), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return TRead::Quiet;
    if (got <= 0) {
        // The other end closed it, or reset it.
        Drop(AFd);
        return TRead::Gone;
    }
    // It has been heard from: it goes last in the order of closing.
    TConnection connection = FOpen.takeAt(at);
    connection.Head.append(buffer, got);
    const QByteArray& head = connection.Head;
    const qsizetype end = head.indexOf("\r\n\r\n");
    const bool request = kRequestStart.startsWith(head.left(kRequestStart.size()));
    if (end < 0 && head.size() <= kMaxRequestBytes && request) {
        FOpen.append(connection);
        return TRead::Heard;
    }
    // One request a connection: it is answered and closed, and what follows it is not read.
    const QString refused = !request    ? QStringLiteral("not a request")
                            : end < 0   ? QStringLiteral("request too long")
                            : FFinished ? QStringLiteral("already signed in")
                                        : Handle(head.left(end));
    const QByteArray answer =
        refused.isEmpty() ? Page(200, "OK", "Korvane is signed in. You can close this tab.")
                          : Page(400, "Bad Request", "This address only accepts the sign-in of Korvane.");
    // A page of a few hundred bytes goes into the empty send buffer of a new connection whole.
    ::send(AFd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(AFd, SHUT_WR);
    Close(connection);
    return TRead::Gone;
}

bool TOAuthLoopback::DropOldest()
{
    // Each connection is read before it is closed: one that has sent something since it was last
    // read goes to the end of the order (or is answered), and the next is tried. Reading stops
    // after one round, for connections that keep sending.
    for (qsizetype tries = FOpen.size(); tries > 0 && !FOpen.isEmpty(); --tries) {
        const int fd = FOpen.first().Fd;
        switch (Read(fd)) {
        case TRead::Gone:
            return true;
        case TRead::Quiet:
            Drop(fd);
            return true;
        case TRead::Heard:
            break;
        }
    }
    if (FOpen.isEmpty())
        return false;
    Drop(FOpen.first().Fd);
    return true;
}

void TOAuthLoopback::Drop(int AFd)
{
    const qsizetype at = Find(AFd);
    if (at < 0)
        return;
    TConnection connection = FOpen.takeAt(at);
    Close(connection);
}

void TOAuthLoopback::Close(TConnection& AConnection)
{
    if (AConnection.Readable) {
        // Off before the descriptor closes; the notifier may be the one whose signal runs now.
        AConnection.Readable->setEnabled(false);
        AConnection.Readable->deleteLater();
        AConnection.Readable = nullptr;
    }
    // What the client sent beyond its request is taken first: closing with unread bytes would
    // reset the connection, and the client could lose the answer.
    char rest[4096];
    for (int i = 0; i < 16 && ::recv(AConnection.Fd, rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(AConnection.Fd);
    AConnection.Fd = -1;
}

qsizetype TOAuthLoopback::Find(int AFd) const
{
    for (qsizetype at = 0; at < FOpen.size(); ++at)
        if (FOpen[at].Fd == AFd)
            return at;
    return -1;
}

void TOAuthLoopback::ExpireSlow()
{
    const qint64 now = FClock.elapsed();
    QList<int> late;
    qint64 next = -1;
    for (const TConnection& connection : std::as_const(FOpen)) {
        const qint64 left = connection.Accepted + FReadTimeoutMs - now;
        if (left <= 0)
            late.append(connection.Fd);
        else if (next < 0 || left < next)
            next = left;
    }
    for (const int fd : std::as_const(late))
        Drop(fd);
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
    StopListening();
    emit finished();
}

void TOAuthLoopback::StopListening()
{
    if (FAcceptable) {
        FAcceptable->setEnabled(false);
        FAcceptable->deleteLater();
        FAcceptable = nullptr;
    }
    if (FListener >= 0) {
        ::close(FListener);
        FListener = -1;
    }
}
