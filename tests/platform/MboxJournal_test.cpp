// A move of a mail between mbox folders killed at every step: after the next lock of the folders
// both are as before or both as after, nothing of ours stays beside them, and the mail that another
// program appended after the kill is kept.
#include "platform/FileOps.h"
#include "platform/stores/MboxFile.h"
#include "support/WriteFile.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kvn::mail::TMboxFile;
using kvn::mail::TMboxLock;

QByteArray journalTestBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray journalTestMail(const QByteArray& subject, const QByteArray& status, const QByteArray& body)
{
    QByteArray mail = "From ann@example.org Mon Jan  1 00:00:00 2024\nSubject: " + subject + "\n";
    if (!status.isEmpty())
        mail += "X-Mozilla-Status: " + status + "\n";
    return mail + "\n" + body + "\n";
}

// Over a mebibyte behind the moved mail, so that saving and writing it back take several steps.
QByteArray bigBody()
{
    QByteArray body;
    for (int i = 0; i < 2600; ++i)
        body += QByteArray(1000, char('a' + i % 26)) + '\n';
    return body;
}

const QByteArray kLateMail = "From carol@example.org Fri Jan  5 08:00:00 2024\nSubject: late\n\nAfter.\n\n";

void appendWithoutLocks(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kLateMail.constData(), size_t(kLateMail.size())), kLateMail.size());
    ::close(fd);
}

struct MoveCase
{
    const char* name;
    bool withStatus; // the moved mail carries a status header: it is marked, not cut out
    bool intoItself; // moved to the end of its own folder
};

class MboxKilledMove : public ::testing::TestWithParam<MoveCase>
{
protected:
    void SetUp() override
    {
        const QByteArray status = GetParam().withStatus ? "0001" : "";
        inboxStart = journalTestMail("moved", status, "Hello.\n") + "\n" +
                     journalTestMail("big", status, bigBody()) + "\n" +
                     journalTestMail("last", status, "Bye.\n");
        trashStart = journalTestMail("old", status, "Gone.\n");
        inbox = dir.filePath(QStringLiteral("Inbox"));
        trash = GetParam().intoItself ? inbox : dir.filePath(QStringLiteral("Trash"));
    }
    void reset()
    {
        kvntest::WriteFile(inbox, inboxStart);
        if (trash != inbox)
            kvntest::WriteFile(trash, trashStart);
    }
    // Locks both folders and moves the first mail, as the mail scanner does.
    kvn::Status move()
    {
        auto source = TMboxLock::Acquire(inbox);
        if (!source)
            return source.error();
        std::optional<TMboxLock> target;
        if (trash != inbox) {
            auto taken = TMboxLock::Acquire(trash);
            if (!taken)
                return taken.error();
            target.emplace(std::move(*taken));
        }
        auto message = TMboxFile(inbox).ReadAt(0, 1 << 24);
        if (!message)
            return message.error();
        const quint32 flags = GetParam().withStatus ? kvn::mail::kMozillaExpunged : 0;
        return TMboxFile(inbox).MoveTo(*message, TMboxFile(trash), TMboxFile(inbox).Format(), flags);
    }
    // What a next run sees: taking the locks completes or takes back the killed run's work.
    void lockAgain()
    {
        for (const QString& path : {inbox, trash}) {
            auto lock = TMboxLock::Acquire(path);
            ASSERT_TRUE(lock.ok()) << lock.error().message.toStdString();
        }
    }

    // After a kill and a delivery: both folders as before or both as after, each with the delivery.
    void expectBeforeOrAfter(const QByteArray& inboxAfter, const QByteArray& trashAfter)
    {
        const QByteArray inboxNow = journalTestBytes(inbox);
        const QByteArray trashNow = journalTestBytes(trash);
        const bool before =
            inboxNow == inboxStart + kLateMail && (trash == inbox || trashNow == trashStart + kLateMail);
        const bool after =
            inboxNow == inboxAfter + kLateMail && (trash == inbox || trashNow == trashAfter + kLateMail);
        EXPECT_TRUE(before || after) << "inbox: " << inboxNow.left(300).toStdString()
                                     << "\ntrash: " << trashNow.left(600).toStdString();
        const QStringList alone = trash == inbox
                                      ? QStringList{QStringLiteral("Inbox")}
                                      : QStringList{QStringLiteral("Inbox"), QStringLiteral("Trash")};
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), alone)
            << "no lock file, journal or copy stays";
    }
    // A delivery agent that waited on the folders' fcntl locks gets them at the kill; then the
    // next run locks the folders.
    void deliverAndLockAgain()
    {
        appendWithoutLocks(inbox);
        if (trash != inbox)
            appendWithoutLocks(trash);
        lockAgain();
    }

    QTemporaryDir dir;
    QByteArray inboxStart, trashStart;
    QString inbox, trash;
};

TEST_P(MboxKilledMove, leavesBothFoldersAsBeforeOrAsAfterAndNothingBesideThem)
{
    reset();
    ASSERT_TRUE(move().ok());
    const QByteArray inboxAfter = journalTestBytes(inbox);
    const QByteArray trashAfter = journalTestBytes(trash);
    ASSERT_NE(inboxAfter, inboxStart);
    int kills = 0;
    for (int step = 1; step < 200; ++step) {
        SCOPED_TRACE(step);
        reset();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every write, rename and removal of the move asks this first: the child dies there.
            int calls = 0;
            kvn::fs::setFaultInjection([&](const char*, const QString&) {
                if (++calls == step)
                    ::kill(::getpid(), SIGKILL);
                return 0;
            });
            ::_exit(move().ok() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(journalTestBytes(inbox), inboxAfter);
            break; // the move has fewer steps: it was killed at every one
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;
        deliverAndLockAgain();
        expectBeforeOrAfter(inboxAfter, trashAfter);
    }
    EXPECT_GT(kills, 5) << "the move was never killed halfway";

    // The next move goes through at once: the killed run's locks are gone.
    reset();
    const kvn::Status again = move();
    EXPECT_TRUE(again.ok()) << again.error().message.toStdString();
}

// Killed from outside at moments spread over the move's run: also in the middle of a write.
TEST_P(MboxKilledMove, killedAtAnyMomentLeavesBothFoldersAsBeforeOrAsAfter)
{
    reset();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(move().ok());
    const qint64 runNs = std::max<qint64>(clock.nsecsElapsed(), 1'000'000);
    const QByteArray inboxAfter = journalTestBytes(inbox);
    const QByteArray trashAfter = journalTestBytes(trash);
    constexpr int kMoments = 24;
    for (int moment = 0; moment <= kMoments; ++moment) {
        SCOPED_TRACE(moment);
        reset();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(move().ok() ? 0 : 3);
        const qint64 waitNs = runNs * moment / kMoments;
        const timespec pause{time_t(waitNs / 1'000'000'000), long(waitNs % 1'000'000'000)};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
        deliverAndLockAgain();
        expectBeforeOrAfter(inboxAfter, trashAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MboxKilledMove,
                         ::testing::Values(MoveCase{"cutOut", false, false},
                                           MoveCase{"markedExpunged", true, false},
                                           MoveCase{"toTheEndOfItsOwnFolder", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files beside a folder at its next lock: only what this program provably wrote goes (its name
// and its marker inside); a user's own files stay whatever their names, and a journal that cannot
// be applied stays and refuses the folder, naming itself and the folder.
TEST(MboxLeftovers, removedOrRefusedAtTheNextLockTable)
{
    QProcess ended;
    ended.start(QStringLiteral("cat"), {});
    ASSERT_TRUE(ended.waitForStarted(10'000));
    const QByteArray gone = QByteArray::number(ended.processId());
    ended.closeWriteChannel();
    ASSERT_TRUE(ended.waitForFinished(10'000));
    const QByteArray marker = "korvane mbox journal 2\nkind change\n";
    const struct
    {
        const char* name;
        QByteArray file;
        QByteArray content;
        bool stays;
        bool refused; // the lock is refused, naming the file
    } cases[] = {
        {"unfinishedJournal", ".Inbox.korvane-change-1-ab.part", marker, false, false},
        {"unfinishedAppend", ".Inbox.korvane-append-1-ab.part", marker, false, false},
        {"unfinishedOfAnEarlierVersion", ".Inbox.korvane-change-1-ab.part", "korvane mbox journal 1\n", false,
         false},
        {"partWithoutOurMarker", ".Inbox.korvane-change-1-ab.part", "my notes\n", true, false},
        {"lockFileOfAnEndedRun", ".Inbox.korvane-lock-" + gone + "-ab", gone + "\n", false, false},
        {"lockNamedFileOfAnotherContent", ".Inbox.korvane-lock-" + gone + "-ab", "keep me\n", true, false},
        {"usersBackup", ".Inbox.backup", "From me\n", true, false},
        {"usersNotesOfSixLetters", ".Inbox.notes1", "notes", true, false},
        {"usersCopyOfSixLetters", ".Inbox.Ab12Cd", marker, true, false},
        {"damagedJournal", ".Inbox.korvane-change-1-ab", marker, true, true},
        {"journalOfAnEarlierVersion", ".Inbox.korvane-change-1-ab", "korvane mbox journal 1\nkind change\n", true,
         true},
        {"journalNamedFileWithoutMarker", ".Inbox.korvane-append-1-ab", "something else", true, true},
        {"anotherFoldersJournal", ".Inbox2.korvane-change-1-ab", marker, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray mail = journalTestMail("one", "", "Hi.\n");
        const QString inbox = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), mail);
        const QString file = kvntest::WriteFile(dir.filePath(QString::fromLatin1(c.file)), c.content);
        {
            auto lock = TMboxLock::Acquire(inbox);
            EXPECT_EQ(lock.ok(), !c.refused);
            if (c.refused) {
                EXPECT_TRUE(lock.error().message.contains(file)) << lock.error().message.toStdString();
                EXPECT_TRUE(lock.error().message.contains(inbox + QLatin1Char(':')))
                    << lock.error().message.toStdString();
            }
        }
        EXPECT_EQ(QFile::exists(file), c.stays);
        if (c.stays)
            EXPECT_EQ(journalTestBytes(file), c.content);
        EXPECT_EQ(journalTestBytes(inbox), mail);
        EXPECT_FALSE(QFile::exists(inbox + QStringLiteral(".lock")));
        // A folder refused for its journal is not read either: a scan offers none of its mails.
        int read = 0;
        const kvn::Status scanned = TMboxFile(inbox).ForEach(1 << 20, [&](kvn::mail::TMboxMessage&&) {
            ++read;
            return true;
        });
        EXPECT_EQ(scanned.ok(), !c.refused);
        EXPECT_EQ(read, c.refused ? 0 : 1);
    }
}

} // namespace
