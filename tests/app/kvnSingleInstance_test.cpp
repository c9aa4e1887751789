// The hand-over between real starts of the program, as a user's shell would run them.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class SingleInstanceProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid() && runtime.isValid() && config.isValid());
        for (const char* name : {"a", "b", "c", "d", "x"})
            ASSERT_TRUE(QDir(root.path()).mkpath(name));
    }

    void TearDown() override
    {
        // A failed assertion must not leave a window process behind.
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWaitMs);
            }
        }
    }

    QProcess* start(const QStringList& args, const QString& workingDirectory, const QString& listFile)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("XDG_STATE_HOME", config.path() + "/state");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KORVANE_FOLDER_LIST_FILE", listFile);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(workingDirectory);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(KORVANE_BINARY, args);
        EXPECT_TRUE(process->waitForStarted(kWaitMs));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    QStringList listed(const QString& listFile) const
    {
        QFile file(listFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    bool waitForListing(const QString& listFile, const QStringList& expected)
    {
        const bool ok = waitUntil([&] { return listed(listFile) == expected; });
        EXPECT_EQ(listed(listFile), expected);
        return ok;
    }

    // A process that does not end is shown as its threads' stacks, so a rare hang can be read.
    static std::string stacksOf(QProcess* process)
    {
        QProcess gdb;
        gdb.start("gdb", {"-p", QString::number(process->processId()), "-batch", "-ex", "thread apply all bt"});
        if (!gdb.waitForFinished(kWaitMs))
            return "(no gdb)";
        return gdb.readAllStandardOutput().toStdString();
    }

    static void expectExitZero(QProcess* process)
    {
        ASSERT_TRUE(process->waitForFinished(kWaitMs)) << stacksOf(process);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }

    QString folder(const char* name) const { return root.filePath(name) + "/"; }
    QString lockFile() const { return runtime.path() + "/Korvane/instance.lock"; }

    QTemporaryDir root;
    QTemporaryDir runtime;
    QTemporaryDir config;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SingleInstanceProcess, secondStart_handsItsFoldersToTheFirstAndExitsZero)
{
    const QString list = root.filePath("list.txt");
    QProcess* first = start({root.filePath("a")}, root.path(), list);
    ASSERT_TRUE(waitForListing(list, {folder("a")}));

    // A path relative to the second start's own working directory.
    expectExitZero(start({"../b"}, root.filePath("x"), list));
    ASSERT_TRUE(waitForListing(list, {folder("a"), folder("b")}));

    expectExitZero(start({root.filePath("missing"), root.filePath("c")}, root.path(), list));
    waitForListing(list, {folder("a"), folder("b"), folder("c")});

    // Closing the window ends the process cleanly and frees the lock.
    first->terminate();
    expectExitZero(first);
    EXPECT_FALSE(QFile::exists(lockFile()));
}

TEST_F(SingleInstanceProcess, startDuringAnotherStartsWait_losesNothing)
{
    const QString list = root.filePath("list.txt");
    QProcess* waiting = start({"-wait", "2", root.filePath("c")}, root.path(), list);
    QProcess* second = start({root.filePath("d")}, root.path(), list);

    // The waiting start comes second to the lock, so it hands its folder over when its wait ends.
    expectExitZero(waiting);
    waitForListing(list, {folder("d"), folder("c")});
    EXPECT_EQ(second->state(), QProcess::Running);
}

TEST_F(SingleInstanceProcess, crashedInstance_lockIsTakenOver)
{
    const QString crashedList = root.filePath("crashed.txt");
    QProcess* crashed = start({root.filePath("a")}, root.path(), crashedList);
    ASSERT_TRUE(waitForListing(crashedList, {folder("a")}));
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(kWaitMs));
    ASSERT_TRUE(QFile::exists(lockFile()));

    const QString list = root.filePath("list.txt");
    QProcess* next = start({root.filePath("b")}, root.path(), list);
    waitForListing(list, {folder("b")});
    EXPECT_EQ(next->state(), QProcess::Running);

    expectExitZero(start({root.filePath("c")}, root.path(), crashedList));
    waitForListing(list, {folder("b"), folder("c")});
}

} // namespace
