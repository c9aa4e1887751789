/*
 * Writes through the shared logger and reads the day file back as raw bytes, to check its UTF-16
 * text, its locking and its handling of failures. Logger and settings are global, so the fixture
 * stops the one and resets the other before each test. A write opens the day file by itself when
 * none is open; StartLogging is needed only to choose the folder and the events. A failure met on
 * a worker thread is handled later on the GUI thread, so those tests run processEvents before they
 * look at the dialog or the settings.
 */
#include "core/kvnScanLog.h"
#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "support/ScriptedDialog.h"
#include "XdgSandbox.h"

#include <fcntl.h>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Joins two bytes at a time, low byte first: 41 00 gives "A". The casts to quint8 keep bytes above
// 7F from turning negative, and an odd last byte is left out. Surrogates are not checked here, so
// a lone one stays visible to the test that looks for it.
QString decodeUtf16Le(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)));
    return text;
}

// A missing file and an empty one both give an empty array; tests that care about the difference
// ask for the file's existence.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Logger().StopLogging();
        TLogger::SetRetryDelayMs(20);
        logDir = sandbox.path() + QStringLiteral("/logs");
        Settings.EnableLogging = true;
        Settings.LogDirectory = logDir;
        Settings.LogEvents = {};
        Settings.AutoDeleteLogPeriod = 0;
    }
    void TearDown() override
    {
        Logger().StopLogging();
        // Failure handlers are queued to the GUI thread; let them run while the dialog is ours.
        QCoreApplication::processEvents();
    }

    // Attempt 1 is the normal day file; higher numbers are the copy files used when the earlier
    // names are held by another instance.
    QString dayFile(int attempt = 1) const
    {
        return logDir + QLatin1Char('/') + TLogger::DayFileName(QDate::currentDate(), attempt);
    }
    // Drops the two bytes of the byte order mark before decoding, so the text starts with the
    // first character written after it.
    QString logText(int attempt = 1) const { return decodeUtf16Le(readBytes(dayFile(attempt)).mid(2)); }

    XdgSandbox sandbox;
    ScopedScriptedDialog dialog;
    QString logDir;
};

// The dots match any character, so the pattern asks for three pairs of digits but not for a
// certain separator.
const QString kTime = QStringLiteral("\\d\\d.\\d\\d.\\d\\d");

TEST_F(LogTest, firstWritesOfTheDay_startWithMarkEmptyLineAndApplicationLine)
{
    Logger().WriteLog(QStringLiteral("first"));
    Logger().WriteLog(QStringLiteral("second"), lsvWarning);
    Logger().StopLogging();

    const QByteArray bytes = readBytes(dayFile());
    ASSERT_GE(bytes.size(), 2);
    EXPECT_EQ(quint8(bytes[0]), 0xFF);
    EXPECT_EQ(quint8(bytes[1]), 0xFE);
    // Event names are padded to 22 characters: "Info" gets 18 blanks, and "Symbolic link created",
    // with its 21 letters and blanks, still gets one.
    const QString infoName = QStringLiteral("Info").leftJustified(22, QLatin1Char(' '));
    // A line break stands before an entry, not after it. The text therefore begins with two
    // breaks, which make the empty line, and ends right after "second".
    const QRegularExpression expected(
        QStringLiteral("^\r\n\r\n%1\t%2\tApplication\t\\[Korvane\\]"
                       "\r\n%1\t\\[Info\\]: first\r\n%1\t\\[Warning\\]: second$")
            .arg(kTime, QRegularExpression::escape(infoName)));
    EXPECT_TRUE(expected.match(logText()).hasMatch()) << logText().toStdString();
}

TEST_F(LogTest, reopenedDayFile_keepsEarlierEntriesAndGetsTheMarkAgain)
{
    Logger().WriteLog(QStringLiteral("morning"));
    Logger().StopLogging();
    Logger().StartLogging(logDir, {leInfo});
    Logger().WriteLog(QStringLiteral("evening"), lsvError);
    Logger().StopLogging();

    const QByteArray bytes = readBytes(dayFile());
    EXPECT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    // A mark added at the end on reopening would show up as a second pair. The entries cannot
    // produce the pair themselves, since their ASCII characters have a zero as every second byte.
    EXPECT_EQ(bytes.count(QByteArray("\xFF\xFE", 2)), 1) << "the mark is written over itself";
    const QString text = logText();
    EXPECT_LT(text.indexOf(QStringLiteral("[Info]: morning")),
              text.indexOf(QStringLiteral("[Error]: evening")));
    // The break comes with the next entry, so the file has none at its end, also after it was
    // reopened.
    EXPECT_FALSE(text.endsWith(QStringLiteral("\r\n")));
}

TEST_F(LogTest, eventLines_followTheMaskAndPadNamesToTheLongest)
{
    Logger().StartLogging(logDir, {leScanStarted, leSymLink});
    Logger().LogEvent(leScanStarted, QStringLiteral("/home/u"), QString());
    Logger().LogEvent(leSymLink, QStringLiteral("a"), QStringLiteral("b"));
    Logger().LogEvent(leScanFinished, QStringLiteral("not in the mask"), QString());
    Logger().StopLogging();

    const QString text = logText();
    // The application line is itself a leInfo event, so a mask without leInfo leaves it out.
    EXPECT_FALSE(text.contains(QStringLiteral("Application"))) << "leInfo is not in the mask";
    EXPECT_FALSE(text.contains(QStringLiteral("not in the mask")));
    // The tab before the second text is written even when that text is empty; a text that is there
    // gets square brackets, as in the next check.
    EXPECT_TRUE(text.contains(QStringLiteral("\tScan Started          \t/home/u\t\r\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\tSymbolic link created \ta\t[b]")));
}

TEST_F(LogTest, emptyEventSet_closesTheFileAndCreatesNone)
{
    Logger().StartLogging(logDir, {leInfo});
    ASSERT_FALSE(Logger().LogFileName().isEmpty());
    // The first call made sure that a file is open, so the empty name below shows that this one
    // closed it.
    Logger().StartLogging(logDir, {});
    EXPECT_TRUE(Logger().LogFileName().isEmpty());
    EXPECT_TRUE(Logger().EventMask().isEmpty());
}

// One row of the table: the folder and file handed to the logger, and the path expected in the
// entry. The name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
struct FileEventCase
{
    const char* name;
    const char* folder;
    const char* file;
    const char* written;
};

class FileEvent : public LogTest, public ::testing::WithParamInterface<FileEventCase>
{
};

TEST_P(FileEvent, writesFolderAndNameAfterThePaddedEventName)
{
    // This form with folder, file and remark gives an ordinary [Info] entry, and it is written
    // although SetUp left the event set empty. Unlike the form with two texts, it has no tab
    // between the padded name and the path.
    Logger().LogEvent(leFileSkipped, QString::fromUtf8(GetParam().folder),
                      QString::fromUtf8(GetParam().file), QStringLiteral("(Hidden)"));
    Logger().StopLogging();
    const QString expected = QStringLiteral("\t[Info]: ") +
                             QStringLiteral("File Skipped").leftJustified(22) +
                             QString::fromUtf8(GetParam().written) + QStringLiteral(" (Hidden)");
    EXPECT_TRUE(logText().endsWith(expected)) << logText().toStdString() << "\n" << expected.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileEvent,
    ::testing::Values(FileEventCase{"linuxPath", "/home/u/", "b.txt", "/home/u/b.txt"},
                      FileEventCase{"longPathPrefix", "\\\\?\\C:\\A\\", "b.txt", "C:\\A\\b.txt"},
                      FileEventCase{"longUncPrefix", "\\\\?\\UNC\\srv\\sh\\", "c", "\\\\srv\\sh\\c"},
                      FileEventCase{"nonAsciiName", "/data/", "Überblick ✓.txt", "/data/Überblick ✓.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name that is not UTF-8 reaches the log as escapes of its bytes, so the file stays valid
// UTF-16 for any reader; other characters, also those beyond the first plane, are kept.
TEST_F(LogTest, namesThatAreNotUtf8_areWrittenAsEscapesAndTheFileStaysValidUtf16)
{
    Logger().StartLogging(logDir, {leFileSkipped});
    const QString name = kvn::platform::decodeFileName(QByteArray("caf\xE9 \xFF\xFE.txt"));
    // Without escaped bytes in the decoded name the checks below would prove nothing.
    ASSERT_TRUE(kvn::platform::hasEscapedBytes(name));
    // The character added here is U+1F3B5, which UTF-16 stores as the pair D83C DFB5. It shows
    // that real pairs are kept while escaped bytes are rewritten.
    Logger().LogEvent(leFileSkipped, QStringLiteral("/data/"), name + QString::fromUtf8(" \xF0\x9F\x8E\xB5"),
                      QStringLiteral("(Hidden)"));
    Logger().StopLogging();
    const QByteArray bytes = readBytes(dayFile());
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString text = decodeUtf16Le(bytes.mid(2));
    // A high surrogate followed by a low one is a valid pair and is stepped over whole. Any
    // surrogate met outside such a pair makes the text invalid UTF-16.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else
            ASSERT_FALSE(text[i].isSurrogate()) << "a lone surrogate at " << i;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("/data/caf\\xE9 \\xFF\\xFE.txt ") +
                              QString::fromUtf8("\xF0\x9F\x8E\xB5")))
        << text.toStdString();
}

TEST_F(LogTest, disabledLogging_writesNoFileAndAsksNothing)
{
    Settings.EnableLogging = false;
    Logger().WriteLog(QStringLiteral("lost"));
    Logger().LogEvent(leInfo, QStringLiteral("x"), QString());
    // A failure message would only be queued at this point; running the events first gives the
    // zero count below its meaning.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(dayFile()));
    EXPECT_EQ(dialog->count(), 0u);
}

TEST_F(LogTest, loggingSwitchedOffInTheSettings_closesTheOpenFile)
{
    Logger().WriteLog(QStringLiteral("before"));
    ASSERT_FALSE(Logger().LogFileName().isEmpty());
    Settings.EnableLogging = false;
    // StartLogging looks at the switch in the settings before it opens anything, so this call
    // closes the file instead of starting a new one.
    Logger().StartLogging(logDir, {leInfo});
    EXPECT_TRUE(Logger().LogFileName().isEmpty());
    Logger().WriteLog(QStringLiteral("after"));
    EXPECT_TRUE(logText().endsWith(QStringLiteral("[Info]: before")));
}

TEST_F(LogTest, noLogFolderInTheSettings_writesIntoTheDefaultFolder)
{
    Settings.LogDirectory.clear();
    // The write comes from a thread other than the GUI thread, and the join makes sure it is
    // finished before the name is checked.
    std::thread([] { Logger().WriteLog(QStringLiteral("default place")); }).join();
    const QString expected = sandbox.path() + QStringLiteral("/state/Korvane/Logs/") +
                             TLogger::DayFileName(QDate::currentDate(), 1);
    EXPECT_EQ(Logger().LogFileName(), expected);
}

TEST_F(LogTest, relativeLogFolder_isAFailedStart)
{
    Settings.LogDirectory = QStringLiteral("logs");
    std::thread([] { Logger().WriteLog(QStringLiteral("nowhere")); }).join();
    // The failed start leaves no file open at once, but the switch in the settings and the message
    // follow only when the queued handler runs.
    EXPECT_TRUE(Logger().LogFileName().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Settings.EnableLogging);
    EXPECT_EQ(dialog->count(), 1u);
}

TEST_F(LogTest, twoThreads_writeEveryEntryWholeAndInOrder)
{
    constexpr int kPerThread = 10000;
    auto writer = [](char tag) {
        for (int i = 0; i < kPerThread; ++i)
            Logger().WriteLog(QStringLiteral("%1 %2").arg(QLatin1Char(tag)).arg(i));
    };
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    a.join();
    b.join();
    Logger().StopLogging();

    const QStringList lines = logText().split(QStringLiteral("\r\n"));
    // The pattern is anchored at both ends, so two entries mixed into one line, or one cut in
    // half, do not match and are missing from the count.
    const QRegularExpression entry(QStringLiteral("^%1\t\\[Info\\]: ([AB]) (\\d+)$").arg(kTime));
    int next[2] = {0, 0};
    int entries = 0;
    for (const QString& line : lines) {
        const auto m = entry.match(line);
        // The empty lines at the start and the application line are expected here and do not
        // count.
        if (!m.hasMatch())
            continue;
        ++entries;
        const int who = m.captured(1) == QLatin1String("A") ? 0 : 1;
        // Each thread's numbers must come as 0, 1, 2 and so on, while the two threads may
        // alternate in any way. A lost, doubled or swapped entry fails at the first number that is
        // out of turn.
        ASSERT_EQ(m.captured(2).toInt(), next[who]) << line.toStdString();
        ++next[who];
    }
    EXPECT_EQ(entries, 2 * kPerThread);
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

// A thread with a descriptor table of its own (a scan's reader) cannot reach the day file: its lines
// are written, in order, by the next thread that can, and never through a descriptor of its own.
TEST_F(LogTest, linesOfAThreadWithItsOwnTable_areWrittenByTheNextThreadThatReachesTheFile)
{
    if (!kvn::fs::kOwnDescriptorTables)
        GTEST_SKIP() << "the thread sanitizer's builds keep every thread on the shared table";
    // Opens the file on the main thread, so that its descriptor belongs to the shared table before
    // the reader leaves that table.
    Logger().WriteLog(QStringLiteral("opened"));
    bool own = false;
    std::thread reader([&] {
        // The result is checked after the join, because an ASSERT in here would only leave the
        // thread's function and not the test.
        own = kvn::fs::useOwnDescriptorTable();
        // A file of the thread's own under the number the log's file has in the shared table
        // would take the lines if they went through the number.
        const int mine = ::open(dayFile().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        Logger().WriteLog(QStringLiteral("from the reader 1"));
        Logger().LogEvent(leError, QStringLiteral("/some/folder/"), QStringLiteral("file"),
                          QStringLiteral("why"));
        Logger().WriteLog(QStringLiteral("from the reader 2"));
        if (mine >= 0)
            ::close(mine);
    });
    reader.join();
    ASSERT_TRUE(own);
    EXPECT_FALSE(logText().contains(QStringLiteral("from the reader"))) << "written by the reader";
    // This write first puts out the lines that were waiting and then its own, which gives the
    // order checked below.
    Logger().WriteLog(QStringLiteral("back on the main thread"));
    Logger().StopLogging();

    const QString text = logText();
    const qsizetype first = text.indexOf(QStringLiteral("[Info]: from the reader 1"));
    const qsizetype event = text.indexOf(QStringLiteral("/some/folder/file why"));
    const qsizetype second = text.indexOf(QStringLiteral("[Info]: from the reader 2"));
    const qsizetype main = text.indexOf(QStringLiteral("[Info]: back on the main thread"));
    // A text that is not found has the index -1. With the first index at 0 or more and each one
    // larger than the one before, all four are known to be present.
    EXPECT_GE(first, 0) << text.toStdString();
    EXPECT_LT(first, event);
    EXPECT_LT(event, second);
    EXPECT_LT(second, main);
}

// Another instance holds its day file: the same lock through a separate open file description.
int lockedBySomeoneElse(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    const int fd = ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // The lock belongs to the open file description, so it stands in the logger's way even inside
    // the same process. LOCK_NB turns a lock that is already taken into a failed check instead of
    // an endless wait.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The caller has to close the descriptor, since the lock lasts as long as it is open.
    return fd;
}

TEST_F(LogTest, dayFileHeldByAnotherInstance_movesToTheFirstFreeCopyFile)
{
    const int held1 = lockedBySomeoneElse(dayFile(1));
    const int held2 = lockedBySomeoneElse(dayFile(2));
    Logger().WriteLog(QStringLiteral("into a copy"));
    // Names 1 and 2 are held, so the third is the first free one.
    EXPECT_EQ(Logger().LogFileName(), dayFile(3));
    Logger().StopLogging();
    ::close(held1);
    ::close(held2);

    EXPECT_TRUE(readBytes(dayFile(3)).startsWith(QByteArray("\xFF\xFE", 2)));
    EXPECT_TRUE(logText(3).endsWith(QStringLiteral("[Info]: into a copy")));
    // The held file has not even received the byte order mark, so the logger takes the lock before
    // it writes.
    EXPECT_TRUE(readBytes(dayFile(1)).isEmpty());
}

TEST_F(LogTest, secondInstanceProcess_writesIntoTheCopyFile)
{
    // Two pipes put the processes in order: the child reports that it holds the day file, and then
    // waits until the parent has written its own entry.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The logger is stopped at this point, so the child inherits no open log. A descriptor shared
    // through fork would share its lock as well, and the two would not get in each other's way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code and leaves with _exit, so that the fixture's
    // clean-up runs in the parent alone.
    if (child == 0) {
        Logger().WriteLog(QStringLiteral("first instance"));
        char c = 1;
        (void)::write(ready[1], &c, 1);
        (void)::read(release[0], &c, 1);
        Logger().WriteLog(QStringLiteral("first instance again"));
        ::_exit(Logger().LogFileName() == dayFile(1) ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Logger().WriteLog(QStringLiteral("second instance"));
    // The child is still waiting for its byte and keeps its lock, which pushes this process to the
    // second name.
    EXPECT_EQ(Logger().LogFileName(), dayFile(2));
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Code 0 means that the child's second write still went into the first file.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    Logger().StopLogging();

    EXPECT_TRUE(logText(1).endsWith(QStringLiteral("[Info]: first instance again")));
    EXPECT_FALSE(logText(1).contains(QStringLiteral("second instance")));
    EXPECT_TRUE(logText(2).endsWith(QStringLiteral("[Info]: second instance")));
}

TEST_F(LogTest, everyNameHeld_switchesLoggingOffAndTellsTheUserOnce)
{
    std::vector<int> held;
    // The logger tries no name beyond the fifth, so holding these five leaves it none.
    for (int attempt = 1; attempt <= 5; ++attempt)
        held.push_back(lockedBySomeoneElse(dayFile(attempt)));
    // Two writes fail in a row, yet only one message may come of it.
    std::thread worker([] {
        Logger().WriteLog(QStringLiteral("from the scan thread"));
        Logger().WriteLog(QStringLiteral("and once more"));
    });
    worker.join();
    EXPECT_EQ(dialog->count(), 0u) << "the worker never shows the message itself";
    QCoreApplication::processEvents();
    for (int fd : held)
        ::close(fd);

    EXPECT_FALSE(Settings.EnableLogging);
    QFile saved(Settings.GetSettingsFileName());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "the switched-off log is saved in the settings";
    // The settings file has Windows line ends, and the switch is stored as 0.
    EXPECT_TRUE(saved.readAll().contains("[Logging]\r\nEnable=0\r\n"));
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
    EXPECT_EQ(dialog->last().type, mtWarning);
    EXPECT_TRUE(dialog->last().message.startsWith(QStringLiteral("Unable to write log.")));
}

class OldLogFiles : public LogTest
{
protected:
    // Creates an empty file in the log folder, which the logger has not made yet, and returns its
    // full path. The file is closed again when f goes out of scope.
    QString make(const QString& name)
    {
        QDir().mkpath(logDir);
        QFile f(logDir + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }
};

TEST_F(OldLogFiles, deletesDayFilesOlderByNameAndKeepsCopiesAndRecentOnes)
{
    const QString recent = TLogger::DayFileName(QDate::currentDate().addDays(-2), 1);
    const QString old = TLogger::DayFileName(QDate::currentDate().addDays(-30), 1);
    const QString oldCopy = TLogger::DayFileName(QDate::currentDate().addDays(-30), 2);
    const QStringList files = {make(recent),
                               make(old),
                               make(oldCopy),
                               make(QStringLiteral("kvn2024-13-45.log")),
                               make(QStringLiteral("kvnabcd-ef-gh.log")),
                               make(QStringLiteral("notes.txt"))};
    Logger().DeleteOldLogFiles(logDir, 7);

    // All six files were created just now, so for real dates it is the name that decides: 2 days
    // old stays and 30 days old goes. Names of the day file form without a valid date, such as
    // month 13 or letters, go too. Copy files and foreign names stay.
    const bool expectedKept[] = {true, false, true, false, false, true};
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ(QFile::exists(files[i]), expectedKept[i]) << files[i].toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->count(), 0u);
}

TEST_F(OldLogFiles, neverDeletesTheOpenDayFile)
{
    Logger().WriteLog(QStringLiteral("open"));
    ASSERT_TRUE(QFile::exists(dayFile()));
    // With zero days every file is older than the limit by its creation time.
    Logger().DeleteOldLogFiles(logDir, 0);
    EXPECT_TRUE(QFile::exists(dayFile()));
}

TEST_F(OldLogFiles, unreadableFolder_switchesTheCleanUpOff)
{
    // A file where the folder should be cannot be listed, whoever runs the test.
    QFile blocker(logDir);
    // Nothing has created the log folder yet, so its path is free for this file.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Settings.AutoDeleteLogPeriod = 5;

    Logger().DeleteOldLogFiles(logDir, 5);
    QCoreApplication::processEvents();
    // The period was 5 before; 0 keeps the clean-up from failing again and again.
    EXPECT_EQ(Settings.AutoDeleteLogPeriod, 0);
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.startsWith(QStringLiteral("Unable to delete old log files.")));
}

} // namespace

namespace {

TEST_F(LogTest, openLogLink_opensTheFileWhenThereIsOneElseTheFolder)
{
    Settings.EnableLogging = false;
    Logger().WriteLog(QStringLiteral("nothing"));
    // No write has opened a file while logging was off, so the link falls back to the folder.
    EXPECT_EQ(TDialog::OpenLogTarget(), logDir);
    Settings.EnableLogging = true;
    Logger().WriteLog(QStringLiteral("something"));
    EXPECT_EQ(TDialog::OpenLogTarget(), dayFile());
}

} // namespace
