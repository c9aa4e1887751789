#include "sources/Scanner.Clouds.OAuth.h"
#include "support/EventWait.h"

#include <gtest/gtest.h>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int openDescriptors()
{
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds))
            ++count;
        closedir(fds);
    }
    return count - 3; // ".", ".." and the listing's own descriptor
}

// What the flooding process saw of the browser's redirect.
struct RedirectSeen
{
    int answered = 0; // 1 when an answer came and the connection was closed after it
    int ok = 0;       // 1 when it was "200 OK"
    long ms = -1;     // from connecting to the end of the answer
    int bytes = 0;    // of the answer
    int lastErrno = 0;
};

quint16 portOf(const TOAuthLoopback& AListener)
{
    return static_cast<quint16>(QUrl(AListener.RedirectUri()).port());
}

int connectTo(const sockaddr_in& AAddress)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        ::connect(fd, reinterpret_cast<const sockaddr*>(&AAddress), sizeof AAddress);
    return fd;
}

// Runs in a forked child of this threaded process, so it makes system calls only, into memory
// allocated before the fork. Opens ATotal connections to the listener, at most ARing.size() at a
// time (the oldest closed for a new one). They take turns: one sends nothing, one half a request,
// one a whole request of garbage and never reads the answer, one closes at once with a reset.
// Halfway through, the browser's redirect goes out on a connection of its own, and the flood goes
// on while it waits for the answer.
RedirectSeen floodAndRedirect(quint16 APort, const QByteArray& ARedirect, int ATotal, std::vector<int>& ARing)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    static const char kHalf[] = "GET /?state=";
    static const char kGarbage[] = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    RedirectSeen seen;
    char answer[1024];
    int got = 0;
    int real = -1;
    bool sent = false;
    long start = 0;
    for (int i = 0; i < ATotal || (real >= 0 && seen.answered == 0);) {
        if (i < ATotal) {
            int& slot = ARing[static_cast<size_t>(i) % ARing.size()];
            if (slot >= 0)
                ::close(slot);
            slot = connectTo(address);
            if (slot >= 0) {
                if (i % 4 == 1)
                    ::send(slot, kHalf, sizeof kHalf - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                else if (i % 4 == 2)
                    ::send(slot, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                else if (i % 4 == 3) {
                    const linger reset{1, 0};
                    ::setsockopt(slot, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::close(slot);
                    slot = -1;
                }
            }
            ++i;
        }
        if (i == ATotal / 2 && real < 0) {
            real = connectTo(address);
            start = nowMs();
        }
        if (real < 0)
            continue;
        pollfd ready{real, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
        // Once the flood is over, wait for the answer without spinning, and not for ever.
        const int waitMs = i < ATotal ? 0 : 20;
        if (::poll(&ready, 1, waitMs) > 0) {
            if (!sent) {
                sent = ::send(real, ARedirect.constData(), ARedirect.size(), MSG_NOSIGNAL) == ARedirect.size();
                if (!sent)
                    break;
            } else {
                const ssize_t n = ::recv(real, answer + got, sizeof answer - 1 - got, 0);
                if (n > 0 && got + n < static_cast<ssize_t>(sizeof answer) - 1) {
                    got += static_cast<int>(n);
                } else {
                    seen.answered = 1;
                    seen.bytes = got;
                    seen.lastErrno = n < 0 ? errno : 0;
                    seen.ms = nowMs() - start;
                    seen.ok = got >= 15 && ::memcmp(answer, "HTTP/1.1 200 OK", 15) == 0;
                }
            }
        }
        if (i >= ATotal && nowMs() - start > 30000)
            break;
    }
    for (int& fd : ARing)
        if (fd >= 0)
            ::close(fd);
    return seen;
}

class CloudsOAuthLoopback : public ::testing::Test
{
protected:
    // Floods the listener from a child process while this one serves it; the child sends the
    // browser's redirect with the code amid the flood. AMaxDescriptors (0: unchanged) lowers this
    // process's descriptor limit for the time of the flood to that many above those open now.
    RedirectSeen flood(TOAuthLoopback& AListener, int ATotal, int AMaxDescriptors, int& APeakOpen)
    {
        const QByteArray redirect = "GET /?state=" + kState + "&code=the-code HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<int> ring(900, -1);
        int channel[2];
        EXPECT_EQ(::pipe2(channel, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            const RedirectSeen seen = floodAndRedirect(portOf(AListener), redirect, ATotal, ring);
            const ssize_t written = ::write(channel[1], &seen, sizeof seen);
            ::_exit(written == sizeof seen ? 0 : 1);
        }
        ::close(channel[1]);
        const int base = openDescriptors();
        rlimit before{};
        ::getrlimit(RLIMIT_NOFILE, &before);
        if (AMaxDescriptors > 0) {
            rlimit lowered = before;
            lowered.rlim_cur = static_cast<rlim_t>(base + 3 + AMaxDescriptors);
            ::setrlimit(RLIMIT_NOFILE, &lowered);
        }
        APeakOpen = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { APeakOpen = std::max(APeakOpen, openDescriptors() - base); });
        sampler.start(1);
        // As the sign-in waits: the listener's own event loop, until the code came.
        AListener.WaitForRedirect(60000);
        RedirectSeen seen;
        const bool reported = waitUntil(
            [&] {
                pollfd ready{channel[0], POLLIN, 0};
                return ::poll(&ready, 1, 0) > 0;
            },
            60000);
        sampler.stop();
        ::setrlimit(RLIMIT_NOFILE, &before);
        if (reported)
            EXPECT_EQ(::read(channel[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
        else
            ::kill(child, SIGKILL);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(reported) << "the flooding process gave no report";
        return seen;
    }

    // A flood of 10,000 connections with the redirect amid them: the redirect is answered and gives
    // its code, and the listener holds a bounded number of connections.
    void expectRedirectAmidFlood(int AMaxDescriptors)
    {
        TOAuthLoopback listener(QString::fromLatin1(kState));
        ASSERT_TRUE(listener.Listen());
        int peakOpen = 0;
        const RedirectSeen seen = flood(listener, 10000, AMaxDescriptors, peakOpen);
        EXPECT_EQ(seen.answered, 1);
        EXPECT_EQ(seen.ok, 1) << seen.bytes << " bytes, errno " << seen.lastErrno;
        EXPECT_TRUE(listener.IsFinished());
        EXPECT_EQ(listener.Code(), "the-code");
        // The connections served, a batch accepted and not yet served, and a few of the toolkit's
        // own descriptors while they close.
        EXPECT_LE(peakOpen, TOAuthLoopback::kMaxConnections + TOAuthLoopback::kAcceptBatch + 8);
        RecordProperty("RedirectMs", static_cast<int>(seen.ms));
        RecordProperty("PeakOpen", peakOpen);
    }

    const QByteArray kState = "s7aTe";
};

// Any local process can connect to the sign-in listener. A flood of 10,000 connections that send
// nothing, half a request or garbage, while the process runs out of descriptors, must neither stop
// the listener nor keep the browser out. (40 descriptors are fewer than it would
// hold: it runs out of them first, and gives back its oldest connections rather than stop accepting.)
TEST_F(CloudsOAuthLoopback, floodOutOfDescriptorsDoesNotKeepTheRedirectOut)
{
    expectRedirectAmidFlood(40);
}

// With descriptors to spare the listener keeps up with the flood, so the browser's connection is
// often taken before its request has arrived: it must still be read before newer silent and
// half-written connections push it out.
TEST_F(CloudsOAuthLoopback, floodDoesNotPushOutTheRedirect)
{
    expectRedirectAmidFlood(0);
}

// Connections that never finish their request are closed after the read time-out, also one that
// keeps sending a byte at a time; a request too long, or bytes that cannot start one, are refused
// at once.
TEST_F(CloudsOAuthLoopback, unfinishedRequestsAreClosed)
{
    struct Case
    {
        const char* name;
        QByteArray first; // sent at once
        bool trickle;     // then a byte every 20 ms
        const char* answer;
    };
    const Case cases[] = {
        {"silent", "", false, ""},
        {"halfRequest", "GET /?state=", false, ""},
        {"trickling", "GET /?", true, ""},
        {"tooLong", "GET /?" + QByteArray(TOAuthLoopback::kMaxRequestBytes + 10, 'a'), false,
         "HTTP/1.1 400"},
        // The start of a TLS handshake: it can never become a request, so it is refused at once.
        {"notARequest", QByteArray("\x16\x03\x01\x02\x00", 5), false, "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        TOAuthLoopback listener(QString::fromLatin1(kState));
        listener.SetReadTimeout(300);
        ASSERT_TRUE(listener.Listen());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, portOf(listener));
        ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; })) << c.name;
        client.write(c.first);
        QByteArray answer;
        QTimer drip;
        QObject::connect(&drip, &QTimer::timeout, [&] { client.write("a"); });
        if (c.trickle)
            drip.start(20);
        EXPECT_TRUE(waitUntil([&] {
            answer += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        })) << c.name;
        EXPECT_TRUE(answer.startsWith(c.answer)) << c.name << ": " << answer.left(40).toStdString();
        EXPECT_FALSE(listener.IsFinished()) << c.name;
        EXPECT_TRUE(waitUntil([&] { return listener.OpenConnections() == 0; })) << c.name;
    }
}

} // namespace
