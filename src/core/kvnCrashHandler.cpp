#include "core/kvnCrashHandler.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::atomic<int> g_logFd{-1};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};
std::atomic<bool> g_terminateReported{false};
int g_scratchFd = -1; // backtrace_symbols_fd writes here; read back and widened for the log
long g_utcOffset = 0; // seconds east of UTC, fixed at installation (localtime is not signal-safe)

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024; // room for the handler after a stack overflow
constexpr int kMaxFrames = 64;

// A fixed buffer that formats without allocating.
struct Text
{
    char data[1024];
    size_t size = 0;

    void add(const char* s)
    {
        while (*s && size < sizeof(data))
            data[size++] = *s++;
    }
    void addNumber(unsigned long v, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n < minDigits && n < 24)
            digits[n++] = '0';
        while (n > 0 && size < sizeof(data))
            data[size++] = digits[--n];
    }
};

void writeRaw(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= size_t(w);
    }
}

// The log is UTF-16LE: every byte becomes one code unit (the texts here are ASCII; a byte of a
// symbol name above 127 shows as its Latin-1 character), LF becomes CR LF.
void writeWide(int fd, const char* p, size_t n)
{
    char out[512];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) {
            out[k++] = '\r';
            out[k++] = 0;
        }
        out[k++] = p[i];
        out[k++] = 0;
        if (k + 4 > sizeof(out)) {
            writeRaw(fd, out, k);
            k = 0;
        }
    }
    writeRaw(fd, out, k);
}

void writeBoth(int logFd, const char* p, size_t n)
{
    writeRaw(STDERR_FILENO, p, n);
    if (logFd >= 0)
        writeWide(logFd, p, n);
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    }
    return "signal";
}

// One log entry: CR LF, the local time, TAB, "[Error]: ", the message, CR LF and the call stack.
void writeCrashEntry(const char* message)
{
    const int logFd = g_logFd.load();
    Text head;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long day = 24 * 3600;
    const long secs = ((now.tv_sec + g_utcOffset) % day + day) % day;
    head.add("\r\n");
    head.addNumber(unsigned(secs / 3600), 2);
    head.add(":");
    head.addNumber(unsigned(secs / 60 % 60), 2);
    head.add(":");
    head.addNumber(unsigned(secs % 60), 2);
    head.add("\t[Error]: ");
    head.add(message);
    head.add("\r\n");
    writeBoth(logFd, head.data, head.size);

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    if (g_scratchFd >= 0 && ::ftruncate(g_scratchFd, 0) == 0 && ::lseek(g_scratchFd, 0, SEEK_SET) == 0) {
        ::backtrace_symbols_fd(frames, count, g_scratchFd);
        ::lseek(g_scratchFd, 0, SEEK_SET);
        char chunk[512];
        ssize_t n;
        while ((n = ::read(g_scratchFd, chunk, sizeof(chunk))) > 0)
            writeBoth(logFd, chunk, size_t(n));
    } else {
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }
    if (logFd >= 0)
        ::fsync(logFd);
}

// Called outside any handler, whenever a log file is opened, so that a change of summer time
// shows in the next day's file at the latest.
void refreshUtcOffset()
{
    const time_t now = ::time(nullptr);
    struct tm local
    {
    };
    if (::localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;
}

void onFatalSignal(int sig)
{
    // A second thread that crashes meanwhile waits: the first one ends the process.
    if (g_handling.exchange(true)) {
        for (;;)
            ::pause();
    }
    if (!(sig == SIGABRT && g_terminateReported.load())) {
        Text message;
        message.add("Fatal signal ");
        message.add(signalName(sig));
        message.add(" (");
        message.addNumber(unsigned(sig));
        message.add(")");
        message.data[std::min(message.size, sizeof(message.data) - 1)] = 0;
        writeCrashEntry(message.data);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

[[noreturn]] void onTerminate()
{
    // Not a signal context: naming the exception is safe here, the logger's lock is still not
    // taken (the thread that called terminate may hold it).
    char message[512] = "Unhandled exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::strncat(message, ": ", sizeof(message) - std::strlen(message) - 1);
            std::strncat(message, e.what(), sizeof(message) - std::strlen(message) - 1);
        } catch (...) {
        }
    } else {
        std::strncpy(message, "std::terminate called", sizeof(message) - 1);
    }
    writeCrashEntry(message);
    g_terminateReported.store(true);
    std::abort();
}

} // namespace

void TCrashHandler::Install()
{
    if (g_installed.exchange(true))
        return;
    g_scratchFd = ::memfd_create("korvane-crash", MFD_CLOEXEC);
    // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);
    refreshUtcOffset();

    static char* altStack = new char[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = kAltStackSize;
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa
    {
    };
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    std::set_terminate(onTerminate);
}

void TCrashHandler::SetLogDescriptor(int fd)
{
    if (fd >= 0)
        refreshUtcOffset();
    g_logFd.store(fd);
}

int TCrashHandler::LogDescriptor()
{
    return g_logFd.load();
}
