#include "core/kvnCrashHandler.h"
#include "core/kvnScanLog.h"
#include "XdgSandbox.h"

#include <csignal>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString crashDecodeUtf16Le(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)));
    return text;
}

[[noreturn]] void throwOutOfThread()
{
    throw std::runtime_error("boom from nowhere");
}

// An exception that leaves a noexcept function ends in std::terminate, as one that leaves a
// thread's top does; the test runner's own catch never sees it.
void escapeNoexcept() noexcept
{
    throwOutOfThread();
}

struct CrashCase
{
    const char* name;
    void (*crash)();
    int signal;
    const char* entry;
};

class CrashHandler : public ::testing::TestWithParam<CrashCase>
{
};

// The child writes through the real logger, then crashes: the entry must land in the same day
// file, after the logger's own entries, and the process must still die of the signal.
TEST_P(CrashHandler, writesTheEntryWithStackIntoTheOpenLogAndDiesAsBefore)
{
    XdgSandbox sandbox;
    Settings.EnableLogging = true;
    Settings.LogDirectory = sandbox.path() + QStringLiteral("/logs");
    Settings.AutoDeleteLogPeriod = 0;
    Logger().StopLogging();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0}; // the crash is wanted; its core file is not
        ::setrlimit(RLIMIT_CORE, &noCore);
        TCrashHandler::Install();
        Logger().WriteLog(QStringLiteral("before the crash"));
        GetParam().crash();
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);

    QFile log(Settings.LogDirectory + QLatin1Char('/') + TLogger::DayFileName(QDate::currentDate(), 1));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    EXPECT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    const QString text = crashDecodeUtf16Le(bytes.mid(2));
    const qsizetype before = text.indexOf(QStringLiteral("[Info]: before the crash"));
    const qsizetype entry =
        text.indexOf(QStringLiteral("\t[Error]: ") + QString::fromUtf8(GetParam().entry));
    ASSERT_GE(before, 0) << text.toStdString();
    ASSERT_GT(entry, before) << text.toStdString();
    // The call stack follows, one frame per CR LF line, naming this test program.
    const QString stack = text.mid(entry);
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ASSERT_FALSE(program.isEmpty());
    EXPECT_TRUE(stack.contains(program)) << stack.toStdString();
    EXPECT_FALSE(stack.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
    EXPECT_EQ(text.count(QStringLiteral("[Error]: ")), 1) << "abort after terminate is not a second entry";
}

INSTANTIATE_TEST_SUITE_P(Table, CrashHandler,
                         ::testing::Values(CrashCase{"segmentationFault", [] { ::raise(SIGSEGV); }, SIGSEGV,
                                                     "Fatal signal SIGSEGV (11)"},
                                           CrashCase{"arithmeticFault", [] { ::raise(SIGFPE); }, SIGFPE,
                                                     "Fatal signal SIGFPE (8)"},
                                           CrashCase{"unhandledException", [] { escapeNoexcept(); }, SIGABRT,
                                                     "Unhandled exception: boom from nowhere"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
