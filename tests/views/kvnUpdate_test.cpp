/*
 * Drives the update window against small local servers that answer with a fixed response, stay
 * silent or send without end. An interactive check opens the window at once and fills in the
 * answer later, while a silent one opens it only for a newer version. TfmUpdate::Instance() is the
 * one window shared by the tests, so each has to be gone before the next check. Programs the
 * window would start are recorded in launched instead. Since answers come through the event loop,
 * the tests wait for a state rather than a fixed time.
 */
#include "core/kvnSettings.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "core/XdgSandbox.h"
#include "support/EventWait.h"
#include "support/UpdateServer.h"
#include "views/dialogs/kvnUpdate.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using kvntest::UpdateServer;

namespace {

class UpdateWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Returning true tells the caller that the start succeeded, though nothing was run.
        SetShellLauncher([this](const QString& program, const QStringList& args) {
            launched << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
            return true;
        });
    }
    void TearDown() override
    {
        // A window left open by a test would still be the instance in the next one.
        if (TfmUpdate* window = TfmUpdate::Instance())
            delete window;
        // The launcher captures this fixture, so it must not stay installed after the fixture is
        // gone.
        SetShellLauncher({});
    }
    // The window the interactive check opens, once its answer is shown.
    TfmUpdate* checkInteractively(const QUrl& url)
    {
        ShowUpdateDialog(false, url);
        TfmUpdate* window = TfmUpdate::Instance();
        EXPECT_NE(window, nullptr);
        // ASSERT macros work only in functions that return void, so the helper returns null and
        // its callers do the asserting.
        if (!window)
            return nullptr;
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isModal());
        // The first state can be checked here because ShowUpdateDialog returns before the answer
        // is in.
        EXPECT_EQ(window->StatusText->text(), QStringLiteral("Checking for updates…"));
        EXPECT_FALSE(window->bOK->isEnabled());
        EXPECT_TRUE(waitUntil([window] { return !window->IsChecking(); }));
        // OK becomes enabled after every outcome, even where Yes and No are shown in its place, so
        // this wait suits all callers.
        EXPECT_TRUE(waitUntil([window] { return window->bOK->isEnabled(); }));
        return window;
    }

    XdgSandbox sandbox;
    QStringList launched;
};

// Without a Sha256 line the DownloadUrl is not used: Yes opens the home page and asks the server
// for nothing more.
TEST_F(UpdateWindowTest, NewerVersionWithoutChecksum_offersTheProductPageAndNeverAnInstaller)
{
    UpdateServer server(
        UpdateServer::Mode::Fixed,
        UpdateServer::ok("Version: 99.2.0.1\r\nDownloadUrl: http://evil.example/setup.exe\r\n"));
    TfmUpdate* window = checkInteractively(server.url());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->StatusText->text(), QStringLiteral("New version available:  99.2.0.1"));
    EXPECT_TRUE(window->ConfirmText->isVisible());
    EXPECT_TRUE(window->bYes->isVisible());
    EXPECT_TRUE(window->bNo->isVisible());
    EXPECT_FALSE(window->bOK->isVisible());

    // Yes closes and frees the window, so from here only the guard may be asked about it; a
    // QPointer turns null when its object is deleted.
    QPointer<TfmUpdate> guard(window);
    window->bYes->click();
    EXPECT_EQ(launched, QStringList{QStringLiteral("xdg-open ") + GetHomePageURL()});
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); })); // closed and freed
    // Only the list was asked for; the offered file never was.
    EXPECT_EQ(server.requests().size(), 1);
}

// A list with the installer's checksum: Yes fetches it with a progress bar and hands the kept
// file to the desktop; Cancel stops the transfer and closes the window with nothing kept.
TEST_F(UpdateWindowTest, NewerVersionWithChecksum_downloadsAndHandsTheFileToTheDesktop)
{
    // The list below carries the hash of these same bytes, so the finished download matches its
    // checksum.
    const QByteArray installer(2 * 1024 * 1024, 'i');
    // The file has a server of its own, apart from the one that serves the list, whose text needs
    // this server's address first.
    UpdateServer files(UpdateServer::Mode::Fixed, UpdateServer::ok(installer));
    const QString folder = sandbox.path() + QStringLiteral("/updates");
    TfmUpdate::SetDownloadFolder(folder);
    const QByteArray list =
        "Version: 99.2.0.1\r\nDownloadUrl: " + files.url(QStringLiteral("/files/korvane.deb")).toEncoded() +
        "\r\nSha256: " + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() + "\r\n";
    UpdateServer server(UpdateServer::Mode::Fixed, UpdateServer::ok(list));
    TfmUpdate* window = checkInteractively(server.url());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ConfirmText->text(),
              QStringLiteral("Do you want to download and install this update?"));
    bool finished = false;
    // Connected before the click, so the signal cannot be missed.
    QObject::connect(window, &TfmUpdate::DownloadFinished, [&finished] { finished = true; });
    window->bYes->click();
    // The buttons change within the click itself, before the transfer has had time to run.
    EXPECT_TRUE(window->DownloadProgress->isVisible());
    EXPECT_TRUE(window->bCancel->isVisible());
    EXPECT_FALSE(window->bYes->isVisible());
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The file is kept under the name Update.deb, not under the korvane.deb of its address.
    const QString kept = folder + QStringLiteral("/Update.deb");
    EXPECT_EQ(launched, QStringList{QStringLiteral("xdg-open ") + QUrl::fromLocalFile(kept).toString()});
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), installer.size());
    EXPECT_TRUE(window->bOK->isVisible() && window->bOK->isEnabled());
    EXPECT_FALSE(window->DownloadProgress->isVisible());
    // The folder is set on the class, not on the window, so it would otherwise still hold for
    // later tests.
    TfmUpdate::SetDownloadFolder({});
}

TEST_F(UpdateWindowTest, CancelDuringTheDownload_closesTheWindowAndKeepsNothing)
{
    // This transfer never ends by itself, so only Cancel can finish it.
    UpdateServer files(UpdateServer::Mode::Endless);
    const QString folder = sandbox.path() + QStringLiteral("/updates");
    TfmUpdate::SetDownloadFolder(folder);
    // A checksum of the right form, 64 hex digits, is enough to make Yes start a download. It is
    // never compared, because the file never becomes complete.
    const QByteArray list =
        "Version: 99.2.0.1\r\nDownloadUrl: " + files.url(QStringLiteral("/files/korvane.deb")).toEncoded() +
        "\r\nSha256: " + QByteArray(64, 'a') + "\r\n";
    UpdateServer server(UpdateServer::Mode::Fixed, UpdateServer::ok(list));
    TfmUpdate* window = checkInteractively(server.url());
    ASSERT_NE(window, nullptr);
    QPointer<TfmUpdate> guard(window);
    window->bYes->click();
    // Cancelling only after more than 128 KiB were sent means that the transfer is well under way
    // and there is something to discard.
    ASSERT_TRUE(waitUntil([&] { return files.bytesSent() > 128 * 1024; }));
    // While the transfer runs the window cannot be left but by Cancel.
    window->close();
    EXPECT_TRUE(window->isVisible());
    window->bCancel->click();
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_TRUE(launched.isEmpty());
    // Hidden files are listed too, so a partial file under a dotted name would be noticed. A
    // folder that was never made also gives an empty list.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    TfmUpdate::SetDownloadFolder({});
}

TEST_F(UpdateWindowTest, NoNewerVersionOrNoAnswer_saysWhichAndLetsTheUserLeave)
{
    // A port that was just free: nothing answers there.
    QUrl unreachable;
    {
        // Takes a port only to learn its address; the end of the scope closes it again.
        UpdateServer closed(UpdateServer::Mode::Silent);
        unreachable = closed.url();
    }
    const struct
    {
        const char* name;
        UpdateServer::Mode mode;
        QByteArray response;
        bool reachable;
        bool failed;
        const char* status; // the whole text; for a failure its beginning, the reason follows
    } cases[] = {
        {"same version", UpdateServer::Mode::Fixed,
         UpdateServer::ok("Version: " KORVANE_VERSION "\nDownloadUrl: u\n"), true, false,
         "There are no new updates"},
        {"garbage", UpdateServer::Mode::Fixed, UpdateServer::ok("\x01\x02 no list"), true, true,
         "Could not check for updates: The answer is no update list."},
        {"error status", UpdateServer::Mode::Fixed, "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", true,
         true, "Could not check for updates: "},
        {"no server", UpdateServer::Mode::Fixed, {}, false, true, "Could not check for updates: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a server builds one as well, but its address is not used.
        UpdateServer server(c.mode, c.response);
        TfmUpdate* window = checkInteractively(c.reachable ? server.url() : unreachable);
        ASSERT_NE(window, nullptr);
        const QString status = window->StatusText->text();
        if (!c.failed)
            EXPECT_EQ(status, QLatin1String(c.status));
        else
            EXPECT_TRUE(status.startsWith(QLatin1String(c.status)) && status.size() > 30)
                << status.toStdString();
        // A failed check must not read as if the program were up to date.
        EXPECT_FALSE(c.failed && status.contains("no new updates")) << status.toStdString();
        EXPECT_FALSE(window->bYes->isVisible());
        EXPECT_TRUE(window->bOK->isVisible());
        QPointer<TfmUpdate> guard(window);
        window->bOK->click();
        // The window has to be freed before the next round, which opens a new one and reads it
        // from Instance().
        EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    }
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(UpdateWindowTest, WhileChecking_theWindowCannotBeClosed)
{
    // The server gives no answer, which keeps the window in its checking state for the whole test.
    UpdateServer server(UpdateServer::Mode::Silent);
    ShowUpdateDialog(false, server.url());
    TfmUpdate* window = TfmUpdate::Instance();
    ASSERT_NE(window, nullptr);
    window->close();
    // Escape reaches a dialog by another way than close(), through its key handling, so both are
    // tried.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(TfmUpdate::Instance(), window);
}

// A silent check that finds the same version or fails ends without a word to the user.
TEST_F(UpdateWindowTest, SilentCheck_showsAWindowOnlyForANewerVersion)
{
    const struct
    {
        const char* name;
        UpdateServer::Mode mode;
        QByteArray response;
        bool window;
    } cases[] = {
        {"newer", UpdateServer::Mode::Fixed, UpdateServer::ok("Version: 99.0\nDownloadUrl: u\n"), true},
        {"same", UpdateServer::Mode::Fixed,
         UpdateServer::ok("Version: " KORVANE_VERSION "\nDownloadUrl: u\n"), false},
        {"error status", UpdateServer::Mode::Fixed, "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServer server(c.mode, c.response);
        ShowUpdateDialog(true, server.url());
        EXPECT_EQ(TfmUpdate::Instance(), nullptr); // nothing while the server is asked
        // With no window to watch, this flag is the only sign that the check is over.
        ASSERT_TRUE(waitUntil([] { return !IsSilentUpdateCheckRunning(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(TfmUpdate::Instance() != nullptr, c.window);
        if (TfmUpdate* window = TfmUpdate::Instance()) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->bYes->isVisible());
            EXPECT_EQ(window->StatusText->text(), QStringLiteral("New version available:  99.0"));
            // The next round expects no instance while its server is asked.
            delete window;
        }
        // One request per check, also after an error status: a silent check does not try again.
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST_F(UpdateWindowTest, StartupOption_savedAtOnce)
{
    Settings.CheckForUpdates = true;
    // The check stays unanswered, so this also shows that the option can be changed while it runs.
    UpdateServer server(UpdateServer::Mode::Silent);
    ShowUpdateDialog(false, server.url());
    TfmUpdate* window = TfmUpdate::Instance();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->chkCheckForUpdates->isChecked());
    window->chkCheckForUpdates->click();
    EXPECT_FALSE(Settings.CheckForUpdates);
    // What the file holds, read back from disk.
    Settings.CheckForUpdates = true;
    // The value in memory was just set back to true, so the false expected below can only come
    // from the file.
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.CheckForUpdates);
}

} // namespace
