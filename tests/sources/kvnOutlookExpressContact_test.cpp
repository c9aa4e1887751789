// The address-book contact scanner through the engine: generated Thunderbird address books, with
// and without vCards, a mailing list, and the program's lock held by another process.
#include "platform/stores/AddressBook.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "sources/kvnOutlookExpressContact.h"
#include "support/AbookBuilder.h"
#include "support/MailScanFixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <sqlite3.h>

namespace {

using kvntest::AbookBuilder;

// Each test fills a temporary profile's address book through the builder, runs the engine over it,
// then calls the scanner's merge and delete methods directly and compares both the book's rows and
// the scanner's records with what is expected. The fixture and the engine share one scanner, so
// ticks set by a test act on the very items the scan produced. A scan has to come before any tick,
// merge or delete, because these take item indexes that exist only afterwards. Dumps of the book
// taken before an action serve as proof that a refused action wrote nothing.
class AbookScan : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        scanMode = 5;
        Settings.OutlookOptions = {olContactName, olContactEmail};
        profile = dir.path() + QStringLiteral("/.thunderbird/abcd.default");
        // A failed assertion in SetUp makes GoogleTest skip the test body, so no test runs with
        // the pointers below unset.
        ASSERT_TRUE(QDir().mkpath(profile));
        book = std::make_unique<AbookBuilder>(kvn::abook::TAddressBook::PathIn(profile));
        scanner = std::make_shared<TOlExContactScanner>(profile);
        sources->scanner = scanner;
    }
    void scanAll() { MailScanFixture::scan({}); }
    // Finds a card's row by its uid, since the order of rows comes from the scan and not from the
    // order of adding. Callers use the result as an index without looking at it, so ask only for
    // cards that the scan lists; any other gives -1.
    int indexOf(const QString& uid) const
    {
        const auto& items = scanner->Items();
        for (int i = 0; i < items.size(); ++i)
            if (items[i].EntryID == uid)
                return i;
        return -1;
    }
    // A process that holds the program's lock, as a running Thunderbird does.
    void holdProfileLock(QProcess& holder)
    {
        // The lock has to come from another process, because fcntl locks never conflict within the
        // process that owns them. The script then blocks on its standard input, so it keeps the
        // lock until the test closes that channel and the process ends.
        holder.start(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import fcntl,sys\nf=open(sys.argv[1],'a')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                            "print('held',flush=True)\nsys.stdin.read()\n"),
             profile + QStringLiteral("/.parentlock")});
        // The script prints only after it has the lock, so waiting for its output rules out a race
        // with the steps that follow.
        ASSERT_TRUE(holder.waitForReadyRead(10'000)) << holder.readAllStandardError().toStdString();
        ASSERT_TRUE(kvn::mail::TProfileLock::IsHeld(profile));
    }

    QString profile;
    std::unique_ptr<AbookBuilder> book;
    std::shared_ptr<TOlExContactScanner> scanner;
};

TEST_F(AbookScan, groupsCardsByNameAndAddress_listsLeftOut_everyCardCounts1024)
{
    book->card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}))
        .card("c2", AbookBuilder::vcardRows("Ann", {"D@X.org"}))
        .card("c3", {{"DisplayName", "Bob"}, {"PrimaryEmail", "bob@x.org"}})
        .card("c4", {{"DisplayName", "Bob"}, {"SecondEmail", "bob@x.org"}, {"LastModifiedDate", "soon"}})
        .card("c5", AbookBuilder::vcardRows("Cy", {"cy@x.org"}))
        .card("L1", {{"DisplayName", "Ann"}, {"PrimaryEmail", "a@x.org"}})
        .list("L1", "Friends", {"c1", "c3"});
    scanAll();
    EXPECT_EQ(contactRows(), (QStringList{"1:Ann:a@x.org,b@x.org,c@x.org", "1:Ann:D@X.org,,",
                                          "2:Bob:bob@x.org,,", "2:Bob:bob@x.org,,"}));
    // Four cards are listed in two groups: one original and one duplicate each, at 1024 per card.
    EXPECT_EQ(scanner->GetSizeOriginals(), 2 * 1024);
    EXPECT_EQ(scanner->GetSizeDuplicates(), 2 * 1024);
    // Seconds since the epoch; a value that is no number gives no date rather than a wrong one.
    EXPECT_EQ(scanner->Items()[indexOf("c1")].Fields.ReceivedTime,
              QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_FALSE(scanner->Items()[indexOf("c4")].Fields.ReceivedTime.isValid());
}

struct AbookMergeCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // characters GoogleTest accepts there.
    const char* name;
    QList<std::pair<QString, int>> ticked; // (card, slot)
    QString into;
    QStringList expected; // the kept card's addresses afterwards
    // False demands that the whole book stays as it was, time of change included.
    bool written;
};

// The parameter is added in a subclass so that the plain tests on AbookScan still run once each,
// without a table.
class AbookMerge : public AbookScan, public ::testing::WithParamInterface<AbookMergeCase>
{
};

TEST_P(AbookMerge, appendsTheTickedAddressesOnce_otherFieldsUntouched)
{
    const AbookMergeCase& c = GetParam();
    book->card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}))
        .card("c2", AbookBuilder::vcardRows("Ann", {"e@x.org", "f@x.org"}))
        .card("c3", AbookBuilder::vcardRows("Ann", {"e@x.org"}))
        .card("c4", {{"DisplayName", "Ann"}, {"PrimaryEmail", "old@x.org"}, {"Custom1", "kept"}});
    // Grouping by name alone puts all four cards into one group although c4 shares no address with
    // the others.
    Settings.OutlookOptions = {olContactName};
    scanAll();
    for (const auto& [uid, slot] : c.ticked)
        scanner->SetEmailChecked(indexOf(uid), slot, true);
    const QByteArray before = book->dump();
    // Selects all that a merge must leave alone: every row of the other cards, and the kept card's
    // rows except the four a merge may write. Custom1 of c4 is guarded this way. Sorting makes the
    // comparison independent of the order in which rows are stored.
    const QByteArray others =
        "SELECT card||name||value FROM properties WHERE card <> '" + c.into.toUtf8() +
        "' OR name NOT IN ('_vCard', 'LastModifiedDate', 'PrimaryEmail', 'SecondEmail') "
        "ORDER BY 1";
    const QByteArray othersBefore = book->query(others);
    scanner->MergeItem(indexOf(c.into));
    EXPECT_EQ(book->dump() != before, c.written);
    EXPECT_EQ(book->query(others), othersBefore);
    QStringList skipped;
    // Reads the book anew from disk, so the check does not rest on what the scanner believes it
    // wrote.
    auto cards = kvn::abook::TAddressBook::ReadCards(book->path(), skipped);
    ASSERT_TRUE(cards);
    for (const auto& card : *cards)
        if (card.Uid == c.into) {
            EXPECT_EQ(card.Emails, c.expected);
        }
    // The record in memory has to follow the file without another scan.
    EXPECT_EQ(scanner->Items()[indexOf(c.into)].Contact.Emails, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AbookMerge,
    ::testing::Values(
        AbookMergeCase{"fourAddressCardKeepsAllAndAppends",
                       {{"c2", 1}},
                       "c1",
                       {"a@x.org", "b@x.org", "c@x.org", "d@x.org", "f@x.org"},
                       true},
        AbookMergeCase{"sameAddressTickedTwiceIsAddedOnce",
                       {{"c2", 0}, {"c3", 0}},
                       "c1",
                       {"a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org"},
                       true},
        AbookMergeCase{"nothingNewTickedWritesNothing",
                       {{"c1", 0}},
                       "c1",
                       {"a@x.org", "b@x.org", "c@x.org", "d@x.org"},
                       false},
        AbookMergeCase{
            "cardWithoutVCardTakesItsSecondAddress", {{"c3", 0}}, "c4", {"old@x.org", "e@x.org"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AbookScan, aCardWithoutVCardRefusesAThirdAddress_andAChangedCardIsNotWritten)
{
    book->card("c1", {{"DisplayName", "Ann"}, {"PrimaryEmail", "a@x.org"}, {"SecondEmail", "b@x.org"}})
        .card("c2", AbookBuilder::vcardRows("Ann", {"c@x.org"}));
    Settings.OutlookOptions = {olContactName};
    scanAll();
    scanner->SetEmailChecked(indexOf("c2"), 0, true);
    // Gives the later merge into c2 a new address to add. Without it that merge would have nothing
    // to write, and its refusal could not be put down to the changed card.
    scanner->SetEmailChecked(indexOf("c1"), 0, true);
    QByteArray before = book->dump();
    EXPECT_THROW(scanner->MergeItem(indexOf("c1")), std::exception);
    EXPECT_EQ(book->dump(), before);
    // Changed behind the scan's back: neither merged into nor deleted.
    book->card("c2", {{"Notes", "added elsewhere"}});
    // The added note is itself a change to the book, so the comparison needs a new starting point.
    before = book->dump();
    EXPECT_THROW(scanner->MergeItem(indexOf("c2")), std::exception);
    EXPECT_THROW(scanner->DeleteItem(indexOf("c2")), std::exception);
    EXPECT_EQ(book->dump(), before);
}

TEST_F(AbookScan, deleteRemovesExactlyThatCardsRowsAndListMemberships)
{
    book->card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("c2", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("c3", AbookBuilder::vcardRows("Bob", {"b@x.org"}))
        .list("L1", "Friends", {"c1", "c2", "c3"});
    scanAll();
    // Taken before the delete with c2 filtered out; afterwards the unfiltered rows must equal it,
    // which shows both that c2 is gone and that nothing else is.
    const QByteArray rest =
        book->query("SELECT card||name||value FROM properties WHERE card <> 'c2' ORDER BY 1");
    scanner->SetItemChecked(indexOf("c2"), true);
    EXPECT_EQ(scanner->DeleteSelected(), 1);
    EXPECT_EQ(book->query("SELECT card||name||value FROM properties ORDER BY 1"), rest);
    EXPECT_EQ(book->query("SELECT list||card FROM list_cards ORDER BY 1"), "L1c1\nL1c3\n");
    EXPECT_TRUE(scanner->GetItemDeleted(indexOf("c2")));
    // Gone already: a second delete is a failure, not a success.
    scanner->MutableItems()[indexOf("c2")].Deleted = false;
    // With the record no longer marked deleted and ticked again, the command really tries the
    // book, finds no such card and counts 0.
    scanner->SetItemChecked(indexOf("c2"), true);
    EXPECT_EQ(scanner->DeleteSelected(), 0);
}

TEST_F(AbookScan, whileThunderbirdRunsTheBookIsReadButNeverWritten)
{
    book->card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("c2", AbookBuilder::vcardRows("Ann", {"b@x.org"}));
    Settings.OutlookOptions = {olContactName};
    QProcess holder;
    holdProfileLock(holder);
    scanAll();
    // Reading needs no lock on the profile. The count is asserted because the indexes used below
    // depend on both cards being listed.
    ASSERT_EQ(scanner->GetCount(), 2);
    const QByteArray before = book->dump();
    scanner->SetEmailChecked(indexOf("c2"), 0, true);
    EXPECT_THROW(scanner->MergeItem(indexOf("c1")), std::exception);
    scanner->SetItemChecked(indexOf("c2"), true);
    EXPECT_EQ(scanner->DeleteSelected(), 0);
    EXPECT_EQ(book->dump(), before);
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("Thunderbird")))
        << dialog->last().message.toStdString();
    holder.closeWriteChannel();
    // The lock lasts as long as the process, so closing the channel is not enough; the merge has
    // to wait for the exit.
    ASSERT_TRUE(holder.waitForFinished(10'000));
    scanner->MergeItem(indexOf("c1"));
    EXPECT_NE(book->dump(), before) << "with the program closed the merge goes ahead";
}

TEST_F(AbookScan, damagedCardsAreSkipped_aForeignDatabaseIsRefusedAndSaidSo)
{
    // One line of 71680 bytes inside an otherwise well-formed vCard.
    const QByteArray endless = "BEGIN:VCARD\r\nFN:x\r\n" + QByteArray(70 * 1024, 'x') + "\r\nEND:VCARD\r\n";
    book->card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("c2", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("bad1", {{"DisplayName", "Ann"}, {"_vCard", "just text"}})
        .card("bad2", {{"DisplayName", "Ann"}, {"_vCard", endless}})
        .card("bad3", {{"DisplayName", "Ann"}, {"_vCard", "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\n"}});
    scanAll();
    EXPECT_EQ(contactRows(), (QStringList{"1:Ann:a@x.org,,", "1:Ann:a@x.org,,"}));

    EngineFree();
    // SQLite keeps its write-ahead log and shared-memory index under these suffixes. They belong
    // to the old book and must not lie beside the new file of the same name.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(book->path() + QLatin1String(suffix));
    // An SQLite file of another program: a table "properties" with other columns.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(book->path().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE properties (id INTEGER, text TEXT); INSERT INTO properties VALUES (1, 'x');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile f(book->path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Kept to show byte for byte that a refused database is not written to.
    const QByteArray foreign = f.readAll();
    f.close();
    // Only messages from the second scan count, so those shown so far are noted first.
    const size_t shown = dialog->count();
    scanAll();
    EXPECT_EQ(scanner->GetCount(), 0);
    ASSERT_GT(dialog->count(), shown) << "a broken book is not shown as a book without duplicates";
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("not a Thunderbird address book")))
        << dialog->last().message.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), foreign);
}

// Another program holds the book itself (not the profile): the scan reads it all the same, and the
// merge and the delete are refused with the reason, changing nothing.
TEST_F(AbookScan, aBookLockedByAnotherProgramIsScannedAndItsWritesRefusedAsLocked)
{
    book->card("c1", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("c2", AbookBuilder::vcardRows("Ann", {"b@x.org"}));
    Settings.OutlookOptions = {olContactName};
    const QByteArray before = book->dump();
    // The holder deletes c2 inside an open exclusive transaction. The change is not committed, so
    // the scan still has to find both cards.
    kvntest::AbookHolder holder(book->path(), {"PRAGMA locking_mode = EXCLUSIVE", "BEGIN EXCLUSIVE",
                                               "DELETE FROM properties WHERE card = 'c2'"});
    scanAll();
    ASSERT_EQ(scanner->GetCount(), 2) << "read from the last committed state";
    scanner->SetEmailChecked(indexOf("c2"), 0, true);
    EXPECT_THROW(scanner->MergeItem(indexOf("c1")), std::exception);
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, QStringLiteral("The address book is locked by another program    "));
    scanner->SetItemChecked(indexOf("c2"), true);
    EXPECT_EQ(scanner->DeleteSelected(), 0);
    holder.release();
    // The holder's own delete must have been dropped too, since this dump dates from before it
    // began.
    EXPECT_EQ(book->dump(), before);
}

// A four-address card merged into a three-address original loses nothing: it stays, and the user
// reads why; a card whose every address the original holds after the merge goes.
TEST_F(AbookScan, mergeIntoOriginalDeletesOnlyCardsWhoseEveryAddressStays)
{
    book->card("o", AbookBuilder::vcardRows("Ann", {"a@x.org", "b@x.org", "c@x.org"}))
        .card("four", AbookBuilder::vcardRows("Ann", {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}))
        .card("e", AbookBuilder::vcardRows("Ann", {"a@x.org", "e@x.org"}));
    Settings.OutlookOptions = {olContactName};
    scanAll();
    ASSERT_EQ(scanner->GetCount(), 3);
    for (int slot = 0; slot < 3; ++slot)
        scanner->SetEmailChecked(indexOf("four"), slot, true);
    scanner->SetEmailChecked(indexOf("e"), 1, true);
    const TMergeIntoOriginal outcome =
        scanner->MergeIntoOriginalAndDelete(indexOf("o"), {indexOf("four"), indexOf("e")});
    EXPECT_TRUE(outcome.MergeError.isEmpty()) << outcome.MergeError.toStdString();
    EXPECT_EQ(outcome.Added, QStringList{"e@x.org"});
    EXPECT_EQ(outcome.Deleted, QVector<int>{indexOf("e")});
    ASSERT_EQ(outcome.Kept.size(), 1);
    EXPECT_EQ(outcome.Kept[0].second, QStringList{"d@x.org"});
    EXPECT_EQ(book->query("SELECT DISTINCT card FROM properties ORDER BY card"), "four\no\n");
    const QByteArray vcard =
        book->query("SELECT value FROM properties WHERE card = 'o' AND name = '_vCard'");
    EXPECT_TRUE(vcard.contains("EMAIL;PREF=1:c@x.org\r\nEMAIL:e@x.org\r\n")) << vcard.toStdString();
    EXPECT_TRUE(book->query("SELECT value FROM properties WHERE card = 'four' AND name = '_vCard'")
                    .contains("d@x.org"));
    EXPECT_TRUE(scanner->Describe(outcome).contains(
        QStringLiteral("Kept \"Ann\": no contact that stays holds d@x.org.")));
}

// The merge keeps the person in every mailing list of the cards it deletes: "Team" held only the
// deleted card, "Both" held both (the kept card stays in it once), "Other" is left alone. The kept
// card's row takes its new time of change.
TEST_F(AbookScan, mergeIntoOriginalHandsTheDeletedCardsListsToTheKeptCard)
{
    book->card("o", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("d1", AbookBuilder::vcardRows("Ann", {"a@x.org", "b@x.org"}))
        .card("d2", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("bob", AbookBuilder::vcardRows("Bob", {"bob@x.org"}))
        .list("Team", "Team", {"d1", "bob"})
        .list("Both", "Both", {"o", "d2"})
        .list("Other", "Other", {"bob"});
    Settings.OutlookOptions = {olContactName};
    scanAll();
    ASSERT_EQ(scanner->GetCount(), 3);
    // The book stores whole seconds. A change at 10:00:00.7 is stored as 10:00:00, which would
    // seem earlier than a start at 10:00:00.5, so one second is allowed.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    scanner->SetEmailChecked(indexOf("d1"), 1, true);
    const TMergeIntoOriginal outcome =
        scanner->MergeIntoOriginalAndDelete(indexOf("o"), {indexOf("d1"), indexOf("d2")});
    EXPECT_EQ(outcome.Deleted, (QVector<int>{indexOf("d1"), indexOf("d2")}));
    // "o" takes d1's place in Team. In Both it was a member already, so d2's entry goes without a
    // second one being added.
    EXPECT_EQ(book->query("SELECT list||':'||card FROM list_cards ORDER BY 1"),
              "Both:o\nOther:bob\nTeam:bob\nTeam:o\n");
    EXPECT_EQ(book->query("SELECT DISTINCT card FROM properties ORDER BY card"), "bob\no\n");
    EXPECT_GE(scanner->Items()[indexOf("o")].Fields.ReceivedTime, before) << "the row's Modified";
    EXPECT_EQ(scanner->Describe(outcome),
              (QStringList{"Merged into \"Ann\": b@x.org",
                           "\"Ann\" stays; duplicates merged into it and removed: 2"}));
}

// A kept card that went from the book since the scan cannot take the deleted card's place: the
// card stays with its lists.
TEST_F(AbookScan, aMergedCardWhoseHeirIsGoneStaysWithItsLists)
{
    book->card("o", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .card("d", AbookBuilder::vcardRows("Ann", {"a@x.org"}))
        .list("Team", "Team", {"d"});
    scanAll();
    auto cards = [&] {
        QStringList skipped;
        return *kvn::abook::TAddressBook::ReadCards(book->path(), skipped);
    }();
    ASSERT_EQ(cards.size(), 2);
    // Picks the card by uid because the order of reading is not relied on. The identity says which
    // state of the card the delete is meant for; it is current here, so the refusal can only come
    // from the missing heir.
    const QByteArray identity = cards[0].Uid == "d" ? cards[0].Identity : cards[1].Identity;
    book->query("DELETE FROM properties WHERE card = 'o'");
    const QByteArray before = book->dump();
    // Calls the store directly, as the scanner would. The last argument names the card that is to
    // take over the lists.
    const kvn::Status deleted = kvn::abook::TAddressBook::DeleteCard(book->path(), "d", identity, "o");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ESTALE);
    EXPECT_EQ(book->dump(), before);
}

TEST_F(AbookScan, aDamagedBookIsToldAsDamaged)
{
    // Forty addresses of 300 characters and more take over 12000 bytes, so the cards reach well
    // past the first 4096. All share name and address and would form one group if the book were
    // whole, so an empty result cannot mean that there were no duplicates.
    for (int i = 0; i < 40; ++i)
        book->card("c" + QByteArray::number(i),
                   AbookBuilder::vcardRows("Ann", {QByteArray(300, 'a') + "@x.org"}));
    {
        // The inner block closes the file, which flushes the damage to disk before the scan opens
        // the book.
        QFile f(book->path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(4096); // the cards' table behind the schema page
        f.write(QByteArray(4096, '\xff'));
    }
    scanAll();
    EXPECT_EQ(scanner->GetCount(), 0);
    ASSERT_GE(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.startsWith(QStringLiteral("The address book is damaged: ")))
        << dialog->last().message.toStdString();
    // The word comes from SQLite's own error text, so the user is given the underlying reason as
    // well.
    EXPECT_TRUE(dialog->last().message.contains(QStringLiteral("malformed")))
        << dialog->last().message.toStdString();
}

} // namespace
