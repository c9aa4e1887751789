// The installer download against a real HTTP server on 127.0.0.1: progress, Cancel, a wrong
// checksum, a body cut short; only a file whose SHA-256 matches is kept.
#include "core/kvnUpdateDownload.h"
#include "support/EventWait.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>
#include <optional>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using kvntest::UpdateServer;

namespace {

class UpdateDownload : public ::testing::Test
{
protected:
    // Runs one download to its end; the progress values seen on the way go to `progress`.
    TUpdateDownload::TResult run(const QUrl& url, const QByteArray& sha256)
    {
        std::optional<TUpdateDownload::TResult> result;
        QObject::connect(&download, &TUpdateDownload::Progress, [this](int p) { progress << p; });
        QObject::connect(&download, &TUpdateDownload::Finished,
                         [&result](const TUpdateDownload::TResult& r) { result = r; });
        download.Start(url, sha256, folder());
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        QObject::disconnect(&download, nullptr, nullptr, nullptr);
        return result.value_or(TUpdateDownload::TResult{});
    }
    QString folder() const { return dir.filePath(QStringLiteral("Updates")); }
    QStringList kept() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    static QByteArray sha(const QByteArray& data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    }

    QTemporaryDir dir;
    TUpdateDownload download;
    QList<int> progress;
};

// Three megabytes of a pattern, so that the body arrives in many blocks.
QByteArray installerBody()
{
    QByteArray body;
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i)
        body += QByteArray::number(i) + ' ';
    return body;
}

TEST_F(UpdateDownload, keepsTheFileWhenItsChecksumMatchesAndReportsProgressToTheEnd)
{
    const QByteArray body = installerBody();
    const QByteArray response = UpdateServer::ok(body);
    UpdateServer server(UpdateServer::Mode::Fixed, response);
    // Half of the body, then nothing until the test has seen the transfer half-way.
    server.holdAfter(response.size() - body.size() / 2);
    std::optional<TUpdateDownload::TResult> result;
    QObject::connect(&download, &TUpdateDownload::Progress, [this](int p) { progress << p; });
    QObject::connect(&download, &TUpdateDownload::Finished,
                     [&result](const TUpdateDownload::TResult& r) { result = r; });
    download.Start(server.url(QStringLiteral("/files/korvane_9.9_amd64.deb")), sha(body), folder());
    ASSERT_TRUE(waitUntil([&] { return !progress.isEmpty() && progress.last() >= 50; }));
    EXPECT_EQ(progress.last(), 50);
    EXPECT_FALSE(result.has_value());
    server.release();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_EQ(result->Outcome, TUpdateDownload::udDone) << result->Error.toStdString();
    EXPECT_EQ(result->FileName, QDir(folder()).filePath(QStringLiteral("Update.deb")));
    QFile file(result->FileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == body);
    EXPECT_EQ(progress.last(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(kept(), QStringList{QStringLiteral("Update.deb")}) << "no temporary file is left";
}

TEST_F(UpdateDownload, refusesAndKeepsNothing)
{
    const QByteArray body = installerBody();
    const QByteArray truncated = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body.left(body.size() / 3);
    const struct
    {
        const char* name;
        QByteArray response;
        QByteArray sha256;
        bool fetches; // whether a request reaches the server at all
    } cases[] = {
        {"wrongChecksum", UpdateServer::ok(body), sha(body + "x"), true},
        {"truncatedBody", truncated, sha(body), true},
        {"noChecksum", UpdateServer::ok(body), QByteArray(), false},
        {"notFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nno!",
         sha("no!"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServer server(UpdateServer::Mode::Fixed, c.response);
        const TUpdateDownload::TResult result =
            run(server.url(QStringLiteral("/files/setup.deb")), c.sha256);
        EXPECT_EQ(result.Outcome, TUpdateDownload::udFailed);
        EXPECT_FALSE(result.Error.isEmpty());
        EXPECT_TRUE(kept().isEmpty()) << kept().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(server.requests().size(), c.fetches ? 1 : 0);
    }
}

TEST_F(UpdateDownload, refusesPlainHttpToAnotherMachine)
{
    const TUpdateDownload::TResult result =
        run(QUrl(QStringLiteral("http://updates.example/setup.deb")), sha("x"));
    EXPECT_EQ(result.Outcome, TUpdateDownload::udFailed);
    EXPECT_TRUE(result.Error.startsWith(QLatin1String("Refused address"))) << result.Error.toStdString();
}

TEST_F(UpdateDownload, cancelStopsAnEndlessTransferAndKeepsNothing)
{
    UpdateServer server(UpdateServer::Mode::Endless);
    std::optional<TUpdateDownload::TResult> result;
    QObject::connect(&download, &TUpdateDownload::Finished,
                     [&result](const TUpdateDownload::TResult& r) { result = r; });
    download.Start(server.url(QStringLiteral("/files/setup.deb")), sha("x"), folder());
    ASSERT_TRUE(waitUntil([&] { return server.bytesSent() > 256 * 1024; }));
    download.Cancel();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->Outcome, TUpdateDownload::udCancelled);
    EXPECT_FALSE(download.IsRunning());
    EXPECT_TRUE(kept().isEmpty());
}

TEST(UpdateDownloadNames, targetAndChecksumText)
{
    EXPECT_EQ(TUpdateDownload::TargetFileName(QUrl(QStringLiteral("https://h/a/korvane.rpm")),
                                              QStringLiteral("/d")),
              QStringLiteral("/d/Update.rpm"));
    EXPECT_EQ(
        TUpdateDownload::TargetFileName(QUrl(QStringLiteral("https://h/a/x.tar.gz")), QStringLiteral("/d")),
        QStringLiteral("/d/Update.gz"));
    // A name the server chose never reaches the file system.
    EXPECT_EQ(TUpdateDownload::TargetFileName(QUrl(QStringLiteral("https://h/a/x.d%2F..%2Fe")),
                                              QStringLiteral("/d")),
              QStringLiteral("/d/Update"));
    const QString hex = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(TUpdateDownload::ParseSha256(hex).toHex(), hex.toLatin1());
    EXPECT_EQ(TUpdateDownload::ParseSha256(hex.toUpper()).size(), 32);
    for (const QString& bad :
         {hex.left(63), hex + QLatin1Char('0'), hex.left(63) + QLatin1Char('g'), QString()})
        EXPECT_TRUE(TUpdateDownload::ParseSha256(bad).isEmpty()) << bad.toStdString();
}

} // namespace
