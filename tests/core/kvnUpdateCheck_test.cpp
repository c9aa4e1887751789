#include "core/kvnUpdateCheck.h"
#include "core/WinUtils.h"
#include "support/EventWait.h"
#include "support/InstallSettings.h"
#include "support/UpdateServer.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <optional>
#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>

using kvntest::InstallSettings;
using kvntest::UpdateServer;

namespace {

QByteArray Utf16(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

TEST(UpdateList, Parse_readsKeysAsTheListIsWritten)
{
    const QString goodList = QStringLiteral("Version: 3.1.0.12\r\nDownloadUrl: https://h:8443/a:b.tgz\r\n");
    struct Case
    {
        const char* name;
        QByteArray data;
        bool valid;
        const char* version;
        const char* url;
    };
    const Case cases[] = {
        {"plain", goodList.toUtf8(), true, "3.1.0.12", "https://h:8443/a:b.tgz"},
        {"utf-8 mark", "\xEF\xBB\xBF" + goodList.toUtf8(), true, "3.1.0.12", "https://h:8443/a:b.tgz"},
        {"utf-16le mark", Utf16(goodList, QStringConverter::Utf16LE), true, "3.1.0.12",
         "https://h:8443/a:b.tgz"},
        {"utf-16be mark", Utf16(goodList, QStringConverter::Utf16BE), true, "3.1.0.12",
         "https://h:8443/a:b.tgz"},
        {"lower case, no blank, CR only", "version:2.0\rdownloadurl:u\r", true, "2.0", "u"},
        {"blank before colon", "Version : 2.0\nDownloadUrl: u\n", false, "", "u"},
        {"blank before key", " Version: 2.0\nDownloadUrl: u\n", false, "", "u"},
        {"first line of a key counts", "Version: 1.0\nVersion: 2.0\nDownloadUrl: u\n", true, "1.0", "u"},
        {"control characters trimmed", "Version:\t 4.5 \x01\nDownloadUrl: u\t\n", true, "4.5", "u"},
        {"empty download address", "Version: 9.0\nDownloadUrl:   \n", false, "9.0", ""},
        {"nothing", "", false, "", ""},
        {"html page", "<html><body>Not found</body></html>", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString version, url;
        EXPECT_EQ(ParseUpdateList(version, url, c.data), c.valid);
        EXPECT_EQ(version, QString::fromUtf8(c.version));
        EXPECT_EQ(url, QString::fromUtf8(c.url));
    }
}

TEST(UpdateList, NewerVersion_comparesNumbersNotText)
{
    struct Case
    {
        const char* remote;
        const char* local;
        bool newer;
    };
    const Case cases[] = {
        {"3.1.0.12", "3.1.0.9", true},
        {"3.10.0.0", "3.9.5.1", true},
        {"3.2", "3.2.0.0", false},
        {"3.2.0.0", "3.2.0.0", false},
        {"3.1.0.9", "3.1.0.12", false},
        {"4", "3.9.9.9", true},
        {"3.2.0.0.1", "3.2.0.0", false},
        {"$10.0", "9.0", true},
        {"0x0A", "9", true},
        {"x.1", "0.0", false},
        {"", "1.0", false},
        {"2.0", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(QString::fromLatin1(c.remote), QString::fromLatin1(c.local)), c.newer)
            << c.remote << " vs " << c.local;
    // The server's version must also look like one before it is compared at all.
    EXPECT_TRUE(IsValidVersionText(QStringLiteral("3.1.0.12")));
    EXPECT_FALSE(IsValidVersionText(QStringLiteral("$10.0")));
    EXPECT_FALSE(IsValidVersionText(QStringLiteral("1.2.3.4.5")));
    EXPECT_FALSE(IsValidVersionText(QStringLiteral("99999999999")));
}

TEST(UpdateList, Addresses_encryptedUnlessOnThisMachine)
{
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://www.korvane.org/files/autoupdate.txt", true},
        {"http://www.korvane.org/files/autoupdate.txt", false},
        {"http://127.0.0.1:8080/files/autoupdate.txt", true},
        {"http://localhost/x", true},
        {"http://[::1]:81/x", true},
        {"http://127.0.0.1.evil.example/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"https://user:pw@www.korvane.org/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAllowedUpdateUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(UpdateList, AddressFromInstallSettings_partnerTagOnlyWhenSafe)
{
    const struct
    {
        const char* name;
        QByteArray install;
        QString url;
    } cases[] = {
        {"vendor host on loopback", "VendorHost=127.0.0.1:8088\n",
         QStringLiteral("http://127.0.0.1:8088/files/autoupdate.txt")},
        {"remote host", "VendorHost=updates.example.org\n",
         QStringLiteral("https://updates.example.org/files/autoupdate.txt")},
        {"host with a path is ignored", "VendorHost=\"evil.example/x?\"\n",
         QStringLiteral("https://") + QStringLiteral(KORVANE_VENDOR_HOST) +
             QStringLiteral("/files/autoupdate.txt")},
        {"partner tag", "VendorHost=h.example\ntag=Acme\nPartnerTags=\"zeta, acme\"\n",
         QStringLiteral("https://h.example/files/acme/autoupdate.txt")},
        {"tag that is no partner", "VendorHost=h.example\ntag=other\nPartnerTags=acme\n",
         QStringLiteral("https://h.example/files/autoupdate.txt")},
        {"partner tag that would leave the folder", "VendorHost=h.example\ntag=../x\nPartnerTags=../x\n",
         QStringLiteral("https://h.example/files/autoupdate.txt")},
        {"partner tag with a query", "VendorHost=h.example\ntag=\"a?b\"\nPartnerTags=\"a?b\"\n",
         QStringLiteral("https://h.example/files/autoupdate.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallSettings install(c.install);
        EXPECT_EQ(GetUpdateListURL(), c.url);
    }
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    // Runs one check and waits for its answer; the client gives up well before the wait does.
    std::optional<TUpdateCheck::TAnswer> run(const QUrl& url)
    {
        TUpdateCheck check;
        check.SetTimeout(3000); // well below the 10 s wait, well above any loopback answer
        std::optional<TUpdateCheck::TAnswer> answer;
        QObject::connect(&check, &TUpdateCheck::Finished,
                         [&](const TUpdateCheck::TAnswer& a) { answer = a; });
        check.Start(url);
        EXPECT_FALSE(answer.has_value()) << "answered inside Start";
        waitUntil([&] { return answer.has_value(); });
        return answer;
    }
};

TEST_F(UpdateCheckTest, ServerAnswers_outcomeFollowsTheList)
{
    const QByteArray newer = "Version: 99.0.0.0\r\nDownloadUrl: https://x/setup\r\n";
    const QByteArray same = "Version: " KORVANE_VERSION "\r\nDownloadUrl: https://x/setup\r\n";
    const struct
    {
        const char* name;
        QByteArray response;
        TUpdateCheck::TOutcome outcome;
        QString version;
    } cases[] = {
        {"newer version", UpdateServer::ok(newer), TUpdateCheck::ucNewerVersion, QStringLiteral("99.0.0.0")},
        {"same version", UpdateServer::ok(same), TUpdateCheck::ucUpToDate, QStringLiteral(KORVANE_VERSION)},
        {"garbage",
         UpdateServer::ok(QByteArray("\x00\xff\x13garbage:\n\x7f", 13)),
         TUpdateCheck::ucFailed,
         {}},
        {"version that is no version",
         UpdateServer::ok("Version: 9.0; rm -rf\nDownloadUrl: u\n"),
         TUpdateCheck::ucFailed,
         {}},
        {"error status",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found",
         TUpdateCheck::ucFailed,
         {}},
        {"announced length too large",
         "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\nVersion: 99.0\r\n",
         TUpdateCheck::ucFailed,
         {}},
        {"redirect to plain HTTP elsewhere",
         "HTTP/1.1 302 Found\r\nLocation: http://www.korvane.org/x\r\nContent-Length: 0\r\n\r\n",
         TUpdateCheck::ucFailed,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServer server(UpdateServer::Mode::Fixed, c.response);
        const auto answer = run(server.url());
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->Outcome, c.outcome) << answer->Error.toStdString();
        EXPECT_EQ(answer->Version, c.version);
        EXPECT_EQ(answer->Error.isEmpty(), c.outcome != TUpdateCheck::ucFailed);
        EXPECT_EQ(server.requests(), QList<QByteArray>{"GET /files/autoupdate.txt HTTP/1.1"});
    }
}

TEST_F(UpdateCheckTest, EndlessOrSilentServer_givesUpWithAnError)
{
    for (const auto mode : {UpdateServer::Mode::Endless, UpdateServer::Mode::Silent}) {
        SCOPED_TRACE(mode == UpdateServer::Mode::Endless ? "endless body" : "no answer");
        UpdateServer server(mode);
        const auto answer = run(server.url());
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->Outcome, TUpdateCheck::ucFailed);
        EXPECT_FALSE(answer->Error.isEmpty());
    }
}

TEST_F(UpdateCheckTest, RefusedAddress_neverContactsTheServer)
{
    UpdateServer server(UpdateServer::Mode::Fixed, UpdateServer::ok("Version: 99.0\nDownloadUrl: u\n"));
    // The loopback server, but under a name that is not a loopback one.
    QUrl url = server.url();
    url.setHost(QStringLiteral("127.0.0.1.nip.example"));
    const auto answer = run(url);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Outcome, TUpdateCheck::ucFailed);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateCheckTest, AddressFromInstallSettings_isAsked)
{
    UpdateServer server(UpdateServer::Mode::Fixed, UpdateServer::ok("Version: 99.1\nDownloadUrl: u\n"));
    InstallSettings install("VendorHost=127.0.0.1:" + QByteArray::number(server.port()) +
                            "\ntag=acme\nPartnerTags=acme\n");
    const auto answer = run(QUrl());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Outcome, TUpdateCheck::ucNewerVersion) << answer->Error.toStdString();
    EXPECT_EQ(server.requests(), QList<QByteArray>{"GET /files/acme/autoupdate.txt HTTP/1.1"});
}

} // namespace
