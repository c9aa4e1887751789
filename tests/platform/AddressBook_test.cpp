#include "platform/AddressBook.h"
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
    kvn::vcard::TVCardLimits limits;
    limits.MaxFileBytes = 4096;
    limits.MaxProperties = 50;
    AbookBuilder::Rows many;
    for (int i = 0; i < 60; ++i)
        many.append({"Custom" + QByteArray::number(i), "x"});
    AbookBuilder book(path());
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
    EXPECT_EQ((*cards)[1].DisplayName, QStringLiteral("Lee, Eve"));
    EXPECT_EQ((*cards)[1].Emails, QStringList{"e@x.org"});
}

TEST_F(AddressBookRead, filesThatAreNoAddressBookAreRefused)
{
    const struct
    {
        const char* what;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"missing file", [](const QString&) {}},
        {"empty file",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"not SQLite",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, '\x5a'));
         }},
        {"properties without its columns",
         [](const QString& p) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(p.toUtf8().constData(), &db), SQLITE_OK);
             sqlite3_exec(db, "CREATE TABLE properties (id INTEGER, text TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const auto& c : cases) {
        QFile::remove(path());
        c.make(path());
        const QByteArray before = [&] {
            QFile f(path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QStringList skipped;
        EXPECT_FALSE(TAddressBook::ReadCards(path(), skipped)) << c.what;
        EXPECT_FALSE(TAddressBook::DeleteCard(path(), "c1", "x")) << c.what;
        EXPECT_FALSE(TAddressBook::AppendEmails(path(), "c1", "x", {"a@x.org"})) << c.what;
        QFile f(path());
        EXPECT_EQ(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before) << c.what;
    }
}

} // namespace
