// The delete of ticked mails finds them in their mbox folder before it takes the folder's lock.
// Another program that writes the folder between that search and the lock (without taking the lock
// itself) must lose nothing, and the mails deleted must be the ticked ones, found again.
#include "platform/stores/MboxFile.h"
#include "sources/kvnOutlookExpress.h"
#include "support/MailScanFixture.h"
#include "support/MailStoreBuilder.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <QFile>
#include <QSet>
#include <QThread>
#include <unistd.h>

namespace {

using kvn::mail::TMboxFile;
using kvntest::ThunderbirdBuilder;

QByteArray mailText(const char* subject, const char* body)
{
    return QByteArray("From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: ") + subject +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\n" + body + "\r\n";
}

// The local-folders scanner with a hand in the moment between the search and the lock.
class InterruptedScanner : public TOlExScanner
{
public:
    using TOlExScanner::TOlExScanner;
    std::function<void(const QString&)> betweenSearchAndLock;
    int searches = 0;

protected:
    void SearchedBeforeLock(const QString& mbox) override
    {
        ++searches;
        if (betweenSearchAndLock)
            betweenSearchAndLock(mbox);
    }
};

// The folder's mails that are not marked deleted, as "subject body", sorted: of two mails with the
// same text either may be the one that goes.
QStringList subjectsLeftIn(const QString& path)
{
    QStringList out;
    const kvn::Status read = TMboxFile(path).ForEach(1 << 20, [&](kvn::mail::TMboxMessage&& m) {
        const qint64 status = TMboxFile::MozillaStatus(m.Text);
        if (status >= 0 && (status & kvn::mail::kMozillaExpunged))
            return true;
        const qsizetype at = m.Text.indexOf("Subject: ");
        const QByteArray subject = m.Text.mid(at + 9, m.Text.indexOf('\r', at) - at - 9);
        out << QString::fromLatin1(subject + ' ' + m.Text.mid(m.Text.indexOf("\r\n\r\n") + 4).trimmed());
        return true;
    });
    EXPECT_TRUE(read.ok()) << read.error().message.toStdString();
    out.sort();
    return out;
}

// Writes the whole folder anew in place (same file), as a program that rewrites it does.
void writeInPlace(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

class SearchAhead : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        fresh();
    }
    void fresh()
    {
        local = std::make_shared<InterruptedScanner>(tb.profile());
        sources->scanner = local;
    }

    // Alpha, Beta, Gamma, then copies of Alpha and Gamma.
    QByteArray inboxBytes() const
    {
        QByteArray bytes;
        for (const auto& [subject, body] : kMails)
            bytes += ThunderbirdBuilder::entry(mailText(subject, body));
        return bytes;
    }
    // Ticks every mail of a group but its first.
    int tickCopies()
    {
        QSet<int> seen;
        int ticked = 0;
        for (int i = 0; i < local->GetCount(); ++i) {
            const bool copy = seen.contains(local->Items()[i].DupGroup);
            seen.insert(local->Items()[i].DupGroup);
            local->SetItemChecked(i, copy);
            ticked += copy;
        }
        return ticked;
    }

    static constexpr std::pair<const char*, const char*> kMails[] = {
        {"Alpha", "first"}, {"Beta", "second"}, {"Gamma", "third"}, {"Alpha", "first"}, {"Gamma", "third"}};
    ThunderbirdBuilder tb{dir.path() + QStringLiteral("/.thunderbird")};
    std::shared_ptr<InterruptedScanner> local;
};

TEST_F(SearchAhead, aFolderWrittenBetweenTheSearchAndTheLockLosesNothingAndTheTickedCopiesGo)
{
    const struct
    {
        const char* name;
        std::function<void(const QString& inbox, const QByteArray& before)> write;
        int deleted;
        QStringList inbox; // the mails left in each folder
        QStringList trash;
    } cases[] = {
        {"nothing written",
         [](const QString&, const QByteArray&) {},
         2,
         {"Alpha first", "Beta second", "Gamma third"},
         {"Alpha first", "Gamma third"}},
        {"a mail delivered at the end",
         [](const QString& inbox, const QByteArray&) {
             QFile f(inbox);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(ThunderbirdBuilder::entry(mailText("Delta", "late")));
         },
         2,
         {"Alpha first", "Beta second", "Delta late", "Gamma third"},
         {"Alpha first", "Gamma third"}},
        // Every mail moves down: the copies are found again by their content, not at the offsets
        // of the search.
        {"a mail put in front of the others",
         [](const QString& inbox, const QByteArray& before) {
             writeInPlace(inbox, ThunderbirdBuilder::entry(mailText("Zeta", "ahead")) + before);
         },
         2,
         {"Alpha first", "Beta second", "Gamma third", "Zeta ahead"},
         {"Alpha first", "Gamma third"}},
        // Same size, same file: only its times tell. The changed mail is no copy any more and stays;
        // the mail with the ticked one's text goes (here the first Gamma, found by its content).
        {"the copy of Gamma changed in place",
         [](const QString& inbox, const QByteArray& before) {
             QByteArray after = before;
             const qsizetype copy = after.lastIndexOf("third");
             after.replace(copy, 5, "THIRD");
             writeInPlace(inbox, after);
         },
         2,
         {"Alpha first", "Beta second", "Gamma THIRD"},
         {"Alpha first", "Gamma third"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString inbox = tb.mbox(QStringLiteral("Inbox"), inboxBytes());
        const QString trash = tb.local() + QStringLiteral("/Trash");
        QFile::remove(trash);
        fresh();
        scan({QStringLiteral("Inbox/")});
        ASSERT_EQ(tickCopies(), 2);
        // The folder has stood still long enough for its times to show any later write.
        QThread::msleep(150);
        local->searches = 0;
        local->betweenSearchAndLock = [&](const QString& mbox) {
            ASSERT_EQ(mbox, inbox);
            // The search made there counts as long as the folder stays as it was.
            std::vector<kvn::mail::TMboxWanted> none;
            ASSERT_TRUE(TMboxFile(inbox).LocateAhead(none, 1 << 20).ok());
            c.write(inbox, inboxBytes());
        };
        EXPECT_EQ(local->DeleteSelected(), c.deleted);
        EXPECT_EQ(local->searches, 1);
        EXPECT_EQ(subjectsLeftIn(inbox), c.inbox);
        EXPECT_EQ(subjectsLeftIn(trash), c.trash);
        EXPECT_FALSE(kvn::mail::TMboxJournal::Pending(inbox));
        EngineFree();
    }
}

// What LocateAhead finds is taken under the lock only while the folder is unchanged; a folder
// written just now is not searched ahead at all, since a second write in the same tick of the file
// system's clock would not show.
TEST_F(SearchAhead, aSearchCountsOnlyWhileTheFolderIsAsItWasRead)
{
    const QString inbox = tb.mbox(QStringLiteral("Inbox"), inboxBytes());
    const TMboxFile file(inbox);
    const std::vector<kvn::mail::TMboxWanted> wanted{{0, TMboxFile::Identity(QByteArray())}};
    auto early = file.LocateAhead(wanted, 1 << 20);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().code, EAGAIN);

    QThread::msleep(150);
    const struct
    {
        const char* name;
        std::function<void()> change;
        bool unchanged;
    } cases[] = {
        {"read again", [&] { (void)TMboxFile(inbox).Format(); }, true},
        {"written over with the same bytes", [&] { writeInPlace(inbox, inboxBytes()); }, false},
        {"replaced by another file",
         [&] {
             QFile::remove(inbox);
             tb.mbox(QStringLiteral("Inbox"), inboxBytes());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = file.LocateAhead(wanted, 1 << 20);
        ASSERT_TRUE(found.ok()) << found.error().message.toStdString();
        ASSERT_EQ(found->Messages.size(), 1u);
        EXPECT_FALSE(found->Messages[0].has_value()) << "no mail has an empty text";
        c.change();
        EXPECT_EQ(file.Unchanged(found->State), c.unchanged);
        QThread::msleep(150);
    }
}

} // namespace
