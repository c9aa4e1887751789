// The desktop services of a running scan on a session bus of this test alone: the screen-saver
// inhibition held while a scan runs, and the launcher entry's progress.
#include "mainwindow/MainWindowDriver.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnSleepInhibitor.h"
#include "mainwindow/kvnTaskbarProgress.h"
#include "support/EventWait.h"
#include "support/PrivateSessionBus.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <memory>
#include <QDBusConnection>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVariantMap>

namespace {

// The system bus is pointed at nothing before anyone asks for it, so that the login manager of
// the machine running the tests is never asked.
class NoSystemBus
{
public:
    // The path names an entry in a fresh, empty directory, so a connection to the system bus fails
    // at once. The directory must live as long as the tests do, which is why it is a member.
    NoSystemBus()
    {
        EXPECT_TRUE(m_dir.isValid());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_dir.path().toUtf8() + "/none");
    }

private:
    QTemporaryDir m_dir;
};

// The log is written on the screen saver's thread and read on the test's, so both sides take the
// lock. Readers get a copy and can inspect it while further calls arrive.
class Calls
{
public:
    void add(const QString& call)
    {
        QMutexLocker lock(&m_lock);
        m_log << call;
    }
    QStringList log() const
    {
        QMutexLocker lock(&m_lock);
        return m_log;
    }

private:
    mutable QMutex m_lock;
    QStringList m_log;
};

// The class info fixes the interface name its slots are exported under; Qt would otherwise derive
// one from the class name. The cookie is always 42, so a logged "UnInhibit 42" shows that the
// caller gave back what Inhibit returned.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit FakeScreenSaver(Calls& calls) : m_calls(calls) {}

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        m_calls.add(QStringLiteral("Inhibit ") + application + QLatin1Char(' ') + reason);
        return 42;
    }
    void UnInhibit(uint cookie) { m_calls.add(QStringLiteral("UnInhibit %1").arg(cookie)); }

private:
    Calls& m_calls;
};

class LauncherListener : public QObject
{
    Q_OBJECT

public slots:
    void Update(const QString& appUri, const QVariantMap& properties)
    {
        updates << QStringLiteral("%1 %2 %3")
                       .arg(appUri)
                       .arg(properties.value(QStringLiteral("progress")).toDouble())
                       .arg(properties.value(QStringLiteral("progress-visible")).toBool() ? "shown"
                                                                                          : "hidden");
    }

public:
    QStringList updates;
};

class DesktopSession : public ::testing::Test
{
protected:
    // The system bus address is replaced before the private session bus starts, and teardown goes
    // in reverse order. One bus serves the whole suite, so each test has to take its own names off
    // it again.
    static void SetUpTestSuite()
    {
        s_noSystemBus = std::make_unique<NoSystemBus>();
        s_bus = std::make_unique<PrivateSessionBus>();
        s_bus->SetUp();
    }
    static void TearDownTestSuite()
    {
        s_bus->TearDown();
        s_bus.reset();
        s_noSystemBus.reset();
    }
    void SetUp() override
    {
        if (PrivateSessionBus::address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon for a private session bus";
    }
    void TearDown() override
    {
        // The thread has to end before the object living in it is deleted from here, and before
        // its QThread is destroyed, which aborts while running. TearDown also follows a skipped
        // SetUp; the thread is then idle and the pointer null.
        if (serviceThread.isRunning()) {
            serviceThread.quit();
            serviceThread.wait();
        }
        delete screenSaver;
    }

    // The desktop's screen saver, answering on its own thread as a separate process would.
    void serveScreenSaver()
    {
        QDBusConnection fake =
            QDBusConnection::connectToBus(PrivateSessionBus::address, QStringLiteral("fake"));
        ASSERT_TRUE(fake.isConnected());
        screenSaver = new FakeScreenSaver(calls);
        // Calls are delivered on the object's thread, so the test may block waiting for a reply
        // without a deadlock. The object can only be moved while this thread still owns it and it
        // has no parent.
        screenSaver->moveToThread(&serviceThread);
        serviceThread.start();
        ASSERT_TRUE(fake.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver,
                                        QDBusConnection::ExportAllSlots));
        // The name is claimed last, so whoever finds the service also finds its object.
        ASSERT_TRUE(fake.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void stopServing()
    {
        // The connection name is still open, so this returns the connection serveScreenSaver made.
        // Closing it at the end lets the next test open a new one under the same name.
        QDBusConnection fake =
            QDBusConnection::connectToBus(PrivateSessionBus::address, QStringLiteral("fake"));
        fake.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        fake.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    }

    Calls calls;
    QThread serviceThread;
    FakeScreenSaver* screenSaver = nullptr;

private:
    static inline std::unique_ptr<NoSystemBus> s_noSystemBus;
    static inline std::unique_ptr<PrivateSessionBus> s_bus;
};

TEST_F(DesktopSession, inhibitor_holdsTheScreenSaverUntilReleased)
{
    serveScreenSaver();
    TSleepInhibitor inhibitor;
    inhibitor.Acquire("Scanning for duplicates");
    EXPECT_EQ(inhibitor.Holder(), "screensaver");
    inhibitor.Acquire("again");
    // The second Acquire must add no entry: the log still holds just the first call and its
    // reason.
    EXPECT_EQ(calls.log(), QStringList{"Inhibit Korvane Scanning for duplicates"}) << "held once";
    inhibitor.Release();
    EXPECT_TRUE(inhibitor.Holder().isEmpty());
    // Release may return before the other thread has logged the call, hence the wait. If it times
    // out, value(1) below gives an empty string instead of going out of range.
    EXPECT_TRUE(waitUntil([&] { return calls.log().size() == 2; }));
    EXPECT_EQ(calls.log().value(1), "UnInhibit 42");
    stopServing();
}

TEST_F(DesktopSession, inhibitor_withoutAnyService_holdsNothingAndSaysNothing)
{
    ScopedScriptedDialog dialog;
    TSleepInhibitor inhibitor;
    inhibitor.Acquire("Scanning for duplicates");
    EXPECT_TRUE(inhibitor.Holder().isEmpty());
    inhibitor.Release();
    EXPECT_EQ(dialog->count(), 0u);
}

TEST_F(DesktopSession, launcherProgress_sendsChangesOnly)
{
    LauncherListener listener;
    QDBusConnection bus =
        QDBusConnection::connectToBus(PrivateSessionBus::address, QStringLiteral("listener"));
    // Empty service and path match any sender and object, so only the interface and signal name
    // select.
    ASSERT_TRUE(bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));
    TTaskbarProgress progress("korvane.desktop");
    // 40 gives 0.4, the repeated 40 sends nothing, 140 is capped at 1, 0 hides the bar, and -3
    // changes nothing more: three updates from five calls.
    for (int percent : {40, 40, 140, 0, -3})
        progress.SetProgress(percent);
    const QStringList expected{"application://korvane.desktop 0.4 shown",
                               "application://korvane.desktop 1 shown",
                               "application://korvane.desktop 0 hidden"};
    EXPECT_TRUE(waitUntil([&] { return listener.updates.size() >= expected.size(); }));
    // The wait above ends at the third update; a surplus one would arrive during this time and
    // fail the comparison.
    runEventsFor(100);
    EXPECT_EQ(listener.updates.join(" | ").toStdString(), expected.join(" | ").toStdString());
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

TEST_F(DesktopSession, window_holdsTheInhibitionOnlyWhileTheScanRuns)
{
    serveScreenSaver();
    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree;
    // Two files of the same 100 bytes make one duplicate, as one of the pair counts as the
    // original.
    tree.file("a", 100, 'a').file("b", 100, 'a');
    Settings.ResetToDefaults();
    Settings.LogDirectory = xdg.path() + "/logs";
    Settings.ScanOptions = {soScanSubdirs};
    Settings.ShowWLCM = false;
    Settings.CheckForUpdates = false;
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    Settings.LoadSettings(true);
    SetFolderDialog(
        [&](const QString&, bool) -> std::optional<QStringList> { return QStringList{tree.root()}; });
    {
        // The inner scope destroys the window before the folder dialog, the settings and the
        // service are taken away.
        TfmMain window;
        QTest::mouseClick(Ui(window).button("btnAddFolder"), Qt::LeftButton);
        Ui(window).edit("edIncFileTypes")->clear();
        QTest::keyClicks(Ui(window).edit("edIncFileTypes"), "*");
        EXPECT_TRUE(calls.log().isEmpty()) << "nothing is held before a scan";
        QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
        // Read without waiting: the inhibition must already be held when the click on start
        // returns.
        EXPECT_EQ(calls.log().value(0), "Inhibit Korvane Scanning for duplicates");
        ASSERT_TRUE(waitUntil([&] { return window.crbStartTag == 0 && !EngineScanThreadExecuting(); }));
        EXPECT_EQ(Engine()->SummaryInfo().DuplicateFiles, 1);
        EXPECT_TRUE(waitUntil([&] { return calls.log().size() == 2; }));
        EXPECT_EQ(calls.log().value(1), "UnInhibit 42");
    }
    // The callback refers to the local tree, so it must be gone before the test returns.
    SetFolderDialog({});
    Settings.ResetToDefaults();
    stopServing();
}

} // namespace

#include "kvnSleepInhibitor_test.moc"
