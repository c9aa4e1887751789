/*
 * Builds small address book files in a temporary folder and checks how TAddressBook reads them and
 * when it refuses to read or write. The one path in that folder goes both to the helper that makes
 * the book and to the static calls under test, so the file on disk is the state they share. A
 * book's cards are therefore put in before it is read, damaged or held by AbookHolder. Failures
 * are checked by error code and message text, and refused writes by looking at the file or its
 * cards afterwards.
 */
#include "platform/stores/AddressBook.h"
#include "support/AbookBuilder.h"

#include <functional>
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

using kvn::abook::TAddressBook;
using kvntest::AbookBuilder;

namespace {

class AddressBookRead : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.path() + QStringLiteral("/abook.sqlite"); }
    QStringList uids(const QVector<kvn::abook::TAbookCard>& cards) const
    {
        QStringList out;
        for (const auto& c : cards)
            out << c.Uid;
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(AddressBookRead, damagedCardsAreSkippedAndNamed_theOthersRead)
{
    // Both limits are set low so that small cards exceed them: the 5000 bytes of Notes in "huge"
    // are over 4096, and the 60 rows of "rows" are over 50.
    kvn::vcard::TVCardLimits limits;
    limits.MaxFileBytes = 4096;
    limits.MaxProperties = 50;
    AbookBuilder::Rows many;
    for (int i = 0; i < 60; ++i)
        many.append({"Custom" + QByteArray::number(i), "x"});
    AbookBuilder book(path());
    // The length 29 is given by hand in "nul" because a plain C string would end at the zero byte,
    // after 17 bytes; 29 takes in the zero and ends with END:VCARD. "nested" and "two" have an END
    // for each BEGIN, so pairing those lines is not enough to refuse them.
    book.card("good", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("notvcard", {{"DisplayName", "B"}, {"_vCard", "hello"}})
        .card("nul",
              {{"DisplayName", "C"}, {"_vCard", QByteArray("BEGIN:VCARD\r\nFN:C\0\r\nEND:VCARD\r\n", 29)}})
        .card("huge", {{"DisplayName", "D"}, {"Notes", QByteArray(5000, 'n')}})
        .card("rows", many)
        .card("nested", {{"_vCard", "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\n"}})
        .card("two",
              {{"_vCard", "BEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:b\r\nEND:VCARD\r\n"}})
        .card("plain", {{"FirstName", "Eve"}, {"LastName", "Lee"}, {"SecondEmail", "e@x.org"}});
    QStringList skipped;
    auto cards = TAddressBook::ReadCards(path(), skipped, limits);
    ASSERT_TRUE(cards) << cards.error().message.toStdString();
    EXPECT_EQ(uids(*cards), (QStringList{"good", "plain"}));
    EXPECT_EQ(skipped.size(), 6) << skipped.join('\n').toStdString();
    for (const char* uid : {"notvcard", "nul", "huge", "rows", "nested", "two"})
        EXPECT_TRUE(skipped.join('\n').contains(QLatin1String(uid))) << uid;
    // "plain" has no _vCard and no DisplayName: the name is put together from LastName and
    // FirstName, and SecondEmail alone still gives one address.
    EXPECT_EQ((*cards)[1].DisplayName, QStringLiteral("Lee, Eve"));
    EXPECT_EQ((*cards)[1].Emails, QStringList{"e@x.org"});
}

TEST_F(AddressBookRead, filesThatAreNoAddressBookAreRefused)
{
    // Each failure is said as what it is: only a database without the book's table is "not a
    // Thunderbird address book"; a file SQLite cannot read is damaged.
    const struct
    {
        const char* what;
        std::function<void(const QString&)> make;
        int code;
        const char* words;
    } cases[] = {
        {"missing file", [](const QString&) {}, ENOENT, "No such file"},
        {"empty file",
         [](const QString& p) {
             // SQLite takes a file of zero bytes as a valid database without tables, hence EINVAL
             // here and EBADMSG for the 8192 bytes below, which lack its header.
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         EINVAL, "not a Thunderbird address book"},
        {"not SQLite",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, '\x5a'));
         },
         EBADMSG, "file is not a database"},
        {"properties without its columns",
         [](const QString& p) {
             // The table has the right name but not the columns, so checking for the name alone
             // would let this file through.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(p.toUtf8().constData(), &db), SQLITE_OK);
             sqlite3_exec(db, "CREATE TABLE properties (id INTEGER, text TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         EINVAL, "not a Thunderbird address book"},
        {"a real book with a damaged page",
         [](const QString& p) {
             {
                 // The inner scope destroys the builder before the bytes are overwritten. Forty
                 // notes of 400 bytes make 16000 bytes, more than the 12288 that the size check
                 // asks for, so the table needs several pages.
                 AbookBuilder book(p);
                 for (int i = 0; i < 40; ++i)
                     book.card("c" + QByteArray::number(i),
                               {{"DisplayName", "Ann"}, {"Notes", QByteArray(400, 'n')}});
             }
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_GT(f.size(), 3 * 4096);
             // The page of the cards' table behind the schema page: its header and cells overwritten.
             f.seek(4096);
             f.write(QByteArray(4096, '\xff'));
         },
         EBADMSG, "malformed"},
    };
    for (const auto& c : cases) {
        QFile::remove(path());
        c.make(path());
        const QByteArray before = [&] {
            QFile f(path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QStringList skipped;
        auto read = TAddressBook::ReadCards(path(), skipped);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error().code, c.code) << c.what << ": " << read.error().message.toStdString();
        EXPECT_TRUE(read.error().message.contains(QLatin1String(c.words)))
            << c.what << ": " << read.error().message.toStdString();
        EXPECT_FALSE(TAddressBook::DeleteCard(path(), "c1", "x")) << c.what;
        EXPECT_FALSE(TAddressBook::AppendEmails(path(), "c1", "x", {"a@x.org"})) << c.what;
        QFile f(path());
        EXPECT_EQ(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before) << c.what;
    }
}

// A book another program holds locked for writing, as Thunderbird holds its own while it runs:
// the reader sees the last state that program committed (never its open transaction), and every
// write is refused as locked, changing nothing.
TEST_F(AddressBookRead, aBookHeldByAnotherProgramIsReadAtItsLastCommit_writesRefusedAsLocked)
{
    const QByteArray committed = "UPDATE properties SET value = 'Ann Committed' WHERE card = 'c1' AND "
                                 "name = 'DisplayName'";
    const QByteArray uncommitted = "UPDATE properties SET value = 'Ann Open' WHERE card = 'c1' AND "
                                   "name = 'DisplayName'";
    const struct
    {
        const char* what;
        // Order matters: the update before BEGIN EXCLUSIVE commits on its own, the one after it
        // stays in the open transaction. The reader must therefore find 'Ann Committed', not 'Ann
        // Open'.
        QList<QByteArray> hold;
    } cases[] = {
        {"write-ahead log, exclusive locking",
         {"PRAGMA locking_mode = EXCLUSIVE", committed, "BEGIN EXCLUSIVE", uncommitted}},
        {"rollback journal, a write transaction open",
         {"PRAGMA journal_mode = DELETE", committed, "BEGIN EXCLUSIVE", uncommitted}},
    };
    for (const auto& c : cases) {
        // SQLite ties side files to a database by name, so a log or journal left by the first case
        // could be applied to the second case's new book.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path() + QLatin1String(suffix));
        AbookBuilder(path())
            .card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
            .card("c2", AbookBuilder::vcardRows("Bob", {"b@x.org"}));
        kvntest::AbookHolder holder(path(), c.hold);
        QStringList skipped;
        auto cards = TAddressBook::ReadCards(path(), skipped);
        ASSERT_TRUE(cards) << c.what << ": " << cards.error().message.toStdString();
        ASSERT_EQ(uids(*cards), (QStringList{"c1", "c2"})) << c.what;
        EXPECT_EQ((*cards)[0].DisplayName, QStringLiteral("Ann Committed")) << c.what;

        // The holder does not touch c2, so its identity stays valid and the lock is the one reason
        // left for a refusal.
        const QByteArray identity = (*cards)[1].Identity;
        const kvn::Error refusals[] = {
            TAddressBook::CheckWritable(path()).error(),
            TAddressBook::DeleteCard(path(), "c2", identity).error(),
            TAddressBook::AppendEmails(path(), "c2", identity, {"new@x.org"}).error(),
        };
        for (const kvn::Error& e : refusals) {
            EXPECT_EQ(e.code, EBUSY) << c.what << ": " << e.message.toStdString();
            EXPECT_EQ(e.message, QLatin1String(kvn::abook::kBookLocked)) << c.what;
        }
        holder.release();
        // A refused write must not take effect later either: after the release c2 still has its
        // one address and its old identity, and 'Ann Open' has not appeared.
        auto after = TAddressBook::ReadCards(path(), skipped);
        ASSERT_TRUE(after) << c.what;
        ASSERT_EQ(uids(*after), (QStringList{"c1", "c2"}))
            << c.what << ": the refused delete deleted nothing";
        EXPECT_EQ((*after)[1].Emails, QStringList{"b@x.org"}) << c.what;
        EXPECT_EQ((*after)[1].Identity, identity) << c.what;
        EXPECT_EQ((*after)[0].DisplayName, QStringLiteral("Ann Committed")) << c.what;
    }
}

} // namespace
