#include "sources/Scanner.Clouds.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "sources/Scanner.Clouds.Path.h"
#include "support/FakeDropbox.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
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
    uri.SetParam("a", "x");
    uri.SetParam("A", "y"); // keys are case-sensitive: a new pair
    EXPECT_EQ(uri.GetURI(), "https://h?a=x&b=2&a=3&A=y");
    EXPECT_EQ((TRESTClient::TURI("https://h/2") + "files/list_folder").GetURI(),
              "https://h/2/files/list_folder");
}

TEST(CloudsUri, pathIsEncodedOnceAsUtf8)
{
    EXPECT_EQ(TRESTClient::TURI(QStringLiteral("http://h/f/ä b")).GetURI(), "http://h/f/%C3%A4%20b");
    EXPECT_EQ(TRESTClient::TURI(QStringLiteral("http://h/f/%C3%A4")).GetURI(), "http://h/f/%C3%A4");
}

TEST(CloudsPath, combinesAndSplitsSlashPaths)
{
    EXPECT_EQ(TCloudsPath::Combine("a/", "b"), "a/b");
    EXPECT_EQ(TCloudsPath::Combine("a", "b"), "a/b");
    EXPECT_EQ(TCloudsPath::Combine("", "b"), "b");
    EXPECT_EQ(TCloudsPath::Combine("a", ""), "a");
    EXPECT_EQ(TCloudsPath::GetDirectoryName("a/b/c"), "a/b/");
    EXPECT_EQ(TCloudsPath::GetDirectoryName("c"), "");
    EXPECT_EQ(TCloudsPath::GetFileName("c"), "c");
    EXPECT_EQ(TCloudsPath::GetFileName("a/b/c"), "c");
    EXPECT_EQ(TCloudsPath::PathToCloudsPath("/Dropbox/", "/Dropbox/Photos/2019/"), "/Photos/2019/");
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
        client.SetRetryWaiter([this](int ms) {
            waits << ms;
            return true;
        });
    }
    TRESTClient::TURI api(const QString& path) const { return TRESTClient::TURI(server.base() + path); }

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
    ASSERT_EQ(client.Do(TMethod::POST, api("/2/files/list_folder/continue"), nullptr, kJson, answer), 409);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_FALSE(client.LastError().isEmpty());
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[0].headers["authorization"], "Bearer good-token");
    EXPECT_EQ(server.requests[0].headers["x-one"], "1");
    EXPECT_EQ(server.requests[0].json(), body);
    EXPECT_FALSE(server.requests[1].headers.contains("x-one"));
    EXPECT_TRUE(server.requests[1].body.isEmpty());
}

TEST_F(CloudsClient, throttledRequestWaitsAsTheServerSaysWithinTheBound)
{
    struct Case
    {
        const char* name;
        int throttled;
        QByteArray retryAfter;
        int status;
        QList<int> waits;
    };
    const Case cases[] = {
        {"threeThenOk", 3, "2", 200, {2000, 2000, 2000}},
        {"noRetryAfterTakesTheDefault", 1, "soon", 200, {6000}},
        {"askedTooLongGivesUp", 5, "50", 429, {50000}},
        {"everyAttemptThrottled", 100, "0", 429, QList<int>(50, 0)},
    };
    for (const Case& c : cases) {
        FakeDropbox fake;
        fake.addFile("/a.txt", "h");
        fake.throttle("/2/files/delete", c.throttled, c.retryAfter);
        TRESTClient rest;
        rest.SetAuthCode(fake.token);
        QList<int> seen;
        rest.SetRetryWaiter([&seen](int ms) {
            seen << ms;
            return true;
        });
        const QJsonObject body{{"path", "/a.txt"}};
        EXPECT_EQ(rest.Do(TMethod::POST, TRESTClient::TURI(fake.base() + "/2/files/delete"), &body, kJson),
                  c.status)
            << c.name;
        EXPECT_EQ(seen, c.waits) << c.name;
        EXPECT_EQ(fake.requests.size(), c.waits.size() + 1) << c.name;
        EXPECT_EQ(c.status == 429, !rest.LastError().isEmpty()) << c.name;
    }
}

TEST_F(CloudsClient, stopDuringTheWaitEndsTheRetries)
{
    server.addFile("/a.txt", "h");
    server.throttle("/2/files/delete", 3, "1");
    client.SetRetryWaiter([](int) { return false; });
    const QJsonObject body{{"path", "/a.txt"}};
    EXPECT_EQ(client.Do(TMethod::POST, api("/2/files/delete"), &body, kJson), 429);
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(CloudsClient, unauthorizedAnswerSignsOut)
{
    client.SetAuthCode("stale");
    QJsonObject answer;
    EXPECT_EQ(client.Do(TMethod::POST, api("/2/files/list_folder"), nullptr, kJson, answer), 401);
    EXPECT_TRUE(client.AuthCode().isEmpty());
    EXPECT_TRUE(client.LastError().contains("invalid_access_token")) << client.LastError().toStdString();
}

TEST_F(CloudsClient, transportFailureIs500WithTheReasonAndSignsOut)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QJsonObject answer;
    EXPECT_EQ(client.Do(TMethod::POST, TRESTClient::TURI(QStringLiteral("http://127.0.0.1:%1/x").arg(port)),
                        nullptr, kJson, answer),
              500);
    EXPECT_FALSE(client.LastError().isEmpty());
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

TEST(CloudsParse, anythingButOneObjectIsEmpty)
{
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
    void TearDown() override { TRESTClient::SetSignInPresenter({}); }

    // The browser asks for the redirect with these query items ({state} is replaced by the real one);
    // answers the statuses the listener gave.
    void browse(QList<QString> queries)
    {
        TRESTClient::SetSignInPresenter([this, queries](const QUrl& auth, TOAuthLoopback& listener) {
            authUrl = auth;
            const QUrlQuery q(auth);
            for (QString query : queries) {
                query.replace("{state}", q.queryItemValue("state"));
                QNetworkAccessManager nam;
                QNetworkReply* r = nam.get(
                    QNetworkRequest(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + query)));
                QEventLoop loop;
                QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                loop.exec();
                statuses << r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                finishedAfter << listener.IsFinished();
                delete r;
            }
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
    browse({"?state=forged&code=the-code", "?state={state}", "/other?state={state}&code=the-code",
            "?state={state}&state={state}&code=the-code", "?state={state}&code=the-code"});
    ASSERT_TRUE(client.Authorize()) << client.LastError().toStdString();
    EXPECT_EQ(client.AuthCode(), server.token);
    EXPECT_EQ(statuses, (QList<int>{400, 400, 400, 400, 200}));
    EXPECT_EQ(finishedAfter, (QList<bool>{false, false, false, false, true}));
    const QUrlQuery q(authUrl);
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(q.queryItemValue("client_id"), "app-key");
    ASSERT_EQ(server.paths(), QStringList{"/oauth2/token"});
    const QUrlQuery form(QString::fromLatin1(server.requests[0].body));
    EXPECT_EQ(TOAuthLoopback::Challenge(form.queryItemValue("code_verifier")),
              q.queryItemValue("code_challenge"));
    // Held now: no second sign-in.
    statuses.clear();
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
    browse({});
    EXPECT_FALSE(client.Authorize());
    EXPECT_TRUE(client.LastError().contains("no cloud credentials"));
    EXPECT_TRUE(authUrl.isEmpty());
}

} // namespace
