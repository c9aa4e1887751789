#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// The one-shot listener that receives the sign-in redirect from the browser: bound to 127.0.0.1,
// it accepts one GET of the redirect path that carries our `state` and either a `code` or an
// `error`, answers the browser with a short page and stops listening. Anything else from any
// local process is answered 400 and the listener keeps waiting. Lives on the thread that made it.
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

signals:
    void finished();

private:
    void Serve(QTcpSocket* ASocket);
    // Empty when accepted; otherwise why the request was refused.
    QString Handle(const QByteArray& AHead);
    void Finish(const QString& ACode, const QString& AError);

    QTcpServer FServer;
    QString FState;
    QString FCode;
    QString FError;
    bool FFinished = false;
    bool FCancelled = false;
};
