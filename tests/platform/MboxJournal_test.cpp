// A move of a mail between mbox folders killed at every step: after the next lock of the folders
// both are as before or both as after, nothing of ours stays beside them, and the mail that another
// program appended after the kill is kept.
#include "platform/FileOps.h"
#include "platform/stores/MboxFile.h"
#include "support/WriteFile.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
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

// Longer than the moved mail: an append killed before it made room for its copy must not take the
// delivered mail that lies there for its own.
const QByteArray kLateMail = "From carol@example.org Fri Jan  5 08:00:00 2024\nSubject: late\n\nAfter.\n" +
                             QByteArray(300, 'z') + "\n\n";

// As delivery agents do, the mail is set apart by a blank line from what the folder ends with:
// after the unfinished bytes of a killed append, one or two line ends come first.
void appendWithoutLocks(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char tail[2] = {'\n', '\n'};
    if (size >= 2)
        ASSERT_EQ(::pread(fd, tail, 2, size - 2), 2);
    const QByteArray lead = tail[0] == '\n' && tail[1] == '\n' ? "" : tail[1] == '\n' ? "\n" : "\n\n";
    const QByteArray bytes = lead + kLateMail;
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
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
        {"journalNamedFileWithoutMarker", ".Inbox.korvane-append-1-ab", "something else", true, false},
        {"usersFileOfAJournalsNameAndOurMarker", ".Inbox.korvane-change-notes", marker, true, false},
        {"journalCutInsideItsMarker", ".Inbox.korvane-change-1-ab", "korvane mbox", true, true},
        {"anotherFoldersJournal", ".Inbox2.korvane-change-1-ab", marker, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray mail = journalTestMail("one", "", "Hi.\n");
        const QString inbox = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), mail);
        const QString file = kvntest::WriteFile(dir.filePath(QString::fromLatin1(c.file)), c.content);
        EXPECT_EQ(kvn::mail::TMboxJournal::Pending(inbox), c.refused);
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
        if (c.stays) {
            EXPECT_EQ(journalTestBytes(file), c.content);
        }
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

// A journal's name with a file that cannot be read as one: the folder is refused with the message
// that says what to do, never with a bare error, and neither the file nor the folder is touched.
TEST(MboxLeftovers, aJournalThatCannotBeReadRefusesTheFolderWithTheGuidedMessageTable)
{
    const QByteArray marker = "korvane mbox journal 3\nkind change\n";
    const struct
    {
        const char* name;
        std::function<void(const QString& journal, const QString& dir)> make;
    } cases[] = {
        {"symbolicLinkToAJournal",
         [&](const QString& journal, const QString& dir) {
             const QString target = kvntest::WriteFile(dir + QStringLiteral("/elsewhere"), marker);
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(journal).constData()), 0);
         }},
        {"danglingSymbolicLink",
         [](const QString& journal, const QString&) {
             ASSERT_EQ(::symlink("/nonexistent/journal", QFile::encodeName(journal).constData()), 0);
         }},
        // No read permission, which stops root too: the open is failed as the kernel fails it.
        {"noReadPermission",
         [&](const QString& journal, const QString&) {
             kvntest::WriteFile(journal, marker);
             kvn::fs::setFaultInjection([journal](const char* operation, const QString& path) {
                 return qstrcmp(operation, "open") == 0 && path == journal ? EACCES : 0;
             });
         }},
        {"cutToNothing", [](const QString& journal, const QString&) { kvntest::WriteFile(journal, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray mail = journalTestMail("one", "", "Hi.\n");
        const QString inbox = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), mail);
        const QString journal = dir.filePath(QStringLiteral(".Inbox.korvane-change-12-ab"));
        c.make(journal, dir.path());
        EXPECT_TRUE(kvn::mail::TMboxJournal::Pending(inbox));
        {
            auto lock = TMboxLock::Acquire(inbox);
            ASSERT_FALSE(lock.ok());
            EXPECT_EQ(lock.error().code, EUCLEAN) << lock.error().message.toStdString();
            EXPECT_TRUE(lock.error().message.contains(journal)) << lock.error().message.toStdString();
            EXPECT_TRUE(lock.error().message.contains(QLatin1String("Close every mail program")));
        }
        const kvn::Status scanned = TMboxFile(inbox).ForEach(1 << 20, [](kvn::mail::TMboxMessage&&) { return true; });
        EXPECT_EQ(scanned.error().code, EUCLEAN);
        kvn::fs::setFaultInjection(nullptr);
        QFileInfo left(journal);
        EXPECT_TRUE(left.exists() || left.isSymLink()) << "the journal stays";
        EXPECT_EQ(journalTestBytes(inbox), mail);
        EXPECT_FALSE(QFile::exists(inbox + QStringLiteral(".lock")));
    }
}

// A folder of many mails with large bodies, so that the pass over it takes many steps and the
// first removal moves the rest down by less than one step (its bytes go through the journal).
struct BigFolder
{
    QByteArray bytes;
    QList<QByteArray> subjects;
};

BigFolder bigFolder(int mails, int bodyKiB)
{
    BigFolder f;
    for (int i = 0; i < mails; ++i) {
        QByteArray body;
        for (int line = 0; line < bodyKiB; ++line)
            body += QByteArray(1023, char('a' + (i + line) % 26)) + '\n';
        const QByteArray subject = "mail " + QByteArray::number(i);
        if (i > 0)
            f.bytes += '\n';
        f.bytes += journalTestMail(subject, "", body);
        f.subjects << subject;
    }
    return f;
}

QList<QByteArray> subjectsOf(const QString& path)
{
    QList<QByteArray> out;
    const kvn::Status read = TMboxFile(path).ForEach(1 << 26, [&](kvn::mail::TMboxMessage&& m) {
        const qsizetype at = m.Text.indexOf("Subject: ");
        out << m.Text.mid(at + 9, m.Text.indexOf('\n', at) - at - 9);
        return true;
    });
    if (!read)
        out << "<refused: " + read.error().message.toUtf8() + ">";
    return out;
}

QStringList besideFolder(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class MboxOnePass : public ::testing::Test
{
protected:
    void SetUp() override
    {
        big = bigFolder(48, 400); // about 19 MiB
        inbox = dir.filePath(QStringLiteral("Inbox"));
    }
    void TearDown() override { kvn::fs::setFaultInjection(nullptr); }
    void reset() { kvntest::WriteFile(inbox, big.bytes); }
    // Removes mails 1, 2, 20 and 47 in one call, under the folder's lock.
    kvn::Status removeSome()
    {
        auto lock = TMboxLock::Acquire(inbox);
        if (!lock)
            return lock.error();
        std::vector<kvn::mail::TMboxMessage> gone;
        int index = 0;
        const kvn::Status read = TMboxFile(inbox).ForEach(1 << 26, [&](kvn::mail::TMboxMessage&& m) {
            if (index == 1 || index == 2 || index == 20 || index == 47)
                gone.push_back(std::move(m));
            ++index;
            return true;
        });
        if (!read)
            return read;
        return TMboxFile(inbox).RemoveAll(gone);
    }
    QList<QByteArray> subjectsAfter() const
    {
        QList<QByteArray> out = big.subjects;
        for (int i : {47, 20, 2, 1})
            out.removeAt(i);
        return out;
    }
    // Runs the removal in a child that is killed at the `step`th write, rename or removal it
    // asks the test seam for, or at the first one after `trigger` answers true. False when the
    // removal finished before.
    bool killedAt(int step, const std::function<bool(const char*, const QString&)>& trigger = {})
    {
        const pid_t child = ::fork();
        if (child == 0) {
            int calls = 0;
            bool armed = false;
            kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
                if (armed || (!trigger && ++calls == step))
                    ::kill(::getpid(), SIGKILL);
                if (trigger && trigger(operation, path))
                    armed = true;
                return 0;
            });
            ::_exit(removeSome().ok() ? 0 : 3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    }
    // How many writes, renames and removals the removal asks the test seam for.
    int stepsOfRemoval()
    {
        reset();
        int steps = 0;
        kvn::fs::setFaultInjection([&](const char*, const QString&) {
            ++steps;
            return 0;
        });
        const bool removed = removeSome().ok();
        kvn::fs::setFaultInjection(nullptr);
        return removed ? steps : -1;
    }
    QString journalBeside() const
    {
        for (const QString& name : besideFolder(dir.path()))
            if (name.startsWith(QLatin1String(".Inbox.korvane-change-")))
                return dir.filePath(name);
        return {};
    }

    QTemporaryDir dir;
    BigFolder big;
    QString inbox;
};

// All removals from a folder are one pass under one journal, which holds the removed mails and a
// step of the folder at most, never the folder's tail.
TEST_F(MboxOnePass, manyRemovalsAreOnePassUnderOneSmallJournal)
{
    reset();
    int journals = 0;
    qint64 largest = 0;
    kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
        if (qstrcmp(operation, "rename") == 0 && path.contains(QLatin1String(".korvane-change-")))
            ++journals;
        for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden))
            if (f.fileName().contains(QLatin1String(".korvane-")))
                largest = std::max(largest, f.size());
        return 0;
    });
    const kvn::Status removed = removeSome();
    kvn::fs::setFaultInjection(nullptr);
    ASSERT_TRUE(removed.ok()) << removed.error().message.toStdString();
    EXPECT_EQ(subjectsOf(inbox), subjectsAfter());
    EXPECT_EQ(journals, 1);
    EXPECT_GT(largest, 0);
    EXPECT_LT(largest, big.bytes.size() / 3) << "the journal holds no copy of the folder's tail";
    EXPECT_EQ(besideFolder(dir.path()), QStringList{QStringLiteral("Inbox")});
}

// Killed at every step of the pass, then a delivery that waited on the lock, then the next lock:
// the folder holds every mail it kept once and whole, the removed ones not, and the delivery.
TEST_F(MboxOnePass, killedAtEveryStepTheNextLockFinishesThePass)
{
    reset();
    ASSERT_TRUE(removeSome().ok());
    const QByteArray after = journalTestBytes(inbox);
    int kills = 0;
    for (int step = 1; step < 400; ++step) {
        SCOPED_TRACE(step);
        reset();
        if (!killedAt(step)) {
            EXPECT_EQ(journalTestBytes(inbox), after);
            break;
        }
        ++kills;
        const bool journalled = !journalBeside().isEmpty();
        appendWithoutLocks(inbox);
        {
            auto lock = TMboxLock::Acquire(inbox);
            ASSERT_TRUE(lock.ok()) << lock.error().message.toStdString();
        }
        const QByteArray now = journalTestBytes(inbox);
        if (journalled) {
            EXPECT_EQ(now, after + kLateMail);
        } else {
            EXPECT_TRUE(now == after + kLateMail || now == big.bytes + kLateMail);
        }
        EXPECT_EQ(besideFolder(dir.path()), QStringList{QStringLiteral("Inbox")});
    }
    EXPECT_GT(kills, 10);
}

// A scan reads no half-done folder: a pass cut short is finished before the folder is read, so
// no mail is offered twice or damaged.
TEST_F(MboxOnePass, aScanAfterAKillReadsTheFinishedFolder)
{
    const int steps = stepsOfRemoval();
    ASSERT_GT(steps, 10);
    // Killed before its journal was written, the lock file it held goes and nothing changed.
    reset();
    ASSERT_TRUE(killedAt(1));
    ASSERT_TRUE(QFile::exists(inbox + QStringLiteral(".lock")));
    ASSERT_TRUE(journalBeside().isEmpty());
    EXPECT_EQ(subjectsOf(inbox), big.subjects);
    EXPECT_EQ(besideFolder(dir.path()), QStringList{QStringLiteral("Inbox")});
    for (int step : {steps / 2, steps * 3 / 4, steps - 2}) {
        SCOPED_TRACE(step);
        reset();
        ASSERT_TRUE(killedAt(step));
        ASSERT_FALSE(journalBeside().isEmpty());
        EXPECT_EQ(subjectsOf(inbox), subjectsAfter());
        EXPECT_EQ(besideFolder(dir.path()), QStringList{QStringLiteral("Inbox")});
    }
}

// The journal of a pass cut short holds the removed mails' digests, never the mails: a move has
// them in its target, and a delete by rewrite asked for them to go.
TEST_F(MboxOnePass, aJournalLeftByAKillHoldsNoneOfTheRemovedMails)
{
    const int steps = stepsOfRemoval();
    ASSERT_GT(steps, 10);
    for (int step : {steps / 4, steps / 2, steps - 2}) {
        SCOPED_TRACE(step);
        reset();
        ASSERT_TRUE(killedAt(step));
        const QString journal = journalBeside();
        ASSERT_FALSE(journal.isEmpty());
        const QByteArray held = journalTestBytes(journal);
        for (int removed : {1, 2, 20, 47})
            EXPECT_FALSE(held.contains("Subject: mail " + QByteArray::number(removed) + "\n")) << removed;
        EXPECT_LE(held.size(), 5 * 1024 * 1024) << "a step of the folder at most besides the record";
        auto lock = TMboxLock::Acquire(inbox);
        ASSERT_TRUE(lock.ok()) << lock.error().message.toStdString();
    }
}

// A journal damaged by hand is never applied nor removed: the folder is refused, by the lock and
// by a scan, with a message that names the journal and the folder, until the journal is whole.
TEST_F(MboxOnePass, aDamagedJournalIsKeptAndRefusesTheFolderTable)
{
    const struct
    {
        const char* name;
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        {"byteFlippedInTheRecord", [](QByteArray& j) { j[j.indexOf("\n\n") + 40] ^= 0x20; }},
        {"byteFlippedInTheHead", [](QByteArray& j) { j[j.indexOf("edit ") + 6] ^= 0x01; }},
        {"truncatedInTheRecord", [](QByteArray& j) { j.truncate(j.indexOf("\n\n") + 20); }},
        {"cutBeforeItsProgress", [](QByteArray& j) { j.truncate(j.indexOf("KVP2")); }},
        {"cutToItsHead", [](QByteArray& j) { j.truncate(j.indexOf("\n\n") + 2); }},
        {"emptied", [](QByteArray& j) { j.clear(); }},
    };
    const int steps = stepsOfRemoval();
    ASSERT_GT(steps, 10);
    const QByteArray after = journalTestBytes(inbox);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(killedAt(steps / 2));
        const QString journal = journalBeside();
        ASSERT_FALSE(journal.isEmpty());
        const QByteArray whole = journalTestBytes(journal);
        const QByteArray halfDone = journalTestBytes(inbox);
        QByteArray damaged = whole;
        c.damage(damaged);
        kvntest::WriteFile(journal, damaged);
        {
            auto lock = TMboxLock::Acquire(inbox);
            ASSERT_FALSE(lock.ok());
            EXPECT_EQ(lock.error().code, EUCLEAN);
            EXPECT_TRUE(lock.error().message.contains(journal)) << lock.error().message.toStdString();
            EXPECT_TRUE(lock.error().message.contains(inbox + QLatin1Char(':')));
            // The journal is the subject of what is wrong with it: "its journal X is cut short".
            EXPECT_FALSE(lock.error().message.contains(journal + QStringLiteral(" it")))
                << lock.error().message.toStdString();
        }
        EXPECT_FALSE(TMboxFile(inbox).ForEach(1 << 26, [](kvn::mail::TMboxMessage&&) { return true; }).ok());
        EXPECT_EQ(journalTestBytes(journal), damaged) << "the journal stays as it is";
        EXPECT_EQ(journalTestBytes(inbox), halfDone) << "the folder stays as it is";
        EXPECT_FALSE(QFile::exists(inbox + QStringLiteral(".lock")));
        // The user puts the journal back whole: the change is finished.
        kvntest::WriteFile(journal, whole);
        {
            auto lock = TMboxLock::Acquire(inbox);
            ASSERT_TRUE(lock.ok()) << lock.error().message.toStdString();
        }
        EXPECT_EQ(journalTestBytes(inbox), after);
        EXPECT_EQ(besideFolder(dir.path()), QStringList{QStringLiteral("Inbox")});
    }
}

// The folder was written anew by another program after the kill: the same bytes in a new file (a
// mail program's compaction that had nothing to drop) finish the change by content; other bytes
// keep the journal, refuse the folder naming both, and keep the other program's content.
TEST_F(MboxOnePass, aFolderReplacedSinceIsKnownByItsContentTable)
{
    const struct
    {
        const char* name;
        bool sameBytes;
        bool killedMidPass;
    } cases[] = {
        {"compactedBeforeThePassBegan", true, false},
        {"compactedMidPass", true, true},
        {"rewrittenWithOtherMailBeforeThePass", false, false},
        {"rewrittenWithOtherMailMidPass", false, true},
    };
    reset();
    ASSERT_TRUE(removeSome().ok());
    const QByteArray after = journalTestBytes(inbox);
    const auto journalNamed = [](const char* operation, const QString& path) {
        return qstrcmp(operation, "rename") == 0 && path.contains(QLatin1String(".korvane-change-"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Mid pass: after the journal was named, at the second mark of the pass.
        int marks = 0;
        bool named = false;
        ASSERT_TRUE(killedAt(0, [&](const char* operation, const QString& path) {
            named = named || journalNamed(operation, path);
            if (!c.killedMidPass)
                return named;
            return named && path.contains(QLatin1String(".korvane-change-")) && ++marks == 3;
        }));
        const QString journal = journalBeside();
        ASSERT_FALSE(journal.isEmpty());
        const QByteArray halfDone = journalTestBytes(inbox);
        const QByteArray replacement =
            c.sameBytes ? halfDone : journalTestMail("other", "", "Written by another program.\n");
        const QString temp = kvntest::WriteFile(dir.filePath(QStringLiteral("new")), replacement);
        ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(inbox).constData()), 0);
        kvn::Status locked;
        if (auto lock = TMboxLock::Acquire(inbox); !lock)
            locked = lock.error();
        if (c.sameBytes) {
            ASSERT_TRUE(locked.ok()) << locked.error().message.toStdString();
            EXPECT_EQ(journalTestBytes(inbox), after);
            EXPECT_EQ(besideFolder(dir.path()), QStringList{QStringLiteral("Inbox")});
        } else {
            ASSERT_FALSE(locked.ok());
            EXPECT_TRUE(locked.error().message.contains(journal)) << locked.error().message.toStdString();
            EXPECT_TRUE(locked.error().message.contains(inbox + QLatin1Char(':')));
            EXPECT_EQ(journalTestBytes(inbox), replacement);
            EXPECT_TRUE(QFile::exists(journal));
            QFile::remove(journal);
        }
    }
}

} // namespace
