#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running main window per user. The first instance holds a lock file in the per-user runtime
// folder for its whole life and listens on a local socket beside it; a later start tells it to
// read the folder queue (TShellQueue) and to come to the front. The lock of a crashed instance
// (its process is gone) is taken over.
class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Request { CheckQueue, Activate };

    explicit TSingleInstance(QObject* parent = nullptr);
    ~TSingleInstance() override;

    static QString RuntimeFolder(); // <runtime folder>/Korvane
    static QString LockFileName();
    static QString ServerName(); // a socket path, so it follows the runtime folder
    // Creates the folder when missing and makes sure only this user can reach it: a real folder
    // (no link), owned by this user, mode 0700. The runtime folder may be a fall-back under /tmp
    // that anyone could have made first; another user's folder would expose the lock, the socket
    // and the handed-over paths.
    static kvn::Status EnsurePrivateFolder(const QString& path);
    // The same for RuntimeFolder(), whose parent must be this user's too (whoever owns the
    // parent can swap the folder for another).
    static kvn::Status EnsurePrivateRuntimeFolder();

    enum class LockResult { Acquired, HeldByOther, Unavailable };
    // Takes the lock and, once held, starts listening. Unavailable: the lock file cannot be
    // made at all (an unusable runtime folder), which the caller treats as "first instance".
    LockResult TryBecomeFirst();
    bool IsListening() const;
    // Stops listening and gives the lock up; the process is on its way out.
    void Release();

    // Sends one request to the running instance. False when none listens.
    static bool Send(Request request, int timeoutMs);

signals:
    void checkQueueRequested();
    void activateRequested();

private:
    void onNewConnection();

    std::unique_ptr<QLockFile> fLock;
    QLocalServer* fServer = nullptr;
};
