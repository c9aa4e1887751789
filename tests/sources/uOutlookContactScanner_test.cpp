// The vCard contact scanner through the engine, as the "Contacts" mode runs it: generated vCard
// folders, the real scanner installed as the engine's scan source.
#include "core/kvnScanLog.h"
#include "core/kvnXdg.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "platform/stores/VCard.h"
#include "sources/kvnMailDisplay.h"
#include "sources/uOutlookContactScanner.h"
#include "support/LogText.h"
#include "support/MailScanFixture.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A one-contact vCard 3.0 file.
QByteArray card(const QByteArray& fn, const QList<QByteArray>& emails, const QByteArray& extra = {})
{
    // A null fn writes no FN line at all, an empty one writes the line FN: without a value; the
    // tests use both. The NOTE line is in every card, so that a rewritten card can be checked for
    // a line it must keep.
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    if (!fn.isNull())
        out += "FN:" + fn + "\r\n";
    out += extra;
    for (const QByteArray& e : emails)
        out += "EMAIL;TYPE=INTERNET:" + e + "\r\n";
    return out + "NOTE:kept as it is\r\nEND:VCARD\r\n";
}

// Runs scans of vCard files under a temporary root: a test writes cards under book, calls scanAll,
// and then reads the groups through contactRows or works on the contacts through vcards, the
// scanner the engine uses. Indexes belong to one scan and are looked up by file name.
class VCardScan : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        scanMode = 5;
        Settings.OutlookOptions = {olContactName, olContactEmail, olContactSubfolders};
        root = dir.path() + QStringLiteral("/contacts");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/book")));
        // One object under two names: the engine scans through sources->scanner, the tests tick,
        // merge and delete through vcards.
        vcards = std::make_shared<TOlContactScanner>(QStringList{root});
        sources->scanner = vcards;
    }
    void write(const QString& rel, const QByteArray& bytes)
    {
        QFile f(root + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray read(const QString& rel) const
    {
        QFile f(root + QLatin1Char('/') + rel);
        // The marker differs from an empty file, so a test can tell a file that went from one that
        // lost its bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Scans without a picked folder: the first book and its sub-folders.
    void scanAll() { MailScanFixture::scan({}); }
    // The scanner's index of the contact of a file.
    int indexOf(const QString& fileName) const
    {
        // EntryID holds the file name without its folder, so a name may occur only once among the
        // folders of a test; the first match wins, and -1 says there is none.
        const auto& items = vcards->Items();
        for (int i = 0; i < items.size(); ++i)
            if (items[i].EntryID == fileName)
                return i;
        return -1;
    }

    QString root;
    std::shared_ptr<TOlContactScanner> vcards;
};

// A row of the grouping table: the options decide what makes two contacts alike, files become
// cards in that order, and a contact missing from expected is one that is in no group.
struct GroupCase
{
    const char* name;
    TOutlookOptions options;
    QList<QByteArray> files; // one card each, a.vcf, b.vcf, ...
    QStringList expected;    // "group:name" rows
};

class VCardGroups : public VCardScan, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(VCardGroups, groupsContactsSharingANameOrAnAddress)
{
    const GroupCase& c = GetParam();
    Settings.OutlookOptions = c.options;
    for (int i = 0; i < c.files.size(); ++i)
        write(QStringLiteral("book/%1.vcf").arg(QChar('a' + i)), c.files[i]);
    scanAll();
    QStringList got;
    // Keeps the first two of the row's fields, the group and the name.
    for (const QString& row : contactRows())
        got << row.section(QLatin1Char(':'), 0, 1);
    EXPECT_EQ(got, c.expected);
}

// The contacts lie one level down, in "book": every set takes the sub-folders.
const TOutlookOptions kEmailOnly{olContactEmail, olContactSubfolders};
const TOutlookOptions kNameOnly{olContactName, olContactSubfolders};
// With name and address both set, two contacts must agree in both, as
// bothOptionsNeedNameAndAddress shows.
const TOutlookOptions kBoth{olContactName, olContactEmail, olContactSubfolders};

INSTANTIATE_TEST_SUITE_P(
    Table, VCardGroups,
    ::testing::Values(
        GroupCase{"firstSlotMatchesThirdSlotInOtherCase",
                  kEmailOnly,
                  {card("Ann", {"ann@x.org"}), card("Bob", {"b1@x.org", "b2@x.org", "ANN@X.org"})},
                  {"1:Ann", "1:Bob"}},
        GroupCase{"twoWithoutAddressesAreEqual",
                  kEmailOnly,
                  {card("Ann", {}), card("Bob", {})},
                  {"1:Ann", "1:Bob"}},
        GroupCase{"oneWithoutAddressIsNotEqualToOneWith",
                  kEmailOnly,
                  {card("Ann", {}), card("Ann", {"a@x.org"})},
                  {}},
        GroupCase{
            "nameFromNWhenFnIsEmpty",
            kNameOnly,
            {card("", {}, "N:Lee;Ann;;;\r\n"), card(QByteArray(), {}, "N:lee;ann\r\n"), card("Other", {})},
            {"1:Lee, Ann", "1:lee, ann"}},
        GroupCase{"nameFromOrgWhenNoNameAtAll",
                  kNameOnly,
                  {card(QByteArray(), {}, "ORG:Acme;Sales\r\n"), card(QByteArray(), {}, "ORG:ACME\r\n")},
                  {"1:Acme", "1:ACME"}},
        GroupCase{"nameCaseOnlyAsciiFolded",
                  kNameOnly,
                  {card("\xC3\x9C"
                        "ber",
                        {}),
                   card("\xC3\xBC"
                        "ber",
                        {})},
                  {}},
        // a shares with b, b with c, but a and c share nothing: one group of three all the same.
        GroupCase{"chainOfSharedAddressesIsOneGroup",
                  kEmailOnly,
                  {card("A", {"1@x.org"}), card("C", {"2@x.org"}), card("B", {"1@x.org", "2@x.org"}),
                   card("D", {"3@x.org"})},
                  {"1:A", "1:C", "1:B"}},
        GroupCase{"bothOptionsNeedNameAndAddress",
                  kBoth,
                  {card("Ann", {"a@x.org"}), card("Bob", {"a@x.org"}), card("ann", {"A@x.org", "z@x.org"})},
                  {"1:Ann", "1:ann"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VCardScan, groupsDoNotDependOnTheOrderOfTheFiles)
{
    // A, B and C hang together through the addresses 1 and 2, D and E through 9 in different
    // letter case, and F stands alone.
    const QList<QByteArray> cards{card("A", {"1@x.org"}), card("B", {"2@x.org", "1@x.org"}),
                                  card("C", {"2@x.org"}), card("D", {"9@x.org"}),
                                  card("E", {"9@X.ORG"}), card("F", {"7@x.org"})};
    Settings.OutlookOptions = kEmailOnly;
    QList<QStringList> seen;
    // Position i holds the card that goes into the i-th file. It runs 0 1 2 3 4 5, then 1 3 4 5 0
    // 2, then 3 5 0 2 1 4.
    std::vector<int> order{0, 1, 2, 3, 4, 5};
    for (int round = 0; round < 3; ++round) {
        QDir(root + QStringLiteral("/book")).removeRecursively();
        QDir().mkpath(root + QStringLiteral("/book"));
        // Each round names the files so that the store lists them in another order.
        for (int i = 0; i < 6; ++i)
            write(QStringLiteral("book/%1.vcf").arg(QChar('a' + i)), cards[order[i]]);
        scanAll();
        QStringList groups;
        for (const QString& row : contactRows())
            groups << row.section(QLatin1Char(':'), 0, 1);
        seen << groups;
        std::rotate(order.begin(), order.begin() + 2, order.end());
        std::swap(order[0], order[5]);
        EngineFree();
    }
    EXPECT_EQ(seen[0], (QStringList{"1:A", "1:B", "1:C", "2:D", "2:E"})) << seen[0].join(' ').toStdString();
    EXPECT_EQ(seen[1].size(), 5);
    // Sorted, because the order of the rows may follow the files. The rows still hold the group
    // numbers, so these must stay as well: D lies in a.vcf in the third round and still belongs to
    // group 2.
    QStringList sorted0 = seen[0], sorted1 = seen[1], sorted2 = seen[2];
    sorted0.sort();
    sorted1.sort();
    sorted2.sort();
    EXPECT_EQ(sorted1, sorted0);
    EXPECT_EQ(sorted2, sorted0);
}

TEST_F(VCardScan, withoutAPickedFolderTheFirstBookAndItsSubfoldersAreScanned_badFilesSkipped)
{
    QDir().mkpath(root + QStringLiteral("/book/work"));
    // The two good cards are top.vcf and work/ann.vcf. Each bad file holds the same name as well,
    // so taking one of them would add a row: broken.vcf has no END line, two.vcf holds two cards,
    // nul.vcf a zero byte, and notes.txt is no .vcf file.
    write(QStringLiteral("top.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/work/ann.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/broken.vcf"), "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:a@x.org\r\n");
    write(QStringLiteral("book/two.vcf"), card("Ann", {"a@x.org"}) + card("Ann", {"a@x.org"}));
    // The length is given because the text holds a zero byte, where a plain literal would end: 12
    // bytes for the first line, 8 for the second with its zero, 10 for the last.
    write(QStringLiteral("book/nul.vcf"), QByteArray("BEGIN:VCARD\nFN:Ann\0\nEND:VCARD\n", 30));
    write(QStringLiteral("book/notes.txt"), card("Ann", {"a@x.org"}));
    scanAll();
    QStringList folders;
    for (int i = 0; i < Engine()->ItemCount(); ++i)
        folders << Engine()->Files()[i]->Path();
    EXPECT_EQ(folders, (QStringList{"contacts/", "contacts/book/work/"}));
    EXPECT_EQ(Engine()->SummaryInfo().DuplicateFiles, 1);
}

// Ticks are pairs of file and slot, both from 0: {1, 2} is the third address of b.vcf.
struct MergeCase
{
    const char* name;
    QList<std::pair<int, int>> ticked; // (file index, slot)
    QStringList expectedAdded;         // into a.vcf, in this order
};

class VCardMerge : public VCardScan, public ::testing::WithParamInterface<MergeCase>
{
};

TEST_P(VCardMerge, addsTheTickedAddressesTheKeptContactLacks_everyOtherByteStays)
{
    const MergeCase& c = GetParam();
    Settings.OutlookOptions = kNameOnly;
    // The phone and photo lines stand between the name and the addresses, and the note after them,
    // so the comparison below covers bytes on both sides of the addresses.
    const QByteArray kept =
        card("Ann", {"home@x.org", "work@x.org"}, "TEL:+1 555\r\nPHOTO;ENCODING=b:QUJD\r\n");
    write(QStringLiteral("book/a.vcf"), kept);
    // A private address book stays private when a contact is rewritten.
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/book/a.vcf"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    write(QStringLiteral("book/b.vcf"), card("Ann", {"b1@x.org", "b2@x.org", "WORK@x.org"}));
    write(QStringLiteral("book/c.vcf"), card("Ann", {"c1@x.org", "c2@x.org"}));
    scanAll();
    const QString names[] = {"a.vcf", "b.vcf", "c.vcf"};
    for (const auto& [file, slot] : c.ticked)
        vcards->SetEmailChecked(indexOf(names[file]), slot, true);
    auto before = kvn::fs::statPath(root + QStringLiteral("/book/a.vcf"));
    ASSERT_TRUE(before);
    vcards->MergeItem(indexOf(QStringLiteral("a.vcf")));
    const QByteArray after = read(QStringLiteral("book/a.vcf"));
    auto parsed = kvn::vcard::ParseVCards(after);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first().Emails, QStringList({"home@x.org", "work@x.org"}) + c.expectedAdded);
    QByteArray lines;
    for (const QString& e : c.expectedAdded)
        lines += "EMAIL;TYPE=INTERNET:" + e.toUtf8() + "\r\n"; // the kinds of the line it came from
    QByteArray rest = after;
    rest.remove(rest.indexOf("work@x.org\r\n") + 12, lines.size());
    EXPECT_EQ(rest, kept);
    if (c.expectedAdded.isEmpty()) {
        auto now = kvn::fs::statPath(root + QStringLiteral("/book/a.vcf"));
        EXPECT_EQ(now->modifiedNs, before->modifiedNs) << "written without need";
    }
    // The other contacts are never written.
    EXPECT_EQ(read(QStringLiteral("book/c.vcf")), card("Ann", {"c1@x.org", "c2@x.org"}));
    EXPECT_EQ(kvn::fs::statPath(root + QStringLiteral("/book/a.vcf"))->mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VCardMerge,
    ::testing::Values(MergeCase{"nothingTicked", {}, {}}, MergeCase{"ownAddressTicked", {{0, 1}}, {}},
                      MergeCase{"addressHeldInOtherCase", {{1, 2}}, {}},
                      // The same slot ticked on two members: neither the kept address nor one of
                      // them is dropped; the group's order decides the order of the new lines.
                      MergeCase{"sameSlotOnTwoMembersAddsBoth", {{1, 1}, {2, 1}}, {"b2@x.org", "c2@x.org"}},
                      MergeCase{
                          "severalSlots", {{2, 0}, {1, 0}, {1, 1}}, {"b1@x.org", "b2@x.org", "c1@x.org"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VCardScan, aContactChangedSinceTheScanIsNotWrittenNorDeleted)
{
    Settings.OutlookOptions = kNameOnly;
    write(QStringLiteral("book/a.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/b.vcf"), card("Ann", {"b@x.org"}));
    scanAll();
    const QByteArray edited = card("Ann", {"a@x.org"}, "TEL:1\r\n");
    write(QStringLiteral("book/a.vcf"), edited);
    // Gives the merge an address to write; with nothing ticked it would not have to touch the
    // file.
    vcards->SetEmailChecked(indexOf(QStringLiteral("b.vcf")), 0, true);
    // The file on disk has one line more than at the scan, so the merge must throw instead of
    // writing over the edit.
    EXPECT_THROW(vcards->MergeItem(indexOf(QStringLiteral("a.vcf"))), std::exception);
    EXPECT_EQ(read(QStringLiteral("book/a.vcf")), edited);
    vcards->SetItemChecked(indexOf(QStringLiteral("a.vcf")), true);
    // Deletion refuses the changed file too, but reports it by the count, 0, without throwing.
    EXPECT_EQ(vcards->DeleteSelected(), 0);
    EXPECT_EQ(read(QStringLiteral("book/a.vcf")), edited);
}

TEST_F(VCardScan, deleteMovesTheFileToTheTrashAndCountsOnlySuccesses)
{
    Settings.OutlookOptions = kNameOnly;
    write(QStringLiteral("book/a.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/b.vcf"), card("Ann", {"b@x.org"}));
    write(QStringLiteral("book/c.vcf"), card("Ann", {"c@x.org"}));
    scanAll();
    vcards->SetItemChecked(indexOf(QStringLiteral("b.vcf")), true);
    vcards->SetItemChecked(indexOf(QStringLiteral("c.vcf")), true);
    QFile::remove(root + QStringLiteral("/book/c.vcf")); // gone meanwhile: a failure, not a deletion
    Logger().StartLogging(root + QStringLiteral("/logs"), {});
    EXPECT_EQ(vcards->DeleteSelected(), 1);
    // The name is asked for while the log is open, and the text read after it is closed.
    const QString logFile = Logger().LogFileName();
    Logger().StopLogging();
    const QString text = kvntest::ReadLogText(logFile);
    EXPECT_TRUE(text.contains(QStringLiteral("Failed to delete contact: "))) << text.toStdString();
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/book/b.vcf")));
    EXPECT_TRUE(QFile::exists(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/b.vcf")));
    EXPECT_TRUE(vcards->GetItemDeleted(indexOf(QStringLiteral("b.vcf"))));
    // c.vcf is gone from the disk, but not by this deletion, so it is not marked as deleted.
    EXPECT_FALSE(vcards->GetItemDeleted(indexOf(QStringLiteral("c.vcf"))));
    // Takes the entry out of the trash again, the file and its .trashinfo alike, so that the name
    // b.vcf is free for the next test.
    QFile::remove(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/b.vcf"));
    QFile::remove(kvn::xdg::dataHome() + QStringLiteral("/Trash/info/b.vcf.trashinfo"));
}

// "Open Trash" in the mode shows where a deleted contact went: the files of the home trash.
TEST_F(VCardScan, theDeletedItemsFolderIsTheTrashTheContactsWentTo)
{
    QStringList opened;
    SetMailOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    vcards->DisplayDeletedItemsFolder();
    // The opener refers to the local list, so it is removed before the test ends.
    SetMailOpener(nullptr);
    EXPECT_EQ(opened, QStringList{kvn::xdg::dataHome() + QStringLiteral("/Trash/files")});
}

// A file name is bytes: a contact whose file or folder name is no valid UTF-8 (a book copied from
// an old system) is read, written and deleted as any other, under its own name.
TEST_F(VCardScan, namesThatAreNoUtf8AreReadWrittenAndDeleted)
{
    Settings.OutlookOptions = kNameOnly;
    // The byte E9 is é in Latin-1, but on its own it is no valid UTF-8. The path is put together
    // from bytes, as a QString could not carry that name to the disk and back.
    const QByteArray latin1Folder = QFile::encodeName(root) + "/book/caf\xE9";
    ASSERT_EQ(::mkdir(latin1Folder.constData(), 0700), 0);
    const auto writeRaw = [](const QByteArray& name, const QByteArray& bytes) {
        // O_EXCL makes the call fail if the file is there already, so a leftover is noticed and
        // not written over.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name.toStdString();
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    };
    const auto readRaw = [](const QByteArray& name) {
        QByteArray out(4096, '\0');
        const int fd = ::open(name.constData(), O_RDONLY);
        if (fd < 0)
            return QByteArray("<missing>");
        // One read of up to 4096 bytes is plenty for these cards; a failed read gives -1, which
        // becomes an empty result.
        const ssize_t n = ::read(fd, out.data(), size_t(out.size()));
        ::close(fd);
        return out.left(qsizetype(std::max<ssize_t>(n, 0)));
    };
    const QByteArray kept = latin1Folder + "/Ren\xE9.vcf";
    const QByteArray copy = latin1Folder + "/Ren\xE9-2.vcf";
    writeRaw(kept, card("Ren\xC3\xA9", {"rene@x.org"}));
    writeRaw(copy, card("Ren\xC3\xA9", {"rene@home.example"}));
    scanAll();
    ASSERT_EQ(vcards->GetCount(), 2) << contactRows().join(QLatin1Char(' ')).toStdString();
    const int keptAt = vcards->Items()[0].Size == card("Ren\xC3\xA9", {"rene@x.org"}).size() ? 0 : 1;
    const int copyAt = 1 - keptAt;

    vcards->SetEmailChecked(copyAt, 0, true);
    vcards->MergeItem(keptAt);
    EXPECT_TRUE(readRaw(kept).contains("rene@home.example")) << readRaw(kept).toStdString();
    vcards->SetItemChecked(copyAt, true);
    EXPECT_EQ(vcards->DeleteSelected(), 1);

    struct ::stat st = {};
    EXPECT_NE(::lstat(copy.constData(), &st), 0) << "the copy went";
    EXPECT_EQ(::lstat(kept.constData(), &st), 0) << "the kept contact stays under its own name";
    const QByteArray trashed = QFile::encodeName(kvn::xdg::dataHome()) + "/Trash/files/Ren\xE9-2.vcf";
    EXPECT_EQ(readRaw(trashed), card("Ren\xC3\xA9", {"rene@home.example"}));
    ::unlink(trashed.constData());
    ::unlink((QFile::encodeName(kvn::xdg::dataHome()) + "/Trash/info/Ren\xE9-2.vcf.trashinfo").constData());
    // Qt cannot name these files to remove them with the temporary folder.
    ::unlink(kept.constData());
    ::rmdir(latin1Folder.constData());
}

TEST_F(VCardScan, moveTakesTheFileToThePickedFolderAndNeverReplacesOne)
{
    Settings.OutlookOptions = kNameOnly;
    QDir().mkpath(root + QStringLiteral("/other"));
    write(QStringLiteral("book/a.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/b.vcf"), card("Ann", {"b@x.org"}));
    write(QStringLiteral("book/c.vcf"), card("Ann", {"c@x.org"}));
    scanAll();
    // Written after the scan, so the move meets a file that was not there before. The name is
    // taken for c.vcf but free for b.vcf.
    write(QStringLiteral("other/c.vcf"), "taken");
    vcards->SetItemChecked(indexOf(QStringLiteral("b.vcf")), true);
    vcards->SetItemChecked(indexOf(QStringLiteral("c.vcf")), true);
    // The folder MoveSelected gets from the picker, named as the scan names folders, with the
    // root's own name first.
    picker.path = QStringLiteral("contacts/other/");
    EXPECT_EQ(vcards->MoveSelected(), 1);
    EXPECT_EQ(read(QStringLiteral("other/b.vcf")), card("Ann", {"b@x.org"}));
    EXPECT_EQ(read(QStringLiteral("book/b.vcf")), "<missing>");
    EXPECT_EQ(read(QStringLiteral("other/c.vcf")), "taken");
    EXPECT_EQ(read(QStringLiteral("book/c.vcf")), card("Ann", {"c@x.org"}));
    EXPECT_TRUE(vcards->GetItemChecked(indexOf(QStringLiteral("c.vcf")))) << "not moved: still ticked";
}

TEST_F(VCardScan, addressMarksOutsideTheThreeSlotsChangeNothing)
{
    Settings.OutlookOptions = kNameOnly;
    write(QStringLiteral("book/a.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/b.vcf"), card("Ann", {"b@x.org"}));
    scanAll();
    // -1 and 3 are the nearest values outside the slots 0 to 2: setting them has no effect,
    // reading them gives false, and no neighbouring mark may change.
    for (int slot : {-1, 3, 4}) {
        vcards->SetEmailChecked(0, slot, true);
        EXPECT_FALSE(vcards->GetEmailChecked(0, slot)) << slot;
    }
    for (int slot : {0, 1, 2})
        EXPECT_FALSE(vcards->GetEmailChecked(0, slot)) << slot;
    // The contact has one address only, yet a mark in its empty third slot is kept.
    vcards->SetEmailChecked(0, 2, true);
    EXPECT_TRUE(vcards->GetEmailChecked(0, 2));
    EXPECT_FALSE(vcards->GetEmailChecked(1, 2));
}

TEST_F(VCardScan, displayShowsTheWholeContactReadOnly)
{
    Settings.OutlookOptions = kNameOnly;
    // Four addresses, one more than there are slots to tick: the display has to show the fourth as
    // well.
    write(QStringLiteral("book/a.vcf"), card("Ann", {"a1@x.org", "a2@x.org", "a3@x.org", "a4@x.org"}));
    write(QStringLiteral("book/b.vcf"), card("Ann", {}));
    scanAll();
    const QByteArray before = read(QStringLiteral("book/a.vcf"));
    vcards->DisplayItem(indexOf(QStringLiteral("a.vcf")));
    ASSERT_EQ(dialog->count(), 1u);
    const QString shown = dialog->last().message;
    for (const char* part : {"Ann", "a1@x.org", "a4@x.org", "book/a.vcf"})
        EXPECT_TRUE(shown.contains(QLatin1String(part))) << part << " in " << shown.toStdString();
    EXPECT_EQ(read(QStringLiteral("book/a.vcf")), before);
}

TEST_F(VCardScan, withOnlySubfoldersChosenTheScanIsRefused)
{
    write(QStringLiteral("book/a.vcf"), card("Ann", {"a@x.org"}));
    write(QStringLiteral("book/b.vcf"), card("Bob", {"b@x.org"}));
    // Sub-folders alone say where to look but not what to compare, so StartScan throws before any
    // contact is taken.
    vcards->SetContactScanOptions({TOlContactScanOption::ocSubfolders});
    EXPECT_THROW(vcards->StartScan(), std::exception);
    EXPECT_EQ(vcards->GetCount(), 0);
}

// Address books as khard writes them (vCard 3.0 and 4.0): "Merge into original and delete" puts the
// picked addresses into the original with their kinds and a new REV, deletes a duplicate only when
// a contact that stays holds every address it has, and keeps the one with a fourth address.
class KhardBook : public VCardScan
{
protected:
    void SetUp() override
    {
        VCardScan::SetUp();
        Settings.OutlookOptions = {olContactName, olContactSubfolders};
        ASSERT_TRUE(QDir(root + QStringLiteral("/book")).removeRecursively());
        const QString fixture = QStringLiteral(KORVANE_SOURCE_DIR "/tests/sources/fixtures/contacts-khard");
        for (const char* file :
             {"family/ann.vcf", "family/ann-four.vcf", "work/bob.vcf", "work/bob-two.vcf"}) {
            const QString to = root + QLatin1Char('/') + QLatin1String(file);
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(fixture + QLatin1Char('/') + QLatin1String(file), to)) << file;
            // QFile::copy carries the permissions over, so copies of read-only fixtures would be
            // read-only too, and the merge has to write them.
            QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // A new scanner in place of the base class's, as the folders under root have changed
        // since.
        vcards = std::make_shared<TOlContactScanner>(QStringList{root});
        sources->scanner = vcards;
        MailScanFixture::scan({QStringLiteral("contacts/")});
        ASSERT_EQ(vcards->GetCount(), 4);
    }
    void TearDown() override
    {
        // The duplicates these tests may send to the trash. Removing a name that is not there just
        // fails, so it does not matter which of them a test deleted.
        for (const char* name : {"bob-two.vcf", "ann-four.vcf"}) {
            QFile::remove(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/") + QLatin1String(name));
            QFile::remove(kvn::xdg::dataHome() + QStringLiteral("/Trash/info/") + QLatin1String(name) +
                          QStringLiteral(".trashinfo"));
        }
        VCardScan::TearDown();
    }
    QByteArray fixture(const char* file) const
    {
        QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/tests/sources/fixtures/contacts-khard/") +
                QLatin1String(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(KhardBook, theOriginalTakesThePickedAddressesWithTheirKinds_aDuplicateGoesOnlyWhenNothingIsLost)
{
    const int ann = indexOf(QStringLiteral("ann.vcf")), annFour = indexOf(QStringLiteral("ann-four.vcf"));
    const int bob = indexOf(QStringLiteral("bob.vcf")), bobTwo = indexOf(QStringLiteral("bob-two.vcf"));
    for (int slot = 0; slot < 3; ++slot)
        vcards->SetEmailChecked(annFour, slot, true);
    vcards->SetEmailChecked(bobTwo, 0, true);
    // REV holds whole seconds: a card written at 12:00:05.7 says 12:00:05, which may be before the
    // moment taken here. The second taken off allows for that.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    // 3.0: three of ann-four's four addresses move over; the fourth is only in ann-four.
    const TMergeIntoOriginal family = vcards->MergeIntoOriginalAndDelete(ann, {annFour});
    EXPECT_TRUE(family.MergeError.isEmpty()) << family.MergeError.toStdString();
    EXPECT_EQ(family.Added, (QStringList{"ann.lee@work.example", "ann2@example.org", "ann3@example.org"}));
    EXPECT_TRUE(family.Deleted.isEmpty());
    // Kept pairs the contact's index with the addresses that would be lost with it, here the
    // fourth alone.
    ASSERT_EQ(family.Kept.size(), 1);
    EXPECT_EQ(family.Kept[0].first, annFour);
    EXPECT_EQ(family.Kept[0].second, QStringList{"ann4@example.org"});
    EXPECT_EQ(read(QStringLiteral("family/ann-four.vcf")), fixture("family/ann-four.vcf"))
        << "the duplicate is never written into";
    const QByteArray annAfter = read(QStringLiteral("family/ann.vcf"));
    // Each new line keeps the TYPE it had in the duplicate and follows the address lines already
    // there, in slot order.
    EXPECT_TRUE(
        annAfter.contains("EMAIL;TYPE=home:ann@example.org\r\nEMAIL;TYPE=work:ann.lee@work.example\r\n"
                          "EMAIL;TYPE=work:ann2@example.org\r\nEMAIL;TYPE=home:ann3@example.org\r\n"))
        << annAfter.toStdString();
    auto annCard = kvn::vcard::ParseVCards(annAfter);
    ASSERT_TRUE(annCard);
    EXPECT_GE(annCard->first().Revision, before) << "REV tells the card changed";
    EXPECT_TRUE(annAfter.contains(
        "\r\nREV:" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd")).toLatin1()))
        << "in the basic form khard wrote";
    // Describe gives one line for the merge and one for the kept contact, which names the address
    // that held it back.
    const QStringList lines = vcards->Describe(family);
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("Merged into \"Ann Lee\": ann.lee@work.example, ann2@example.org, "
                                        "ann3@example.org"),
                         QStringLiteral("Kept \"Ann Lee\": no contact that stays holds ann4@example.org."),
                     }));

    // 4.0: bob-two's home address moves over, and then bob holds all bob-two had.
    const TMergeIntoOriginal work = vcards->MergeIntoOriginalAndDelete(bob, {bobTwo});
    EXPECT_EQ(work.Added, QStringList{"bob.stone@home.example"});
    EXPECT_EQ(work.Deleted, QVector<int>{bobTwo});
    EXPECT_TRUE(work.Kept.isEmpty());
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/work/bob-two.vcf")));
    EXPECT_TRUE(QFile::exists(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/bob-two.vcf")));
    const QByteArray bobAfter = read(QStringLiteral("work/bob.vcf"));
    EXPECT_TRUE(
        bobAfter.contains("EMAIL;TYPE=work:bob@example.com\r\nEMAIL;TYPE=home:bob.stone@home.example\r\n"))
        << bobAfter.toStdString();
    EXPECT_EQ(vcards->Describe(work).value(1),
              QStringLiteral("\"Bob Stone\" stays; duplicates merged into it and removed: 1"));
    // The row shows the change the merge made, not the time of the scan.
    EXPECT_GE(vcards->Items()[bob].Fields.ReceivedTime, before);
}

// The work folder holds group cards as CardDAV books keep them (4.0 KIND:group with MEMBER, and
// the 3.0 form of Apple's server): they are no contacts, and the merge that deletes bob-two hands
// its memberships to bob, once per group; a group that never listed bob-two is not touched.
TEST_F(KhardBook, mergeHandsTheDeletedCardsGroupMembershipsToTheKeptCard)
{
    // The UID of bob-two's card, as the groups list it. team lists it alone, both lists it next to
    // bob's, and other lists neither.
    const QByteArray bobTwoUid = "urn:uuid:j62v18dn350zrpyoyvpkilnjlyaapf8of7th";
    const QByteArray team = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nUID:team-1\r\n"
                            "MEMBER:" +
                            bobTwoUid + "\r\nEND:VCARD\r\n";
    const QByteArray both = "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:Both\r\n"
                            "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:snlqbkj9aqvv6fqxf89aly5jjri31li3cghw\r\n"
                            "X-ADDRESSBOOKSERVER-MEMBER:" +
                            bobTwoUid +
                            "\r\nREV:20200101T000000Z\r\n"
                            "END:VCARD\r\n";
    const QByteArray other = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Other\r\n"
                             "MEMBER:urn:uuid:someone-else\r\nEND:VCARD\r\n";
    for (const auto& [name, bytes] :
         {std::pair{"team.vcf", team}, {"both.vcf", both}, {"other.vcf", other}}) {
        QFile f(root + QStringLiteral("/work/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A second scan, because the group cards were written after the one in SetUp. Indexes and
    // ticks are taken after it.
    MailScanFixture::scan({QStringLiteral("contacts/")});
    ASSERT_EQ(vcards->GetCount(), 4) << "group cards are not compared as contacts";
    const int bob = indexOf(QStringLiteral("bob.vcf")), bobTwo = indexOf(QStringLiteral("bob-two.vcf"));
    vcards->SetEmailChecked(bobTwo, 0, true);

    const TMergeIntoOriginal work = vcards->MergeIntoOriginalAndDelete(bob, {bobTwo});
    EXPECT_EQ(work.Deleted, QVector<int>{bobTwo});
    // bob's UID takes the place of bob-two's; everything else in this card, which has no REV line,
    // stays as it was.
    EXPECT_EQ(read(QStringLiteral("work/team.vcf")),
              QByteArray(team).replace(bobTwoUid, "urn:uuid:snlqbkj9aqvv6fqxf89aly5jjri31li3cghw"));
    const QByteArray bothAfter = read(QStringLiteral("work/both.vcf"));
    // bob was a member already, so bob-two's line goes without a new one coming, and the 2020 REV
    // is replaced. The text is compared up to the day, as the time of the write is not known to
    // the test.
    EXPECT_TRUE(bothAfter.startsWith(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:Both\r\n"
        "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:snlqbkj9aqvv6fqxf89aly5jjri31li3cghw\r\nREV:" +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd")).toLatin1()))
        << bothAfter.toStdString();
    EXPECT_FALSE(bothAfter.contains("j62v18")) << "listed once";
    EXPECT_EQ(read(QStringLiteral("work/other.vcf")), other);
}

// A group that lists the duplicate but cannot be read or written now keeps the duplicate: the
// membership is never lost by deleting the card first.
TEST_F(KhardBook, aGroupThatCannotBeWrittenKeepsTheDuplicate)
{
    const QString team = root + QStringLiteral("/work/team.vcf");
    const QByteArray bytes = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                             "MEMBER:urn:uuid:j62v18dn350zrpyoyvpkilnjlyaapf8of7th\r\nEND:VCARD\r\n";
    {
        QFile f(team);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The scan has to meet the group while it is still a readable file: this is where the scanner
    // can learn that it lists bob-two.
    MailScanFixture::scan({QStringLiteral("contacts/")});
    const int bob = indexOf(QStringLiteral("bob.vcf")), bobTwo = indexOf(QStringLiteral("bob-two.vcf"));
    vcards->SetEmailChecked(bobTwo, 0, true);
    // The group replaced by a directory between scan and merge: neither reading nor writing it works.
    ASSERT_TRUE(QFile::remove(team));
    ASSERT_TRUE(QDir().mkdir(team));
    const TMergeIntoOriginal work = vcards->MergeIntoOriginalAndDelete(bob, {bobTwo});
    EXPECT_TRUE(work.Deleted.isEmpty());
    // NotDeleted and not Kept: no address would be lost here, it is the group that stops the
    // deletion.
    EXPECT_EQ(work.NotDeleted, QVector<int>{bobTwo});
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/work/bob-two.vcf")));
}

// A merge whose delete fails after the groups were handed over gives them back: a merge that did
// not happen changes no group, and the duplicate keeps its memberships.
TEST_F(KhardBook, aMergeWhoseDeleteFailsGivesTheGroupsBack)
{
    const QByteArray team = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                            "MEMBER:urn:uuid:j62v18dn350zrpyoyvpkilnjlyaapf8of7th\r\nEND:VCARD\r\n";
    {
        QFile f(root + QStringLiteral("/work/team.vcf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(team);
    }
    MailScanFixture::scan({QStringLiteral("contacts/")});
    const int bob = indexOf(QStringLiteral("bob.vcf")), bobTwo = indexOf(QStringLiteral("bob-two.vcf"));
    vcards->SetEmailChecked(bobTwo, 0, true);
    const QString bobTwoPath = root + QStringLiteral("/work/bob-two.vcf");
    bool refused = false;
    // The hook returns an errno to make a call fail and 0 to let it run. Only the rename of
    // bob-two.vcf fails, so the group can still be written first and has to be restored
    // afterwards.
    kvn::fs::setFaultInjection([&](const char* op, const QString& at) {
        // op is a C string; without string_view its address would be compared and not its text.
        if (std::string_view(op) != "rename" || at != bobTwoPath)
            return 0;
        refused = true;
        return EIO;
    });
    const TMergeIntoOriginal work = vcards->MergeIntoOriginalAndDelete(bob, {bobTwo});
    // Taken out before the checks, because a failed ASSERT leaves the test and the hook refers to
    // its locals.
    kvn::fs::setFaultInjection({});
    ASSERT_TRUE(refused) << "the duplicate's move to the trash was never tried";
    EXPECT_TRUE(work.Deleted.isEmpty());
    EXPECT_EQ(work.NotDeleted, QVector<int>{bobTwo});
    EXPECT_TRUE(QFile::exists(bobTwoPath));
    // Byte for byte the old card: giving the membership back may not leave a changed line behind.
    EXPECT_EQ(read(QStringLiteral("work/team.vcf")), team);
}

TEST_F(KhardBook, twoDuplicatesHoldingTheSameAddressNeverBothGo)
{
    // Nothing picked: ann-four's addresses are in no other contact, so it stays; had the family
    // a second copy of ann-four, one of the two could go, never both.
    QFile::copy(root + QStringLiteral("/family/ann-four.vcf"),
                root + QStringLiteral("/family/ann-five.vcf"));
    // The copy was made after the scan in SetUp, so the contacts are read again: four cards and
    // ann-five make 5.
    MailScanFixture::scan({QStringLiteral("contacts/")});
    ASSERT_EQ(vcards->GetCount(), 5);
    const TMergeIntoOriginal outcome = vcards->MergeIntoOriginalAndDelete(
        indexOf(QStringLiteral("ann.vcf")),
        {indexOf(QStringLiteral("ann-four.vcf")), indexOf(QStringLiteral("ann-five.vcf"))});
    // One may go because the other still holds the four addresses; the other is then their last
    // holder and stays. Which of them goes is left open.
    EXPECT_EQ(outcome.Deleted.size(), 1);
    ASSERT_EQ(outcome.Kept.size(), 1);
    EXPECT_EQ(outcome.Kept[0].second.size(), 4);
    EXPECT_EQ(QDir(root + QStringLiteral("/family")).entryList({"*.vcf"}).size(), 2);
    // TearDown clears ann-four but not ann-five, so ann-five is cleared here, in case it was the
    // one to go.
    QFile::remove(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/ann-five.vcf"));
    QFile::remove(kvn::xdg::dataHome() + QStringLiteral("/Trash/info/ann-five.vcf.trashinfo"));
}

} // namespace
