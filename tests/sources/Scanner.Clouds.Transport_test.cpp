// The cloud client's requests against servers that misbehave as a broken network or an attacker
// would: answers cut short in each framing, over plain HTTP and over TLS; interim answers and bytes
// that never end; bodies that are no JSON or unpack without end; redirects; proxies; certificates.

#include "core/kvnScanLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "sources/Scanner.Clouds.Curl.h"
#include "sources/Scanner.Clouds.h"
#include "support/LogText.h"
#include "support/PeakMemory.h"
#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>
#include <atomic>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <thread>
#include <zlib.h>

using kvntest::HttpRequest;
using kvntest::ScriptedHttpServer;
using TMethod = TRESTClient::TMethod;

namespace {

const QString kTransportJson = QStringLiteral("application/json");

// A gzip stream of AHead, ACount bytes of AFill and ATail, packed as it goes: a body that unpacks to
// far more than the test holds.
QByteArray Gzip(const QByteArray& AHead, qint64 ACount = 0, char AFill = ' ', const QByteArray& ATail = {})
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY); // 15 + 16: gzip
    QByteArray out;
    char buffer[65536];
    const auto feed = [&](const QByteArray& AData, int AFlush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
        z.avail_in = static_cast<uInt>(AData.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, AFlush);
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(AHead, Z_NO_FLUSH);
    const QByteArray block(1 << 20, AFill);
    for (qint64 left = ACount; left > 0; left -= block.size())
        feed(left >= block.size() ? block : block.left(left), Z_NO_FLUSH);
    feed(ATail, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Ends the connection: over TLS with or without the close_notify alert that says the sender meant
// to end there.
void Close(QTcpSocket* ASocket, bool AWithCloseNotify)
{
    ASocket->flush();
    if (AWithCloseNotify)
        ASocket->disconnectFromHost();
    else if (auto* tls = qobject_cast<QSslSocket*>(ASocket))
        tls->abort();
    else
        ASocket->disconnectFromHost();
}

class CloudsTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kvntest::testCertificate().error.isEmpty())
            << kvntest::testCertificate().error.toStdString();
        client.SetAuthCode("token");
    }
    int list(ScriptedHttpServer& AServer, QJsonObject& AAnswer)
    {
        const QJsonObject body{{"path", ""}};
        return client.Do(TMethod::POST, TRESTClient::TURI(AServer.base() + "/2/files/list_folder"), &body,
                         kTransportJson, AAnswer);
    }

    kvntest::TrustTestCertificate trust;
    TRESTClient client;
};

// A listing answer cut short reads as an error with libcurl's words, never as a shorter listing.
TEST_F(CloudsTransport, anAnswerCutShortInAnyFramingIsAnError)
{
    const QByteArray listing = R"({"entries":[{"name":"a"},{"name":"b"}],"has_more":false})";
    struct Case
    {
        const char* name;
        bool tls;
        QByteArray head;         // then the body's first half, then the connection ends
        bool closeNotify = true; // the TLS close alert is sent
        const char* reason;
    };
    const QByteArray half = listing.left(listing.size() / 2);
    const QByteArray length = "Content-Length: " + QByteArray::number(listing.size()) + "\r\n";
    const Case cases[] = {
        {"lengthShortPlain", false, "HTTP/1.1 200 OK\r\n" + length + "\r\n", true, "broke off"},
        {"lengthShortTls", true, "HTTP/1.1 200 OK\r\n" + length + "\r\n", true, "broke off"},
        {"chunkedCutPlain", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n", true,
         "broke off"},
        {"chunkedCutTls", true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n", true,
         "broke off"},
        // To the close: over TLS a cut cannot be told from the end when the close alert is missing,
        // so no such answer is taken, with the alert or without.
        {"toTheCloseWithoutCloseNotify", true, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false,
         "cut short"},
        {"toTheCloseWithCloseNotify", true, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true,
         "cut short"},
        // Over plain HTTP a close is the end of such a body: the half listing is no JSON.
        {"toTheClosePlain", false, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true, "not the JSON"},
    };
    QTemporaryDir logs;
    Logger().StartLogging(logs.path(), {});
    QStringList errors;
    for (const Case& c : cases) {
        ScriptedHttpServer server(c.tls);
        ASSERT_TRUE(server.listening());
        server.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
            ASocket->write(c.head + (c.head.contains("chunked") ? listing.left(100) : half));
            Close(ASocket, c.closeNotify);
        };
        QJsonObject answer{{"old", 1}};
        EXPECT_EQ(list(server, answer), 500) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        EXPECT_TRUE(client.LastError().contains(c.reason))
            << c.name << ": " << client.LastError().toStdString();
        errors << client.LastError();
    }
    // What the user is told is in the log too.
    const QString logFile = Logger().LogFileName();
    Logger().StopLogging();
    const QString log = kvntest::ReadLogText(logFile);
    for (const QString& error : errors)
        EXPECT_TRUE(log.contains(error)) << error.toStdString();
    // The same answer whole, by its length, is a listing.
    ScriptedHttpServer whole(true);
    whole.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
        ASocket->write(kvntest::httpReply(200, listing));
        Close(ASocket, false);
    };
    QJsonObject answer;
    EXPECT_EQ(list(whole, answer), 200) << client.LastError().toStdString();
    EXPECT_EQ(answer["entries"].toArray().size(), 2);
}

// A 200 whose body is not the one JSON object the interfaces send is no answer: the parser's words
// name where it broke.
TEST_F(CloudsTransport, aBodyThatIsNoJsonObjectIsAnError)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "not the JSON"},
        {"truncated", R"({"entries":[{"name":"a"},)", "not the JSON"},
        {"html", "<html>Service unavailable</html>", "not the JSON"},
        {"array", "[1,2]", "not an object"},
        {"trailingGarbage", R"({"entries":[]}x)", "not the JSON"},
    };
    ScriptedHttpServer server(false);
    for (const Case& c : cases) {
        server.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
            ASocket->write(kvntest::httpReply(200, c.body));
        };
        QJsonObject answer{{"old", 1}};
        EXPECT_EQ(list(server, answer), 500) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        EXPECT_TRUE(client.LastError().contains(c.reason))
            << c.name << ": " << client.LastError().toStdString();
        // The sign-in's token answer is read alike.
        QJsonObject token{{"old", 1}};
        EXPECT_EQ(
            client.PostForm(TRESTClient::TURI(server.base() + "/oauth2/token"), {{"code", "c"}}, token), 500)
            << c.name;
        EXPECT_TRUE(token.isEmpty()) << c.name;
    }
}

// Interim answers without end, or a body a byte at a time, cannot stretch the time limit.
TEST_F(CloudsTransport, interimAnswersAndTrickledBytesEndAtTheTimeLimit)
{
    struct Case
    {
        const char* name;
        bool tls;
        QByteArray head; // written once
        QByteArray drip; // then written every 10 ms
        const char* reason;
    };
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const Case cases[] = {
        // libcurl counts the heads of interim answers into one bound (300 KB): a fast flood ends
        // there, a slow one at the time limit.
        {"continueFlood", false, "", interim.repeated(100), "headers"},
        {"continueFloodTls", true, "", interim.repeated(100), "headers"},
        {"continueTrickle", false, "", interim, "within 2 s"},
        {"continueTrickleTls", true, "", interim, "within 2 s"},
        {"headerByteByByte", false, "HTTP/1.1 200 OK\r\nX-Slow: ", "x", "within 2 s"},
        {"bodyByteByByte", true, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", " ", "within 2 s"},
    };
    client.Limits().TimeoutMs = 2000;
    for (const Case& c : cases) {
        ScriptedHttpServer server(c.tls);
        server.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
            ASocket->write(c.head);
            auto* drip = new QTimer(ASocket);
            QObject::connect(drip, &QTimer::timeout, ASocket, [ASocket, &c] { ASocket->write(c.drip); });
            drip->start(10);
        };
        QElapsedTimer elapsed;
        elapsed.start();
        QJsonObject answer{{"old", 1}};
        EXPECT_EQ(list(server, answer), 500) << c.name;
        EXPECT_LT(elapsed.elapsed(), 10000) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        EXPECT_TRUE(client.LastError().contains(c.reason))
            << c.name << ": " << client.LastError().toStdString();
    }
}

// Servers that stall for a minute once the request is in (then drop the connection): before the
// head, or amid the body.
struct StallCase
{
    const char* name;
    bool tls;
    QByteArray written; // then nothing more for 60 s
};
const StallCase kStalls[] = {
    {"noAnswer", false, ""},
    {"noAnswerTls", true, ""},
    {"amidTheBodyTls", true, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"entries\":["},
};

// The server writes what the case says, then stalls; AStop runs 200 ms after the request came in.
void Stall(ScriptedHttpServer& AServer, const StallCase& ACase, std::function<void()> AStop)
{
    AServer.onRequest = [&ACase, AStop](QTcpSocket* ASocket, const HttpRequest&) {
        ASocket->write(ACase.written);
        QTimer::singleShot(200, ASocket, AStop);
        QTimer::singleShot(60000, ASocket, [ASocket] { ASocket->abort(); });
    };
}

// Runs AWork on a thread of its own (as a scan does) while this thread serves; true when it ended
// within AWaitMs. It is waited for in any case. A std::thread and an atomic flag, whose hand-offs
// ThreadSanitizer sees (QThread's signals go through Qt's uninstrumented locks).
bool EndsWithin(int AWaitMs, const std::function<void()>& AWork)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        AWork();
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    const auto serve = [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    };
    while (!done && waited.elapsed() < AWaitMs)
        serve();
    const bool ended = done;
    while (!done)
        serve();
    thread.join();
    return ended;
}

// A Stop ends a running request within about a second, long before a stalled server's minute or
// the request's own limits would.
TEST_F(CloudsTransport, aStopEndsARunningRequestPromptly)
{
    for (const StallCase& c : kStalls) {
        ScriptedHttpServer server(c.tls);
        std::atomic<bool> stop{false};
        Stall(server, c, [&stop] { stop = true; });
        TCloudTransport transport;
        TCloudRequest request;
        request.Method = "POST";
        request.Url = (server.base() + "/2/files/list_folder").toLatin1();
        request.Body = "{}";
        request.Cap = 1 << 20;
        request.TimeoutMs = 120000;
        request.LowSpeedSeconds = 120;
        request.Cancel = &stop;
        TCloudAnswer answer;
        EXPECT_TRUE(EndsWithin(10000, [&] { answer = transport.Send(request); })) << c.name;
        EXPECT_TRUE(stop.load()) << c.name << ": ended before the Stop";
        EXPECT_EQ(server.requests.size(), 1) << c.name;
        EXPECT_TRUE(answer.Cancelled) << c.name << ": " << answer.Failure.toStdString();
        EXPECT_FALSE(answer.TimedOut) << c.name;
        EXPECT_FALSE(answer.Failure.isEmpty()) << c.name;
        EXPECT_TRUE(answer.Body.isEmpty()) << c.name;

        // Once stopped, no request of the transport goes out.
        EXPECT_TRUE(transport.Send(request).Cancelled) << c.name;
        EXPECT_EQ(server.requests.size(), 1) << c.name;
    }
}

// A scan's Stop ends the request of a scan thread as stopped: no answer (never an empty listing),
// no message of a fault, and the sign-in kept. The picker's requests on the GUI thread are no scan:
// the flag a stopped scan leaves behind does not end them.
TEST_F(CloudsTransport, aScanStopEndsTheScanThreadsRequestAsStopped)
{
    TScanProgress& progress = TScanProgress::Instance();
    client.Limits().TimeoutMs = 120000;
    client.Limits().LowSpeedSeconds = 120;
    for (const StallCase& c : kStalls) {
        progress.Reset();
        ScriptedHttpServer server(c.tls);
        Stall(server, c, [&progress] { progress.RequestCancel(); });
        int status = 0;
        QJsonObject answer{{"old", 1}};
        EXPECT_TRUE(EndsWithin(10000, [&] { status = list(server, answer); })) << c.name;
        EXPECT_EQ(status, 500) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        EXPECT_TRUE(client.LastError().contains("stopped")) << c.name << ": " << client.LastError().toStdString();
        EXPECT_EQ(client.AuthCode(), "token") << c.name;
    }
    ScriptedHttpServer server(true);
    server.onRequest = [](QTcpSocket* ASocket, const HttpRequest&) {
        ASocket->write(kvntest::httpReply(200, R"({"entries":[]})"));
    };
    QJsonObject answer;
    EXPECT_TRUE(progress.IsCancelled());
    EXPECT_EQ(list(server, answer), 200) << client.LastError().toStdString();
    progress.Reset();
}

// Compressed answers are asked for and unpacked; what unpacks past the cap ends the transfer there,
// with the memory held near the cap.
TEST_F(CloudsTransport, compressedAnswersAreTakenAndABombStopsAtTheCap)
{
    ScriptedHttpServer server(true);
    QByteArray gzipped;
    server.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
        ASocket->write(kvntest::httpReply(200, gzipped, "application/json", "Content-Encoding: gzip\r\n"));
    };
    gzipped = Gzip(R"({"entries":[{"name":"a"}],"has_more":false})");
    QJsonObject answer;
    ASSERT_EQ(list(server, answer), 200) << client.LastError().toStdString();
    EXPECT_EQ(answer["entries"].toArray().size(), 1);
    EXPECT_TRUE(server.requests.last().headers.value("accept-encoding").contains("gzip"));

    // 1 GiB of spaces inside a JSON string packs into about 1 MiB.
    const qint64 cap = 8LL << 20;
    client.Limits().MaxJsonBytes = cap;
    gzipped = Gzip("{\"a\":\"", 1LL << 30, ' ', "\"}");
    kvntest::PeakMemory memory;
    EXPECT_EQ(list(server, answer), 500);
    const qint64 rise = memory.stop();
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_TRUE(client.LastError().contains(QString::number(cap))) << client.LastError().toStdString();
    if (kvntest::kResidentMemoryIsTheProgramsOwn) {
        EXPECT_LT(rise, cap + (16LL << 20)) << "memory rose by " << (rise >> 20) << " MiB";
    }
}

// Trailer lines without end after a chunked body, sent as fast as the client takes them, end the
// request at the bound on header bytes, with the memory held near that bound: not at the low-speed
// limit (trailers are no body), with everything libcurl kept of them meanwhile.
TEST_F(CloudsTransport, endlessTrailersEndAtTheBoundOnHeaderBytes)
{
    for (const bool tls : {false, true}) {
        ScriptedHttpServer server(tls);
        const QByteArray lines = QByteArray("X-Trailer: " + QByteArray(100, 't') + "\r\n").repeated(2000);
        server.onRequest = [&lines](QTcpSocket* ASocket, const HttpRequest&) {
            ASocket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                "\r\n2\r\n{}\r\n0\r\n");
            ASocket->write(lines);
            // More as the client takes them: the server holds little, whatever the client keeps.
            // Over TLS the bytes wait once more, encrypted, before they go.
            auto* tls = qobject_cast<QSslSocket*>(ASocket);
            const auto more = [ASocket, tls, &lines] {
                if (ASocket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < lines.size())
                    ASocket->write(lines);
            };
            QObject::connect(ASocket, &QTcpSocket::bytesWritten, ASocket, more);
            if (tls)
                QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, more);
        };
        kvntest::PeakMemory memory;
        QJsonObject answer{{"old", 1}};
        EXPECT_EQ(list(server, answer), 500) << tls;
        const qint64 rise = memory.stop();
        EXPECT_TRUE(answer.isEmpty()) << tls;
        EXPECT_TRUE(client.LastError().contains(QString::number(TCloudTransport::kMaxHeaderBytes)))
            << tls << ": " << client.LastError().toStdString();
        if (kvntest::kResidentMemoryIsTheProgramsOwn) {
            EXPECT_LT(rise, 32LL << 20) << tls << ": memory rose by " << (rise >> 20) << " MiB";
        }
    }
}

// A request ended by the low-speed limit says so, and not the time limit it never reached: with no
// answer at all, and amid the body.
TEST_F(CloudsTransport, aStalledRequestNamesTheLowSpeedLimit)
{
    const StallCase* cases[] = {&kStalls[0], &kStalls[2]};
    const char* said[] = {"No answer from", "stalled"};
    client.Limits().TimeoutMs = 60000;
    client.Limits().LowSpeedSeconds = 1;
    for (int i = 0; i < 2; ++i) {
        const StallCase& c = *cases[i];
        ScriptedHttpServer server(c.tls);
        Stall(server, c, [] {});
        QJsonObject answer{{"old", 1}};
        EXPECT_EQ(list(server, answer), 500) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        const QString error = client.LastError();
        EXPECT_TRUE(error.contains(QLatin1String(said[i])) &&
                    error.contains("less than 1024 bytes/s for 1 s"))
            << c.name << ": " << error.toStdString();
        EXPECT_FALSE(error.contains("60 s")) << c.name << ": " << error.toStdString();
    }
}

// The requests of one client share one connection (and one TLS handshake) while the server keeps it.
TEST_F(CloudsTransport, requestsOfOneClientShareAConnection)
{
    struct Case
    {
        const char* name;
        bool tls;
        QByteArray extra;
        int connections;
    };
    const Case cases[] = {
        {"plainKept", false, "", 1},
        {"tlsKept", true, "", 1},
        {"tlsClosedByTheServer", true, "Connection: close\r\n", 5},
    };
    for (const Case& c : cases) {
        ScriptedHttpServer server(c.tls);
        server.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
            ASocket->write(kvntest::httpReply(200, R"({"entries":[]})", "application/json", c.extra));
            if (!c.extra.isEmpty())
                ASocket->disconnectFromHost();
        };
        TRESTClient rest;
        rest.SetAuthCode("token");
        for (int i = 0; i < 5; ++i) {
            QJsonObject answer;
            ASSERT_EQ(rest.Do(TMethod::POST,
                              TRESTClient::TURI(server.base() + "/2/files/list_folder/continue"), nullptr,
                              kTransportJson, answer),
                      200)
                << c.name << ": " << rest.LastError().toStdString();
        }
        EXPECT_EQ(server.requests.size(), 5) << c.name;
        EXPECT_EQ(server.connections, c.connections) << c.name;
    }
}

// A server whose certificate the system does not trust gets no request; a header value with a line
// break is refused before anything is sent.
TEST_F(CloudsTransport, untrustedServersAndBrokenHeadersGetNoRequest)
{
    ScriptedHttpServer server(true);
    QJsonObject answer;
    TCloudTransport::SetCertificateAuthorityFile({}); // the system's store only
    EXPECT_EQ(list(server, answer), 500);
    EXPECT_TRUE(client.LastError().contains("certificate")) << client.LastError().toStdString();
    EXPECT_TRUE(server.requests.isEmpty());
    TCloudTransport::SetCertificateAuthorityFile(kvntest::testCertificate().file);

    client.SetAuthCode("token");
    client.Headers()["X-Asked"] = "yes\r\nX-Injected: 1";
    EXPECT_EQ(list(server, answer), 500);
    EXPECT_TRUE(client.LastError().contains("line break")) << client.LastError().toStdString();
    EXPECT_TRUE(server.requests.isEmpty());

    client.SetAuthCode("token");
    EXPECT_EQ(list(server, answer), 200) << client.LastError().toStdString();
    EXPECT_EQ(server.requests.size(), 1);
}

// Redirects of a download (no token) are followed onto https only, and only a few times; the token
// never goes with a redirect (Scanner.Clouds_test.cpp: not followed at all).
TEST_F(CloudsTransport, downloadRedirectsStayOnHttpsAndEndSoon)
{
    ScriptedHttpServer files(true);
    ScriptedHttpServer plain(false);
    ScriptedHttpServer start(true);
    files.onRequest = [](QTcpSocket* ASocket, const HttpRequest&) {
        ASocket->write(kvntest::httpReply(200, "ZIP", "application/zip"));
    };
    QByteArray location;
    start.onRequest = [&](QTcpSocket* ASocket, const HttpRequest&) {
        ASocket->write(kvntest::httpReply(302, "", "text/plain", "Location: " + location + "\r\n"));
    };
    struct Case
    {
        const char* name;
        QString location;
        int status;
        QByteArray body;
        int startRequests;
        const char* reason;
    };
    const Case cases[] = {
        {"ontoHttps", files.base() + "/icons.zip", 200, "ZIP", 1, ""},
        {"ontoHttp", plain.base() + "/icons.zip", 500, "", 1, "does not follow"},
        {"loop", start.base() + "/again", 500, "", 1 + TCloudTransport::kMaxRedirects, "does not follow"},
    };
    for (const Case& c : cases) {
        start.requests.clear();
        location = c.location.toLatin1();
        QByteArray archive = "old";
        EXPECT_EQ(client.Download(TRESTClient::TURI(start.base() + "/icons"), archive), c.status)
            << c.name << ": " << client.LastError().toStdString();
        EXPECT_EQ(archive, c.body) << c.name;
        EXPECT_EQ(start.requests.size(), c.startRequests) << c.name;
        EXPECT_TRUE(client.LastError().contains(c.reason))
            << c.name << ": " << client.LastError().toStdString();
    }
    EXPECT_TRUE(plain.requests.isEmpty());
    for (const auto* log : {&start.requests, &files.requests})
        for (const HttpRequest& r : *log)
            EXPECT_FALSE(r.headers.contains("authorization")) << r.path.toStdString();
    EXPECT_EQ(client.AuthCode(), "token");
}

// The proxy of the environment is used as every Linux program uses it, and left out for the hosts
// that no_proxy names.
TEST_F(CloudsTransport, requestsGoThroughTheProxyOfTheEnvironment)
{
    ScriptedHttpServer server(true);
    struct Case
    {
        const char* name;
        const char* variable;
        QByteArray noProxy;
        bool tunnelled;
    };
    const Case cases[] = {
        {"httpsProxy", "https_proxy", {}, true},
        {"allProxy", "all_proxy", {}, true},
        {"noProxyNamesTheHost", "https_proxy", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        kvntest::ConnectProxy proxy;
        QList<QPair<QByteArray, QByteArray>> environment{{"https_proxy", {}}, {"HTTPS_PROXY", {}},
                                                         {"all_proxy", {}},   {"ALL_PROXY", {}},
                                                         {"no_proxy", {}},    {"NO_PROXY", {}}};
        environment.append({c.variable, proxy.address().toLatin1()});
        if (!c.noProxy.isNull())
            environment.append({"no_proxy", c.noProxy});
        kvntest::ScopedEnvironment scoped(environment);
        TRESTClient rest; // a connection of its own, made under these variables
        rest.SetAuthCode("token");
        QJsonObject answer;
        const QJsonObject body{{"path", ""}};
        EXPECT_EQ(rest.Do(TMethod::POST, TRESTClient::TURI(server.base() + "/2/files/list_folder"), &body,
                          kTransportJson, answer),
                  200)
            << c.name << ": " << rest.LastError().toStdString();
        const QString target = QStringLiteral("127.0.0.1:%1").arg(server.port());
        EXPECT_EQ(proxy.tunnels, c.tunnelled ? QStringList{target} : QStringList{}) << c.name;
    }
    EXPECT_EQ(server.requests.size(), 3);
}

// A server that offers HTTP/2 (nghttpd, over TLS) is spoken to in HTTP/2.
TEST_F(CloudsTransport, http2IsSpokenWhereTheServerOffersIt)
{
    const QString nghttpd = QStandardPaths::findExecutable("nghttpd", {"/usr/sbin", "/usr/bin"});
    if (nghttpd.isEmpty())
        GTEST_SKIP() << "nghttpd (package nghttp2-server) is not installed";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile page(root.filePath("page.json"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(R"({"entries":[]})");
    page.close();
    QTcpServer probe; // a free port for the server
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString key = QFileInfo(kvntest::testCertificate().file).dir().filePath("key.pem");
    kvntest::SpawnedProgram server(nghttpd,
                                   {"-a", "127.0.0.1", "-d", root.path(), QString::number(port), key,
                                    kvntest::testCertificate().file},
                                   root.filePath("nghttpd.err"));
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    QTcpSocket up;
    // Until it listens, for up to 10 s.
    for (int i = 0; i < 200 && up.state() != QAbstractSocket::ConnectedState; ++i) {
        up.connectToHost(QHostAddress::LocalHost, port);
        if (!up.waitForConnected(50)) {
            up.abort();
            QThread::msleep(50);
        }
    }
    ASSERT_EQ(up.state(), QAbstractSocket::ConnectedState) << server.errorOutput().toStdString();
    up.abort();

    TCloudTransport transport;
    TCloudRequest request;
    request.Url = QStringLiteral("https://127.0.0.1:%1/page.json").arg(port).toLatin1();
    request.Cap = 1000;
    for (int i = 0; i < 2; ++i) {
        const TCloudAnswer answer = transport.Send(request);
        EXPECT_EQ(answer.Status, 200) << answer.Failure.toStdString();
        EXPECT_EQ(answer.HttpVersion, 2);
        EXPECT_EQ(answer.Body, R"({"entries":[]})");
    }
}

} // namespace
