// Which application the cloud sources sign in with: the build's or the installation's when set,
// else the one the user entered in the settings, looked up at each sign-in.
#include "core/kvnSettings.h"
#include "sources/Scanner.Clouds.Credentials.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/Scanner.Clouds.GoogleDrive.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "support/FakeDropbox.h"
#include "support/FakeGoogleDrive.h"
#include "support/InstallSettings.h"

#include <gtest/gtest.h>
#include <QTcpServer>
#include <QUrlQuery>

using namespace Scanner::Clouds;

namespace {

// The table calls ChooseCredentials directly, with no settings, install file or server involved.
// The installed id alone decides which pair is taken, and the pair is taken whole: with an
// installed secret but no installed id, both values come from the user and Installed is false.
TEST(CloudCredentialsChoice, theInstalledApplicationWinsOverTheUsers)
{
    struct Case
    {
        const char* name;
        TCloudCredentials installed, user;
        QString id, secret;
        bool fromInstallation;
    };
    const Case cases[] = {
        {"onlyUser", {}, {"u-id", "u-secret"}, "u-id", "u-secret", false},
        {"onlyInstalled", {"i-id", "i-secret", true}, {}, "i-id", "i-secret", true},
        {"both", {"i-id", "i-secret", true}, {"u-id", "u-secret"}, "i-id", "i-secret", true},
        // The secret belongs to its id: an installed id never borrows the user's secret.
        {"installedIdWithoutSecret", {"i-id", "", true}, {"u-id", "u-secret"}, "i-id", "", true},
        {"installedSecretWithoutId",
         {"", "i-secret", false},
         {"u-id", "u-secret"},
         "u-id",
         "u-secret",
         false},
        {"neither", {}, {}, "", "", false},
    };
    for (const Case& c : cases) {
        const TCloudCredentials chosen = ChooseCredentials(c.installed, c.user);
        EXPECT_EQ(chosen.ClientID, c.id) << c.name;
        EXPECT_EQ(chosen.ClientSecret, c.secret) << c.name;
        EXPECT_EQ(chosen.Installed, c.fromInstallation) << c.name;
    }
}

// The user's settings and a clean install file, put back after each test.
class CloudCredentials : public ::testing::Test
{
protected:
    // Every test here needs to decide by itself what is installed. The empty install file is in
    // force only inside the loop body, so credentials that are still set there come from the
    // build, and the expectations about the user's values could not hold.
    void SetUp() override
    {
        for (const TCloudProvider p : {TCloudProvider::Dropbox, TCloudProvider::GoogleDrive}) {
            kvntest::InstallSettings none("");
            if (InstalledCredentials(p).IsSet())
                GTEST_SKIP() << "this build carries an application of its own";
        }
        saved = {Settings.DropboxClientID, Settings.GoogleDriveClientID, Settings.GoogleDriveClientSecret};
    }
    void TearDown() override
    {
        // The presenter is static and the one set by browseWithCode captures this fixture, so it
        // must be gone before the fixture is destroyed.
        TRESTClient::SetSignInPresenter({});
        // TearDown also runs after a skip, which leaves SetUp before the values are saved. The
        // list is then empty, and indexing it or writing it back would be wrong.
        if (saved.size() == 3) {
            Settings.DropboxClientID = saved[0];
            Settings.GoogleDriveClientID = saved[1];
            Settings.GoogleDriveClientSecret = saved[2];
        }
    }
    // Plays the browser: records the sign-in address and answers the redirect with the fake's code.
    void browseWithCode(const QString& code)
    {
        // The code is captured by value because the presenter runs later, from within Authorize.
        // The redirect address is itself percent-encoded inside the query, so it is fully decoded
        // before use as an address, while the state goes back as the query gives it.
        TRESTClient::SetSignInPresenter([this, code](const QUrl& auth, TOAuthLoopback& listener) {
            authUrl = auth;
            const QUrlQuery q(auth);
            kvntest::browserGet(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + "?state=" +
                                     q.queryItemValue("state") + "&code=" + code));
            // If the redirect did not finish the listener, cancelling it ends the sign-in here, so
            // a refused answer shows up as a failed Authorize instead of an open wait.
            if (!listener.IsFinished())
                listener.Cancel("closed by the test");
        });
    }
    // Listening without a port number lets the system pick a free one. The probe closes when the
    // function returns, which leaves the port for the sign-in's own listener. 0 means that no port
    // could be had, and callers must check for it.
    static quint16 freePort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
    }

    // Filled in the order Dropbox id, Google Drive id, Google Drive secret. TearDown reads it by
    // position, so both places must change together.
    QStringList saved;
    // Empty until the presenter is called, which lets a test prove that a sign-in never got as far
    // as the browser.
    QUrl authUrl;
};

TEST_F(CloudCredentials, installFileOverridesTheBuildAndTheRedirectPortHasAFixedDefault)
{
    {
        // This install file holds only until the end of the block, so the values below cannot leak
        // into the second half of the test.
        kvntest::InstallSettings install("DropboxClientID=inst-key\nGoogleDriveClientID=inst-id\n"
                                         "GoogleDriveClientSecret=inst-secret\nDropboxRedirectPort=40123\n");
        EXPECT_EQ(InstalledCredentials(TCloudProvider::Dropbox).ClientID, "inst-key");
        EXPECT_TRUE(InstalledCredentials(TCloudProvider::Dropbox).Installed);
        EXPECT_EQ(InstalledCredentials(TCloudProvider::GoogleDrive).ClientID, "inst-id");
        EXPECT_EQ(InstalledCredentials(TCloudProvider::GoogleDrive).ClientSecret, "inst-secret");
        EXPECT_EQ(DropboxRedirectUri(), "http://127.0.0.1:40123/");
    }
    // Replaces the earlier file, which named a Dropbox key and port 40123. The key must be gone
    // with it, as the last check shows, and a port of 0 must not be taken literally.
    kvntest::InstallSettings none("DropboxRedirectPort=0\n");
    // "Any port" cannot be registered with Dropbox: a fixed one is used and shown instead.
    EXPECT_EQ(DropboxRedirectPort(), kDefaultDropboxRedirectPort);
    EXPECT_FALSE(InstalledCredentials(TCloudProvider::Dropbox).IsSet());
}

// One source is asked to sign in twice, first without a key and then with one. A source that
// copied the key when it was made would fail the second time too.
TEST_F(CloudCredentials, dropboxSignsInWithTheKeyEnteredWhileTheProgramRuns)
{
    kvntest::FakeDropbox server;
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    // The port is fixed through the install file so that the redirect address can be compared in
    // full below.
    kvntest::InstallSettings install(QStringLiteral("DropboxRedirectPort=%1\n").arg(port).toUtf8());
    Settings.DropboxClientID.clear();
    auto source =
        std::make_shared<DropBox::TScanner>(DropBox::THosts{server.base(), server.base(), server.base()});
    DropBox::TScanner& scanner = *source;
    // Set before the first attempt, so the empty authUrl afterwards means that the attempt stopped
    // for lack of a key and not for lack of a browser.
    browseWithCode(server.code);
    EXPECT_FALSE(scanner.Rest().Authorize());
    EXPECT_TRUE(scanner.Rest().LacksCredentials());
    EXPECT_TRUE(authUrl.isEmpty());

    // Entered on the Cloud page after the source was made.
    Settings.DropboxClientID = "user-key";
    ASSERT_TRUE(scanner.Rest().Authorize()) << scanner.Rest().LastError().toStdString();
    EXPECT_FALSE(scanner.Rest().LacksCredentials());
    const QUrlQuery q(authUrl);
    EXPECT_EQ(q.queryItemValue("client_id"), "user-key");
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:%1/").arg(port));
    // The key has to be the same in both steps of the sign-in: in the address opened in the
    // browser and in the form posted to the server afterwards.
    const QUrlQuery form(QString::fromLatin1(server.requests.last().body));
    EXPECT_EQ(form.queryItemValue("client_id"), "user-key");
}

// The user's id and secret are filled in for both rows. The second row therefore shows the
// installation's pair replacing them, and not just filling a gap.
TEST_F(CloudCredentials, googleDriveSignsInWithTheUsersClientUnlessTheInstallationNamesOne)
{
    struct Case
    {
        const char* name;
        QByteArray install;
        QString id, secret;
    };
    const Case cases[] = {
        {"user", "", "user-id", "user-secret"},
        {"installation", "GoogleDriveClientID=inst-id\nGoogleDriveClientSecret=inst-secret\n", "inst-id",
         "inst-secret"},
    };
    for (const Case& c : cases) {
        // Server, install file and source are made anew for each row, so the last request belongs
        // to this row's sign-in and the source starts without a token.
        kvntest::FakeGoogleDrive server;
        kvntest::InstallSettings install(c.install);
        Settings.GoogleDriveClientID = "user-id";
        Settings.GoogleDriveClientSecret = "user-secret";
        auto source = std::make_shared<GoogleDrive::TScanner>(
            GoogleDrive::THosts{server.base(), server.base(), server.base()});
        GoogleDrive::TScanner& scanner = *source;
        browseWithCode(server.code);
        ASSERT_TRUE(scanner.Rest().Authorize())
            << c.name << ": " << scanner.Rest().LastError().toStdString();
        EXPECT_EQ(QUrlQuery(authUrl).queryItemValue("client_id"), c.id) << c.name;
        EXPECT_EQ(authUrl.path(), "/o/oauth2/v2/auth") << c.name;
        // Taking the last element of an empty list is undefined, so the test stops here if nothing
        // was sent.
        ASSERT_FALSE(server.requests.isEmpty()) << c.name;
        EXPECT_EQ(server.requests.last().path, "/token") << c.name;
        const QUrlQuery form(QString::fromLatin1(server.requests.last().body));
        EXPECT_EQ(form.queryItemValue("client_id"), c.id) << c.name;
        EXPECT_EQ(form.queryItemValue("client_secret"), c.secret) << c.name;
    }
}

} // namespace
