/*
 * Runs the sign-in window through three endings: a matching redirect, a forged one and a refused
 * consent. Each test sets the query the fake browser will send back, then calls Authorize(), which
 * opens the sign-in address through QDesktopServices. The fixture routes that address to Browser,
 * whose request to the redirect address supplies the answer Authorize() is waiting for. The tests
 * then check the client's code and error, and in places what the browser and the fake server
 * recorded.
 */
#include "sources/Scanner.Clouds.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "sources/ui/frmOAuthWebForm.h"
#include "support/FakeDropbox.h"
#include "support/ui/ModalDriver.h"

#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QUrlQuery>

namespace {

// Stands in for the system browser: catches the sign-in address and then asks for the redirect
// with the given query ("{state}" replaced by the address's state), as a browser would after
// the user signed in.
class Browser : public QObject
{
    Q_OBJECT
public:
    QString redirectQuery;
    QList<QUrl> opened;
    // Filled only when a reply finishes, so a non-empty list means the redirect has been answered.
    // A request that got no HTTP response adds 0.
    QList<int> statuses;

public slots:
    void open(const QUrl& url)
    {
        opened << url;
        if (redirectQuery.isEmpty())
            return;
        const QUrlQuery q(url);
        QString query = redirectQuery;
        // With state=abc in the address, "?state={state}&code=the-code" becomes
        // "?state=abc&code=the-code"; a query without the placeholder, such as the forged one,
        // goes out unchanged.
        query.replace("{state}", q.queryItemValue("state"));
        QNetworkReply* r =
            nam.get(QNetworkRequest(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + query)));
        connect(r, &QNetworkReply::finished, this, [this, r] {
            statuses << r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r->deleteLater();
        });
    }

private:
    QNetworkAccessManager nam;
};

class SignInWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt calls the slot by its name, so renaming open() breaks this at run time, not at
        // compile time.
        QDesktopServices::setUrlHandler("http", &browser, "open");
        InstallSignInWindow();
        client.AuthorizeParams()["AuthorizationEndpoint"] = server.base() + "/oauth2/authorize";
        client.AuthorizeParams()["AccessTokenEndpoint"] = server.base() + "/oauth2/token";
        client.AuthorizeParams()["ClientID"] = "app-key";
    }
    void TearDown() override
    {
        // The handler is global to the process and must be dropped before the browser member is
        // destroyed.
        QDesktopServices::unsetUrlHandler("http");
        TRESTClient::SetSignInPresenter({});
    }

    kvntest::FakeDropbox server;
    TRESTClient client;
    Browser browser;
};

TEST_F(SignInWindow, closesByItselfWhenTheBrowserComesBackWithOurState)
{
    browser.redirectQuery = "?state={state}&code=the-code";
    ASSERT_TRUE(client.Authorize()) << client.LastError().toStdString();
    EXPECT_EQ(client.AuthCode(), server.token);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SignInWindow, wrongStateKeepsTheWindowAndCancelEndsTheSignIn)
{
    browser.redirectQuery = "?state=forged&code=the-code";
    bool stayedOpen = false;
    // Must be set up before Authorize(), which does not return until the sign-in ends.
    kvntest::WhenModal<Tfrm_OAuthWebForm>([&](Tfrm_OAuthWebForm* w) {
        ASSERT_TRUE(w);
        // Wait for the forged redirect's answer, then look whether the window is still up.
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [&, w, poll] {
            if (browser.statuses.isEmpty())
                return;
            poll->stop();
            stayedOpen = w->isVisible();
            EXPECT_EQ(w->CancelButton()->text(), "Cancel");
            w->CancelButton()->click();
        });
        poll->start(10);
    });
    EXPECT_FALSE(client.Authorize());
    EXPECT_TRUE(stayedOpen);
    // Exactly one redirect was answered, and it was refused with 400.
    EXPECT_EQ(browser.statuses, QList<int>{400});
    EXPECT_TRUE(client.AuthCode().isEmpty());
    EXPECT_TRUE(client.LastError().contains("cancelled")) << client.LastError().toStdString();
    EXPECT_TRUE(server.requests.isEmpty()) << "no code reached the token endpoint";
}

TEST_F(SignInWindow, deniedConsentEndsWithTheProvidersReason)
{
    browser.redirectQuery = "?state={state}&error=access_denied";
    EXPECT_FALSE(client.Authorize());
    EXPECT_TRUE(client.LastError().contains("access_denied")) << client.LastError().toStdString();
}

} // namespace

#include "frmOAuthWebForm_test.moc"
