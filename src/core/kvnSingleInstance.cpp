#include "core/kvnSingleInstance.h"

#include "core/kvnXdg.h"
#include "platform/PosixFs.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kCheckQueueLine = "queue\n";
const QByteArray kActivateLine = "activate\n";

} // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance()
{
    Release();
}

QString TSingleInstance::RuntimeFolder()
{
    return kvn::xdg::runtimeDir() + QStringLiteral("/Korvane");
}

QString TSingleInstance::LockFileName()
{
    return RuntimeFolder() + QStringLiteral("/instance.lock");
}

QString TSingleInstance::ServerName()
{
    return RuntimeFolder() + QStringLiteral("/instance.socket");
}

kvn::Status TSingleInstance::EnsurePrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return kvn::fs::systemError(errno, path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0)
        return kvn::fs::systemError(errno, path);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return kvn::Error{EPERM, QStringLiteral("%1: not a folder of this user").arg(path)};
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return kvn::fs::systemError(errno, path);
    return {};
}

kvn::Status TSingleInstance::EnsurePrivateRuntimeFolder()
{
    const QString parent = kvn::xdg::runtimeDir();
    struct stat st = {};
    if (::stat(QFile::encodeName(parent).constData(), &st) != 0 || st.st_uid != ::geteuid())
        return kvn::Error{EPERM, QStringLiteral("%1: not a folder of this user").arg(parent)};
    return EnsurePrivateFolder(RuntimeFolder());
}

TSingleInstance::LockResult TSingleInstance::TryBecomeFirst()
{
    if (fLock && fLock->isLocked())
        return LockResult::Acquired;
    const kvn::Status folder = EnsurePrivateRuntimeFolder();
    if (!folder) {
        qWarning("Korvane: %s", qPrintable(folder.error().message));
        return LockResult::Unavailable;
    }
    fLock = std::make_unique<QLockFile>(LockFileName());
    // The lock lives as long as the window: age must never make it stale, only a dead owner.
    fLock->setStaleLockTime(0);
    if (!fLock->tryLock(0)) {
        const bool heldByOther = fLock->error() == QLockFile::LockFailedError;
        fLock.reset();
        return heldByOther ? LockResult::HeldByOther : LockResult::Unavailable;
    }

    fServer = new QLocalServer(this);
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed owner would block listen; holding the lock, we own the name.
    QLocalServer::removeServer(ServerName());
    if (!fServer->listen(ServerName()))
        qWarning("Korvane: cannot listen on %s: %s", qPrintable(ServerName()),
                 qPrintable(fServer->errorString()));
    connect(fServer, &QLocalServer::newConnection, this, &TSingleInstance::onNewConnection);
    return LockResult::Acquired;
}

bool TSingleInstance::IsListening() const
{
    return fServer && fServer->isListening();
}

void TSingleInstance::Release()
{
    if (fServer) {
        fServer->close();
        delete fServer;
        fServer = nullptr;
    }
    if (fLock)
        fLock->unlock();
    fLock.reset();
}

void TSingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = fServer->nextPendingConnection()) {
        // A start writes its line and hangs up at once, so the line may be read only at hang-up.
        // The requests are taken off the socket first and handled after this handler returns:
        // handling one may run a modal message, whose event loop delivers the hang-up and frees
        // the socket while this handler would still read from it.
        auto drain = [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                if (line == kCheckQueueLine)
                    QMetaObject::invokeMethod(this, &TSingleInstance::checkQueueRequested,
                                              Qt::QueuedConnection);
                else if (line == kActivateLine)
                    QMetaObject::invokeMethod(this, &TSingleInstance::activateRequested,
                                              Qt::QueuedConnection);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        connect(socket, &QLocalSocket::disconnected, this, [socket, drain] {
            drain();
            socket->deleteLater();
        });
    }
}

bool TSingleInstance::Send(Request request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request == Request::CheckQueue ? kCheckQueueLine : kActivateLine);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}
