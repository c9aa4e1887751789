#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "core/kvnSingleInstance.h"
#include "core/kvnStartup.h"
#include "support/ScriptedDialog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class FakeHost : public IStartupHost
{
public:
    bool graphicsWork = true;
    int uninstallResult = mrOk;
    std::function<void()> onSleep;
    QStringList events;
    QStringList queueSeenByWindow;
    bool windowHadListeningInstance = false;
    bool windowHadLanguages = false;
    int windowScanMode = -1;

    bool CheckGraphicsSubsystem() override
    {
        events << QStringLiteral("graphics");
        return graphicsWork;
    }
    int ShowUninstallDialog() override
    {
        events << QStringLiteral("uninstall");
        return uninstallResult;
    }
    int RunMainWindow(TSingleInstance* instance) override
    {
        events << (instance ? QStringLiteral("window") : QStringLiteral("window-multi"));
        windowHadListeningInstance = instance && instance->IsListening();
        windowHadLanguages = TLanguageController::Instance() != nullptr;
        windowScanMode = Settings.ComparisonMode();
        queueSeenByWindow = TShellQueue::TakeAll();
        return 0;
    }
    void Sleep(int milliseconds) override
    {
        events << QStringLiteral("sleep%1").arg(milliseconds);
        if (onSleep)
            onSleep();
    }
};

// Each test gets its own runtime and settings folders, so lock, socket and queue are private.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && config.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_STATE_HOME", (config.path() + "/state").toUtf8());
        Settings.ResetPaths();
        Settings.SetComparisonMode(0);
        TStartup::TakePendingLogMessages();
        TLanguageController::Finalize();
    }

    QTemporaryDir runtime;
    QTemporaryDir config;
    QTemporaryDir files;
    ScopedScriptedDialog dialog;
    FakeHost host;
};

TEST_F(StartupTest, copyMissingFiles_addsNewTreeAndNeverOverwrites)
{
    const QString source = files.filePath("StartUp");
    const QString target = files.filePath("settings");
    writeFile(source + "/X/Y.txt", "new sub-folder file");
    writeFile(source + "/keep.txt", "newer deployment copy");
    writeFile(source + "/fresh.txt", "fresh");
    writeFile(target + "/keep.txt", "user's own");

    EXPECT_TRUE(TStartup::CopyMissingFiles(source, target).isEmpty());

    EXPECT_EQ(readAll(target + "/X/Y.txt"), "new sub-folder file");
    EXPECT_EQ(readAll(target + "/fresh.txt"), "fresh");
    EXPECT_EQ(readAll(target + "/keep.txt"), "user's own");
}

TEST_F(StartupTest, copyStartUpFolder_failureIsKeptForLogAndCopyGoesOn)
{
    const QString source = files.filePath("StartUp");
    const QString target = files.filePath("settings");
    writeFile(source + "/Languages/de.lng", "de");
    writeFile(source + "/other.txt", "other");
    // A file where the tree needs a folder: no permission trick, so it fails for root too.
    writeFile(target + "/Languages", "in the way");

    TStartup::CopyStartUpFolder({files.filePath("absent"), source}, target);

    EXPECT_EQ(readAll(target + "/other.txt"), "other");
    const QStringList kept = TStartup::TakePendingLogMessages();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().contains(target + "/Languages")) << kept.first().toStdString();
    EXPECT_TRUE(TStartup::TakePendingLogMessages().isEmpty());
}

TEST_F(StartupTest, graphicsFailure_showsErrorAndEndsWithoutQueueOrWindow)
{
    host.graphicsWork = false;
    EXPECT_EQ(TStartup::Run({"/data/a"}, "/w", host), 0);

    EXPECT_EQ(host.events, QStringList{"graphics"});
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().type, mtError);
    EXPECT_EQ(dialog->last().buttons, TMsgDlgButtons({mbOK}));
    EXPECT_TRUE(dialog->last().message.startsWith("Error initializing the graphics subsystem."));
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
}

struct UninstallCase
{
    const char* name;
    bool graphicsWork;
    int modalResult;
    int exitCode;
    QStringList events;
};

class UninstallTest : public StartupTest, public ::testing::WithParamInterface<UninstallCase>
{
};

TEST_P(UninstallTest, runsOnlyTheUninstallWindow)
{
    host.graphicsWork = GetParam().graphicsWork;
    host.uninstallResult = GetParam().modalResult;
    EXPECT_EQ(TStartup::Run({"-uninstall"}, "/w", host), GetParam().exitCode);
    EXPECT_EQ(host.events, GetParam().events);
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
    EXPECT_FALSE(QFile::exists(TSingleInstance::LockFileName()));
}

INSTANTIATE_TEST_SUITE_P(Table, UninstallTest,
                         ::testing::Values(UninstallCase{"cancelled_exitsOne", true, mrCancel, 1,
                                                         {"graphics", "uninstall"}},
                                           UninstallCase{"completed_exitsZero", true, mrOk, 0,
                                                         {"graphics", "uninstall"}},
                                           // "Delete Duplicates Now": the program opens as at an
                                           // ordinary start, on the folders it keeps.
                                           UninstallCase{"deleteNow_opensTheMainWindow", true, mrYes, 0,
                                                         {"graphics", "uninstall", "graphics", "window"}},
                                           UninstallCase{"noGraphics_noWindowExitsZero", false, mrCancel, 0,
                                                         {"graphics"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, wait_sleepsSecondsBeforeAnythingElseAndSetsFlag)
{
    EXPECT_EQ(TStartup::Run({"-WAIT", "2", "/data/a"}, "/w", host), 0);
    EXPECT_EQ(host.events, (QStringList{"sleep1000", "sleep1000", "graphics", "window"}));
    EXPECT_TRUE(StartedAfterWait());

    host.events.clear();
    TStartup::Run({"/data/a"}, "/w", host);
    EXPECT_FALSE(StartedAfterWait());
}

TEST_F(StartupTest, firstInstance_ownArgumentsReachItsWindowThroughTheQueue)
{
    EXPECT_EQ(TStartup::Run({"photos", "::{shell}", "/abs"}, "/home/u", host), 0);
    EXPECT_EQ(host.events, (QStringList{"graphics", "window"}));
    EXPECT_TRUE(host.windowHadListeningInstance);
    EXPECT_EQ(host.queueSeenByWindow, (QStringList{"/home/u/photos", "/abs"}));
    EXPECT_TRUE(host.windowHadLanguages);
}

TEST_F(StartupTest, settingsFileIsLoadedBeforeTheWindow)
{
    writeFile(config.path() + "/Korvane/Korvane.settings", "[File Search]\r\nComparisonMode=2\r\n");
    TStartup::Run({}, "/w", host);
    EXPECT_EQ(host.windowScanMode, 2);
}

TEST_F(StartupTest, secondInstance_handsOverAndExitsZero)
{
    TSingleInstance first;
    ASSERT_EQ(first.TryBecomeFirst(), TSingleInstance::LockResult::Acquired);
    int checks = 0;
    int activations = 0;
    QObject::connect(&first, &TSingleInstance::checkQueueRequested, [&] { ++checks; });
    QObject::connect(&first, &TSingleInstance::activateRequested, [&] { ++activations; });

    EXPECT_EQ(TStartup::Run({"../b"}, "/home/u/x", host), 0);

    EXPECT_EQ(host.events, QStringList{"graphics"});
    EXPECT_TRUE(waitUntil([&] { return checks == 1 && activations == 1; }));
    EXPECT_EQ(TShellQueue::TakeAll(), QStringList{"/home/u/b"});
}

TEST_F(StartupTest, allowMulti_opensAWindowBesideTheRunningOne)
{
    TSingleInstance first;
    ASSERT_EQ(first.TryBecomeFirst(), TSingleInstance::LockResult::Acquired);
    EXPECT_EQ(TStartup::Run({"-allowmulti"}, "/w", host), 0);
    EXPECT_EQ(host.events, (QStringList{"graphics", "window-multi"}));
}

TEST_F(StartupTest, silentHolder_secondStartGivesUpBoundedAndKeepsFoldersQueued)
{
    QDir().mkpath(TSingleInstance::RuntimeFolder());
    QLockFile holder(TSingleInstance::LockFileName()); // holds the lock but never listens
    ASSERT_TRUE(holder.tryLock(0));
    TStartup::QueueCommandLineFolders({"/data/a"}, "/w");

    TSingleInstance second;
    EXPECT_FALSE(TStartup::IsFirstInstance(second, host, 300));
    EXPECT_FALSE(host.events.isEmpty()); // it retried before giving up
    EXPECT_EQ(TShellQueue::TakeAll(), QStringList{"/data/a"});
}

TEST_F(StartupTest, holderExitsDuringRetry_secondStartTakesOver)
{
    QDir().mkpath(TSingleInstance::RuntimeFolder());
    QLockFile holder(TSingleInstance::LockFileName());
    ASSERT_TRUE(holder.tryLock(0));
    host.onSleep = [&] { holder.unlock(); };

    TSingleInstance second;
    EXPECT_TRUE(TStartup::IsFirstInstance(second, host, 10000));
    EXPECT_TRUE(second.IsListening());
}

// The runtime folder may be a shared fall-back: a Korvane folder that is not this user's own
// must not receive the lock nor the handed-over folders, nor feed them.
TEST_F(StartupTest, runtimeFolderNotPrivate_queueAndLockRefused)
{
    QTemporaryDir elsewhere;
    QFile::link(elsewhere.path(), TSingleInstance::RuntimeFolder());
    QDir().mkpath(elsewhere.path() + "/Queue");
    writeFile(elsewhere.path() + "/Queue/0-planted.queue", QByteArray("/planted") + '\0');

    EXPECT_FALSE(TShellQueue::Write({"/data/a"}).ok());
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
    TSingleInstance instance;
    EXPECT_EQ(instance.TryBecomeFirst(), TSingleInstance::LockResult::Unavailable);
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(StartupTest, runtimeFolderOpenToOthers_isMadePrivate)
{
    QDir().mkpath(TSingleInstance::RuntimeFolder());
    QFile::setPermissions(TSingleInstance::RuntimeFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                                | QFileDevice::ExeOther);
    ASSERT_TRUE(TShellQueue::Write({"/data/a"}).ok());
    EXPECT_EQ(QFile::permissions(TSingleInstance::RuntimeFolder()) & (QFileDevice::ReadOther | QFileDevice::ExeOther),
              QFileDevice::Permissions{});
    EXPECT_EQ(TShellQueue::TakeAll(), QStringList{"/data/a"});
}

} // namespace
