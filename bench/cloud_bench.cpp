// Lists a cloud folder of 5,000 entries in 50 pages from a TLS server on 127.0.0.1, the pages asked
// for one after another as the Dropbox source does (list_folder, then list_folder/continue with the
// cursor), once over one kept connection and once with a new connection (TCP and TLS handshake) for
// every page, which the server forces by closing after each answer.
//
//   korvane-cloud-bench [rounds] [entries] [pages]
//
// Prints the median wall time of each way and their ratio. The server runs on a thread of its own.

#include "sources/Scanner.Clouds.Curl.h"
#include "sources/Scanner.Clouds.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>

namespace {

// One instance is shared by both threads: main changes Close before each listing, and the server
// reads it through its pointer for every answer, so switching ways needs no new server.
struct TSettings
{
    int Entries = 5000;
    int Pages = 50;
    bool Close = false; // a new connection for every page
};

// Builds the answer for page AIndex. The cursor is simply the number of the next page, so the
// server keeps no listing state between requests.
QByteArray Page(const TSettings& ASettings, int AIndex)
{
    // Whole division, so a remainder is dropped: 5,003 entries in 50 pages still give 100 per
    // page, 5,000 in all. Main expects the same rounded total.
    const int perPage = ASettings.Entries / ASettings.Pages;
    QJsonArray entries;
    for (int i = 0; i < perPage; ++i) {
        // Numbers run on across pages: with 100 per page, page 3 holds 300 to 399, so no name or
        // id comes twice in one listing.
        const int n = AIndex * perPage + i;
        const QString name = QStringLiteral("photo-%1.jpg").arg(n, 5, 10, QLatin1Char('0'));
        entries.append(QJsonObject{{".tag", "file"},
                                   {"name", name},
                                   {"path_lower", "/photos/" + name},
                                   {"path_display", "/Photos/" + name},
                                   {"id", QStringLiteral("id:%1").arg(n)},
                                   {"size", 1000 + n},
                                   {"content_hash", QString(64, QLatin1Char('a' + n % 6))},
                                   {"server_modified", "2024-05-01T10:00:00Z"}});
    }
    const bool more = AIndex + 1 < ASettings.Pages;
    return QJsonDocument(QJsonObject{{"entries", entries},
                                     {"cursor", QString::number(AIndex + 1)},
                                     {"has_more", more}})
        .toJson(QJsonDocument::Compact);
}

// The server's side: answers list_folder with page 0 and continue with the page its cursor names.
class TServer : public QObject
{
public:
    // Keeps the pointer, not a copy, so the settings must outlive the server.
    TServer(const QSslConfiguration& ATls, const TSettings* ASettings) : FSettings(ASettings)
    {
        FServer.setSslConfiguration(ATls);
        connect(&FServer, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket* socket = FServer.nextPendingConnection())
                Serve(socket);
        });
    }
    // No port is given, so the system picks a free one; the caller needs the returned number to
    // build its URL.
    quint16 Listen()
    {
        FServer.listen(QHostAddress::LocalHost);
        return FServer.serverPort();
    }
    // Runs on over the whole benchmark; main takes the difference around a listing to get that
    // listing's own count.
    int Connections = 0;

private:
    void Serve(QTcpSocket* ASocket)
    {
        ++Connections;
        connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
        connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket] {
            // TCP keeps no message borders: a read may bring half a request or more than one. What
            // earlier reads left over waits in the socket's "data" property and is put in front.
            QByteArray data = ASocket->property("data").toByteArray() + ASocket->readAll();
            for (;;) {
                const qsizetype end = data.indexOf("\r\n\r\n");
                // Header names may come in any case. Lowering keeps the length, so the position
                // also holds in the untouched data.
                const qsizetype at = data.toLower().indexOf("content-length: ");
                // Waits for more data until the header block is complete and the length line lies
                // inside it, not in the body.
                if (end < 0 || at < 0 || at > end)
                    break;
                // 16 is the length of "content-length: ". With the match at 50, the number starts
                // at 66 and runs up to the next carriage return.
                const qsizetype length = data.mid(at + 16, data.indexOf('\r', at) - at - 16).toLongLong();
                // The 4 is the blank line's "\r\n\r\n"; a body that has not fully arrived stays in
                // the buffer for the next read.
                if (data.size() < end + 4 + length)
                    break;
                const QJsonObject request = QJsonDocument::fromJson(data.mid(end + 4, length)).object();
                data.remove(0, end + 4 + length);
                // The first request carries a path and no cursor, so the default "0" selects page
                // 0; a cursor "1" then selects page 1.
                const QByteArray body = Page(*FSettings, request.value("cursor").toString("0").toInt());
                ASocket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n" +
                               (FSettings->Close ? "Connection: close\r\n" : "") + "\r\n" + body);
                // disconnectFromHost sends what is still waiting to be written before it closes,
                // so the answer is not cut off.
                if (FSettings->Close)
                    ASocket->disconnectFromHost();
            }
            ASocket->setProperty("data", data);
        });
    }

    QSslServer FServer;
    const TSettings* FSettings;
};

// Lists every page with a fresh client; the entries seen.
int List(const QString& ABase)
{
    TRESTClient client;
    client.SetAuthCode(QStringLiteral("token"));
    const QString json = QStringLiteral("application/json");
    // The first request names the folder; later ones replace the whole body with the cursor alone.
    QJsonObject body{{"path", "/Photos"}};
    QString endpoint = QStringLiteral("/2/files/list_folder");
    int seen = 0;
    for (;;) {
        QJsonObject answer;
        // Any status but 200 ends the listing with -1, which can never equal the count main
        // expects, so the run stops there.
        if (client.Do(TRESTClient::TMethod::POST, TRESTClient::TURI(ABase + endpoint), &body, json,
                      answer) != 200) {
            std::fprintf(stderr, "listing failed: %s\n", qPrintable(client.LastError()));
            return -1;
        }
        seen += static_cast<int>(answer.value("entries").toArray().size());
        if (!answer.value("has_more").toBool())
            return seen;
        body = QJsonObject{{"cursor", answer.value("cursor")}};
        endpoint = QStringLiteral("/2/files/list_folder/continue");
    }
}

// Takes the list by value, so sorting leaves the caller's order alone. The list must not be empty.
// An even count gives the upper middle value: of 1, 2, 3, 4 it is 3.
double Median(QList<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which becomes one round here.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    TSettings settings;
    if (argc > 2)
        settings.Entries = std::max(1, atoi(argv[2]));
    // Must follow the reading of Entries: no more pages than entries keeps at least one entry on
    // each page.
    if (argc > 3)
        settings.Pages = std::clamp(atoi(argv[3]), 1, settings.Entries);

    QTemporaryDir dir;
    const QString key = dir.filePath("key.pem"), certificate = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // waitForFinished is also false when the program could not be started.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    QFile keyFile(key), certificateFile(certificate);
    keyFile.open(QIODevice::ReadOnly);
    certificateFile.open(QIODevice::ReadOnly);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    // The server asks the client for no certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The certificate is self-signed, so it is handed to the client's side as its own authority.
    TCloudTransport::SetCertificateAuthorityFile(certificate);

    QThread serverThread;
    serverThread.start();
    TServer* server = nullptr;
    quint16 port = 0;
    QSemaphore up;
    QObject anchor;
    anchor.moveToThread(&serverThread);
    // The anchor lives in the server thread, so this call is queued and runs there. The server and
    // its sockets thereby belong to the thread whose event loop serves them.
    QMetaObject::invokeMethod(&anchor, [&] {
        server = new TServer(tls, &settings);
        port = server->Listen();
        up.release();
    });
    // The server pointer and port are set only once this returns; it also keeps the captured
    // locals in place while the queued call uses them.
    up.acquire();
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);

    QList<double> kept, perPage;
    int keptConnections = 0, perPageConnections = 0;
    bool failed = false;
    for (int round = 0; round < rounds + 1 && !failed; ++round) {
        // The ways take turns, which goes first alternating; round 0 warms up and is not counted.
        for (const bool close : round % 2 ? QList<bool>{true, false} : QList<bool>{false, true}) {
            settings.Close = close;
            const int before = server->Connections;
            QElapsedTimer timer;
            timer.start();
            const int seen = List(base);
            const double seconds = timer.nsecsElapsed() / 1e9;
            // Catches short listings as well as the -1 of a failed one.
            if (seen != settings.Entries / settings.Pages * settings.Pages) {
                std::fprintf(stderr, "saw %d entries\n", seen);
                failed = true;
                break;
            }
            if (round == 0)
                continue;
            (close ? perPage : kept) << seconds;
            (close ? perPageConnections : keptConnections) = server->Connections - before;
        }
    }
    // A failure in an early round can leave both lists empty, and Median needs at least one value.
    if (!failed) {
        std::printf("%d entries in %d pages, %d rounds (medians)\n", settings.Entries, settings.Pages,
                    rounds);
        std::printf("one kept connection:      %.4f s (%d connection)\n", Median(kept), keptConnections);
        std::printf("a connection per page:    %.4f s (%d connections)\n", Median(perPage),
                    perPageConnections);
        std::printf("kept / per page:          %.3f\n", Median(kept) / Median(perPage));
    }
    // The server is deleted in its own thread, and the anchor can only be moved away from the
    // thread it lives in, hence both happen here. The call blocks until they are done, while the
    // event loop is still running.
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            delete server;
            anchor.moveToThread(app.thread());
        },
        Qt::BlockingQueuedConnection);
    // The thread must have ended before its QThread object is destroyed at the end of main.
    serverThread.quit();
    serverThread.wait();
    return failed ? 1 : 0;
}
