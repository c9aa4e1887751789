/*
 * Writes small mail stores to disk, a Maildir++ tree or a Thunderbird profile, and can leave an
 * mbox removal interrupted halfway. The builders check their steps with EXPECT, so a failure is
 * recorded in the running test while the method still returns its path. Folders are made on demand
 * by the methods that write into them.
 */
#include "support/MailStoreBuilder.h"

#include "platform/FileOps.h"
#include "platform/stores/MboxFile.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

namespace kvntest {

QByteArray MailText::bytes() const
{
    QByteArray out;
    if (!received.isEmpty())
        out += "Received: from mx.example.org by mail.example.org; " + received + "\n";
    if (!from.isEmpty())
        out += "From: " + from + "\n";
    if (!to.isEmpty())
        out += "To: " + to + "\n";
    if (!subject.isEmpty())
        out += "Subject: " + subject + "\n";
    if (!date.isEmpty())
        out += "Date: " + date + "\n";
    out += extraHeaders;
    // The empty line ends the headers; it is written even when all the fields are empty.
    out += "\n" + body;
    return out;
}

MaildirBuilder::MaildirBuilder(QString root) : m_root(std::move(root))
{
    // The empty name stands for the root itself, so the Inbox exists from the start.
    folder(QString());
}

QString MaildirBuilder::folder(const QString& name) const
{
    const QString dir = name.isEmpty() ? m_root : m_root + QStringLiteral("/.") + name;
    // mkpath also succeeds for a folder that is already there, so deliver can call this for every
    // message.
    for (const char* sub : {"cur", "new", "tmp"})
        EXPECT_TRUE(QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub))) << dir.toStdString();
    return dir;
}

QString MaildirBuilder::deliver(const QString& folderName, const QString& unique,
                                const QByteArray& message) const
{
    const QString dir = folder(folderName);
    const QString tmp = dir + QStringLiteral("/tmp/") + unique;
    QFile f(tmp);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << tmp.toStdString();
    EXPECT_EQ(f.write(message), message.size());
    f.close();
    const QString cur = dir + QStringLiteral("/cur/") + unique + QStringLiteral(":2,S");
    // QFile::rename does not overwrite, so a second delivery under the same unique name in one
    // folder fails this check.
    EXPECT_TRUE(QFile::rename(tmp, cur)) << cur.toStdString();
    return cur;
}

ThunderbirdBuilder::ThunderbirdBuilder(QString base) : m_base(std::move(base))
{
    // This also creates the base folder above it, which the profiles.ini below needs. The Path
    // written there has to match the folder name that profile() returns.
    EXPECT_TRUE(QDir().mkpath(local()));
    QFile ini(m_base + QStringLiteral("/profiles.ini"));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
              "Path=abcd1234.default\nDefault=1\n");
}

QByteArray ThunderbirdBuilder::entry(const QByteArray& message, int status)
{
    QByteArray head = "From - Mon Jan  1 00:00:00 2024\n";
    // The status is written as four hexadecimal digits: 1 gives "0001" and 8192 gives "2000". A
    // negative status leaves out both headers.
    if (status >= 0)
        head += "X-Mozilla-Status: " + QByteArray::number(status, 16).rightJustified(4, '0') +
                "\nX-Mozilla-Status2: 00000000\n";
    QByteArray text = message;
    // The text must end its last line before the extra line feed can form the blank line that
    // parts it from the next "From - " line: "Hi" becomes "Hi", a line end and an empty line.
    if (!text.endsWith('\n'))
        text += '\n';
    return head + text + "\n";
}

QString ThunderbirdBuilder::mbox(const QString& relative, const QByteArray& entries) const
{
    const QString path = local() + QLatin1Char('/') + relative;
    // Only the part before the last slash is made as a folder: "Inbox.sbd/2019" creates
    // "Inbox.sbd", and the file is "2019".
    EXPECT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/')))));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(f.write(entries), entries.size());
    return path;
}

QString ThunderbirdBuilder::maildir(const QString& relative) const
{
    const QString path = local() + QLatin1Char('/') + relative;
    EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/cur")));
    EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/tmp")));
    return path;
}

QString ThunderbirdBuilder::maildirMessage(const QString& relative, const QByteArray& message, int n,
                                           int status) const
{
    // For n = 7 the name holds "M100007" and "Q7". The same n in one folder replaces the earlier
    // message, as the file is opened with Truncate.
    const QString path = maildir(relative) + QStringLiteral("/cur/1704103200.M%1P4242Q%2.host.eml")
                                                 .arg(100000 + n)
                                                 .arg(n);
    QByteArray text = "X-Mozilla-Status: " + QByteArray::number(status, 16).rightJustified(4, '0') +
                      "\nX-Mozilla-Status2: 00000000\n" + message;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(f.write(text), text.size());
    return path;
}

bool KillMboxRemoval(const QString& mbox)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        auto lock = kvn::mail::TMboxLock::Acquire(mbox);
        auto first = kvn::mail::TMboxFile(mbox).ReadAt(0, 1 << 20);
        // A normal exit with this code or the one below makes the parent return false, because it
        // expects death by a signal.
        if (!lock || !first)
            ::_exit(3);
        // The path must match exactly, so a write reported for another file does not trigger the
        // kill. SIGKILL cannot be caught, so no destructor or cleanup runs in the child and the
        // disk stays as it was at that moment.
        kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
            if (qstrcmp(operation, "write") == 0 && path == mbox)
                ::kill(::getpid(), SIGKILL);
            return 0;
        });
        kvn::mail::TMboxFile(mbox).RemoveAll({*first});
        ::_exit(4);
    }
    int status = 0;
    // The kill alone is not enough: a journal must also be pending for the mbox.
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           kvn::mail::TMboxJournal::Pending(mbox);
}

} // namespace kvntest
