// The hand-over between real starts of the program, as a user's shell would run them.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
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

    // Settings that start the window in `mode` with no welcome window, wizard or update check in
    // the way.
    void writeSettings(int mode)
    {
        ASSERT_TRUE(QDir(config.path()).mkpath("Korvane"));
        QFile settings(config.path() + "/Korvane/Korvane.settings");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[File Search]\r\nComparisonMode=%1\r\n[Preferences]\r\nShowWLCM=0\r\n"
                                      "LaunchWizard=0\r\nCheckForUpdates=0\r\nTurnOnTipMode=0\r\n")
                           .arg(mode)
                           .toLatin1());
    }

    // The lines of every log the starts wrote (each process keeps a file of its own).
    QStringList logLines(const QString& containing) const
    {
        QStringList lines;
        const QDir logs(config.path() + "/state/Korvane/Logs");
        for (const QString& name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            const QString text =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
            for (const QString& line : text.split(QRegularExpression("[\r\n]+")))
                if (line.contains(containing))
                    lines.append(line);
        }
        return lines;
    }

    // Each window says its scan mode in its log once it is up.
    bool waitForWindows(int count)
    {
        const bool ok =
            waitUntil([&] { return logLines(QStringLiteral("Current scan mode")).size() >= count; });
        EXPECT_TRUE(ok) << "windows up: " << logLines(QStringLiteral("Current scan mode")).size();
        return ok;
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

// The folder comparison and the empty-folder scan take local folders as the file scans do.
TEST_F(SingleInstanceProcess, secondStart_inEveryModeOnLocalFolders_addsItsFolder)
{
    int windows = 0;
    for (const int mode : {3, 10, 14}) {
        SCOPED_TRACE(mode);
        writeSettings(mode);
        const QString list = root.filePath(QStringLiteral("list%1.txt").arg(mode));
        QProcess* first = start({}, root.path(), list);
        ASSERT_TRUE(waitForWindows(++windows));
        expectExitZero(start({root.filePath("b")}, root.path(), list));
        waitForListing(list, {folder("b")});
        first->terminate();
        expectExitZero(first);
    }
}

// In a mode whose folders are not local ones, only a start that hands over a folder is refused,
// once, naming the mode. A bare start only brings the window forward, and a start that opens a
// window of its own (-allowmulti) asks nothing of the running one.
TEST_F(SingleInstanceProcess, startsThatHandOverNoFolder_askNothingOfTheFirstWindow)
{
    writeSettings(5);
    const QString list = root.filePath("list.txt");
    const QString refused = QStringLiteral("Folders from another start refused");
    QProcess* first = start({}, root.path(), list);
    ASSERT_TRUE(waitForWindows(1));
    QProcess* other = start({"-allowmulti"}, root.path(), root.filePath("other.txt"));
    ASSERT_TRUE(waitForWindows(2));
    other->kill();
    ASSERT_TRUE(other->waitForFinished(kWaitMs));
    expectExitZero(start({}, root.path(), list));

    expectExitZero(start({root.filePath("a")}, root.path(), list));
    ASSERT_TRUE(waitUntil([&] { return !logLines(refused).isEmpty(); }));
    QThread::msleep(500);
    const QStringList refusals = logLines(refused);
    ASSERT_EQ(refusals.size(), 1) << refusals.join('\n').toStdString();
    EXPECT_TRUE(refusals[0].contains("Contacts")) << refusals[0].toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

// A folder handed over while the running window must answer with a message (here: a mode that
// takes no local folders). The running window shows the message, the user closes it,
// and the window lives on and answers the next start. The real program runs under a private X
// server, so that its message is a real window that a key press closes.
TEST_F(SingleInstanceProcess, folderHandedOverWhileAMessageMustShow_theFirstLivesOnAfterItIsClosed)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "xvfb-run and xdotool (scripts/install-deps) are needed to close the message";
    writeSettings(5);
    // Each step waits for the window it needs (xdotool --sync), for 30 s at most, and says how it
    // went; whatever happens, the first start does not outlive the session.
    const QString script = QStringLiteral(
        "\"$1\" & first=$!\n"
        "timeout 30 xdotool search --sync --onlyvisible --name '^Korvane ' >/dev/null 2>&1\n"
        "timeout 30 \"$1\" \"$2\"; echo \"handover $?\"\n"
        "timeout 30 xdotool search --sync --onlyvisible --name '^Information$' windowfocus --sync "
        "key Return >/dev/null 2>&1\n"
        "n=0; while xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1 && [ $n -lt 100 ];"
        " do sleep 0.1; n=$((n+1)); done\n"
        "xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1 || echo closed\n"
        "timeout 30 \"$1\"; echo \"activate $?\"\n"
        "kill -0 $first && echo alive\n"
        "kill -TERM $first; n=0; while kill -0 $first 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1;"
        " n=$((n+1)); done\n"
        "kill -KILL $first 2>/dev/null; wait $first; echo \"first $?\"\n");
    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("XDG_STATE_HOME", config.path() + "/state");
    env.insert("QT_QPA_PLATFORM", "xcb");
    session.setProcessEnvironment(env);
    session.setWorkingDirectory(root.path());
    session.setProcessChannelMode(QProcess::SeparateChannels);
    session.start(xvfb, {"-a", "sh", "-c", script, "sh", KORVANE_BINARY, root.filePath("a")});
    ASSERT_TRUE(session.waitForFinished(240000));
    const QStringList said =
        QString::fromUtf8(session.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(said, (QStringList{"handover 0", "closed", "activate 0", "alive", "first 0"}))
        << session.readAllStandardError().toStdString();
}

} // namespace
