/*
 * Checks the cloud client from its pieces up to a whole sign-in: building addresses and slash
 * paths, sending requests, reading answers, and getting a token through the browser. The pure
 * functions are compared with fixed strings, while the rest talks over HTTP to servers the tests
 * start on the loopback interface. Those servers keep the requests they receive, so a test can
 * check what was sent as well as the status, the answer and LastError(). Retry waits and the
 * browser are replaced by callbacks, which must be set before the request or Authorize() that uses
 * them.
 */
#include "sources/Scanner.Clouds.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "sources/Scanner.Clouds.Path.h"
#include "support/EndlessHttpServer.h"
#include "support/FakeDropbox.h"
#include "support/PeakMemory.h"

#include <gtest/gtest.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

using kvntest::FakeDropbox;
using TMethod = TRESTClient::TMethod;

namespace {

const QString kJson = QStringLiteral("application/json; charset=UTF-8");

struct UriCase
{
    const char* name;
    QList<QPair<QString, QString>> params;
    QString expected;
};

TEST(CloudsUri, buildsTheQueryInOrderWithUtf8PercentEncoding)
{
    // In utf8Bytes, "ü" gives the bytes C3 BC, the space gives 20 and "€" gives E2 82 AC, each
    // written as %XX; a space never becomes "+". The emoji is two UTF-16 units in a QString but
    // one code point, so it must come out as the four bytes F0 9F 98 80 and not as two separately
    // encoded halves.
    const UriCase cases[] = {
        {"noParams", {}, "https://h/2/x"},
        {"order", {{"b", "1"}, {"a", "2"}}, "https://h/2/x?b=1&a=2"},
        {"unreservedStay", {{"q", "A-z_0.9~"}}, "https://h/2/x?q=A-z_0.9~"},
        {"utf8Bytes", {{"q", QStringLiteral("ü €")}}, "https://h/2/x?q=%C3%BC%20%E2%82%AC"},
        {"reservedEncoded", {{"a&b", "c=d/e?"}}, "https://h/2/x?a%26b=c%3Dd%2Fe%3F"},
        {"emoji", {{"n", QStringLiteral("\U0001F600")}}, "https://h/2/x?n=%F0%9F%98%80"},
    };
    for (const UriCase& c : cases) {
        TRESTClient::TURI uri(QStringLiteral("https://h/2/x"));
        // AddParam only appends, so the order of the calls is the order in the address: b=1 then
        // a=2 stays that way and is not sorted by key.
        for (const auto& [k, v] : c.params)
            uri.AddParam(k, v);
        EXPECT_EQ(uri.GetURI(), c.expected) << c.name;
    }
}

TEST(CloudsUri, setParamKeepsThePlaceOfTheFirstEqualKey)
{
    TRESTClient::TURI uri(QStringLiteral("https://h"));
    uri.AddParam("a", "1");
    uri.AddParam("b", "2");
    uri.AddParam("a", "3");
    // The pairs are now a=1, b=2, a=3. Only the first "a" changes, in its place, and the later a=3
    // stays, which gives a=x, b=2, a=3.
    uri.SetParam("a", "x");
    uri.SetParam("A", "y"); // keys are case-sensitive: a new pair
    EXPECT_EQ(uri.GetURI(), "https://h?a=x&b=2&a=3&A=y");
    // Joining adds the slash that neither side has.
    EXPECT_EQ((TRESTClient::TURI("https://h/2") + "files/list_folder").GetURI(),
              "https://h/2/files/list_folder");
}

TEST(CloudsUri, pathIsEncodedOnceAsUtf8)
{
    EXPECT_EQ(TRESTClient::TURI(QStringLiteral("http://h/f/ä b")).GetURI(), "http://h/f/%C3%A4%20b");
    // A path that already holds percent escapes passes through as it is; encoding it again would
    // turn %C3 into %25C3 and name another file.
    EXPECT_EQ(TRESTClient::TURI(QStringLiteral("http://h/f/%C3%A4")).GetURI(), "http://h/f/%C3%A4");
}

TEST(CloudsPath, combinesAndSplitsSlashPaths)
{
    // One slash goes between the parts only when the left one lacks it, and an empty part adds
    // none, so "" and "b" do not become the absolute "/b".
    EXPECT_EQ(TCloudsPath::Combine("a/", "b"), "a/b");
    EXPECT_EQ(TCloudsPath::Combine("a", "b"), "a/b");
    EXPECT_EQ(TCloudsPath::Combine("", "b"), "b");
    EXPECT_EQ(TCloudsPath::Combine("a", ""), "a");
    // The directory keeps its trailing slash and is empty for a bare name, so Combine of directory
    // and file name gives the path back: "a/b/" and "c" make "a/b/c", "" and "c" make "c".
    EXPECT_EQ(TCloudsPath::GetDirectoryName("a/b/c"), "a/b/");
    EXPECT_EQ(TCloudsPath::GetDirectoryName("c"), "");
    EXPECT_EQ(TCloudsPath::GetFileName("c"), "c");
    EXPECT_EQ(TCloudsPath::GetFileName("a/b/c"), "c");
    EXPECT_EQ(TCloudsPath::PathToCloudsPath("/Dropbox/", "/Dropbox/Photos/2019/"), "/Photos/2019/");
    // The root is matched without regard to case, and the root itself maps to "/", not to an empty
    // path.
    EXPECT_EQ(TCloudsPath::PathToCloudsPath("/Dropbox/", "/dropbox/"), "/");
    // Only a leading root is cut.
    EXPECT_EQ(TCloudsPath::PathToCloudsPath("/Dropbox/", "/Dropbox/a/Dropbox/b/"), "/a/Dropbox/b/");
}

class CloudsClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.SetAuthCode(server.token);
        // Stands in for the real pause between attempts, so a throttled request costs the test no
        // time. Returning true lets the client try again; false would end the retries.
        client.SetRetryWaiter([this](int ms) {
            waits << ms;
            return true;
        });
    }
    TRESTClient::TURI api(const QString& path) const { return TRESTClient::TURI(server.base() + path); }

    // Declared before the client, so it is destroyed after it and outlives any connection the
    // client still holds.
    FakeDropbox server;
    TRESTClient client;
    QList<int> waits;
};

TEST_F(CloudsClient, sendsTheBearerAndJsonBodyAndClearsCustomHeadersAfterOneRequest)
{
    server.addFolder("/Photos");
    const QJsonObject body{{"path", ""}, {"recursive", false}};
    client.Headers()["X-One"] = "1";
    QJsonObject answer;
    ASSERT_EQ(client.Do(TMethod::POST, api("/2/files/list_folder"), &body, kJson, answer), 200);
    EXPECT_EQ(answer["entries"].toArray().size(), 1);
    // The same answer object goes in again, still holding the first listing. A failed request must
    // empty it, or the caller would take the old entries for the new answer.
    ASSERT_EQ(client.Do(TMethod::POST, api("/2/files/list_folder/continue"), nullptr, kJson, answer), 409);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_FALSE(client.LastError().isEmpty());
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[0].headers["authorization"], "Bearer good-token");
    EXPECT_EQ(server.requests[0].headers["x-one"], "1");
    EXPECT_EQ(server.requests[0].json(), body);
    // The header was set once, before the first request. Callers that need it on several requests
    // have to set it before each one.
    EXPECT_FALSE(server.requests[1].headers.contains("x-one"));
    EXPECT_TRUE(server.requests[1].body.isEmpty());
}

TEST_F(CloudsClient, throttledRequestWaitsAsTheServerSaysWithinTheBound)
{
    struct Case
    {
        const char* name;
        // How many requests to the address are answered with 429 before the server does the work.
        int throttled;
        QByteArray retryAfter;
        int status;
        QList<int> waits;
    };
    // Retry-After counts seconds and the waiter gets milliseconds, so "2" is seen as 2000. "soon"
    // is no number and gives the default of 6000. With "50" one wait of 50000 is accepted and a
    // second is not, so the 429 is returned after two requests. With "0" the waits add up to
    // nothing, and the number of attempts ends it: 50 waits, 51 requests.
    const Case cases[] = {
        {"threeThenOk", 3, "2", 200, {2000, 2000, 2000}},
        {"noRetryAfterTakesTheDefault", 1, "soon", 200, {6000}},
        {"askedTooLongGivesUp", 5, "50", 429, {50000}},
        {"everyAttemptThrottled", 100, "0", 429, QList<int>(50, 0)},
    };
    for (const Case& c : cases) {
        // Each case has its own server and client, so neither the throttle count nor the recorded
        // requests carry over from the case before.
        FakeDropbox fake;
        fake.addFile("/a.txt", "h");
        fake.throttle("/2/files/delete_v2", c.throttled, c.retryAfter);
        TRESTClient rest;
        rest.SetAuthCode(fake.token);
        QList<int> seen;
        rest.SetRetryWaiter([&seen](int ms) {
            seen << ms;
            return true;
        });
        const QJsonObject body{{"path", "/a.txt"}};
        EXPECT_EQ(
            rest.Do(TMethod::POST, TRESTClient::TURI(fake.base() + "/2/files/delete_v2"), &body, kJson),
            c.status)
            << c.name;
        EXPECT_EQ(seen, c.waits) << c.name;
        // The first attempt has no wait before it, so there is one request more than there are
        // waits; this also shows that no request goes out after giving up.
        EXPECT_EQ(fake.requests.size(), c.waits.size() + 1) << c.name;
        // An error remains only when the last answer was a 429. Throttled attempts that ended in
        // success must leave no message behind.
        EXPECT_EQ(c.status == 429, !rest.LastError().isEmpty()) << c.name;
    }
}

TEST_F(CloudsClient, stopDuringTheWaitEndsTheRetries)
{
    server.addFile("/a.txt", "h");
    server.throttle("/2/files/delete_v2", 3, "1");
    // Returning false is how a Stop reaches the retry loop. The caller then gets the 429 in hand,
    // and no second request is sent although the server would throttle two more.
    client.SetRetryWaiter([](int) { return false; });
    const QJsonObject body{{"path", "/a.txt"}};
    EXPECT_EQ(client.Do(TMethod::POST, api("/2/files/delete_v2"), &body, kJson), 429);
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(CloudsClient, unauthorizedAnswerSignsOut)
{
    client.SetAuthCode("stale");
    QJsonObject answer;
    EXPECT_EQ(client.Do(TMethod::POST, api("/2/files/list_folder"), nullptr, kJson, answer), 401);
    // A 401 means the token is of no more use, so the client drops it, and the next Authorize()
    // has to sign in again.
    EXPECT_TRUE(client.AuthCode().isEmpty());
    EXPECT_TRUE(client.LastError().contains("invalid_access_token")) << client.LastError().toStdString();
}

TEST_F(CloudsClient, transportFailureIs500WithTheReasonAndSignsOut)
{
    // Listening and closing again yields a port on which nothing answers, so the connection is
    // refused at once instead of running into a time limit.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QJsonObject answer;
    EXPECT_EQ(client.Do(TMethod::POST, TRESTClient::TURI(QStringLiteral("http://127.0.0.1:%1/x").arg(port)),
                        nullptr, kJson, answer),
              500);
    EXPECT_FALSE(client.LastError().isEmpty());
    // 500 is the client's own status here, as no server answered. This failure drops the token
    // too.
    EXPECT_TRUE(client.AuthCode().isEmpty());
}

TEST_F(CloudsClient, answersAreBoundedInSizeAndTime)
{
    client.Limits().MaxJsonBytes = 1000;
    client.Limits().TimeoutMs = 500;
    struct Case
    {
        const char* name;
        QByteArray raw;
    };
    // The first two go past the 1000 bytes, one by its declared length before the body has come,
    // the other by the more than 5000 bytes it really sends. The third never sends the blank line
    // that ends the head, so only the 500 ms limit can end it.
    const Case cases[] = {
        {"declaredTooLong", "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n{"},
        {"undeclaredTooLong",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"a\":\"" + QByteArray(5000, 'x')},
        {"headerNeverEnds", "HTTP/1.1 200 OK\r\nX: y\r\n"},
    };
    for (const Case& c : cases) {
        server.rawAnswer = c.raw;
        QJsonObject answer;
        EXPECT_EQ(client.Do(TMethod::POST, api("/2/files/list_folder"), nullptr, kJson, answer), 500)
            << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        EXPECT_FALSE(client.LastError().isEmpty()) << c.name;
    }
}

// An answer whose chunked body never ends is cut at the cap, and the process meanwhile holds little
// more than the cap (16 MiB over it at most): nothing may read the socket ahead of the cap, also
// when the thread that asked is busy (a timer of this thread that sleeps, fired while it waits).
TEST_F(CloudsClient, endlessAnswerIsCutAtTheCapWithBoundedMemory)
{
    struct Case
    {
        const char* name;
        int busyMs;     // slept on the asking thread every millisecond
        int chunkBytes; // of the endless answer
        qint64 cap;     // 0: the bound the program ships with
    };
    const Case cases[] = {
        {"readAsItComes", 0, 65536, 0},
        {"askerBusyBetweenReads", 20, 65536, 0},
        // A body of one-byte chunks: what is held for it stays near the bytes held.
        {"oneByteChunks", 0, 1, 4LL << 20},
    };
    constexpr qint64 kMargin = 16LL << 20;
    // Read before the loop changes it, because cases with cap 0 run with this value.
    const qint64 shipped = client.Limits().MaxJsonBytes;
    for (const Case& c : cases) {
        const qint64 cap = c.cap > 0 ? c.cap : shipped;
        client.Limits().MaxJsonBytes = cap;
        kvntest::EndlessHttpServer endless(c.chunkBytes);
        ASSERT_TRUE(endless.listening());
        QTimer busy;
        // Runs on the asking thread whenever that thread handles events. With a 1 ms interval and
        // 20 ms of sleep, the thread is asleep nearly all the time, while the server goes on
        // sending.
        QObject::connect(&busy, &QTimer::timeout, [&c] { QThread::msleep(c.busyMs); });
        if (c.busyMs > 0)
            busy.start(1);
        kvntest::PeakMemory memory;
        QJsonObject answer{{"old", 1}};
        const int status = client.Do(TMethod::POST, TRESTClient::TURI(endless.base() + "/2/files/list_folder"),
                                     nullptr, kJson, answer);
        // Taken before the checks, so that the strings they build are not counted in the rise.
        const qint64 rise = memory.stop();
        busy.stop();
        EXPECT_EQ(status, 500) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        // The message names the cap in bytes: for the one-byte chunks, 4 MiB reads as 4194304.
        EXPECT_TRUE(client.LastError().contains(QString::number(cap)))
            << c.name << ": " << client.LastError().toStdString();
        // Guards the memory check below: had the server sent less than the cap, a small rise would
        // prove nothing.
        EXPECT_GE(endless.sent(), cap) << c.name << ": the server stopped early";
        if (kvntest::kResidentMemoryIsTheProgramsOwn) {
            // For the one-byte chunks this allows 4 + 16 = 20 MiB. Keeping a separate block for
            // every byte received would go far beyond that.
            EXPECT_LT(rise, cap + kMargin) << c.name << ": memory rose by " << (rise >> 20) << " MiB";
        }
        // Goes into the test report. The case name is part of the key because a later value under
        // the same key replaces the earlier one.
        RecordProperty(std::string(c.name) + "RiseMiB", static_cast<int>(rise >> 20));
    }
    client.Limits().MaxJsonBytes = shipped;
}

// A loopback server that answers every request from `answer` and records what it received.
class RecordingServer
{
public:
    explicit RecordingServer(const QHostAddress& address = QHostAddress::LocalHost)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Takes connections until none is pending, as several may be waiting by the time the
            // signal is handled. The answer function is looked up at each request, so a test may
            // replace it at any time.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                kvntest::serveHttp(socket, requests,
                                   [this](const kvntest::HttpRequest& r) { return answer(r); });
        });
        listening = m_server.listen(address);
    }
    quint16 port() const { return m_server.serverPort(); }

    bool listening = false;
    // A 200 with a body no cloud interface sends: if the client did follow a redirect here, both
    // the status and the non-empty answer would show it.
    std::function<QByteArray(const kvntest::HttpRequest&)> answer = [](const kvntest::HttpRequest&) {
        return kvntest::httpReply(200, "{\"stolen\":true}");
    };
    QList<kvntest::HttpRequest> requests;

private:
    // Declared last and so destroyed first, together with its sockets, while the list and the
    // function their handlers use still exist.
    QTcpServer m_server;
};

TEST_F(CloudsClient, redirectOfARequestWithTheTokenIsNotFollowed)
{
    // 127.0.0.2 is another host of the loopback network.
    RecordingServer samePortElsewhere;
    RecordingServer otherHost(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(samePortElsewhere.listening);
    ASSERT_TRUE(otherHost.listening) << "127.0.0.2 must be bound on the loopback interface";
    struct Case
    {
        const char* name;
        int status;
        QString location;
    };
    // Both kinds of redirect matter: after a 302 clients commonly repeat the request as a GET,
    // whereas a 307 asks for the same method and body again. The last case shows that even the
    // server's own address is not followed.
    const Case cases[] = {
        {"302ToAnotherPort", 302,
         QStringLiteral("http://127.0.0.1:%1/2/files/list_folder").arg(samePortElsewhere.port())},
        {"307ToAnotherPort", 307,
         QStringLiteral("http://127.0.0.1:%1/2/files/list_folder").arg(samePortElsewhere.port())},
        {"302ToAnotherHost", 302, QStringLiteral("http://127.0.0.2:%1/x").arg(otherHost.port())},
        {"307ToAnotherHost", 307, QStringLiteral("http://127.0.0.2:%1/x").arg(otherHost.port())},
        {"307ToTheSameOrigin", 307, server.base() + "/2/files/list_folder/continue"},
    };
    for (const Case& c : cases) {
        server.requests.clear();
        server.rawAnswer =
            kvntest::httpReply(c.status, "", "text/plain", "Location: " + c.location.toLatin1() + "\r\n");
        // Set anew for each case, so that it starts signed in whatever the previous answer did to
        // the token.
        client.SetAuthCode(server.token);
        const QJsonObject body{{"path", ""}};
        QJsonObject answer;
        const int status = client.Do(TMethod::POST, api("/2/files/list_folder"), &body, kJson, answer);
        // The redirect's own status is handed on, not 500, and LastError() names the address it
        // pointed to.
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_TRUE(answer.isEmpty()) << c.name;
        EXPECT_TRUE(client.LastError().contains(c.location))
            << c.name << ": " << client.LastError().toStdString();
        // The toolkit may send a request again on a fresh connection, but only to the address asked.
        ASSERT_FALSE(server.requests.isEmpty()) << c.name;
        EXPECT_EQ(server.requests[0].headers.value("authorization"), "Bearer good-token") << c.name;
    }
    server.rawAnswer.clear();
    EXPECT_TRUE(samePortElsewhere.requests.isEmpty());
    EXPECT_TRUE(otherHost.requests.isEmpty());
}

// A server that sends the head of an answer at once and then either its body a byte at a time, never
// ending it, or a few bytes of it and closes the connection.
class TricklingServer
{
public:
    TricklingServer(QByteArray head, bool closeEarly) : m_head(std::move(head)), m_closeEarly(closeEarly)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Waits for the blank line that ends the request's head. The property marks
                    // the socket as answered, so that bytes arriving later start neither a second
                    // head nor a second timer.
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("started").toBool())
                        return;
                    socket->setProperty("started", true);
                    socket->write(m_head);
                    if (m_closeEarly) {
                        socket->write("xxxxx");
                        // Closes only after the pending bytes have been written, so the client
                        // does receive the head and five bytes before the end.
                        socket->disconnectFromHost();
                        return;
                    }
                    // Owned by the socket, so it stops when the connection goes away.
                    auto* drip = new QTimer(socket);
                    QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    // One byte every 20 ms is about 20 bytes within a limit of 400 ms, far from
                    // the 100000 that the longest bodies announce.
                    drip->start(20);
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_head;
    bool m_closeEarly = false;
};

TEST_F(CloudsClient, anAnswerCutShortIsAnErrorNotAPartialSuccess)
{
    struct Case
    {
        const char* name;
        QByteArray head;
        bool closeEarly;
        int limitMs; // the trickles never end: any limit cuts them; the early close needs none
        const char* reason;
    };
    // The chunk size 186A0 is hexadecimal for 100000, so all three trickled bodies are still
    // incomplete at the limit. The early close gets 60 s, so that its error must come from the
    // lost connection, after 5 of 1000 bytes, and not from the time limit.
    const Case cases[] = {
        {"declaredLengthPastTheTimeLimit", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", false, 400,
         "within"},
        {"closeDelimitedPastTheTimeLimit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, 400,
         "within"},
        {"chunkedPastTheTimeLimit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186A0\r\n", false,
         400, "within"},
        {"closedBeforeTheDeclaredLength", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, 60000,
         "broke off"},
    };
    for (const Case& c : cases) {
        TricklingServer slow(c.head, c.closeEarly);
        TRESTClient rest;
        rest.SetAuthCode("token");
        rest.Limits().TimeoutMs = c.limitMs;
        // Starts with content to show that a failure empties the buffer: it must hold neither the
        // old bytes nor the part that arrived.
        QByteArray raw = "unchanged";
        EXPECT_EQ(rest.Do(TMethod::POST, TRESTClient::TURI(slow.base() + "/2/files/get_thumbnail"), nullptr,
                          "text/plain", raw),
                  500)
            << c.name;
        EXPECT_TRUE(raw.isEmpty()) << c.name << ": " << raw.size() << " bytes given as the answer";
        EXPECT_TRUE(rest.LastError().contains(c.reason))
            << c.name << ": " << rest.LastError().toStdString();
        // The same cut must fail alike in the overload that parses JSON, which has its own way of
        // handing back the answer.
        QJsonObject json{{"old", 1}};
        EXPECT_EQ(rest.Do(TMethod::POST, TRESTClient::TURI(slow.base() + "/2/files/list_folder"), nullptr,
                          kJson, json),
                  500)
            << c.name;
        EXPECT_TRUE(json.isEmpty()) << c.name;
    }
}

TEST(CloudsParse, anythingButOneObjectIsEmpty)
{
    // Besides empty, non-object and truncated input there are bytes that are no UTF-8, text after
    // the closing brace, and 100000 opening brackets, which must be refused for their depth and
    // not exhaust the stack.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("[1,2]"), QByteArray("\"x\""), QByteArray("{\"a\":"),
          QByteArray("{\"a\":\"\xff\xfe\"}x"), QByteArray(100000, '[')})
        EXPECT_TRUE(TRESTClient::ParseResponse(bad).isEmpty()) << bad.left(20).toStdString();
    EXPECT_EQ(TRESTClient::ParseResponse("{\"a\":1}")["a"].toInt(), 1);
}

// Plays the browser: answers the sign-in address with GETs to the loopback redirect.
class CloudsSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.AuthorizeParams()["AuthorizationEndpoint"] = server.base() + "/oauth2/authorize";
        client.AuthorizeParams()["AccessTokenEndpoint"] = server.base() + "/oauth2/token";
        client.AuthorizeParams()["ClientID"] = "app-key";
    }
    // The presenter is static and holds a pointer to this fixture; left in place, it would be
    // called by a later sign-in after the fixture is gone.
    void TearDown() override { TRESTClient::SetSignInPresenter({}); }

    // The browser asks for the redirect with these query items ({state} is replaced by the real one);
    // answers the statuses the listener gave.
    void browse(QList<QString> queries)
    {
        // The queries are copied into the callback because it runs only inside Authorize(), after
        // browse() has returned.
        TRESTClient::SetSignInPresenter([this, queries](const QUrl& auth, TOAuthLoopback& listener) {
            authUrl = auth;
            const QUrlQuery q(auth);
            for (QString query : queries) {
                query.replace("{state}", q.queryItemValue("state"));
                statuses << kvntest::browserGet(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + query));
                finishedAfter << listener.IsFinished();
            }
            // Without this, a listener that accepted none of the queries would go on waiting and
            // Authorize() would not return.
            if (!listener.IsFinished())
                listener.Cancel("closed by the test");
        });
    }

    FakeDropbox server;
    TRESTClient client;
    QUrl authUrl;
    QList<int> statuses;
    QList<bool> finishedAfter;
};

TEST_F(CloudsSignIn, codeWithOurStateIsExchangedWithThePkceVerifier)
{
    // Refused in turn: a state that is not ours, a missing code, a wrong path, and the state given
    // twice. Each gets a 400 and leaves the listener waiting, so a stray request cannot end the
    // sign-in; only the last one, with one right state and a code, finishes it.
    browse({"?state=forged&code=the-code", "?state={state}", "/other?state={state}&code=the-code",
            "?state={state}&state={state}&code=the-code", "?state={state}&code=the-code"});
    ASSERT_TRUE(client.Authorize()) << client.LastError().toStdString();
    EXPECT_EQ(client.AuthCode(), server.token);
    EXPECT_EQ(statuses, (QList<int>{400, 400, 400, 400, 200}));
    EXPECT_EQ(finishedAfter, (QList<bool>{false, false, false, false, true}));
    const QUrlQuery q(authUrl);
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(q.queryItemValue("client_id"), "app-key");
    // Exactly one exchange: none of the refused redirects led to a request for a token.
    ASSERT_EQ(server.paths(), QStringList{"/oauth2/token"});
    const QUrlQuery form(QString::fromLatin1(server.requests[0].body));
    // The browser's address carries only the hash of the verifier, and the verifier itself goes to
    // the token endpoint. Hashing it again must give the challenge sent earlier, which ties both
    // steps to the same client.
    EXPECT_EQ(TOAuthLoopback::Challenge(form.queryItemValue("code_verifier")),
              q.queryItemValue("code_challenge"));
    // Held now: no second sign-in.
    statuses.clear();
    // The presenter is still installed, so a second sign-in would replay the queries and fill the
    // list of statuses again.
    EXPECT_TRUE(client.Authorize());
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(CloudsSignIn, refusalsEndWithoutTokenAndSayWhy)
{
    struct Case
    {
        const char* name;
        QList<QString> queries;
        const char* reason;
    };
    // The three end at different points: the redirect brings an error instead of a code, the
    // listener is cancelled without any redirect, and a well-formed redirect brings a code that
    // the token endpoint answers with 400.
    const Case cases[] = {
        {"accessDenied", {"?state={state}&error=access_denied&error_description=denied"}, "access_denied"},
        {"userClosed", {}, "closed by the test"},
        {"badCodeAtTokenEndpoint", {"?state={state}&code=wrong"}, "400"},
    };
    for (const Case& c : cases) {
        browse(c.queries);
        EXPECT_FALSE(client.Authorize()) << c.name;
        EXPECT_TRUE(client.AuthCode().isEmpty()) << c.name;
        EXPECT_TRUE(client.LastError().contains(c.reason))
            << c.name << ": " << client.LastError().toStdString();
    }
}

TEST_F(CloudsSignIn, withoutClientIdTheBuildSaysItHasNoCredentials)
{
    client.AuthorizeParams()["ClientID"] = "";
    // This presenter would record the address and cancel. An empty authUrl below therefore shows
    // that it was never called and the refusal came before any browser was involved.
    browse({});
    EXPECT_FALSE(client.Authorize());
    EXPECT_TRUE(client.LastError().contains("no cloud credentials"));
    EXPECT_TRUE(authUrl.isEmpty());
}

} // namespace
