#pragma once

// The mail folder a delete of a scan's copies is measured on, shared by the delete benchmarks: a
// desktop mail program's Inbox of mails of about 100 KiB, some of them copies of earlier ones; a
// watch of the folders' lock files as another mail program meets them; the calling thread's CPU.
#include <atomic>
#include <chrono>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mboxbench {

constexpr qint64 kMailBytes = 100 * 1024;

inline QByteArray mail(int n)
{
    QByteArray text =
        "From - Mon Jan  1 00:00:00 2024\r\nX-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n"
        "Message-ID: <" +
        QByteArray::number(n) + "@bench>\r\nFrom: ann@example.org\r\nTo: bob@example.org\r\n" +
        "Subject: mail " + QByteArray::number(n) + "\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\n";
    const QByteArray line = QByteArray(74, char('a' + n % 26)) + QByteArray::number(n % 10) + "\r\n";
    while (text.size() < kMailBytes - 100)
        text += line;
    return text + "\r\n";
}

// Writes distinct mails and, from the middle of the folder on, behind each one the copy of a mail
// of the first half, `copies` of them.
inline bool makeInbox(const QString& path, qint64 bytes, int copies, int& total)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const int distinct = int(bytes / kMailBytes) - copies;
    const int half = distinct / 2;
    if (half < copies)
        return false;
    total = 0;
    for (int n = 0; n < distinct; ++n) {
        for (int k : {n, n - half}) {
            if (k < 0 || (k != n && k >= copies))
                continue;
            const QByteArray m = mail(k);
            if (f.write(m) != m.size())
                return false;
            ++total;
        }
    }
    return f.flush() && ::fsync(f.handle()) == 0;
}

// The desktop mail program's profile below `dir`: its Inbox made by makeInbox, an empty Trash.
struct MailProfile
{
    QString profile, local, inbox, trash;
    int mails = 0;
};

inline bool makeProfile(const QString& dir, qint64 bytes, int copies, MailProfile& out)
{
    out.profile = dir + QStringLiteral("/profile");
    out.local = out.profile + QStringLiteral("/Mail/Local Folders");
    QDir().mkpath(out.local);
    out.inbox = out.local + QStringLiteral("/Inbox");
    out.trash = out.local + QStringLiteral("/Trash");
    return makeInbox(out.inbox, bytes, copies, out.mails) && QFile(out.trash).open(QIODevice::WriteOnly);
}

// Watches lock files: when the first appeared and when the last one seen went, in ns of `clock`.
class LockWatch
{
public:
    LockWatch(QStringList files, const QElapsedTimer& clock) : m_clock(clock)
    {
        for (const QString& f : files)
            m_names.push_back(QFile::encodeName(f));
        m_thread = std::thread([this] { run(); });
    }
    ~LockWatch()
    {
        m_stop.store(true);
        m_thread.join();
    }
    qint64 first() const { return m_first.load(); }
    qint64 last() const { return m_last.load(); }

private:
    void run()
    {
        while (!m_stop.load()) {
            bool any = false;
            struct ::stat st = {};
            for (const QByteArray& n : m_names)
                any = any || ::lstat(n.constData(), &st) == 0;
            const qint64 now = m_clock.nsecsElapsed();
            if (any && m_first.load() < 0)
                m_first.store(now);
            if (any)
                m_last.store(now);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    const QElapsedTimer& m_clock;
    std::vector<QByteArray> m_names;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_first{-1};
    std::atomic<qint64> m_last{-1};
    std::thread m_thread;
};

// The CPU time the calling thread has used, user and system, in seconds.
inline double threadCpuSeconds()
{
    struct ::rusage use = {};
    ::getrusage(RUSAGE_THREAD, &use);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

} // namespace mboxbench
