#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QSocketNotifier>
#include <QTimer>

// The one-shot listener that receives the sign-in redirect from the browser: bound to 127.0.0.1,
// it accepts one GET of the redirect path that carries our `state` and either a `code` or an
// `error`, answers the browser with a short page and stops listening. Anything else from any
// local process is answered 400 and the listener keeps waiting. Lives on the thread that made it.
// Any local process can connect, so the listener holds few connections, each for a short time and a
// short request, and a flood of them neither exhausts it nor keeps the browser's redirect out.
class TOAuthLoopback : public QObject
{
    Q_OBJECT
public:
    explicit TOAuthLoopback(const QString& AState, QObject* AParent = nullptr);
    ~TOAuthLoopback() override;

    bool Listen(quint16 APort = 0);
    QString RedirectUri() const; // "http://127.0.0.1:<port>/"
    bool IsFinished() const { return FFinished; }
    QString Code() const { return FCode; } // empty unless the sign-in succeeded
    QString Error() const { return FError; }
    bool IsCancelled() const { return FCancelled; } // the user gave up
    // The user gave up: ends the wait without a code.
    void Cancel(const QString& AReason);
    // Runs a local event loop until the redirect came, Cancel, or AMs passed. True with a code.
    bool WaitForRedirect(int AMs);

    // PKCE (RFC 7636): a random verifier and its S256 challenge; a random state.
    static QString MakeVerifier();
    static QString Challenge(const QString& AVerifier);
    static QString MakeState();

    // A request head above this is refused: a redirect is a short GET.
    static constexpr qsizetype kMaxRequestBytes = 8 * 1024;
    // Connections held at once. A browser opens a few (the redirect, a speculative one, the icon);
    // when one more comes, the one that has been quiet longest is closed for it.
    static constexpr int kMaxConnections = 64;
    // Connections taken from the kernel in one go. Between two such batches the event loop runs, so
    // each connection is read at least once before newer ones can push it out.
    static constexpr int kAcceptBatch = 16;
    // A browser on this machine sends its request within milliseconds of connecting; five seconds
    // leave room for a machine under load. The whole head must come within it: a connection that
    // trickles is closed as one that sends nothing.
    static constexpr int kReadTimeoutMs = 5000;
    // Shortens the read time-out (tests).
    void SetReadTimeout(int AMs) { FReadTimeoutMs = AMs; }
    // Connections open now.
    int OpenConnections() const { return static_cast<int>(FOpen.size()); }

signals:
    void finished();

private:
    struct TConnection
    {
        int Fd = -1;
        QSocketNotifier* Readable = nullptr; // until it is answered or closed
        QByteArray Head;                     // the request head gathered so far
        qint64 Accepted = 0;                 // on FClock
    };
    enum class TRead { Gone, Quiet, Heard };

    // Takes a batch of the connections the kernel holds for the listener.
    void AcceptReady();
    void Serve(int AFd);
    // Reads what has come; a whole request head, or bytes that can be none, are answered and the
    // connection closed.
    TRead Read(int AFd);
    // Closes the connection that has been quiet longest: false when none is open.
    bool DropOldest();
    void Drop(int AFd);
    void Close(TConnection& AConnection);
    qsizetype Find(int AFd) const;
    // Closes the connections whose read time-out has passed.
    void ExpireSlow();
    // Empty when accepted; otherwise why the request was refused.
    QString Handle(const QByteArray& AHead);
    void Finish(const QString& ACode, const QString& AError);
    void StopListening();

    int FListener = -1;
    quint16 FPort = 0;
    QSocketNotifier* FAcceptable = nullptr;
    // Open connections, the one quiet longest first.
    QList<TConnection> FOpen;
    QElapsedTimer FClock;
    // Fires at the next read time-out.
    QTimer FExpire;
    // Accepting again after running out of descriptors.
    QTimer FResume;
    int FReadTimeoutMs = kReadTimeoutMs;
    QString FState;
    QString FCode;
    QString FError;
    bool FFinished = false;
    bool FCancelled = false;
};
