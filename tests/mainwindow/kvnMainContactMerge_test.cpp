// The contact merge commands and the address columns of the main window, over a real vCard folder
// scanned in the "Contacts" mode.
#include "core/kvnXdg.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "MainWindowFixture.h"
#include "platform/stores/VCard.h"
#include "sources/uOutlookContactScanner.h"
#include "support/MailScanFixture.h"
#include "views/results/kvnResultCells.h"

#include <gtest/gtest.h>
#include <QStackedWidget>
#include <QTimer>

namespace {

// Builds one card with the CRLF line ends that vCard asks for. The phone number is the same in
// every card, so cards differ only in name, addresses and REV, and REV is left out when empty.
QByteArray mergeCard(const QByteArray& fn, const QList<QByteArray>& emails, const QByteArray& rev = {})
{
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + fn + "\r\nTEL:+1 555 0100\r\n";
    for (const QByteArray& e : emails)
        out += "EMAIL:" + e + "\r\n";
    if (!rev.isEmpty())
        out += "REV:" + rev + "\r\n";
    return out + "END:VCARD\r\n";
}

// Two groups by name: Ann (a, b, c) and Bob (d, e). a was last changed in 2020.
const std::map<QString, QByteArray> kBook{
    {"a.vcf", mergeCard("Ann", {"ann@x.org"}, "2020-01-02T03:04:05Z")},
    {"b.vcf", mergeCard("Ann", {"ann@x.org", "ann2@x.org"})},
    {"c.vcf", mergeCard("Ann", {"ann3@x.org"})},
    {"d.vcf", mergeCard("Bob", {"bob@x.org"})},
    {"e.vcf", mergeCard("Bob", {"bob2@x.org"})},
};

// Runs the merge commands on real files: SetUp writes the book to a temporary folder, scans it
// through the engine and hands the result to a main window. Tests then name contacts by file;
// row() turns the name into the engine's item, and read() and addresses() look at the disk, so a
// change is checked both in the row and in the file.
class ContactMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        ASSERT_NO_FATAL_FAILURE(UseFreshScanSettings(xdg.path() + "/logs"));
        // Contacts are matched by name, so a, b and c form one group even though c shares no
        // address with the other two.
        Settings.OutlookOptions = {olContactName, olContactSubfolders};
        book = dir.path() + QStringLiteral("/contacts");
        QDir().mkpath(book);
        for (const auto& [name, bytes] : kBook)
            write(name, bytes);
        sources = std::make_shared<kvntest::OneMailScanner>();
        scanner = makeScanner(QStringList{book});
        sources->scanner = scanner;
        // The sources and the mode are in place before the engine is created and the scan starts.
        SetScanSources(sources);
        Settings.SetComparisonMode(5);
        EngineCreate();
        window = std::make_unique<TfmMain>();
        EngineBuildFileList({});
        // Five items are expected because each contact of the book has at least one namesake.
        ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
        ASSERT_EQ(EngineItemCount(), 5);
        // The scan was started on the engine directly and not from the window, so the window is
        // told of the new list by hand.
        emit TResultListEvents::Instance().ListChanged();
    }
    // Lets a derived fixture put in another scanner. SetUp calls it after construction, so the
    // override takes effect.
    virtual std::shared_ptr<TOlContactScanner> makeScanner(const QStringList& roots)
    {
        return std::make_shared<TOlContactScanner>(roots);
    }
    // Taken down in the reverse order of SetUp: the window goes while the engine still exists, and
    // the sources go after the engine that uses them.
    void TearDown() override
    {
        window.reset();
        EngineFree();
        SetScanSources(nullptr);
        Settings.ResetToDefaults();
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(book + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The marker "<gone>" tells a file that cannot be opened from one that is merely empty.
    QByteArray read(const QString& name) const
    {
        QFile f(book + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<gone>");
    }
    // The engine's item of a contact's file.
    int row(const QString& file) const
    {
        // The item holds an index into the scanner's own list, and the entry found there has the
        // file name as its EntryID. When nothing matches, the failure is recorded and 0 is
        // returned, so the caller still has an index to go on with.
        for (int i = 0; i < EngineItemCount(); ++i)
            if (scanner->Items()[EngineItem(i)->Emails()->OutlookIndex].EntryID == file)
                return i;
        ADD_FAILURE() << file.toStdString();
        return 0;
    }
    // Adds to the ticks already set; it does not clear earlier ones.
    void select(const QStringList& files)
    {
        for (const QString& f : files)
            TFileItem::SetSelected(EngineItem(row(f)), true);
    }
    // Slots count from 0 here: a pick in rcContactAddress1 is slot 0, one in rcContactAddress2 is
    // slot 1.
    bool marked(const QString& file, int slot) const
    {
        return PluginGetEmailChecked(EngineItem(row(file)), slot);
    }
    // Parses the file as it is on disk now and takes its first card. Unreadable content gives a
    // list that matches no expected addresses.
    QStringList addresses(const QString& file) const
    {
        auto cards = kvn::vcard::ParseVCards(read(file));
        return cards ? cards->first().Emails : QStringList{"<unreadable>"};
    }

    // The sandbox and the folders stand before the window, so they are still there when the window
    // is destroyed.
    XdgSandbox xdg;
    QTemporaryDir runtime;
    QTemporaryDir dir;
    QString book;
    ScopedScriptedDialog dialog;
    std::shared_ptr<kvntest::OneMailScanner> sources;
    std::shared_ptr<TOlContactScanner> scanner;
    std::unique_ptr<TfmMain> window;
};

// A pick is exclusive per group and slot together. With a and d picked in slot 1 and b in slot 2,
// picking c in slot 1 unmarks a alone: d is in Bob's group and b's pick is in another slot.
TEST_F(ContactMerge, pickingASlotInOneRowTakesItFromTheOtherRowsOfTheGroupOnly)
{
    ASSERT_TRUE(PickResultAddress(row("a.vcf"), rcContactAddress1));
    ASSERT_TRUE(PickResultAddress(row("d.vcf"), rcContactAddress1));
    ASSERT_TRUE(PickResultAddress(row("b.vcf"), rcContactAddress2));
    EXPECT_TRUE(marked("a.vcf", 0));
    EXPECT_TRUE(PickResultAddress(row("c.vcf"), rcContactAddress1));
    EXPECT_FALSE(marked("a.vcf", 0)) << "slot 1 moved to c within the group";
    EXPECT_TRUE(marked("c.vcf", 0));
    EXPECT_TRUE(marked("d.vcf", 0)) << "another group keeps its pick";
    EXPECT_TRUE(marked("b.vcf", 1)) << "another slot keeps its pick";
    EXPECT_FALSE(marked("b.vcf", 0));
}

TEST_F(ContactMerge, confirmationsDecideWhetherTheMergeRuns)
{
    PickResultAddress(row("b.vcf"), rcContactAddress2);
    select({"a.vcf"});
    // Any question the script has no answer for is declined, so the first merge stops at its
    // confirmation.
    dialog->setFallback(mrNo);
    window->ContactMerge().MergeContacts();
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, QStringLiteral("Do you really want to merge selected items?     "));
    EXPECT_EQ(read("a.vcf"), kBook.at("a.vcf")) << "No leaves the contact as it was";

    Settings.ShowConfMessages = false;
    // The step button names what runs, read while the merge lets the window draw.
    QSet<QString> stepTitles;
    // A timer of 0 ms fires whenever events are processed, so it sees the button's text during the
    // merge, before the title changes back.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { stepTitles << Ui(window).button("cbStep3")->text(); });
    watch.start(0);
    window->ContactMerge().MergeContacts();
    watch.stop();
    EXPECT_TRUE(stepTitles.contains(QStringLiteral("Step 3: Merging contacts    "))) << stepTitles.values().join('|').toStdString();
    EXPECT_EQ(dialog->count(), 1u) << "without confirmations the merge starts at once";
    EXPECT_EQ(addresses("a.vcf"), (QStringList{"ann@x.org", "ann2@x.org"}));
    EXPECT_EQ(EngineItem(row("a.vcf"))->Emails()->Address2, QStringLiteral("ann2@x.org"))
        << "the row shows it";
    EXPECT_EQ(read("b.vcf"), kBook.at("b.vcf")) << "only selected contacts are written";
    EXPECT_FALSE(EngineItem(row("a.vcf"))->fProcessed);
}

// Picks and ticks are set as for a real merge, so the mode alone keeps both commands from asking
// or writing anything.
TEST_F(ContactMerge, outsideTheContactModesTheCommandsOnlyRestoreTheWindow)
{
    PickResultAddress(row("b.vcf"), rcContactAddress2);
    select({"a.vcf", "c.vcf"});
    Settings.SetComparisonMode(4);
    window->ContactMerge().MergeContacts();
    window->ContactMerge().MergeContactsAndDelete();
    EXPECT_EQ(dialog->count(), 0u);
    for (const auto& [name, bytes] : kBook)
        EXPECT_EQ(read(name), bytes) << name.toStdString();
    EXPECT_TRUE(Ui(window).pages("layResultViews")->isEnabled());
    // Back to the contact mode before TearDown, which takes down the window and the engine first
    // and resets the settings last.
    Settings.SetComparisonMode(5);
}

TEST_F(ContactMerge, aFailedMergeIsCountedAndNamed)
{
    Settings.ShowConfMessages = false;
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    select({"a.vcf", "b.vcf"});
    write("b.vcf", mergeCard("Ann", {"changed@x.org"})); // edited since the scan: not written
    window->ContactMerge().MergeContacts();
    // Turning confirmations off silences questions only; a failure is still reported.
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, QStringLiteral("1 of 2 contacts were not merged.   "));
    // The failure of b does not hold up a, which still gets the address picked in c.
    EXPECT_EQ(addresses("a.vcf"), (QStringList{"ann@x.org", "ann3@x.org"}));
    EXPECT_EQ(read("b.vcf"), mergeCard("Ann", {"changed@x.org"}));
}

TEST_F(ContactMerge, mergeIntoOriginal_thePicksGoIntoTheOriginal_aDuplicateGoesOnlyWhenNothingIsLost)
{
    Settings.ShowConfMessages = false;
    // Ann: a is the original (not ticked); b's and c's picked addresses go into a, after which a
    // holds all they hold. Bob: d is the original; e's address is in no contact that stays.
    PickResultAddress(row("b.vcf"), rcContactAddress2);
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    select({"b.vcf", "c.vcf", "e.vcf"});
    // One second of slack, so that a Modified time cut to whole seconds still passes: a merge at
    // 12:00:05.7 stored as 12:00:05 is not earlier than 12:00:04.6.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    window->ContactMerge().MergeContactsAndDelete();
    EXPECT_EQ(addresses("a.vcf"), (QStringList{"ann@x.org", "ann2@x.org", "ann3@x.org"}));
    EXPECT_EQ(EngineItem(row("a.vcf"))->Emails()->Address3, QStringLiteral("ann3@x.org"))
        << "the row shows it";
    EXPECT_GE(EngineItem(row("a.vcf"))->ModifiedDateTime(), before) << "and its new Modified date";
    for (const char* gone : {"b.vcf", "c.vcf"}) {
        EXPECT_EQ(read(gone), "<gone>") << gone;
        // Removed contacts are moved to the trash in the sandbox's data folder, so they can still
        // be got back.
        EXPECT_TRUE(
            QFile::exists(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/") + QLatin1String(gone)));
        EXPECT_TRUE(EngineItem(row(gone))->fProcessed) << gone;
    }
    EXPECT_EQ(read("d.vcf"), kBook.at("d.vcf"));
    EXPECT_EQ(read("e.vcf"), kBook.at("e.vcf")) << "the duplicate is never written into";
    for (const char* kept : {"a.vcf", "d.vcf", "e.vcf"})
        EXPECT_FALSE(EngineItem(row(kept))->fProcessed) << kept;
    // One message covers both groups: what Ann received, how many duplicates went, and why Bob's
    // was kept.
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message,
              QStringLiteral("Merged into \"Ann\": ann2@x.org, ann3@x.org\n"
                             "\"Ann\" stays; duplicates merged into it and removed: 2\n"
                             "Kept \"Bob\": no contact that stays holds bob2@x.org.   "));
}

TEST_F(ContactMerge, mergeIntoOriginal_aDuplicateWithNothingNewIsReportedAsMerged)
{
    Settings.ShowConfMessages = false;
    // Ann: a is ticked, so b is the original; b holds a's only address already.
    select({"a.vcf"});
    window->ContactMerge().MergeContactsAndDelete();
    EXPECT_EQ(read("a.vcf"), "<gone>");
    EXPECT_EQ(read("b.vcf"), kBook.at("b.vcf")) << "nothing to write into the original";
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message,
              QStringLiteral("Merged into \"Ann\": nothing new to add, it already held every address\n"
                             "\"Ann\" stays; duplicates merged into it and removed: 1   "));
}

// The original is a contact that is not ticked. With a, b and c all ticked there is none, so c's
// pick has nowhere to go, and no file is written or removed.
TEST_F(ContactMerge, mergeIntoOriginal_aGroupWithEveryContactTickedIsLeftAsItWas)
{
    Settings.ShowConfMessages = false;
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    select({"a.vcf", "b.vcf", "c.vcf"});
    window->ContactMerge().MergeContactsAndDelete();
    for (const char* name : {"a.vcf", "b.vcf", "c.vcf"}) {
        EXPECT_EQ(read(name), kBook.at(name)) << name;
        EXPECT_FALSE(EngineItem(row(name))->fProcessed) << name;
    }
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(
        dialog->last().message,
        QStringLiteral("Nothing was done in the group of \"Ann\": all its contacts are ticked, so none "
                       "stays as the original.   "));
}

// An address book that another program holds: the merge says so once and writes nothing.
class RefusingBook : public TOlContactScanner
{
public:
    using TOlContactScanner::TOlContactScanner;

protected:
    // Only the answer about writing is changed; reading works as in the base class, so the book is
    // scanned normally and the refusal first shows when a merge is started.
    kvn::Status CanWrite() const override { return kvn::Error{EBUSY, QStringLiteral("The address book is in use")}; }
};

// The same book and scan as in the base fixture, with the refusing scanner in place of the plain
// one.
class ContactMergeRefused : public ContactMerge
{
protected:
    std::shared_ptr<TOlContactScanner> makeScanner(const QStringList& roots) override
    {
        return std::make_shared<RefusingBook>(roots);
    }
};

TEST_F(ContactMergeRefused, aBookThatRefusesWritesIsToldOnce)
{
    Settings.ShowConfMessages = false;
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    select({"a.vcf", "b.vcf"});
    // Both commands can run on the same picks and ticks, because the refused first one changes
    // nothing. Two contacts are ticked, yet each command adds a single message.
    for (const bool andDelete : {false, true}) {
        // The dialog's count runs on through the test, so each round compares with its own
        // starting value.
        const size_t before = dialog->count();
        andDelete ? window->ContactMerge().MergeContactsAndDelete() : window->ContactMerge().MergeContacts();
        ASSERT_EQ(dialog->count(), before + 1) << (andDelete ? "merge into original" : "merge");
        EXPECT_EQ(dialog->last().message, QStringLiteral("The address book is in use    "));
    }
    for (const auto& [name, bytes] : kBook)
        EXPECT_EQ(read(name), bytes) << name.toStdString();
    // A refused merge also has to give the result pages back to the user.
    EXPECT_TRUE(Ui(window).pages("layResultViews")->isEnabled());
}

} // namespace
