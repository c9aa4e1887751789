// The local-folders mail scanner through the engine: generated Thunderbird profiles with mbox
// folders, expunged mails, the program's lock held by another process.
#include "platform/FileOps.h"
#include "platform/stores/MboxFile.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "sources/kvnOutlookExpress.h"
#include "support/MailScanFixture.h"
#include "support/MailStoreBuilder.h"
#include "support/WriteFile.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kvn::mail::TMboxFile;
using kvntest::MailText;
using kvntest::ThunderbirdBuilder;

MailText titled(const QByteArray& subject)
{
    MailText m;
    m.subject = subject;
    return m;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below a folder with its bytes.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path, readAll(path));
    }
    return out;
}

// The local-folders scanner that notes which threads listed its store and which read its folders:
// the listings a scan made are those on the thread that read.
class WatchedLocalFolders : public TOlExScanner
{
public:
    using TOlExScanner::TOlExScanner;
    int listingsByTheReader() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return int(std::count_if(m_listedBy.begin(), m_listedBy.end(),
                                 [&](std::thread::id t) { return m_readBy.contains(t); }));
    }

protected:
    QVector<TStoreFolder> ListFolders() const override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_listedBy.push_back(std::this_thread::get_id());
        }
        return TOlExScanner::ListFolders();
    }
    void ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                    const std::atomic<bool>& stop) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_readBy.insert(std::this_thread::get_id());
        }
        TOlExScanner::ReadFolder(folder, add, stop);
    }

private:
    mutable std::mutex m_lock;
    mutable std::vector<std::thread::id> m_listedBy;
    std::set<std::thread::id> m_readBy;
};

class LocalFoldersScan : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        local = std::make_shared<WatchedLocalFolders>(tb.profile());
        sources->scanner = local;
    }
    TOlExScanner& scanner() { return *local; }

    ThunderbirdBuilder tb{dir.path() + QStringLiteral("/.thunderbird")};
    std::shared_ptr<WatchedLocalFolders> local;
};

TEST_F(LocalFoldersScan, identicalMailsAcrossFoldersGroup_expungedTrashAndNonMboxLeftOut)
{
    const QByteArray report = MailText().bytes();
    tb.mbox(QStringLiteral("Inbox"), ThunderbirdBuilder::entry(report) +
                                         ThunderbirdBuilder::entry(titled("Lunch").bytes()) +
                                         ThunderbirdBuilder::entry(report, 0x0009));
    tb.mbox(QStringLiteral("Inbox.sbd/2019"), ThunderbirdBuilder::entry(report));
    tb.mbox(QStringLiteral("Trash"), ThunderbirdBuilder::entry(report));
    tb.mbox(QStringLiteral("Notes"), "this is no mbox\n" + ThunderbirdBuilder::entry(report));
    QFile::copy(tb.local() + QStringLiteral("/Inbox"), tb.local() + QStringLiteral("/Inbox.msf"));

    scan({QStringLiteral("Inbox/")});

    EXPECT_EQ(picker.listed, (QStringList{QStringLiteral("Inbox/"), QStringLiteral("Inbox/2019/")}))
        << "Trash, the summary file and a file that is no mbox are no folders to pick";
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("1:Inbox/:Report"), QStringLiteral("1:Inbox/2019/:Report")}));
    EXPECT_EQ(scanner().ItemsScanned(), 3) << "the expunged copy is not read";
}

TEST_F(LocalFoldersScan, quotedFromLinesAndUnquotedOnesInsideABody)
{
    MailText quoted;
    quoted.body = "Hi,\n>From the desk of Ann\nFrom here on, no blank line before\n";
    const QByteArray stored = ThunderbirdBuilder::entry(MailText(quoted).bytes()).replace(">From", ">>From");
    tb.mbox(QStringLiteral("Inbox"), stored + stored);
    scan({QStringLiteral("Inbox/")});
    ASSERT_EQ(scanner().GetCount(), 2) << "a From line after text is body text, not a separator";
    // The body is compared without the quoting of its "From " lines, which differs between
    // folders: ">From" and "From" count alike.
    const QVector<TMailRecord>& items = scanner().Items();
    EXPECT_EQ(items[0].Fields.BodyLength, QString::fromUtf8(quoted.body).remove(QLatin1Char('>')).size());
}

TEST_F(LocalFoldersScan, subfoldersOptionWalksEachFolderOnce)
{
    tb.mbox(QStringLiteral("A"), ThunderbirdBuilder::entry(MailText().bytes()));
    tb.mbox(QStringLiteral("A.sbd/B"), ThunderbirdBuilder::entry(MailText().bytes()));
    scan({QStringLiteral("A/"), QStringLiteral("A/B/")});
    EXPECT_EQ(scanner().ItemsScanned(), 2) << "B is under A: read once";
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(LocalFoldersScan, bothDateOptionsShowTheSentTime)
{
    Settings.OutlookOptions = {olSubject, olReceivedDate, olSentDate};
    MailText m;
    m.received = "Tue, 02 Jan 2024 08:30:00 +0000";
    tb.mbox(QStringLiteral("Inbox"),
            ThunderbirdBuilder::entry(m.bytes()) + ThunderbirdBuilder::entry(m.bytes()));
    scan({QStringLiteral("Inbox/")});
    ASSERT_EQ(Engine()->ItemCount(), 2);
    EXPECT_EQ(Engine()->Files()[0]->Emails()->ReceivedDate.toUTC(),
              QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC));
}

TEST_F(LocalFoldersScan, deleteCopiesIntoTrashMarksTheMailExpungedAndDropsSummaries)
{
    const QByteArray entry = ThunderbirdBuilder::entry(MailText().bytes());
    const QString inbox = tb.mbox(QStringLiteral("Inbox"), entry);
    const QString work =
        tb.mbox(QStringLiteral("Work"), ThunderbirdBuilder::entry(titled("Lunch").bytes()) + entry);
    kvntest::WriteFile(work + QStringLiteral(".msf"), "summary");
    scan({QStringLiteral("Inbox/"), QStringLiteral("Work/")});
    ASSERT_EQ(scanner().GetCount(), 2);
    const int inWork = scanner().Items()[0].Folder->GetFolderPath() == QStringLiteral("Work/") ? 0 : 1;
    const QByteArray before = readAll(work);
    scanner().SetItemChecked(inWork, true);

    EXPECT_EQ(scanner().DeleteSelected(), 1);

    const QByteArray after = readAll(work);
    EXPECT_EQ(after.size(), before.size()) << "marked in place, not written anew";
    EXPECT_EQ(QByteArray(after).replace("X-Mozilla-Status: 0009", "X-Mozilla-Status: 0001"), before);
    EXPECT_EQ(readAll(tb.local() + QStringLiteral("/Trash")), entry);
    EXPECT_EQ(readAll(inbox), entry);
    EXPECT_FALSE(QFile::exists(work + QStringLiteral(".msf")));
    EXPECT_TRUE(scanner().GetItemDeleted(inWork));
}

// A profile whose Local Folders use the program's Maildir store: each folder is a folder of
// message files (cur/ and tmp/, no new/), subfolders in "<name>.sbd/". They are listed, read and
// grouped; a delete moves the file into Trash/cur under its name, a move into the chosen folder's
// cur/, and the summaries of both folders are dropped for the program to rebuild.
TEST_F(LocalFoldersScan, maildirStoreFoldersAreScannedAndMailsMoveAsTheProgramMovesThem)
{
    const QByteArray report = MailText().bytes();
    const QString inInbox = tb.maildirMessage(QStringLiteral("Inbox"), report, 1);
    tb.maildirMessage(QStringLiteral("Inbox"), titled("Lunch").bytes(), 2);
    const QString inArchive = tb.maildirMessage(QStringLiteral("Inbox.sbd/2019"), report, 3);
    const QString inWork = tb.maildirMessage(QStringLiteral("Work"), report, 4);
    tb.maildirMessage(QStringLiteral("Trash"), report, 5);
    ASSERT_TRUE(QDir().mkpath(tb.local() + QStringLiteral("/Notes"))); // no cur/: no mail folder
    for (const char* summary : {"/Inbox.msf", "/Inbox.sbd/2019.msf", "/Work.msf", "/Trash.msf"})
        kvntest::WriteFile(tb.local() + QLatin1String(summary), "summary");

    scan({QStringLiteral("Inbox/"), QStringLiteral("Inbox/2019/"), QStringLiteral("Work/")});

    EXPECT_EQ(picker.listed, (QStringList{QStringLiteral("Inbox/"), QStringLiteral("Inbox/2019/"),
                                          QStringLiteral("Work/")}));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Inbox/:Report"), QStringLiteral("1:Inbox/2019/:Report"),
                                   QStringLiteral("1:Work/:Report")}));
    EXPECT_EQ(scanner().ItemsScanned(), 4);

    const auto indexIn = [this](const QString& folder) {
        for (int i = 0; i < scanner().GetCount(); ++i)
            if (scanner().Items()[i].Folder->GetFolderPath() == folder)
                return i;
        return -1;
    };
    const QByteArray archived = readAll(inArchive);
    const QString fileName = inArchive.mid(inArchive.lastIndexOf(QLatin1Char('/')) + 1);
    scanner().SetItemChecked(indexIn(QStringLiteral("Inbox/2019/")), true);
    EXPECT_EQ(scanner().DeleteSelected(), 1);
    const QString trashed = tb.local() + QStringLiteral("/Trash/cur/") + fileName;
    EXPECT_EQ(readAll(trashed), archived) << "the same file under the same name, no flags added";
    EXPECT_FALSE(QFile::exists(inArchive));
    EXPECT_FALSE(QFile::exists(tb.local() + QStringLiteral("/Trash/new")));
    EXPECT_FALSE(QFile::exists(tb.local() + QStringLiteral("/Inbox.sbd/2019.msf")));
    EXPECT_FALSE(QFile::exists(tb.local() + QStringLiteral("/Trash.msf")));
    EXPECT_TRUE(QFile::exists(tb.local() + QStringLiteral("/Inbox.msf"))) << "a folder left alone keeps it";
    EXPECT_TRUE(QFile::exists(inInbox));

    const QString workName = inWork.mid(inWork.lastIndexOf(QLatin1Char('/')) + 1);
    scanner().SetItemChecked(indexIn(QStringLiteral("Work/")), true);
    picker.path = QStringLiteral("Inbox/2019/");
    EXPECT_EQ(scanner().MoveSelected(), 1);
    EXPECT_TRUE(QFile::exists(tb.local() + QStringLiteral("/Inbox.sbd/2019/cur/") + workName));
    EXPECT_FALSE(QFile::exists(inWork));
    EXPECT_FALSE(QFile::exists(tb.local() + QStringLiteral("/Work.msf")));
}

// A Maildir store without a Trash yet gets one as the program makes a folder.
TEST_F(LocalFoldersScan, maildirStoreWithoutTrashGetsOneOnDelete)
{
    const QByteArray report = MailText().bytes();
    tb.maildirMessage(QStringLiteral("Inbox"), report, 1);
    const QString copy = tb.maildirMessage(QStringLiteral("Work"), report, 2);
    scan({QStringLiteral("Inbox/"), QStringLiteral("Work/")});
    ASSERT_EQ(scanner().GetCount(), 2);
    scanner().SetItemChecked(scanner().Items()[0].Folder->GetFolderPath() == QStringLiteral("Work/") ? 0 : 1,
                             true);
    EXPECT_EQ(scanner().DeleteSelected(), 1);
    EXPECT_TRUE(QFile::exists(tb.local() + QStringLiteral("/Trash/cur/") +
                              copy.mid(copy.lastIndexOf(QLatin1Char('/')) + 1)));
    EXPECT_TRUE(QFileInfo(tb.local() + QStringLiteral("/Trash/tmp")).isDir());
    EXPECT_FALSE(QFile::exists(copy));
}

TEST_F(LocalFoldersScan, mailsWithoutStatusAreRemovedByRewriteAndLaterOffsetsFollow)
{
    const QByteArray x = MailText().bytes();
    const QByteArray y = titled("Lunch").bytes();
    const QString inbox = tb.mbox(QStringLiteral("Inbox"),
                                  ThunderbirdBuilder::entry(x, -1) + ThunderbirdBuilder::entry(y, -1));
    tb.mbox(QStringLiteral("Work"), ThunderbirdBuilder::entry(x, -1) + ThunderbirdBuilder::entry(y, -1));
    scan({QStringLiteral("Inbox/"), QStringLiteral("Work/")});
    ASSERT_EQ(scanner().GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        scanner().SetItemChecked(i,
                                 scanner().Items()[i].Folder->GetFolderPath() == QStringLiteral("Inbox/"));
    EXPECT_EQ(scanner().DeleteSelected(), 2);
    EXPECT_EQ(readAll(inbox), QByteArray());
    const QByteArray trash = readAll(tb.local() + QStringLiteral("/Trash"));
    EXPECT_TRUE(trash.contains("Subject: Report") && trash.contains("Subject: Lunch"))
        << trash.toStdString();
}

// Mails cut from a folder move the ones behind them up: each record left names the offset its
// mail starts at now, whichever of them were cut before it.
TEST_F(LocalFoldersScan, recordsLeftInAFolderNameTheOffsetsTheirMailsStartAtNow)
{
    std::vector<QByteArray> mails;
    QByteArray folder;
    for (const char* subject : {"One", "Two", "Three", "Four", "Five"}) {
        mails.push_back(ThunderbirdBuilder::entry(titled(subject).bytes(), -1));
        folder += mails.back();
    }
    const QString inbox = tb.mbox(QStringLiteral("Inbox"), folder);
    tb.mbox(QStringLiteral("Work"), folder); // the copies that make the groups
    scan({QStringLiteral("Inbox/"), QStringLiteral("Work/")});
    ASSERT_EQ(scanner().GetCount(), 10);
    // Inbox's second and fourth go; its first, third and fifth stay.
    const auto inInbox = [&](int i) {
        return scanner().Items()[i].Folder->GetFolderPath() == QStringLiteral("Inbox/");
    };
    for (int i = 0; i < 10; ++i) {
        const QString subject = scanner().Items()[i].Fields.Subject;
        scanner().SetItemChecked(
            i, inInbox(i) && (subject == QStringLiteral("Two") || subject == QStringLiteral("Four")));
    }
    EXPECT_EQ(scanner().DeleteSelected(), 2);
    const QByteArray now = readAll(inbox);
    ASSERT_EQ(now, mails[0] + mails[2] + mails[4]);
    const std::map<QString, qint64> startsAt{{QStringLiteral("One"), 0},
                                             {QStringLiteral("Three"), mails[0].size()},
                                             {QStringLiteral("Five"), mails[0].size() + mails[2].size()}};
    for (const TMailRecord& r : scanner().Items()) {
        if (r.Deleted || r.Folder->GetFolderPath() != QStringLiteral("Inbox/"))
            continue;
        SCOPED_TRACE(r.Fields.Subject.toStdString());
        ASSERT_TRUE(startsAt.count(r.Fields.Subject));
        EXPECT_EQ(r.EntryID.toLongLong(), startsAt.at(r.Fields.Subject));
    }
}

// A change of ours killed after the scan (here: a removal of the first mail) is finished when the
// folder is next locked, which moves the scanned mails: the action finds them by their content.
TEST_F(LocalFoldersScan, mailsMovedByAChangeFinishedSinceTheScanAreFoundByContent)
{
    const QByteArray filler = titled("Filler").bytes() + QByteArray(200'000, 'f') + "\n";
    const QString inbox =
        tb.mbox(QStringLiteral("Inbox"), ThunderbirdBuilder::entry(filler, -1) +
                                             ThunderbirdBuilder::entry(MailText().bytes(), -1) +
                                             ThunderbirdBuilder::entry(MailText().bytes(), -1));
    scan({QStringLiteral("Inbox/")});
    ASSERT_EQ(scanner().GetCount(), 2);
    ASSERT_TRUE(kvntest::KillMboxRemoval(inbox));

    scanner().SetItemChecked(1, true);
    EXPECT_EQ(scanner().DeleteSelected(), 1);
    QStringList left;
    ASSERT_TRUE(TMboxFile(inbox)
                    .ForEach(1 << 20,
                             [&](kvn::mail::TMboxMessage&& m) {
                                 left << QString::fromLatin1(m.Text.mid(m.Text.indexOf("Subject: ") + 9, 6));
                                 return true;
                             })
                    .ok());
    EXPECT_EQ(left, QStringList{QStringLiteral("Report")});
    EXPECT_TRUE(readAll(tb.local() + QStringLiteral("/Trash")).contains("Subject: Report"));
    EXPECT_FALSE(kvn::mail::TMboxJournal::Pending(inbox));
    EXPECT_FALSE(QFile::exists(inbox + QStringLiteral(".lock")));
    EXPECT_FALSE(QFile::exists(tb.local() + QStringLiteral("/Trash.lock")));
}

// The folder tree as the picker shows it: each caption, and the note of a node that has one.
struct RecordingTree : IOlFolderTree
{
    QStringList captions;
    QMap<QString, QString> notes; // by caption
    void Clear() override
    {
        captions.clear();
        notes.clear();
    }
    TNode AddFolderNode(TNode, const QString& text, int) override
    {
        captions << text;
        return TNode(captions.size());
    }
    void SetFolderNodeNote(TNode node, const QString& note) override
    {
        notes.insert(captions[int(node) - 1], note);
    }
};

// A change cut short whose journal was then damaged: the folder is never read nor offered. A scan
// that meets it leaves it out and says so once, naming the folder, the journal and what to do; the
// picker shows it marked with that message and refuses to take it; once the journal is whole again
// the change is finished and the folder is an ordinary one.
TEST_F(LocalFoldersScan, aFolderWhoseJournalCannotBeAppliedIsShownRefusedAndNeverRead)
{
    const QByteArray filler = titled("Filler").bytes() + QByteArray(200'000, 'f') + "\n";
    const QString inbox =
        tb.mbox(QStringLiteral("Inbox"), ThunderbirdBuilder::entry(filler, -1) +
                                             ThunderbirdBuilder::entry(MailText().bytes(), -1) +
                                             ThunderbirdBuilder::entry(MailText().bytes(), -1));
    tb.mbox(QStringLiteral("Other"), ThunderbirdBuilder::entry(titled("Lunch").bytes()) +
                                         ThunderbirdBuilder::entry(titled("Lunch").bytes()));
    // The folders are picked before the change is cut short: the scan itself meets the journal.
    Settings.SetComparisonMode(scanMode);
    EngineCreate();
    for (const QString folder : {QStringLiteral("Inbox/"), QStringLiteral("Other/")}) {
        picker.path = folder;
        ASSERT_GE(scanner().AddScanFolder(), 0);
    }
    ASSERT_TRUE(kvntest::KillMboxRemoval(inbox));
    const QStringList beside =
        QDir(tb.local()).entryList({QStringLiteral(".Inbox.korvane-change-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(beside.size(), 1);
    const QString journal = tb.local() + QLatin1Char('/') + beside.front();
    const QByteArray whole = readAll(journal);
    QByteArray damaged = whole;
    damaged[damaged.indexOf("\n\n") + 40] ^= 0x20;
    kvntest::WriteFile(journal, damaged);
    const QByteArray halfDone = readAll(inbox);
    const auto namesBoth = [&](const QString& text) {
        return text.contains(journal) && text.contains(inbox + QLatin1Char(':'));
    };

    // Found damaged by the scan itself: the scanner was made before.
    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Other/:Lunch"), QStringLiteral("1:Other/:Lunch")}));
    int told = 0;
    for (const TDialogRequest& r : dialog->requests())
        if (namesBoth(r.message))
            ++told;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(local->listingsByTheReader(), 1) << "the scan lists the store once, refusal and all";
    EXPECT_EQ(readAll(inbox), halfDone);
    EXPECT_EQ(readAll(journal), damaged);

    // Found at the scanner's making, as at start: the tree marks the folder and the picker refuses it.
    const auto fresh = std::make_shared<TOlExScanner>(tb.profile());
    fresh->RecoverFolders();
    for (TOlExScanner* s : {&scanner(), fresh.get()}) {
        RecordingTree tree;
        TOlFolderList folders;
        s->PopulateFolderTree(tree, folders);
        const QString marked = QStringLiteral("Inbox (damaged change: see message)");
        EXPECT_EQ(tree.captions, (QStringList{marked, QStringLiteral("Other")}));
        EXPECT_TRUE(namesBoth(tree.notes.value(marked))) << tree.notes.value(marked).toStdString();
    }
    sources->scanner = fresh;
    picker.path = QStringLiteral("Inbox/");
    const size_t before = dialog->requests().size();
    EXPECT_EQ(fresh->AddScanFolder(), -1);
    ASSERT_EQ(dialog->requests().size(), before + 1);
    EXPECT_TRUE(namesBoth(dialog->requests().back().message));
    EXPECT_EQ(readAll(inbox), halfDone);

    // The user puts the journal back whole: the next start finishes the change.
    kvntest::WriteFile(journal, whole);
    const auto later = std::make_shared<TOlExScanner>(tb.profile());
    later->RecoverFolders();
    EXPECT_FALSE(kvn::mail::TMboxJournal::Pending(inbox));
    RecordingTree tree;
    TOlFolderList folders;
    later->PopulateFolderTree(tree, folders);
    EXPECT_EQ(tree.captions, (QStringList{QStringLiteral("Inbox"), QStringLiteral("Other")}));
    EXPECT_TRUE(tree.notes.isEmpty());
}

// Moves the first mail of `from` into `to` as the scanner does, in a child killed at the first step
// (a write, rename or removal it asks the test seam for) that `killHere` picks.
bool killMoveAt(const QString& from, const QString& to,
                const std::function<bool(const char* operation, const QString& path)>& killHere)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        auto source = kvn::mail::TMboxLock::Acquire(from);
        auto target = kvn::mail::TMboxLock::Acquire(to);
        auto first = TMboxFile(from).ReadAt(0, 1 << 20);
        if (!source || !target || !first)
            ::_exit(3);
        kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
            if (killHere(operation, path))
                ::kill(::getpid(), SIGKILL);
            return 0;
        });
        TMboxFile(from).MoveTo(*first, TMboxFile(to), TMboxFile(from).Format(), kvn::mail::kMozillaExpunged);
        ::_exit(4);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// A move killed right after it made room for its copy in an empty folder leaves zeros there. The
// folder's journal is applied before the folder is judged: it is listed, empty again; while its
// journal cannot be applied it is listed as refused, whatever its bytes.
TEST_F(LocalFoldersScan, anEmptyFolderLeftAsZerosByAKilledMoveIsListedAndEmptyAgain)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "journal damaged" : "journal whole");
        const QByteArray inboxStart =
            ThunderbirdBuilder::entry(MailText().bytes()) + ThunderbirdBuilder::entry(titled("Lunch").bytes());
        const QString inbox = tb.mbox(QStringLiteral("Inbox"), inboxStart);
        const QString work = tb.mbox(QStringLiteral("Work"), "");
        int journalWrites = 0;
        ASSERT_TRUE(killMoveAt(inbox, work, [&](const char* operation, const QString& path) {
            // The second write of the append's journal records the room made.
            return qstrcmp(operation, "write") == 0 && path.contains(QLatin1String(".Work.korvane-append-")) &&
                   ++journalWrites == 2;
        }));
        const QByteArray zeros = readAll(work);
        ASSERT_FALSE(zeros.isEmpty());
        ASSERT_EQ(zeros.count('\0'), zeros.size()) << "the room is made, nothing written in it yet";
        const QStringList beside =
            QDir(tb.local()).entryList({QStringLiteral(".Work.korvane-append-*")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(beside.size(), 1);
        const QString journal = tb.local() + QLatin1Char('/') + beside.front();
        if (damaged) {
            QByteArray bytes = readAll(journal);
            bytes[bytes.indexOf("\n\n") - 3] ^= 0x01;
            kvntest::WriteFile(journal, bytes);
        }

        const auto fresh = std::make_shared<TOlExScanner>(tb.profile());
        RecordingTree tree;
        TOlFolderList folders;
        fresh->PopulateFolderTree(tree, folders);
        if (damaged) {
            const QString marked = QStringLiteral("Work (damaged change: see message)");
            EXPECT_EQ(tree.captions, (QStringList{QStringLiteral("Inbox"), marked}));
            EXPECT_TRUE(tree.notes.value(marked).contains(journal));
            EXPECT_EQ(readAll(work), zeros) << "a folder refused is left as it is";
            QFile::remove(journal);
            QFile::remove(work);
            QFile::remove(work + QStringLiteral(".lock"));
            continue;
        }
        EXPECT_EQ(tree.captions, (QStringList{QStringLiteral("Inbox"), QStringLiteral("Work")}));
        EXPECT_TRUE(tree.notes.isEmpty());
        EXPECT_EQ(readAll(work), QByteArray());
        EXPECT_EQ(readAll(inbox), inboxStart);
        EXPECT_TRUE(QDir(tb.local()).entryList({QStringLiteral(".*korvane-*")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A scan of the Inbox alone first takes back the copy a killed move left undecided in Trash, which
// it does not read: no folder of the store keeps a change of ours half done once the scan began.
TEST_F(LocalFoldersScan, aScanOfOneFolderFirstSettlesTheJournalsOfEveryFolder)
{
    const QByteArray entry = ThunderbirdBuilder::entry(MailText().bytes());
    const QByteArray inboxStart = entry + entry;
    const QString inbox = tb.mbox(QStringLiteral("Inbox"), inboxStart);
    const QByteArray trashStart = ThunderbirdBuilder::entry(titled("Old").bytes());
    const QString trash = tb.mbox(QStringLiteral("Trash"), trashStart);
    // Killed after the copy was written into Trash, before the move was decided.
    ASSERT_TRUE(killMoveAt(inbox, trash, [](const char*, const QString& path) {
        return path.contains(QLatin1String(".Inbox.korvane-change-"));
    }));
    ASSERT_TRUE(kvn::mail::TMboxJournal::Pending(trash));
    ASSERT_NE(readAll(trash), trashStart);

    scan({QStringLiteral("Inbox/")});

    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Inbox/:Report"), QStringLiteral("1:Inbox/:Report")}));
    EXPECT_FALSE(kvn::mail::TMboxJournal::Pending(trash));
    EXPECT_EQ(readAll(trash), trashStart);
    EXPECT_EQ(readAll(inbox), inboxStart);
}

// A lock file a killed run left beside a folder the scan does not read goes with the scan's
// listing, at every level, as at the program's start: other mail programs would wait on it. A lock
// its living owner holds stays.
TEST_F(LocalFoldersScan, lockFilesOfKilledRunsGoWithTheListingThoseOfLiveOwnersStay)
{
    const QByteArray entry = ThunderbirdBuilder::entry(MailText().bytes());
    tb.mbox(QStringLiteral("Inbox"), entry + entry);
    const QString killed[] = {tb.mbox(QStringLiteral("Trash"), ""),
                              tb.mbox(QStringLiteral("Inbox.sbd/Work"), "")};
    const QString held = tb.mbox(QStringLiteral("Archive"), "");
    for (const QString& folder : killed) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto lock = kvn::mail::TMboxLock::Acquire(folder);
            ::raise(lock ? SIGKILL : SIGTERM);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "no lock taken of " << folder.toStdString();
        ASSERT_TRUE(QFile::exists(folder + QStringLiteral(".lock")));
    }
    auto live = kvn::mail::TMboxLock::Acquire(held);
    ASSERT_TRUE(live);

    scan({QStringLiteral("Inbox/")});

    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Inbox/:Report"), QStringLiteral("1:Inbox/:Report")}));
    for (const QString& folder : killed)
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral(".lock"))) << folder.toStdString();
    EXPECT_TRUE(QFile::exists(held + QStringLiteral(".lock")));
}

TEST_F(LocalFoldersScan, aMailChangedSinceTheScanIsLeftAlone)
{
    const QString inbox =
        tb.mbox(QStringLiteral("Inbox"), ThunderbirdBuilder::entry(MailText().bytes()) +
                                             ThunderbirdBuilder::entry(MailText().bytes()));
    scan({QStringLiteral("Inbox/")});
    ASSERT_EQ(scanner().GetCount(), 2);
    // The program compacted the folder meanwhile: other bytes at the scanned offsets.
    tb.mbox(QStringLiteral("Inbox"), ThunderbirdBuilder::entry(titled("Other").bytes()) +
                                         ThunderbirdBuilder::entry(titled("Other2").bytes()));
    const auto before = snapshot(tb.local());
    scanner().SetItemChecked(1, true);
    EXPECT_EQ(scanner().DeleteSelected(), 0);
    EXPECT_EQ(snapshot(tb.local()), before);
}

TEST_F(LocalFoldersScan, writesAreRefusedWhileAnotherProcessHoldsTheProfileLock)
{
    const QByteArray entry = ThunderbirdBuilder::entry(MailText().bytes());
    tb.mbox(QStringLiteral("Inbox"), entry + entry);
    tb.mbox(QStringLiteral("Work"), QByteArray());
    scan({QStringLiteral("Inbox/")});
    ASSERT_EQ(scanner().GetCount(), 2);
    // The mail program's own lock: an fcntl write lock on .parentlock, held by another process.
    QProcess holder;
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl,sys\nf=open(sys.argv[1],'a')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                                 "print('held',flush=True)\nsys.stdin.read()\n"),
                  tb.profile() + QStringLiteral("/.parentlock")});
    ASSERT_TRUE(holder.waitForReadyRead(10'000)) << holder.readAllStandardError().toStdString();
    ASSERT_TRUE(kvn::mail::TProfileLock::IsHeld(tb.profile()));
    const auto before = snapshot(tb.base());
    scanner().SetItemChecked(1, true);
    picker.path = QStringLiteral("Work/");

    EXPECT_EQ(scanner().DeleteSelected(), 0);
    EXPECT_EQ(scanner().MoveSelected(), 0);
    EXPECT_EQ(dialog->count(), 2u) << "each batch command tells why";
    // The window deletes ticked mails one at a time: the reason is told once for the run.
    EXPECT_THROW(scanner().DeleteItem(1), std::runtime_error);
    EXPECT_THROW(scanner().DeleteItem(0), std::runtime_error);
    EXPECT_EQ(dialog->count(), 2u);

    EXPECT_EQ(snapshot(tb.base()), before) << "nothing written";
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("close Thunderbird")))
        << dialog->last().message.toStdString();
    EXPECT_TRUE(scanner().GetItemChecked(1));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10'000));
    EXPECT_EQ(scanner().DeleteSelected(), 1) << "with the program closed the delete goes ahead";
}

// The folders that Thunderbird and neomutt wrote (tests/data/mbox, README.md there).
QByteArray realFolder(const char* relative)
{
    return readAll(QStringLiteral(KORVANE_SOURCE_DIR "/tests/data/mbox/") + QLatin1String(relative));
}

// The messages of a folder that are not marked deleted, as "subject" each.
QStringList liveSubjects(const QString& path)
{
    QStringList out;
    const kvn::Status read = TMboxFile(path).ForEach(1 << 20, [&](kvn::mail::TMboxMessage&& m) {
        const qint64 status = TMboxFile::MozillaStatus(m.Text);
        if (status < 0 || !(status & kvn::mail::kMozillaExpunged)) {
            auto fields = ParseMailMessage(m.Text);
            out << (fields ? fields->Subject : QStringLiteral("<unreadable>"));
        }
        return true;
    });
    EXPECT_TRUE(read.ok()) << read.error().message.toStdString();
    return out;
}

// The same with Python's mailbox module, which knows neither Content-Length nor the status header's
// meaning beyond the flag: a reader that is not ours.
QStringList pythonSubjects(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import mailbox,sys\n"
                            "for m in mailbox.mbox(sys.argv[1], create=False):\n"
                            " s=m.get('X-Mozilla-Status')\n"
                            " if s is None or not int(s,16)&8: print(m['Subject'])\n"),
             path});
    EXPECT_TRUE(p.waitForFinished(20'000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray digestOf(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// Ticks every member of each group but its first.
QStringList tickCopies(TOlExScanner& scanner)
{
    QStringList ticked;
    QSet<int> seen;
    for (int i = 0; i < scanner.GetCount(); ++i) {
        const TMailRecord& r = scanner.Items()[i];
        const bool copy = seen.contains(r.DupGroup);
        seen.insert(r.DupGroup);
        scanner.SetItemChecked(i, copy);
        if (copy)
            ticked << r.Fields.Subject;
    }
    return ticked;
}

TEST_F(LocalFoldersScan, foldersWrittenByTheMailProgramsRoundTripTable)
{
    const struct
    {
        const char* name;
        QList<std::pair<const char*, QString>> files; // fixture, place below Local Folders
        QStringList groups;                           // the result rows
        QStringList kept;                             // what each folder holds afterwards
        bool markedInPlace;
    } cases[] = {
        {"thunderbird",
         {{"thunderbird/Inbox", QStringLiteral("Inbox")},
          {"thunderbird/Inbox.sbd/Archive", QStringLiteral("Inbox.sbd/Archive")}},
         {QStringLiteral("1:Inbox/:Quarterly report"), QStringLiteral("1:Inbox/:Quarterly report"),
          QStringLiteral("2:Inbox/:Lunch on Friday?"), QStringLiteral("2:Inbox/Archive/:Lunch on Friday?"),
          QStringLiteral("3:Inbox/:Photos"), QStringLiteral("3:Inbox/:Photos")},
         {QStringLiteral("Inbox:Quarterly report,Lunch on Friday?,Photos"),
          QStringLiteral("Inbox.sbd/Archive:")},
         true},
        {"neomutt",
         {{"neomutt/Inbox", QStringLiteral("Inbox")}},
         {QStringLiteral("1:Inbox/:Quarterly report"), QStringLiteral("1:Inbox/:Quarterly report"),
          QStringLiteral("2:Inbox/:Photos"), QStringLiteral("2:Inbox/:Photos")},
         {QStringLiteral("Inbox:Quarterly report,Lunch on Friday?,Photos")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tb.local()).removeRecursively();
        for (const auto& [fixture, place] : c.files)
            tb.mbox(place, realFolder(fixture));
        const QByteArray inboxBefore = readAll(tb.local() + QStringLiteral("/Inbox"));
        scan({QStringLiteral("Inbox/")});
        EXPECT_EQ(rows(), c.groups);
        QMap<QString, QByteArray> copies; // subject -> digest of the ticked mail
        const QStringList ticked = tickCopies(scanner());
        for (const TMailRecord& r : scanner().Items())
            if (r.Checked)
                copies.insert(r.Fields.Subject, r.Identity);

        ASSERT_EQ(scanner().DeleteSelected(), ticked.size());

        for (const QString& expected : c.kept) {
            const QString folder = expected.section(QLatin1Char(':'), 0, 0);
            const QString path = tb.local() + QLatin1Char('/') + folder;
            const QString live = liveSubjects(path).join(QLatin1Char(','));
            EXPECT_EQ(folder + QLatin1Char(':') + live, expected);
            if (c.markedInPlace) { // a reader of its own agrees
                EXPECT_EQ(pythonSubjects(path).join(QLatin1Char(',')), live);
            }
        }
        const QString inbox = tb.local() + QStringLiteral("/Inbox");
        if (c.markedInPlace) {
            EXPECT_EQ(readAll(inbox).size(), inboxBefore.size()) << "marked, not written anew";
        }
        // Each deleted mail is in Trash once, whole, as it was.
        const QString trash = tb.local() + QStringLiteral("/Trash");
        QStringList inTrash;
        const kvn::Status read = TMboxFile(trash).ForEach(1 << 20, [&](kvn::mail::TMboxMessage&& m) {
            auto fields = ParseMailMessage(m.Text);
            EXPECT_TRUE(fields.ok());
            if (fields) {
                inTrash << fields->Subject;
                EXPECT_EQ(digestOf(m.Text), copies.value(fields->Subject)) << fields->Subject.toStdString();
            }
            return true;
        });
        EXPECT_TRUE(read.ok());
        // The mails of one folder go into the Trash together, folder by folder.
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        EXPECT_EQ(sorted(inTrash), sorted(ticked));
        if (c.markedInPlace) {
            EXPECT_EQ(sorted(pythonSubjects(trash)), sorted(ticked));
        }
        QDir(tb.local()).removeRecursively();
    }
}

TEST_F(LocalFoldersScan, aMailDeliveredWhileTheFolderIsWrittenAnewIsKept)
{
    const QString inbox = tb.mbox(QStringLiteral("Inbox"), realFolder("neomutt/Inbox"));
    scan({QStringLiteral("Inbox/")});
    const QStringList ticked = tickCopies(scanner());
    ASSERT_EQ(ticked.size(), 2);
    const QByteArray late =
        "From carol@example.org Fri Jan  5 08:00:00 2024\nSubject: Delivered late\n\nHello.\n\n";
    int delivered = 0;
    int checks = 0;
    // A delivery program that writes without asking for the folder's locks, during the first try
    // of each mail's rewrite.
    kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
        if (qstrcmp(operation, "replace") == 0 && path == inbox && ++checks % 2 == 1) {
            const int fd = ::open(QFile::encodeName(inbox).constData(), O_WRONLY | O_APPEND);
            if (fd >= 0 && ::write(fd, late.constData(), size_t(late.size())) == late.size())
                ++delivered;
            ::close(fd);
        }
        return 0;
    });
    const int deleted = scanner().DeleteSelected();
    kvn::fs::setFaultInjection(nullptr);
    EXPECT_EQ(deleted, 2);
    ASSERT_GE(delivered, 1) << "the other writer never ran";
    QStringList expected = {QStringLiteral("Quarterly report"), QStringLiteral("Lunch on Friday?"),
                            QStringLiteral("Photos")};
    for (int n = 0; n < delivered; ++n)
        expected << QStringLiteral("Delivered late");
    EXPECT_EQ(liveSubjects(inbox), expected);
    EXPECT_EQ(liveSubjects(tb.local() + QStringLiteral("/Trash")), ticked);
}

TEST_F(LocalFoldersScan, aFolderLockedByAnotherMailProgramIsLeftAlone)
{
    tb.mbox(QStringLiteral("Inbox"), realFolder("neomutt/Inbox"));
    scan({QStringLiteral("Inbox/")});
    ASSERT_EQ(tickCopies(scanner()).size(), 2);
    // procmail or neomutt delivering: its dot-lock file beside the folder, naming a running process.
    QProcess deliverer;
    deliverer.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(deliverer.waitForStarted(10'000));
    kvntest::WriteFile(tb.local() + QStringLiteral("/Inbox.lock"),
                       QByteArray::number(deliverer.processId()) + "\n");
    const auto before = snapshot(tb.local());
    EXPECT_EQ(scanner().DeleteSelected(), 0);
    EXPECT_EQ(snapshot(tb.local()), before) << "nothing written, the other program's lock left in place";
    deliverer.kill();
    deliverer.waitForFinished(10'000);
    QFile::remove(tb.local() + QStringLiteral("/Inbox.lock"));
    EXPECT_EQ(scanner().DeleteSelected(), 2);
    EXPECT_FALSE(QFile::exists(tb.local() + QStringLiteral("/Inbox.lock")));
}

// One mail in three folders, each written by another program: the desktop program's own folder
// (its status headers, CR LF, "From " lines quoted), one that an IMAP server wrote (its X-IMAPbase,
// X-UID, Status and X-Keywords, an unquoted body measured by Content-Length) and one that a mail
// reader wrote (Status, Content-Length and Lines).
TEST_F(LocalFoldersScan, copiesWrittenByDifferentProgramsFormOneGroup)
{
    const QString fixture = QStringLiteral(KORVANE_SOURCE_DIR "/tests/sources/fixtures/mbox-copies/");
    for (const char* folder : {"Inbox", "Archive", "Saved"})
        tb.mbox(QLatin1String(folder), readAll(fixture + QLatin1String(folder)));
    Settings.OutlookOptions = {olFrom, olTo, olSubject, olBodySize, olContent};
    scan({QStringLiteral("Inbox/"), QStringLiteral("Archive/"), QStringLiteral("Saved/")});
    EXPECT_EQ(rows(), (QStringList{"1:Archive/:Quarterly figures", "1:Inbox/:Quarterly figures",
                                   "1:Saved/:Quarterly figures"}));
    for (const TMailRecord& r : scanner().Items())
        EXPECT_EQ(r.Size, 312) << r.Folder->GetFolderPath().toStdString();
}

} // namespace
