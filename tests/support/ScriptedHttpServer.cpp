#include "ScriptedHttpServer.h"

#include "sources/Scanner.Clouds.Curl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kvntest {

SpawnedProgram::SpawnedProgram(const QString& AProgram, const QStringList& AArguments,
                               const QString& AErrorFile)
    : m_errorFile(AErrorFile)
{
    QList<QByteArray> texts{AProgram.toLocal8Bit()};
    for (const QString& argument : AArguments)
        texts << argument.toLocal8Bit();
    QList<char*> argv;
    for (QByteArray& text : texts)
        argv << text.data();
    argv << nullptr;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const QByteArray errors = AErrorFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&files, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int started = posix_spawnp(&m_pid, texts.first().constData(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (started != 0) {
        m_pid = -1;
        m_error = QStringLiteral("%1 cannot be started: %2").arg(AProgram, QString::fromLocal8Bit(strerror(started)));
    }
}

SpawnedProgram::~SpawnedProgram()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

int SpawnedProgram::wait()
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString SpawnedProgram::errorOutput() const
{
    QFile text(m_errorFile);
    return text.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(text.readAll()) : QString();
}

const TestCertificate& testCertificate()
{
    static const TestCertificate made = [] {
        TestCertificate c;
        static QTemporaryDir dir;
        const QString key = dir.filePath("key.pem");
        c.file = dir.filePath("cert.pem");
        SpawnedProgram openssl("openssl",
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", key, "-out", c.file, "-days", "2", "-subj",
                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                               dir.filePath("openssl.err"));
        if (!openssl.error().isEmpty() || openssl.wait() != 0) {
            c.error = !openssl.error().isEmpty() ? openssl.error() : "openssl: " + openssl.errorOutput();
            return c;
        }
        QFile keyFile(key), certificateFile(c.file);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
            c.error = "cannot read what openssl made";
            return c;
        }
        c.certificate = QSslCertificate(&certificateFile, QSsl::Pem);
        c.key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
        if (c.certificate.isNull() || c.key.isNull())
            c.error = "the certificate or key made by openssl does not load";
        return c;
    }();
    return made;
}

TrustTestCertificate::TrustTestCertificate()
{
    TCloudTransport::SetCertificateAuthorityFile(testCertificate().file);
}

TrustTestCertificate::~TrustTestCertificate()
{
    TCloudTransport::SetCertificateAuthorityFile({});
}

ScriptedHttpServer::ScriptedHttpServer(bool ATls, const QHostAddress& AAddress)
    : m_tls(ATls), m_host(AAddress.toString())
{
    if (ATls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(testCertificate().certificate);
        tls.setPrivateKey(testCertificate().key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    m_server->listen(AAddress);
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

bool ScriptedHttpServer::listening() const
{
    return m_server->isListening() && (!m_tls || testCertificate().error.isEmpty());
}

quint16 ScriptedHttpServer::port() const
{
    return m_server->serverPort();
}

QString ScriptedHttpServer::base() const
{
    return QStringLiteral("%1://%2:%3").arg(m_tls ? "https" : "http", m_host).arg(port());
}

void ScriptedHttpServer::writeAnswer(QTcpSocket* ASocket, const QByteArray& ABytes)
{
    ASocket->write(ABytes);
}

void ScriptedHttpServer::serve(QTcpSocket* ASocket)
{
    ++connections;
    ASocket->setParent(m_server.get());
    QObject::connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
    QObject::connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket] {
        QByteArray data = ASocket->property("data").toByteArray() + ASocket->readAll();
        HttpRequest r;
        while (takeHttpRequest(data, r)) {
            requests << r;
            onRequest(ASocket, r);
        }
        ASocket->setProperty("data", data);
    });
}

ConnectProxy::ConnectProxy() : m_server(std::make_unique<QTcpServer>())
{
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
        while (QTcpSocket* client = m_server->nextPendingConnection()) {
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                if (client->property("tunnel").toBool())
                    return;
                QByteArray head = client->property("head").toByteArray() + client->readAll();
                client->setProperty("head", head);
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                client->setProperty("tunnel", true);
                const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
                if (first.value(0) != "CONNECT") {
                    client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                    client->disconnectFromHost();
                    return;
                }
                const QString target = QString::fromLatin1(first.value(1));
                tunnels << target;
                auto* upstream = new QTcpSocket(client);
                QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    QObject::connect(client, &QTcpSocket::readyRead, upstream,
                                     [client, upstream] { upstream->write(client->readAll()); });
                    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                     [client, upstream] { client->write(upstream->readAll()); });
                });
                QObject::connect(upstream, &QTcpSocket::disconnected, client,
                                 &QTcpSocket::disconnectFromHost);
                QObject::connect(client, &QTcpSocket::disconnected, upstream,
                                 &QTcpSocket::disconnectFromHost);
                const qsizetype colon = target.lastIndexOf(':');
                upstream->connectToHost(target.left(colon), target.mid(colon + 1).toUShort());
            });
        }
    });
    m_server->listen(QHostAddress::LocalHost);
}

ConnectProxy::~ConnectProxy() = default;

QString ConnectProxy::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

ScopedEnvironment::ScopedEnvironment(const QList<QPair<QByteArray, QByteArray>>& AValues)
{
    for (const auto& [name, value] : AValues) {
        m_before.append({name, qEnvironmentVariableIsSet(name.constData())
                                   ? std::optional<QByteArray>(qgetenv(name.constData()))
                                   : std::nullopt});
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = m_before.crbegin(); it != m_before.crend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

} // namespace kvntest
