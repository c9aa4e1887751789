#pragma once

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
