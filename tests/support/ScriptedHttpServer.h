#pragma once

#include "LoopbackHttp.h"

#include <functional>
#include <memory>
#include <optional>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <sys/types.h>

class QTcpServer;
class QTcpSocket;

namespace kvntest {

// A program started by posix_spawn, its error output going to AErrorFile; killed at destruction
// when still running. Not QProcess: QProcess starts its child by a clone() that ThreadSanitizer
// does not see, after which it loses track of the starting thread's locks and reports every later
// hand-off between that thread and another as a race.
class SpawnedProgram
{
public:
    SpawnedProgram(const QString& AProgram, const QStringList& AArguments, const QString& AErrorFile);
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    QString error() const { return m_error; } // why it did not start; empty when it did
    int wait();                               // its exit code; -1 when it ended otherwise
    QString errorOutput() const;

private:
    QString m_errorFile;
    QString m_error;
    pid_t m_pid = -1;
};

// A certificate for 127.0.0.1, made by openssl once for the test process; `error` says why not.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString file; // the certificate in PEM, to trust it as its own authority
    QString error;
};
const TestCertificate& testCertificate();

// The cloud transport trusts the test certificate (in place of the system's store) while this lives.
class TrustTestCertificate
{
public:
    TrustTestCertificate();
    ~TrustTestCertificate();
};

// An HTTP server on 127.0.0.1, plain or over TLS with the test certificate, that hands each request
// to `onRequest` with its connection, to answer as the test needs: whole, cut short, trickled or
// never. Counts connections and records requests. Lives on the test's thread; the client's wait for
// an answer runs this thread's events.
class ScriptedHttpServer
{
public:
    explicit ScriptedHttpServer(bool ATls, const QHostAddress& AAddress = QHostAddress::LocalHost);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool listening() const;
    QString base() const; // "https://127.0.0.1:<port>" or "http://..."
    quint16 port() const;

    std::function<void(QTcpSocket*, const HttpRequest&)> onRequest =
        [](QTcpSocket* ASocket, const HttpRequest&) { writeAnswer(ASocket, httpReply(200, "{}")); };
    QList<HttpRequest> requests;
    int connections = 0;

    static void writeAnswer(QTcpSocket* ASocket, const QByteArray& ABytes);

private:
    void serve(QTcpSocket* ASocket);

    bool m_tls;
    QString m_host;
    std::unique_ptr<QTcpServer> m_server;
};

// A forward proxy on 127.0.0.1 that takes CONNECT requests and joins the client to the host named.
class ConnectProxy
{
public:
    ConnectProxy();
    ~ConnectProxy();
    QString address() const; // "http://127.0.0.1:<port>"
    QStringList tunnels;     // the "host:port" of every CONNECT, in order

private:
    std::unique_ptr<QTcpServer> m_server;
};

// Sets environment variables for the life of the object (a null value unsets one) and puts back
// what was there.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const QList<QPair<QByteArray, QByteArray>>& AValues);
    ~ScopedEnvironment();

private:
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_before;
};

} // namespace kvntest
