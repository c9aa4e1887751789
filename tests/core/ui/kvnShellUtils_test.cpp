/*
 * Checks how opening a file, showing it in its folder and showing its properties reach the
 * desktop: over D-Bus to a file manager or portal, or by starting xdg-open. The launcher installed
 * by SetUp notes the command instead of running it, and fake services on a private session bus log
 * the calls they get. The services exist only after serveDesktop, so its place in a test decides
 * which path is checked. The fakes answer on a thread of their own and write to a log shared with
 * the test. One test removes the launcher and runs a real script from the PATH.
 */
#include "core/ui/kvnFileProperties.h"
#include "core/ui/kvnShellUtils.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/EventWait.h"
#include "support/PrivateSessionBus.h"
#include "support/TreeBuilder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>

namespace {

// Written on the service thread and read on the test's thread. take returns the log and empties it
// in one step under the lock, so a check sees just the calls made since the previous take.
struct Calls
{
    QMutex lock;
    QStringList log; // "Method uri..." per call
    struct stat openedFile
    {
    };
    // The option of this name from the last OpenFile call; like openedFile, it is read after
    // ShellOpenWith has returned.
    bool ask = false;

    void add(const QString& entry)
    {
        QMutexLocker l(&lock);
        log.push_back(entry);
    }
    QStringList take()
    {
        QMutexLocker l(&lock);
        return std::exchange(log, {});
    }
};

// QtDBus exports the slots under the interface named in the class info. Slot names and argument
// types form the D-Bus method signature, so a changed parameter list would no longer match the
// calls.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FakeFileManager(Calls& calls) : m_calls(calls) {}

public slots:
    void ShowItems(const QStringList& uris, const QString&)
    {
        m_calls.add(QStringLiteral("ShowItems ") + uris.join(' '));
    }
    void ShowItemProperties(const QStringList& uris, const QString&)
    {
        m_calls.add(QStringLiteral("ShowItemProperties ") + uris.join(' '));
    }
    void ShowFolders(const QStringList& uris, const QString&)
    {
        m_calls.add(QStringLiteral("ShowFolders ") + uris.join(' '));
    }

private:
    Calls& m_calls;
};

class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    explicit FakePortal(Calls& calls) : m_calls(calls) {}

public slots:
    // Examines the descriptor during the call, since QDBusUnixFileDescriptor closes its copy when
    // it is destroyed. The file's identity is recorded because a descriptor carries no path to
    // compare.
    QDBusObjectPath OpenFile(const QString&, const QDBusUnixFileDescriptor& fd, const QVariantMap& options)
    {
        QMutexLocker l(&m_calls.lock);
        ::fstat(fd.fileDescriptor(), &m_calls.openedFile);
        m_calls.ask = options.value(QStringLiteral("ask")).toBool();
        // Appended directly instead of through add: the lock is already held here and QMutex is
        // not recursive, so add would wait for itself.
        m_calls.log.push_back(QStringLiteral("OpenFile"));
        return QDBusObjectPath(QStringLiteral("/request/1"));
    }

private:
    Calls& m_calls;
};

// The desktop's services, served from their own thread: the verbs wait for the answer.
class ShellTest : public ::testing::Test
{
protected:
    // One bus serves the whole suite, while the fake services join and leave it with each test
    // that needs them.
    static void SetUpTestSuite()
    {
        s_bus = std::make_unique<PrivateSessionBus>();
        s_bus->SetUp();
    }
    static void TearDownTestSuite()
    {
        s_bus->TearDown();
        s_bus.reset();
    }
    void SetUp() override
    {

        // The launcher captures this fixture, so it must be replaced before the fixture is
        // destroyed; TearDown does that first.
        SetShellLauncher([this](const QString& program, const QStringList& args) {
            launches.push_back(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
            return launcherAnswer;
        });
        // The name holds the byte 0xE9, which is not valid UTF-8 here, and a space. Its URL form
        // must be caf%E9%201.txt; a detour through UTF-8 text would give %C3%A9 or lose the byte.
        // The real path is used so that a symbolic link in the temporary folder's path does not
        // upset the comparisons.
        file = kvn::fs::joinPath(*kvn::fs::realPath(dir.root()),
                                 kvn::platform::decodeFileName("caf\xe9 1.txt"));
        ASSERT_TRUE(kvn::fs::writeNewFile(file, "x"));
        // Encodes the raw bytes of the folder's name, leaving the slashes alone, so that expected
        // URLs can be put together from it.
        encodedFolder =
            QString::fromLatin1(QByteArray(kvn::platform::encodeFileName(*kvn::fs::realPath(dir.root())))
                                    .toPercentEncoding("/"));
    }
    void TearDown() override
    {
        SetShellLauncher({});
        if (serviceThread.isRunning()) {
            // This constructor looks up the existing connection of that name. The service names
            // are given up before the thread stops, so no later call goes to an object that can no
            // longer answer, and the next test starts without services.
            QDBusConnection fake = QDBusConnection(QStringLiteral("fake"));
            fake.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            fake.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            serviceThread.quit();
            serviceThread.wait();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        // The objects live in the service thread, so they are deleted only after it has ended and
        // the connection is closed. Both pointers are still null in tests without serveDesktop,
        // where delete does nothing.
        delete fileManager;
        delete portal;
    }

    // Puts both fakes on the private bus. They move to the running service thread before they are
    // registered, because the test's own thread is blocked waiting for the reply and could not run
    // their slots.
    void serveDesktop()
    {
        if (PrivateSessionBus::address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon for a private session bus";
        QDBusConnection fake =
            QDBusConnection::connectToBus(PrivateSessionBus::address, QStringLiteral("fake"));
        ASSERT_TRUE(fake.isConnected());
        fileManager = new FakeFileManager(calls);
        portal = new FakePortal(calls);
        fileManager->moveToThread(&serviceThread);
        portal->moveToThread(&serviceThread);
        serviceThread.start();
        ASSERT_TRUE(fake.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fileManager,
                                        QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(fake.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                        QDBusConnection::ExportAllSlots));
        // The names come last, so whoever finds a service on the bus also finds its object.
        ASSERT_TRUE(fake.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        ASSERT_TRUE(fake.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    kvntest::TreeBuilder dir; // removes names that are not valid UTF-8 too
    QString file;
    QString encodedFolder;
    QStringList launches;
    // What the installed launcher reports back; false plays an opener that could not be started.
    bool launcherAnswer = true;
    Calls calls;
    QThread serviceThread;
    FakeFileManager* fileManager = nullptr;
    FakePortal* portal = nullptr;

private:
    static inline std::unique_ptr<PrivateSessionBus> s_bus;
};

TEST_F(ShellTest, FileUrl_percentEncodesTheBytes)
{
    EXPECT_EQ(FileUrl(file).toEncoded(), "file://" + encodedFolder.toLatin1() + "/caf%E9%201.txt");
}

// With a file manager on the bus, the file itself is named to it, the launcher stays unused and
// the failure callback does not run.
TEST_F(ShellTest, showInFolder_asksTheFileManagerForTheExactItem)
{
    serveDesktop();
    int failed = 0;
    ShowInFolder(file, nullptr, [&] { ++failed; });
    EXPECT_EQ(calls.take(),
              QStringList{QStringLiteral("ShowItems file://") + encodedFolder + "/caf%E9%201.txt"});
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_EQ(failed, 0);
}

// Without a file manager the folder holding the file is opened, so the file's name is missing from
// the address. A folder passed in is opened itself and not its parent, which is why both calls
// expect the same address.
TEST_F(ShellTest, showInFolder_withoutFileManagerOpensTheFolder)
{
    int failed = 0;
    ShowInFolder(file, nullptr, [&] { ++failed; });
    EXPECT_EQ(launches, QStringList{QStringLiteral("xdg-open file://") + encodedFolder});
    launches.clear();
    ShowInFolder(dir.root(), nullptr, [&] { ++failed; });
    EXPECT_EQ(launches, QStringList{QStringLiteral("xdg-open file://") + encodedFolder});
    EXPECT_EQ(failed, 0);
    launcherAnswer = false;
    ShowInFolder(file, nullptr, [&] { ++failed; });
    EXPECT_EQ(failed, 1) << "an opener that could not start is reported";
}

TEST_F(ShellTest, properties_fileManagerElseOwnWindow)
{
    // Counts only visible windows, since a closed one may still be listed among the top-level
    // widgets.
    const auto ownWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<TfmFileProperties*>(w) && w->isVisible();
        return n;
    };
    ASSERT_TRUE(ShellProperties(file));
    EXPECT_EQ(ownWindows(), 1);
    // Closes the window of the first half, so that the later count of 0 shows that the file
    // manager's answer kept a new one from opening.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    QApplication::processEvents();

    serveDesktop();
    ASSERT_TRUE(ShellProperties(file));
    EXPECT_EQ(calls.take(),
              QStringList{QStringLiteral("ShowItemProperties file://") + encodedFolder + "/caf%E9%201.txt"});
    EXPECT_EQ(ownWindows(), 0);
}

TEST_F(ShellTest, openWith_handsThePortalTheOpenFileAndAsks)
{
    EXPECT_FALSE(ShellOpenWith(file)); // no portal yet
    serveDesktop();
    ASSERT_TRUE(ShellOpenWith(file));
    EXPECT_EQ(calls.take(), QStringList{QStringLiteral("OpenFile")});
    const auto st = *kvn::fs::statPath(file);
    // Equal inodes show that the descriptor refers to this very file, whatever became of its name
    // on the way.
    EXPECT_EQ(quint64(calls.openedFile.st_ino), st.inode);
    EXPECT_TRUE(calls.ask);
    // A missing file gives false even while the portal is being served.
    EXPECT_FALSE(ShellOpenWith(file + QStringLiteral(".missing")));
}

// An empty name is refused without a launch, as the list of two launches shows. A web address goes
// to the opener unchanged, while a path is turned into a file address first.
TEST_F(ShellTest, open_defaultActionAndItsFallBack)
{
    EXPECT_FALSE(ShellOpen(QString()));
    ASSERT_TRUE(ShellOpen(QStringLiteral("https://example.org/help.html?tag=a")));
    ASSERT_TRUE(ShellOpen(file));
    EXPECT_EQ(launches,
              (QStringList{QStringLiteral("xdg-open https://example.org/help.html?tag=a"),
                           QStringLiteral("xdg-open file://") + encodedFolder + "/caf%E9%201.txt"}));

    serveDesktop();
    launcherAnswer = false;
    // The last argument decides what follows a failed launch: with false the failure is returned
    // and the portal is not asked, with true the portal's OpenFile is tried and its success
    // counts.
    EXPECT_FALSE(ShellExecuteFile(file, false));
    EXPECT_TRUE(calls.take().isEmpty());
    EXPECT_TRUE(ShellExecuteFile(file, true));
    EXPECT_EQ(calls.take(), QStringList{QStringLiteral("OpenFile")});
}

TEST_F(ShellTest, recycleBin_trashFolderOfTheFileManagerElseTheFilesFolder)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The folder need not exist, because the launcher only notes the address. The expected one is
    // this value followed by /Trash/files.
    qputenv("XDG_DATA_HOME", "/home/someone/.local/share");
    int failed = 0;
    OpenRecycleBin(nullptr, [&] { ++failed; });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(launches,
              QStringList{QStringLiteral("xdg-open file:///home/someone/.local/share/Trash/files")});
    qputenv("XDG_DATA_HOME", saved);

    serveDesktop();
    OpenRecycleBin(nullptr, [&] { ++failed; });
    EXPECT_EQ(calls.take(), QStringList{QStringLiteral("ShowFolders trash:///")});
}

// A web address, a file or a folder through the opener on the PATH, a real process: it is given
// the address, and only an opener that is missing or ends with an error is reported as failed (exit
// status 3 is xdg-open's "no method available": no browser, no file manager).
TEST_F(ShellTest, openWebAddress_runsTheOpenerOnThePathWithTheAddress)
{
    // Selects the function called in the switch below, so one table covers web addresses, files
    // and folders with the same openers.
    enum TVerb { vWeb, vFile, vFolder, vShowInFolder };
    const struct
    {
        const char* name;
        int exitCode; // of the opener found first on the PATH, which notes its arguments; -1: none
        TVerb verb;
        bool failed;
    } cases[] = {
        {"browserShown", 0, vWeb, false},
        {"fileShown", 0, vFile, false},
        {"noBrowser", 3, vWeb, true},
        {"noOpener", -1, vWeb, true},
        {"folderShown", 0, vFolder, false},
        {"noFileManager", 3, vFolder, true},
        {"noFileManagerToShowTheFile", 3, vShowInFolder, true},
        {"folderOfTheFileShown", 0, vShowInFolder, false},
    };
    // The space must arrive as %20, while the question mark, the equals signs and the ampersand
    // stay as they are.
    const QString web = QStringLiteral("https://example.org/help.html?tag=a&b=c d");
    const QByteArray fileArgument = "file://" + encodedFolder.toLatin1() + "/caf%E9%201.txt";
    const QString folder = kvn::fs::parentPath(file);
    const QByteArray folderArgument = "file://" + encodedFolder.toLatin1();
    // An empty launcher means that real processes are started again; the fixture's own would only
    // note the command.
    SetShellLauncher({});
    const QByteArray path = qgetenv("PATH");
    // Puts the PATH back even when a failed ASSERT leaves the test early, so later tests and the
    // programs they start are not affected.
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the script and the noted arguments of one case from
        // being found by the next.
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        if (c.exitCode >= 0) {
            QFile opener(bin.filePath(QStringLiteral("xdg-open")));
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
            opener.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"${0%/*}/args\"\nexit " +
                         QByteArray::number(c.exitCode) + "\n");
            // Closing writes out buffered content, so the script is complete before it is run.
            opener.close();
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // First on the PATH, ahead of any opener the system has.
            qputenv("PATH", bin.path().toUtf8() + ':' + path);
        } else {
            // The empty folder becomes the whole PATH, so an opener installed on the system cannot
            // be found either.
            qputenv("PATH", bin.path().toUtf8());
        }
        // The started processes are looked up below as children of this object, which is how the
        // test can wait for them.
        QObject context;
        int failed = 0;
        const auto fail = [&] { ++failed; };
        switch (c.verb) {
        case vWeb: OpenWebAddress(web, &context, fail); break;
        case vFile: OpenWebAddress(file, &context, fail); break;
        case vFolder: OpenFolder(folder, &context, fail); break;
        case vShowInFolder: ShowInFolder(file, &context, fail); break; // no file manager on the bus
        }
        // The opener's end is handled where its state turns to not running.
        ASSERT_TRUE(waitUntil([&] {
            // With no child process the condition holds at once, so a case whose opener is missing
            // does not wait for one.
            const auto running = context.findChildren<QProcess*>();
            return std::all_of(running.begin(), running.end(),
                               [](QProcess* p) { return p->state() == QProcess::NotRunning; });
        }));
        // Exactly one report is expected for a failure: an opener that ends with status 3 must not
        // be reported twice.
        EXPECT_EQ(failed, c.failed ? 1 : 0);
        if (c.exitCode >= 0) {
            QFile args(bin.filePath(QStringLiteral("args")));
            ASSERT_TRUE(args.open(QIODevice::ReadOnly)) << "the opener on the PATH ran";
            // The last two verbs share the folder's address, because without a file manager
            // ShowInFolder falls back to opening the folder.
            const QByteArray wanted = c.verb == vWeb    ? "https://example.org/help.html?tag=a&b=c%20d"
                                      : c.verb == vFile ? fileArgument
                                                        : folderArgument;
            // The leading 1 is the argument count. It shows that the address arrived whole and was
            // not split, for instance at the space of the web address.
            EXPECT_EQ(args.readAll().toStdString(), ("1\n" + wanted + '\n').toStdString());
        }
    }
}

// With an installed launcher the answer is known when the call returns, so there is nothing to
// wait for. The first launch is accepted and failed stays 0; the second is refused and raises it
// to 1.
TEST_F(ShellTest, openWebAddress_throughAnInstalledLauncherReportsItsRefusal)
{
    int failed = 0;
    OpenWebAddress(QStringLiteral("https://example.org/help.html"), nullptr, [&] { ++failed; });
    EXPECT_EQ(launches, QStringList{QStringLiteral("xdg-open https://example.org/help.html")});
    EXPECT_EQ(failed, 0);
    launcherAnswer = false;
    OpenWebAddress(file, nullptr, [&] { ++failed; });
    // value gives an empty string if there was no second launch, so the check fails instead of
    // reading past the end of the list.
    EXPECT_EQ(launches.value(1), QStringLiteral("xdg-open file://") + encodedFolder + "/caf%E9%201.txt");
    EXPECT_EQ(failed, 1);
}

} // namespace

#include "kvnShellUtils_test.moc"
