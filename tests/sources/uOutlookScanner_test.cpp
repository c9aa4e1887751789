// The Maildir mail scanner through the engine, as the "Emails" mode runs it: generated Maildir++
// stores, the real scanner installed as the engine's scan source.
#include "platform/PosixFs.h"
#include "platform/stores/MaildirStore.h"
#include "sources/kvnMailDisplay.h"
#include "sources/uOutlookScanner.h"
#include "support/MailScanFixture.h"
#include "support/MailStoreBuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <thread>

namespace {

using kvntest::MaildirBuilder;
using kvntest::MailText;

class MaildirScan : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        maildir = std::make_shared<TOlScanner>(QStringList{store.root()});
        sources->scanner = maildir;
    }
    TOlScanner& scanner() { return *maildir; }
    void scan(const QString& folder = QStringLiteral("Inbox/")) { MailScanFixture::scan({folder}); }

    MaildirBuilder store{dir.path() + QStringLiteral("/Maildir")};
    std::shared_ptr<TOlScanner> maildir;
};

TEST_F(MaildirScan, identicalMailsInTwoFoldersFormOneGroup_uniqueTrashAndReportsLeftOut)
{
    MailText report;
    MailText other;
    other.subject = "Lunch";
    MailText bounce;
    bounce.extraHeaders = "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status;"
                          " boundary=\"b\"\n";
    bounce.body = "--b\nContent-Type: text/plain\n\nundeliverable\n--b--\n";
    store.deliver(QString(), QStringLiteral("1700000000.1.host"), report.bytes());
    store.deliver(QStringLiteral("Work.2019"), QStringLiteral("1700000001.2.host"), report.bytes());
    store.deliver(QStringLiteral("Work"), QStringLiteral("1700000002.3.host"), other.bytes());
    store.deliver(QStringLiteral("Trash"), QStringLiteral("1700000003.4.host"), report.bytes());
    store.deliver(QStringLiteral("Trash.Old"), QStringLiteral("1700000004.5.host"), report.bytes());
    store.deliver(QString(), QStringLiteral("1700000005.6.host"), bounce.bytes());
    store.deliver(QStringLiteral("Work"), QStringLiteral("1700000006.7.host"), bounce.bytes());

    scan();

    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("1:Inbox/:Report"), QStringLiteral("1:Inbox/Work/2019/:Report")}));
    EXPECT_EQ(scanner().GetDuplicateCount(), 1);
    EXPECT_EQ(scanner().GetSizeDuplicates(), report.bytes().size());
    EXPECT_EQ(Engine()->SummaryInfo().DuplicateFiles, 1);
}

struct CriteriaCase
{
    const char* name;
    TOutlookOptions options;
    QByteArray subjectA, subjectB;
    QByteArray bodyA, bodyB;
    bool grouped;
};

class MaildirCriteria : public MaildirScan, public ::testing::WithParamInterface<CriteriaCase>
{
};

TEST_P(MaildirCriteria, decidesWhetherTwoMailsAreDuplicates)
{
    const CriteriaCase& c = GetParam();
    Settings.OutlookOptions = c.options;
    MailText a, b;
    a.subject = c.subjectA;
    b.subject = c.subjectB;
    a.body = c.bodyA;
    b.body = c.bodyB;
    store.deliver(QString(), QStringLiteral("1.a.host"), a.bytes());
    store.deliver(QString(), QStringLiteral("2.b.host"), b.bytes());
    scan();
    EXPECT_EQ(Engine()->ItemCount(), c.grouped ? 2 : 0) << rows().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaildirCriteria,
    ::testing::Values(
        CriteriaCase{"asciiCaseIgnored", {olSubject}, "Report", "REPORT", "x\n", "y\n", true},
        CriteriaCase{"nonAsciiCaseKept",
                     {olSubject},
                     "\xc3\x9c"
                     "ber",
                     "\xc3\xbc"
                     "ber",
                     "x\n",
                     "x\n",
                     false},
        CriteriaCase{"caseSensitiveOption", {olSubject, olCaseSensitive}, "Report", "REPORT", "", "", false},
        CriteriaCase{
            "encodedWordEqualsPlain", {olSubject}, "=?UTF-8?B?UmVwb3J0?=", "Report", "a\n", "b\n", true},
        CriteriaCase{"bodyDiffers", {olSubject, olContent}, "Report", "Report", "one\n", "two\n", false},
        CriteriaCase{"bodyLineEndsIgnored", {olContent}, "A", "B", "one\r\ntwo\r\n", "one\ntwo\n", true},
        CriteriaCase{"bodySizeDiffers", {olBodySize}, "Report", "Report", "one\n", "three\n", false}),
    [](const ::testing::TestParamInfo<CriteriaCase>& info) { return std::string(info.param.name); });

TEST_F(MaildirScan, equalChainIsOneGroupOfThree)
{
    for (const char* unique : {"1.a.h", "2.b.h", "3.c.h"})
        store.deliver(QString(), QLatin1String(unique), MailText().bytes());
    scan();
    EXPECT_EQ(rows().size(), 3);
    EXPECT_EQ(scanner().GetDuplicateCount(), 2);
    for (const QString& row : rows())
        EXPECT_TRUE(row.startsWith(QStringLiteral("1:"))) << row.toStdString();
}

TEST_F(MaildirScan, optionsWithoutComparingFieldAreRefusedWithAMessage)
{
    // Sub-folders, case and attachments tell no mail apart: every mail would be one group.
    MailText other;
    other.subject = "Other";
    store.deliver(QString(), QStringLiteral("1.a.h"), MailText().bytes());
    store.deliver(QString(), QStringLiteral("2.b.h"), MailText().bytes());
    store.deliver(QString(), QStringLiteral("3.c.h"), other.bytes());
    scan();
    ASSERT_EQ(Engine()->ItemCount(), 2) << "the first scan compares";
    Settings.OutlookOptions = {olSubfolders, olCaseSensitive, olAttachments};
    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
    EXPECT_EQ(Engine()->ItemCount(), 0) << "neither one group of all mails nor the last result";
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("No e-mail field to compare")))
        << dialog->last().message.toStdString();
}

TEST_F(MaildirScan, unreadableMessagesAreNeverGrouped)
{
    // Two broken files that say the same nothing, and one readable pair.
    const QByteArray broken = QByteArray("From: a@b\nSubject: x") + QByteArray(1, '\0') + "\n\nbody\n";
    store.deliver(QString(), QStringLiteral("1.a.h"), broken);
    store.deliver(QString(), QStringLiteral("2.b.h"), broken);
    store.deliver(QString(), QStringLiteral("3.c.h"), "no header line at all\n");
    store.deliver(QString(), QStringLiteral("4.d.h"), "no header line at all\n");
    store.deliver(QString(), QStringLiteral("5.e.h"), MailText().bytes());
    store.deliver(QString(), QStringLiteral("6.f.h"), MailText().bytes());
    scan();
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Inbox/:Report"), QStringLiteral("1:Inbox/:Report")}));
    EXPECT_EQ(scanner().ItemsScanned(), 2);
}

TEST_F(MaildirScan, subfoldersOptionAndExcludedFolders)
{
    store.deliver(QStringLiteral("Work"), QStringLiteral("1.a.h"), MailText().bytes());
    store.deliver(QStringLiteral("Work.Old"), QStringLiteral("2.b.h"), MailText().bytes());
    store.deliver(QStringLiteral("Work.Old.Older"), QStringLiteral("3.c.h"), MailText().bytes());
    // A case twin is another folder: it is neither scanned nor excluded with "Work".
    store.deliver(QStringLiteral("work"), QStringLiteral("4.d.h"), MailText().bytes());
    picker.path = QStringLiteral("Inbox/Work/Old/Older/");
    ASSERT_EQ(scanner().AddExcludeFolder(), 0);
    scan(QStringLiteral("Inbox/Work/"));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Inbox/Work/:Report"),
                                   QStringLiteral("1:Inbox/Work/Old/:Report")}));
}

TEST_F(MaildirScan, withoutSubfoldersOnlyThePickedFolderIsRead)
{
    Settings.OutlookOptions = {olFrom, olSubject};
    store.deliver(QString(), QStringLiteral("1.a.h"), MailText().bytes());
    store.deliver(QStringLiteral("Work"), QStringLiteral("2.b.h"), MailText().bytes());
    scan();
    EXPECT_EQ(Engine()->ItemCount(), 0);
    EXPECT_EQ(scanner().ItemsScanned(), 1);
}

TEST_F(MaildirScan, bothDateOptionsShowTheReceivedTime)
{
    Settings.OutlookOptions = {olSubject, olReceivedDate, olSentDate};
    MailText m;
    m.received = "Tue, 02 Jan 2024 08:30:00 +0000";
    store.deliver(QString(), QStringLiteral("1.a.h"), m.bytes());
    store.deliver(QString(), QStringLiteral("2.b.h"), m.bytes());
    scan();
    ASSERT_EQ(Engine()->ItemCount(), 2);
    EXPECT_EQ(Engine()->Files()[0]->Emails()->ReceivedDate.toUTC(),
              QDateTime(QDate(2024, 1, 2), QTime(8, 30), Qt::UTC));
}

TEST_F(MaildirScan, deleteMovesTheCheckedCopyIntoTheStoresTrash)
{
    const QString a = store.deliver(QString(), QStringLiteral("1700000000.a.h"), MailText().bytes());
    const QString b =
        store.deliver(QStringLiteral("Work"), QStringLiteral("1700000001.b.h"), MailText().bytes());
    scan();
    ASSERT_EQ(scanner().GetCount(), 2);
    QVector<int> progress;
    scanner().SetOnMoveProgress([&](void*, int p) { progress << p; });
    EXPECT_EQ(scanner().DeleteSelected(), 0) << "nothing ticked";
    EXPECT_EQ(progress, QVector<int>{100});
    scanner().SetItemChecked(1, true);
    EXPECT_EQ(scanner().DeleteSelected(), 1);
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_TRUE(QFile::exists(store.root() + QStringLiteral("/.Trash/cur/1700000001.b.h:2,S")));
    EXPECT_TRUE(scanner().GetItemDeleted(1));
    // The mail now lies in the Trash, named as every other folder of the store is.
    EXPECT_EQ(scanner().Items()[1].Folder->GetFolderPath(), QStringLiteral("Inbox/Trash/"));
    EXPECT_FALSE(scanner().GetItemChecked(1));
    EXPECT_EQ(scanner().GetDuplicateCount(), 0);
    EXPECT_EQ(scanner().GetSizeOriginals(), MailText().bytes().size());
}

// A batch shows its progress while it moves, mail by mail, not all at once when it is done: the
// window redraws and answers from that report.
TEST_F(MaildirScan, aBatchReportsItsProgressAsItGoes)
{
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << store.deliver(QStringLiteral("Work"), QStringLiteral("170000000%1.m.h").arg(i),
                               MailText().bytes());
    scan();
    ASSERT_EQ(scanner().GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        scanner().SetItemChecked(i, true);
    QVector<int> progress;
    QVector<int> leftAtEachReport;
    scanner().SetOnMoveProgress([&](void*, int p) {
        progress << p;
        int left = 0;
        for (const QString& file : files)
            left += QFile::exists(file);
        leftAtEachReport << left;
    });
    EXPECT_EQ(scanner().DeleteSelected(), 4);
    EXPECT_EQ(progress, (QVector<int>{25, 50, 75, 100}));
    EXPECT_EQ(leftAtEachReport, (QVector<int>{3, 2, 1, 0}));
}

// Copies of a folder made by copying its files keep their names, and the Trash may hold a mail of
// that name from an earlier removal: a second copy still goes into the Trash, under a name of its
// own, and every mail stays findable by its new name.
TEST_F(MaildirScan, copiesOfOneFileNameAllReachTheTrash)
{
    const QString unique = QStringLiteral("1700000000.a.h");
    store.deliver(QString(), unique, MailText().bytes());
    const QString work = store.deliver(QStringLiteral("Work"), unique, MailText().bytes());
    const QString old = store.deliver(QStringLiteral("Old"), unique, MailText().bytes());
    // A flag set by the mail program since: the same unique name, another file name.
    ASSERT_TRUE(QFile::rename(old, QString(old).replace(QStringLiteral(":2,S"), QStringLiteral(":2,RS"))));
    scan();
    ASSERT_EQ(scanner().GetCount(), 3);
    for (int i = 0; i < 3; ++i)
        scanner().SetItemChecked(i,
                                 scanner().Items()[i].Folder->GetFolderPath() != QStringLiteral("Inbox/"));

    EXPECT_EQ(scanner().DeleteSelected(), 2);

    EXPECT_FALSE(QFile::exists(work));
    const QStringList trash =
        QDir(store.root() + QStringLiteral("/.Trash/cur")).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(trash.size(), 2) << trash.join(QLatin1Char(' ')).toStdString();
    QSet<QString> uniques;
    for (const QString& name : trash) {
        uniques << kvn::mail::TMaildirStore::UniqueName(name);
        QFile f(store.root() + QStringLiteral("/.Trash/cur/") + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), MailText().bytes());
    }
    EXPECT_EQ(uniques.size(), 2) << "each mail of a folder has a unique name of its own";
    EXPECT_TRUE(uniques.contains(unique));
    QStringList flags;
    for (const QString& name : trash)
        flags << name.section(QLatin1Char(':'), 1);
    flags.sort();
    EXPECT_EQ(flags, (QStringList{QStringLiteral("2,RS"), QStringLiteral("2,S")})) << "the flags stay";
    const kvn::mail::TMaildirStore maildir(store.root());
    auto trashFolder = maildir.Trash();
    ASSERT_TRUE(trashFolder.ok());
    for (int i = 0; i < 3; ++i) {
        if (!scanner().GetItemDeleted(i))
            continue;
        EXPECT_TRUE(maildir.FindMessage(*trashFolder, scanner().Items()[i].EntryID).ok())
            << scanner().Items()[i].EntryID.toStdString();
    }
}

TEST_F(MaildirScan, aMessageChangedSinceTheScanIsNotDeleted)
{
    store.deliver(QString(), QStringLiteral("1.a.h"), MailText().bytes());
    const QString b = store.deliver(QString(), QStringLiteral("2.b.h"), MailText().bytes());
    scan();
    ASSERT_EQ(scanner().GetCount(), 2);
    // A client read the mail and changed its flags (a new name), then it was edited.
    const QString renamed = QString(b).replace(QStringLiteral(":2,S"), QStringLiteral(":2,RS"));
    ASSERT_TRUE(QFile::rename(b, renamed));
    {
        QFile f(renamed);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("appended\n");
    }
    const int index = scanner().Items()[0].EntryID == QStringLiteral("2.b.h") ? 0 : 1;
    EXPECT_FALSE(scanner().DeleteOne(index));
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_FALSE(scanner().GetItemDeleted(index));
}

// An IMAP server takes the mails of new/ into cur/ as soon as a client selects the folder, the
// flags they carry kept or new ones added: each is still the mail that was scanned.
TEST_F(MaildirScan, mailsTheServerTookFromNewIntoCurAreStillTheScannedOnes)
{
    const struct
    {
        const char* unique;
        const char* flagsThen; // in cur/ after the server's move; the mail was ":2,S" in new/
    } mails[] = {{"1700000000.a.h", nullptr}, {"1700000001.b.h", ":2,S"}, {"1700000002.c.h", ":2,RS"}};
    const QString inbox = store.root();
    for (const auto& mail : mails) {
        const QString cur = store.deliver(QString(), QLatin1String(mail.unique), MailText().bytes());
        ASSERT_TRUE(
            QFile::rename(cur, QString(cur).replace(QStringLiteral("/cur/"), QStringLiteral("/new/"))));
    }
    scan();
    ASSERT_EQ(scanner().GetCount(), 3);
    // Past the file system clock's tick, so that the move shows in the files' change time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& mail : mails) {
        if (!mail.flagsThen)
            continue;
        const QString name = QLatin1String(mail.unique);
        ASSERT_TRUE(QFile::rename(inbox + QStringLiteral("/new/") + name + QStringLiteral(":2,S"),
                                  inbox + QStringLiteral("/cur/") + name + QLatin1String(mail.flagsThen)));
    }
    for (int i = 0; i < 3; ++i)
        scanner().SetItemChecked(i, scanner().Items()[i].EntryID != QLatin1String(mails[0].unique));

    EXPECT_EQ(scanner().DeleteSelected(), 2);
    QStringList trash = QDir(inbox + QStringLiteral("/.Trash/cur")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(trash,
              (QStringList{QStringLiteral("1700000001.b.h:2,S"), QStringLiteral("1700000002.c.h:2,RS")}));
    EXPECT_TRUE(QFile::exists(inbox + QStringLiteral("/new/1700000000.a.h:2,S")));
}

// A mail counts as the scanned one by its file (device and inode), size and times, as the file
// actions judge files; only a mail program's flag change (a rename) is no change.
TEST_F(MaildirScan, aMailIsJudgedByItsFileAndTimes_notByItsNameAndSize)
{
    const struct
    {
        const char* what;
        std::function<void(const QString& path)> change;
        bool deleted;
    } cases[] = {
        {"unchanged", [](const QString&) {}, true},
        {"a flag set by a mail program",
         [](const QString& path) {
             ASSERT_TRUE(QFile::rename(path, QString(path).replace(":2,S", ":2,RS")));
         },
         true},
        {"replaced by another file of the same name and size",
         [](const QString& path) {
             QFile f(path + QStringLiteral(".new"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(QFileInfo(path).size(), 'x'));
             f.close();
             ASSERT_EQ(
                 ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()),
                 0);
         },
         false},
        {"rewritten in place, same size, modification time put back",
         [](const QString& path) {
             const QDateTime modified = QFileInfo(path).lastModified();
             const qint64 changed = kvn::fs::statPath(path)->changedNs;
             // The change time moves with the kernel's clock tick: wait until a write shows it.
             const QString probe = path + QStringLiteral(".probe");
             for (int i = 0; i < 1000; ++i) {
                 QFile p(probe);
                 ASSERT_TRUE(p.open(QIODevice::WriteOnly));
                 p.write("x");
                 p.close();
                 if (kvn::fs::statPath(probe)->changedNs != changed)
                     break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             QFile::remove(probe);
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             const QByteArray bytes = f.readAll();
             f.seek(0);
             f.write(QByteArray(bytes.size(), 'y'));
             ASSERT_TRUE(f.flush());
             ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
             f.close();
         },
         false},
        {"modification time changed",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.setFileTime(QFileInfo(path).lastModified().addSecs(-60),
                                       QFileDevice::FileModificationTime));
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const QString folder = QStringLiteral("Case%1").arg(n);
        store.deliver(folder, QStringLiteral("%1.a.h").arg(n), MailText().bytes());
        const QString b = store.deliver(folder, QStringLiteral("%1.b.h").arg(n), MailText().bytes());
        scan(QStringLiteral("Inbox/%1/").arg(folder));
        ASSERT_EQ(scanner().GetCount(), 2) << c.what;
        c.change(b);
        int index = -1;
        for (int i = 0; i < scanner().GetCount(); ++i)
            if (scanner().Items()[i].EntryID == QStringLiteral("%1.b.h").arg(n))
                index = i;
        ASSERT_GE(index, 0) << c.what;
        EXPECT_EQ(scanner().DeleteOne(index), c.deleted) << c.what;
        EXPECT_EQ(QDir(store.root() + QStringLiteral("/.Trash/cur"))
                      .entryList({QStringLiteral("%1.b.h*").arg(n)})
                      .size(),
                  c.deleted ? 1 : 0)
            << c.what;
        EngineFree();
        scanner().ClearScanFolders();
    }
}

TEST_F(MaildirScan, moveLeavesAMailAlreadyInTheTargetCheckedAndMovesTheOther)
{
    store.deliver(QString(), QStringLiteral("1.a.h"), MailText().bytes());
    store.deliver(QStringLiteral("Work"), QStringLiteral("2.b.h"), MailText().bytes());
    store.folder(QStringLiteral("Archive"));
    scan();
    ASSERT_EQ(scanner().GetCount(), 2);
    scanner().SetItemChecked(0, true);
    scanner().SetItemChecked(1, true);
    picker.path = QStringLiteral("Inbox/Work/");
    EXPECT_EQ(scanner().MoveSelected(), 1);
    EXPECT_TRUE(QFile::exists(store.root() + QStringLiteral("/.Work/cur/1.a.h:2,S")));
    EXPECT_TRUE(scanner().GetItemChecked(1)) << "already in the target: left as it was";
    EXPECT_FALSE(scanner().GetItemDeleted(1));
}

TEST_F(MaildirScan, displayItemOpensACopyAsEml)
{
    store.deliver(QString(), QStringLiteral("1.a.h"), MailText().bytes());
    store.deliver(QString(), QStringLiteral("2.b.h"), MailText().bytes());
    scan();
    QStringList opened;
    SetMailOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    scanner().DisplayItem(0);
    scanner().DisplayFolder(1);
    SetMailOpener(nullptr);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral(".eml")));
    QFile eml(opened[0]);
    ASSERT_TRUE(eml.open(QIODevice::ReadOnly));
    EXPECT_EQ(eml.readAll(), MailText().bytes());
    eml.remove();
    EXPECT_EQ(opened[1], store.root());
}

} // namespace

namespace {

class MaildirThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Enough mails that the scan is still running when it is stopped.
        for (int i = 0; i < 3000; ++i)
            store.deliver(i % 2 ? QStringLiteral("Work") : QString(), QStringLiteral("%1.x.h").arg(i),
                          MailText().bytes());
        scanner.AddScanFolder(
            TMaildirOlFolder({store.root(), QString(), store.root(), {}}, QStringLiteral("Inbox/")));
        scanner.SetMailScanOptions({TOlScanOption::olSubject, TOlScanOption::olSubfolders});
    }
    QTemporaryDir dir;
    MaildirBuilder store{dir.path() + QStringLiteral("/Maildir")};
    TOlScanner scanner{QStringList{dir.path() + QStringLiteral("/Maildir")}};
};

TEST_F(MaildirThread, terminateCompletesOnceWithWhatWasRead)
{
    std::atomic<int> completions{0};
    scanner.SetOnScanComplete([&] { ++completions; });
    scanner.StartScan();
    scanner.TerminateScan();
    for (int i = 0; i < 2000 && completions.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_LT(scanner.ItemsScanned(), 3000);
    EXPECT_EQ(scanner.GetCount(), scanner.ItemsScanned() >= 2 ? scanner.ItemsScanned() : 0);
}

TEST_F(MaildirThread, cancelJoinsTheThreadAndNeverCompletesAfterwards)
{
    std::atomic<int> completions{0};
    scanner.SetOnScanComplete([&] { ++completions; });
    scanner.StartScan();
    scanner.CancelScan();
    const int scanned = scanner.ItemsScanned();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(scanner.ItemsScanned(), scanned) << "the thread has ended";
    EXPECT_EQ(completions.load(), 0);
    // A new scan after a cancel runs to its end.
    scanner.SetOnScanComplete([&] { ++completions; });
    scanner.StartScan();
    for (int i = 0; i < 4000 && completions.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(scanner.GetCount(), 3000);
}

// Copies a Maildir of tests/sources/fixtures to `root` and gives each of its mail folders the
// cur/, new/ and tmp/ that Git does not keep when empty; answers the number of mails copied.
int copyMaildirFixture(const char* name, const QString& root, std::initializer_list<const char*> folders)
{
    const QString fixture =
        QStringLiteral(KORVANE_SOURCE_DIR "/tests/sources/fixtures/") + QLatin1String(name);
    QDirIterator it(fixture, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = root + from.mid(fixture.size());
        if (QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to))
            ++copied;
    }
    for (const char* folder : folders)
        for (const char* sub : {"/cur", "/new", "/tmp"})
            QDir().mkpath(root + QLatin1String(folder) + QLatin1String(sub));
    return copied;
}

// A Maildir as neomutt keeps it: Maildir++ folders whose parent level does not exist, plain
// Maildirs below the root, and unread mails in new/ as a delivery agent leaves them.
class NeomuttMaildir : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        root = dir.path() + QStringLiteral("/Maildir");
        ASSERT_EQ(
            copyMaildirFixture("maildir-neomutt", root, {"", "/.Archive.2023", "/work", "/lists/debian"}), 7)
            << "the fixture's seven mails";
        maildir = std::make_shared<TOlScanner>(QStringList{root});
        sources->scanner = maildir;
    }
    // Every node of the picker's tree as "parent > name".
    QStringList tree()
    {
        struct Recorder : IOlFolderTree
        {
            QStringList names, nodes;
            void Clear() override { names.clear(), nodes.clear(); }
            TNode AddFolderNode(TNode parent, const QString& text, int) override
            {
                nodes << (parent == kTop ? QString() : names[int(parent) - 1] + QStringLiteral(" > ")) +
                             text;
                names << text;
                return TNode(names.size());
            }
        } recorder;
        TOlFolderList folders;
        maildir->PopulateFolderTree(recorder, folders);
        return recorder.nodes;
    }

    QString root;
    std::shared_ptr<TOlScanner> maildir;
};

TEST_F(NeomuttMaildir, thePickerShowsEveryLevel_plainSubfoldersIncluded)
{
    EXPECT_EQ(tree(), (QStringList{"Inbox", "Inbox > Archive", "Archive > 2023", "Inbox > lists",
                                   "lists > debian", "Inbox > work"}));
    picker.path = QStringLiteral("Inbox/Archive/2023/");
    EXPECT_GE(maildir->AddScanFolder(), 0);
}

TEST_F(NeomuttMaildir, duplicatesInEveryKindOfFolderAreFound_deletingKeepsTheMaildirFlags)
{
    scan({QStringLiteral("Inbox/")});
    EXPECT_EQ(rows(), (QStringList{"1:Inbox/work/:Quarterly figures", "1:Inbox/work/:Quarterly figures",
                                   "2:Inbox/Archive/2023/:Old trip", "2:Inbox/Archive/2023/:Old trip",
                                   "3:Inbox/:Lunch on Friday?", "3:Inbox/:Lunch on Friday?"}));
    // The second of the plain folder's pair (read, in cur/) and of the Inbox's (unread, in new/).
    const auto& items = maildir->Items();
    ASSERT_EQ(items.size(), 6);
    maildir->SetItemChecked(1, true);
    maildir->SetItemChecked(5, true);
    const QString read = items[1].EntryID, unread = items[5].EntryID;
    EXPECT_EQ(maildir->DeleteSelected(), 2);
    // Out of new/ a mail gets the info a mail in cur/ carries, with no flag: it stays unread.
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/.Trash/cur/") + unread + QStringLiteral(":2,")))
        << unread.toStdString();
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/.Trash/cur/") + read + QStringLiteral(":2,S")))
        << read.toStdString();
    EXPECT_EQ(QDir(root + QStringLiteral("/new")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QDir(root + QStringLiteral("/work/cur")).entryList(QDir::Files).size(), 1);
}

// One mail kept three times in one Maildir, each copy written by another program: the IMAP
// server's delivery, and two copies a mail reader made out of mbox folders (one of its own, one in
// the desktop program's form, with that program's status headers, CR LF and quoted "From " lines).
// Beside them, in .Work, a mail that differs in one word of its body.
class MaildirCopies : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        const QString root = dir.path() + QStringLiteral("/Maildir");
        ASSERT_EQ(copyMaildirFixture("maildir-copies", root, {"", "/.Work", "/.Saved", "/.FromThunderbird"}),
                  4);
        sources->scanner = std::make_shared<TOlScanner>(QStringList{root});
    }
};

TEST_F(MaildirCopies, copiesWrittenByDifferentProgramsFormOneGroup)
{
    const QStringList copies{"1:Inbox/:Quarterly figures", "1:Inbox/FromThunderbird/:Quarterly figures",
                             "1:Inbox/Saved/:Quarterly figures"};
    const struct
    {
        const char* name;
        TOutlookOptions options;
        QStringList rows;
    } cases[] = {
        {"everyCriterion", {olFrom, olTo, olSubject, olBodySize, olContent, olSubfolders}, copies},
        // The other mail has as many bytes: only its body tells it apart.
        {"bodySizeAlone",
         {olBodySize, olSubfolders},
         copies + QStringList{"1:Inbox/Work/:Quarterly figures"}},
        {"bodyAlone", {olContent, olSubfolders}, copies},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.OutlookOptions = c.options;
        scan({QStringLiteral("Inbox/")});
        EXPECT_EQ(rows(), c.rows);
        // The size shown is the mail's own, the same for every copy: the 313 bytes of the server's
        // copy less the ">" of its ">From " line, which no store tells from its quoting.
        for (int i = 0; i < Engine()->ItemCount(); ++i)
            EXPECT_EQ(Engine()->Files()[i]->Size, 312) << i;
        EngineFree();
    }
}

} // namespace

namespace {

// A Maildir made after the mode was chosen (the scanner had found none): the picker shows it the
// next time it opens, without the mode being chosen again.
TEST(MaildirPicker, aStoreMadeAfterTheScannerIsOfferedTheNextTimeThePickerOpens)
{
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    const QString root = place.path() + QStringLiteral("/Maildir");
    const QByteArray saved = qgetenv("MAILDIR");
    qputenv("MAILDIR", root.toUtf8());
    const auto restore = qScopeGuard([&] {
        if (saved.isNull())
            qunsetenv("MAILDIR");
        else
            qputenv("MAILDIR", saved);
    });
    TOlScanner scanner;
    kvntest::PathPicker picker;
    SetOlFolderPicker(&picker);
    const auto unset = qScopeGuard([] { SetOlFolderPicker(nullptr); });
    picker.path = QStringLiteral("Inbox/");
    EXPECT_LT(scanner.AddScanFolder(), 0) << "no store yet";
    EXPECT_TRUE(picker.listed.isEmpty());

    kvntest::MaildirBuilder store(root);
    store.folder(QString());
    store.folder(QStringLiteral("Work"));
    EXPECT_GE(scanner.AddScanFolder(), 0);
    EXPECT_EQ(picker.listed, (QStringList{"Inbox/", "Inbox/Work/"}));
    EXPECT_GE(scanner.AddScanFolder(), 0);
    EXPECT_EQ(picker.listed.size(), 2) << "the store is not taken in twice";
}

} // namespace
