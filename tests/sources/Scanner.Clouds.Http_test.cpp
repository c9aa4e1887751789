/*
 * Tests an incremental HTTP answer parser and the HTTP exchange on top of it. The parser tests
 * need no network: they cut byte strings into pieces, feed them to a reader and compare the final
 * state, status, body and oversize flag. The exchange tests talk to real loopback servers, plain
 * and TLS, that live on the test's own thread, so the exchange runs on a worker thread while the
 * test thread pumps Qt events. A small scripted server records what each request carried and sends
 * back what the test's callback returns. The callback has to be set before the first exchange
 * starts, and the recorded lists are cleared wherever a test counts requests per case.
 */
#include "sources/Scanner.Clouds.Http.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using TState = THttpAnswerReader::TState;

// What is left of a reader once the input is used up, copied out so that the checks do not depend
// on the reader's lifetime.
struct Answer
{
    TState state;
    int status;
    QByteArray body;
    bool oversize;
};

// Feeds the bytes in slices of AStep, which must be above zero or the loop would not advance. The
// last slice may be shorter, as mid() stops at the end of the array. Feeding goes on even after
// the reader is done or has failed, so the cases also check that later bytes change nothing.
Answer Read(const QByteArray& ABytes, qint64 ACap, qsizetype AStep, bool AClose, bool ANoBody = false)
{
    THttpAnswerReader reader(ACap, ANoBody);
    for (qsizetype at = 0; at < ABytes.size(); at += AStep)
        reader.Feed(ABytes.mid(at, AStep));
    if (AClose)
        reader.Closed();
    // The state is read before TakeBody(), so that taking the body cannot influence it. The braces
    // below evaluate from left to right: status, then body, then the oversize flag.
    const TState state = reader.State();
    return {state, reader.Status(), reader.TakeBody(), reader.Oversize()};
}

} // namespace

// Every answer is read alike whether it comes whole, a byte at a time or in pieces of any size.
TEST(HttpAnswerReader, readsEachFramingAndRefusesWhatIsNoHttp)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool close; // the connection closes after the bytes
        TState state;
        // Stays 0 when the failure comes before a final head was accepted, as in notHttp or
        // headNeverEnds. A fault found in the framing afterwards keeps the status, so
        // negativeLength fails with 200.
        int status;
        QByteArray body;
        // Defaults to false, so that just the rows that pass the cap have to name it.
        bool oversize = false;
    };
    // 5000 bytes against the cap of 4000 used below, so a body that runs to the close passes the
    // cap before any close comes.
    const QByteArray big(5000, 'x');
    // Passing the cap counts as Done with an empty body and the oversize flag, not as Failed, and
    // it ends the reading early: these rows expect Done although the connection stays open. In
    // chunksAboveTheCap each chunk is 3E8 hex, or 1000 bytes, so four chunks just fill the cap of
    // 4000 and the fifth passes it. A chunk size that is merely huge is oversize, while one with
    // too many digits is a failure.
    const Case cases[] = {
        {"declaredLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, TState::Done, 200,
         "hello"},
        {"lengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, TState::Done, 200, ""},
        {"equalLengthsListed", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nab", false, TState::Done, 200,
         "ab"},
        {"chunkedWithExtensionAndTrailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n"
         "0\r\nX-Trailer: 1\r\n\r\n",
         false, TState::Done, 200, "abc0123456789"},
        {"chunkedWinsOverLength",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, TState::Done, 200, "ok"},
        {"bareLineFeeds", "HTTP/1.1 201 Created\nTransfer-Encoding: chunked\n\n2\nok\n0\n\n", false,
         TState::Done, 201, "ok"},
        {"interimAnswerSkipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\n!",
         false, TState::Done, 404, "!"},
        {"toTheClose", "HTTP/1.0 200 OK\r\n\r\nall of it", true, TState::Done, 200, "all of it"},
        {"noContent", "HTTP/1.1 204 No Content\r\n\r\n", false, TState::Done, 204, ""},
        {"declaredAboveTheCap", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n", false, TState::Done,
         200, "", true},
        {"toTheCloseAboveTheCap", "HTTP/1.1 200 OK\r\n\r\n" + big, false, TState::Done, 200, "", true},
        {"chunkAboveTheCapNotWaitedFor", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\n",
         false, TState::Done, 200, "", true},
        {"chunksAboveTheCap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray("3E8\r\n" + QByteArray(1000, 'a') + "\r\n").repeated(5),
         false, TState::Done, 200, "", true},
        {"closedBeforeTheLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, TState::Failed, 200,
         ""},
        {"closedWithinTheChunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
         TState::Failed, 200, ""},
        {"closedBeforeTheHead", "HTTP/1.1 200 OK\r\nContent-", true, TState::Failed, 0, ""},
        {"notHttp", "SSH-2.0-OpenSSH\r\n\r\n", false, TState::Failed, 0, ""},
        {"statusNotANumber", "HTTP/1.1 2x0 OK\r\n\r\n", false, TState::Failed, 0, ""},
        {"headerWithoutColon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, TState::Failed, 0, ""},
        {"negativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, TState::Failed, 200, ""},
        {"differingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         TState::Failed, 200, ""},
        {"chunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, TState::Failed,
         200, ""},
        {"chunkSizeOfTooManyDigits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(25, 'B') + "\r\n", false,
         TState::Failed, 200, ""},
        {"chunkWithoutItsLineEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX", false,
         TState::Failed, 200, ""},
        {"switchingProtocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, TState::Failed, 0, ""},
        {"headNeverEnds", "HTTP/1.1 200 OK\r\n" + QByteArray("X: y\r\n").repeated(20000), false, TState::Failed,
         0, ""},
        {"chunkLineNeverEnds",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + QByteArray(10000, '0'), false,
         TState::Failed, 200, ""},
    };
    // A step of 1 splits each line end and number across calls, 7 makes cuts at shifting places
    // within the tokens, and 1 << 30 is longer than any case, so the whole answer arrives in one
    // call.
    for (const Case& c : cases)
        for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(1) << 30}) {
            const Answer got = Read(c.bytes, 4000, step, c.close);
            const std::string name = std::string(c.name) + " in pieces of " + std::to_string(step);
            EXPECT_EQ(got.state, c.state) << name;
            EXPECT_EQ(got.status, c.status) << name;
            EXPECT_EQ(got.body, c.body) << name;
            EXPECT_EQ(got.oversize, c.oversize) << name;
        }
    // The answer of a HEAD request has no body, whatever length it names.
    const Answer head = Read("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 4000, 1, false, true);
    // Done is reached although none of the 100 announced bytes came and the connection was not
    // closed.
    EXPECT_EQ(head.state, TState::Done);
    EXPECT_TRUE(head.body.isEmpty());
}

// Damaged answers never hold more body than the cap nor more than was given, and one that failed or
// passed the cap holds none.
TEST(HttpAnswerReader, damagedAnswersStayWithinTheCap)
{
    // One seed for each way a body can end: chunks, a declared length, and the close. The last
    // also has an interim answer and a header continued on a second line.
    const QByteArray seeds[] = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello, world",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 500 Oops\r\nX: a\r\n b\r\n\r\nbody to the close",
    };
    // A fixed seed gives the same sequence of numbers on each run, so a failing round can be
    // repeated.
    QRandomGenerator random(20261214);
    // Mostly characters that mean something to the parser, such as hex digits, line ends and
    // separators, so that the damage hits sizes and framing rather than just text.
    const char alphabet[] = "0123456789abcdefABCDEF\r\n:; \t-,xHTTP/1.";
    for (int round = 0; round < 20000; ++round) {
        // The 3 must match the number of seeds.
        QByteArray bytes = seeds[round % 3];
        // bounded() excludes its upper limit, so this gives 1 to 4 changes.
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i) {
            // bounded() needs a non-empty array here. Four removals take at most 12 bytes, far
            // fewer than the shortest seed has.
            const int at = random.bounded(bytes.size());
            switch (random.bounded(3)) {
            case 0:
                // sizeof counts the terminating zero byte of the literal, and the - 1 keeps it
                // from being drawn.
                bytes[at] = alphabet[random.bounded(int(sizeof alphabet) - 1)];
                break;
            case 1:
                bytes.remove(at, 1 + random.bounded(3));
                break;
            default:
                bytes.insert(at, alphabet[random.bounded(int(sizeof alphabet) - 1)]);
            }
        }
        // Caps from 0 to 15 lie around the undamaged body sizes of 13, 12 and 17 bytes, so rounds
        // fall on both sides of the limit, and a cap of zero is covered too.
        const qint64 cap = random.bounded(16);
        // Pieces of 1 to 9 bytes, with the connection closed at the end in about half of the
        // rounds.
        const Answer got = Read(bytes, cap, 1 + random.bounded(9), random.bounded(2) == 1);
        ASSERT_LE(got.body.size(), cap) << bytes.toStdString();
        ASSERT_LE(got.body.size(), bytes.size()) << bytes.toStdString();
        // What failed or passed the cap keeps nothing (a body still coming may hold a part).
        if (got.oversize || got.state == TState::Failed) {
            ASSERT_TRUE(got.body.isEmpty()) << bytes.toStdString();
        }
    }
}

namespace {

// Runs the exchange on a thread of its own while this thread serves the test's servers.
THttpResult Exchange(const THttpExchange& AExchange)
{
    THttpResult result;
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> done{false};
    // The lambda writes to locals of this function by reference, so the thread has to be joined
    // before the function returns. The flag is set after the result is stored.
    std::thread worker([&] {
        result = HttpExchange(AExchange);
        done = true;
    });
    // The servers' sockets deliver their signals through this thread's event loop. Without this
    // pumping no connection would be served and the exchange could not get its answer.
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    return result;
}

// Answers each connection's first request with `answer` and records the request heads.
class OneShotServer
{
public:
    explicit OneShotServer(QTcpServer* AServer) : m_server(AServer)
    {
        // With a QSslServer this signal comes once the TLS handshake has succeeded, so a client
        // that rejects the certificate never reaches serve(). The lambda holds this object's
        // address, so the object must outlive the event processing.
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, m_server, [this] {
            // Takes all waiting connections, as one signal may find several in the queue.
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }
    void serve(QTcpSocket* ASocket)
    {
        // Shared with the lambda below, so that the bytes collected so far survive from one
        // readyRead to the next and go away with the connection.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket, buffer] {
            *buffer += ASocket->readAll();
            // A request may arrive in several pieces. Nothing is done until the blank line after
            // the head is there, and whatever follows an answered request is ignored.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || ASocket->property("answered").toBool())
                return;
            const QByteArray head = buffer->left(end);
            // The search runs on a lower-case copy, which has the same length, so the position
            // found also fits the original head.
            const qsizetype lengthAt = head.toLower().indexOf("content-length: ");
            // 16 is the length of "content-length: ". A request without that header counts as
            // having no body.
            const qsizetype length =
                lengthAt < 0 ? 0 : head.mid(lengthAt + 16, head.indexOf('\r', lengthAt) - lengthAt - 16).toLongLong();
            // Waits for the whole body as well: the POST body {"a":1} needs 7 bytes beyond the 4
            // of the blank line.
            if (buffer->size() < end + 4 + length)
                return;
            // Marked before the answer is written, so that one connection gets one answer.
            ASocket->setProperty("answered", true);
            heads.append(head);
            bodies.append(buffer->mid(end + 4, length));
            ASocket->write(answer(head));
            // Closes after the pending answer has been written out, which also ends bodies that
            // have no declared length.
            ASocket->disconnectFromHost();
        });
        QObject::connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
    }
    // Gets the request head without its closing blank line and returns the complete answer in raw
    // bytes. It must be set before a request arrives, as calling an empty std::function throws.
    std::function<QByteArray(const QByteArray&)> answer;
    // Entry i here and entry i of bodies belong to the same request.
    QList<QByteArray> heads;
    QList<QByteArray> bodies;

private:
    QTcpServer* m_server;
};

} // namespace

// Each case sends the same POST and then looks at two sides: the result the caller gets, and the
// requests the server recorded on the way.
TEST(HttpExchange, followsRedirectsOnlyWhenAskedAndTurnsAPostIntoAGetWhereHttpDoes)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    OneShotServer server(&listener);
    // listen() was given no port and picked a free one, so the address is built afterwards.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    server.answer = [&](const QByteArray& AHead) -> QByteArray {
        // The request line alone, such as "POST /start HTTP/1.1". The spaces around the paths
        // below make them match as a whole.
        const QByteArray line = AHead.left(AHead.indexOf('\r'));
        if (line.contains(" /start "))
            return "HTTP/1.1 303 See Other\r\nLocation: /next?a=1\r\nContent-Length: 0\r\n\r\n";
        if (line.contains(" /keep "))
            return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + base.toLatin1() +
                   "/kept\r\nContent-Length: 0\r\n\r\n";
        if (line.contains(" /loop "))
            return "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n";
        // The target is another port, so the second connection does not show up in this server's
        // records.
        if (line.contains(" /secure "))
            return "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n";
        // Other paths get their own request line back as the body. The result thus shows which
        // method and target the last request used, for example the 22 bytes "GET /next?a=1
        // HTTP/1.1".
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(line.size()) + "\r\n\r\n" + line;
    };
    THttpExchange exchange;
    exchange.Method = "POST";
    exchange.Body = "{\"a\":1}";
    exchange.Headers = {{"Content-Type", "application/json"}, {"X-Asked", "yes"}};
    exchange.Cap = 1000;
    exchange.TimeoutMs = 10000;

    struct Case
    {
        const char* name;
        const char* path;
        bool follow;
        int status;
        QByteArray body;
        QNetworkReply::NetworkError error;
        int requests;
    };
    // The endless loop stops after 50 requests and still reports the status of the last answer,
    // 302, beside the error. In the last row the redirect is followed to a port where nothing is
    // expected to listen, so the status is 0 and the error is the refused connection, which tells
    // it apart from a redirect that was refused.
    const Case cases[] = {
        {"notFollowed", "/start", false, 303, "", QNetworkReply::NoError, 1},
        {"seeOtherBecomesAGet", "/start", true, 200, "GET /next?a=1 HTTP/1.1", QNetworkReply::NoError, 2},
        {"temporaryKeepsThePost", "/keep", true, 200, "POST /kept HTTP/1.1", QNetworkReply::NoError, 2},
        {"endlessLoopEnds", "/loop", true, 302, "", QNetworkReply::TooManyRedirectsError, 50},
        {"plainToSecureIsFollowed", "/secure", true, 0, "", QNetworkReply::ConnectionRefusedError, 1},
    };
    for (const Case& c : cases) {
        // The records are emptied for each case, as the request count is compared per case.
        server.heads.clear();
        server.bodies.clear();
        exchange.Url = QUrl(base + c.path);
        exchange.FollowRedirects = c.follow;
        const THttpResult result = Exchange(exchange);
        EXPECT_EQ(result.Status, c.status) << c.name;
        EXPECT_EQ(result.Body, c.body) << c.name;
        EXPECT_EQ(result.Error, c.error) << c.name << ": " << result.ErrorString.toStdString();
        ASSERT_EQ(server.heads.size(), c.requests) << c.name;
        // Every request names its host, asks for no kept connection and carries the caller's headers;
        // a GET made of a POST drops the body and what describes it.
        for (qsizetype i = 0; i < server.heads.size(); ++i) {
            const QByteArray& head = server.heads[i];
            EXPECT_TRUE(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(listener.serverPort())))
                << c.name;
            EXPECT_TRUE(head.contains("\r\nConnection: close")) << c.name;
            EXPECT_TRUE(head.contains("\r\nX-Asked: yes")) << c.name;
            // The expectation follows the method of each single request. With /start the first is
            // a POST with type and body and the second a GET with neither, while with /keep both
            // are POSTs and carry both.
            const bool get = head.startsWith("GET ");
            EXPECT_EQ(head.contains("Content-Type:"), !get) << c.name;
            EXPECT_EQ(server.bodies[i], get ? QByteArray() : exchange.Body) << c.name;
        }
    }
    // A header value with a line break would add headers of its own: nothing is sent.
    server.heads.clear();
    exchange.Url = QUrl(base + "/plain");
    exchange.Headers = {{"X-Asked", "yes\r\nX-Injected: 1"}};
    const THttpResult refused = Exchange(exchange);
    // The refusal is reported as an error with status 0, and the empty record below shows that it
    // comes before any request.
    EXPECT_EQ(refused.Error, QNetworkReply::ProtocolInvalidOperationError);
    EXPECT_EQ(refused.Status, 0);
    EXPECT_TRUE(server.heads.isEmpty());
}

// A server with a certificate made for the test: refused as long as the system does not trust it;
// once trusted, the answer comes over TLS, and a redirect from there to plain HTTP is refused.
TEST(HttpExchange, httpsChecksTheServersCertificate)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS library";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath("key.pem");
    const QString certificate = dir.filePath("cert.pem");
    QProcess openssl;
    // The address is also put in as a subject alternative name, since the client connects to an IP
    // address and checks the certificate against it. -nodes leaves the key without a passphrase,
    // so that QSslKey can read it as it is.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // waitForFinished() is also false when the program cannot be started, so a machine without the
    // openssl tool fails here and does not skip.
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    QFile keyFile(key), certificateFile(certificate);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly));
    const QSslCertificate serverCertificate(&certificateFile, QSsl::Pem);
    // The algorithm has to match the kind of key made above, or the key comes out null.
    const QSslKey serverKey(&keyFile, QSsl::Ec, QSsl::Pem);
    ASSERT_FALSE(serverCertificate.isNull());
    ASSERT_FALSE(serverKey.isNull());

    QSslServer listener;
    QSslConfiguration serverSide = QSslConfiguration::defaultConfiguration();
    serverSide.setLocalCertificate(serverCertificate);
    serverSide.setPrivateKey(serverKey);
    // The server asks the client for no certificate. This does not touch the client's check of the
    // server.
    serverSide.setPeerVerifyMode(QSslSocket::VerifyNone);
    listener.setSslConfiguration(serverSide);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    OneShotServer server(&listener);
    server.answer = [](const QByteArray& AHead) -> QByteArray {
        // The match needs a GET, and no method is set on the exchange below, so the test relies on
        // GET being the default.
        if (AHead.startsWith("GET /down "))
            return "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/plain\r\nContent-Length: 0\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
    };

    THttpExchange exchange;
    exchange.Cap = 1000;
    exchange.TimeoutMs = 10000;
    exchange.FollowRedirects = true;
    exchange.Url = QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(listener.serverPort()));
    // This has to run before the certificate is added to the default configuration, or the
    // handshake would succeed.
    const THttpResult untrusted = Exchange(exchange);
    EXPECT_EQ(untrusted.Status, 0);
    EXPECT_EQ(untrusted.Error, QNetworkReply::SslHandshakeFailedError) << untrusted.ErrorString.toStdString();
    EXPECT_TRUE(untrusted.Body.isEmpty());
    EXPECT_TRUE(server.heads.isEmpty()) << "a request went to a server that was not trusted";

    // The default configuration is shared by the whole process, so it is kept here and put back
    // once both exchanges are over, before the results are checked.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(serverCertificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const THttpResult trusted = Exchange(exchange);
    exchange.Url = QUrl(QStringLiteral("https://127.0.0.1:%1/down").arg(listener.serverPort()));
    const THttpResult downgraded = Exchange(exchange);
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(trusted.Status, 200) << trusted.ErrorString.toStdString();
    EXPECT_EQ(trusted.Body, "secret");
    // The redirect's own status stays in the result. Had it been followed, the error would come
    // from the connection to port 1 instead.
    EXPECT_EQ(downgraded.Status, 302);
    EXPECT_EQ(downgraded.Error, QNetworkReply::InsecureRedirectError);
    EXPECT_TRUE(downgraded.Body.isEmpty());
}
