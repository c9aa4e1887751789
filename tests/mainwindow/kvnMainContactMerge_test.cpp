// The contact merge commands and the address columns of the main window, over a real vCard folder
// scanned in the "Contacts" mode.
#include "core/kvnXdg.h"
#include "engine/kvnScanEngine.h"
#include "engine/kvnScanEngineForward.h"
#include "engine/kvnScanEngineInstance.h"
#include "engine/kvnScanEngineSetup.h"
#include "MainWindowFixture.h"
#include "platform/VCard.h"
#include "sources/uOutlookContactScanner.h"
#include "support/MailScanFixture.h"
#include "views/kvnResultCells.h"

#include <gtest/gtest.h>
#include <QStackedWidget>

namespace {

QByteArray card(const QByteArray& fn, const QList<QByteArray>& emails)
{
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + fn + "\r\nTEL:+1 555 0100\r\n";
    for (const QByteArray& e : emails)
        out += "EMAIL:" + e + "\r\n";
    return out + "END:VCARD\r\n";
}

// Two groups by name: Ann (a, b, c) and Bob (d, e).
const std::map<QString, QByteArray> kBook{
    {"a.vcf", card("Ann", {"ann@x.org"})},  {"b.vcf", card("Ann", {"ann@x.org", "ann2@x.org"})},
    {"c.vcf", card("Ann", {"ann3@x.org"})}, {"d.vcf", card("Bob", {"bob@x.org"})},
    {"e.vcf", card("Bob", {"bob2@x.org"})},
};

class ContactMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        ASSERT_NO_FATAL_FAILURE(UseFreshScanSettings(xdg.path() + "/logs"));
        Settings.OutlookOptions = {olContactName, olContactSubfolders};
        book = dir.path() + QStringLiteral("/contacts");
        QDir().mkpath(book);
        for (const auto& [name, bytes] : kBook)
            write(name, bytes);
        sources = std::make_shared<kvntest::OneMailScanner>();
        scanner = std::make_shared<TOlContactScanner>(QStringList{book});
        sources->scanner = scanner;
        SetScanSources(sources);
        Settings.SetComparisonMode(5);
        EngineCreate();
        window = std::make_unique<TfmMain>();
        EngineBuildFileList({});
        ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
        ASSERT_EQ(EngineItemCount(), 5);
        emit TResultListEvents::Instance().ListChanged();
    }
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
    QByteArray read(const QString& name) const
    {
        QFile f(book + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<gone>");
    }
    // The engine's item of a contact's file.
    int row(const QString& file) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (scanner->Items()[EngineItem(i)->Emails()->OutlookIndex].EntryID == file)
                return i;
        ADD_FAILURE() << file.toStdString();
        return 0;
    }
    void select(const QStringList& files)
    {
        for (const QString& f : files)
            TFileItem::SetSelected(EngineItem(row(f)), true);
    }
    bool marked(const QString& file, int slot) const
    {
        return PluginGetEmailChecked(EngineItem(row(file)), slot);
    }
    QStringList addresses(const QString& file) const
    {
        auto cards = kvn::vcard::ParseVCards(read(file));
        return cards ? cards->first().Emails : QStringList{"<unreadable>"};
    }

    XdgSandbox xdg;
    QTemporaryDir runtime;
    QTemporaryDir dir;
    QString book;
    ScopedScriptedDialog dialog;
    std::shared_ptr<kvntest::OneMailScanner> sources;
    std::shared_ptr<TOlContactScanner> scanner;
    std::unique_ptr<TfmMain> window;
};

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
    dialog->setFallback(mrNo);
    window->MergeContacts();
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, QStringLiteral("Do you really want to merge selected items?     "));
    EXPECT_EQ(read("a.vcf"), kBook.at("a.vcf")) << "No leaves the contact as it was";

    Settings.ShowConfMessages = false;
    window->MergeContacts();
    EXPECT_EQ(dialog->count(), 1u) << "without confirmations the merge starts at once";
    EXPECT_EQ(addresses("a.vcf"), (QStringList{"ann@x.org", "ann2@x.org"}));
    EXPECT_EQ(EngineItem(row("a.vcf"))->Emails()->Address2, QStringLiteral("ann2@x.org"))
        << "the row shows it";
    EXPECT_EQ(read("b.vcf"), kBook.at("b.vcf")) << "only selected contacts are written";
    EXPECT_FALSE(EngineItem(row("a.vcf"))->fProcessed);
}

TEST_F(ContactMerge, outsideTheContactModesTheCommandsOnlyRestoreTheWindow)
{
    PickResultAddress(row("b.vcf"), rcContactAddress2);
    select({"a.vcf", "c.vcf"});
    Settings.SetComparisonMode(4);
    window->MergeContacts();
    window->MergeContactsAndDelete();
    EXPECT_EQ(dialog->count(), 0u);
    for (const auto& [name, bytes] : kBook)
        EXPECT_EQ(read(name), bytes) << name.toStdString();
    EXPECT_TRUE(window->layResultViews->isEnabled());
    Settings.SetComparisonMode(5);
}

TEST_F(ContactMerge, aFailedMergeIsCountedAndNamed)
{
    Settings.ShowConfMessages = false;
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    select({"a.vcf", "b.vcf"});
    write("b.vcf", card("Ann", {"changed@x.org"})); // edited since the scan: not written
    window->MergeContacts();
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, QStringLiteral("1 of 2 contacts were not merged.   "));
    EXPECT_EQ(addresses("a.vcf"), (QStringList{"ann@x.org", "ann3@x.org"}));
    EXPECT_EQ(read("b.vcf"), card("Ann", {"changed@x.org"}));
}

TEST_F(ContactMerge, mergeAndDeleteRemovesOnlyCoveredContactsOfTheFirstSelectedGroup)
{
    Settings.ShowConfMessages = false;
    // Ann: c's address goes into a and c; then c holds nothing a lacks and goes. b keeps an
    // address of its own and stays. Bob's e is merged but its group is not looked at.
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    PickResultAddress(row("d.vcf"), rcContactAddress1);
    select({"a.vcf", "c.vcf", "e.vcf"});
    window->MergeContactsAndDelete();
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_EQ(addresses("a.vcf"), (QStringList{"ann@x.org", "ann3@x.org"}));
    EXPECT_EQ(read("c.vcf"), "<gone>");
    EXPECT_TRUE(QFile::exists(kvn::xdg::dataHome() + QStringLiteral("/Trash/files/c.vcf")));
    EXPECT_TRUE(EngineItem(row("c.vcf"))->fProcessed);
    EXPECT_EQ(read("b.vcf"), kBook.at("b.vcf"));
    EXPECT_EQ(addresses("e.vcf"), (QStringList{"bob2@x.org", "bob@x.org"}));
    EXPECT_EQ(read("d.vcf"), kBook.at("d.vcf"));
    for (const char* kept : {"a.vcf", "b.vcf", "d.vcf", "e.vcf"})
        EXPECT_FALSE(EngineItem(row(kept))->fProcessed) << kept;
}

TEST_F(ContactMerge, everyAddressOfTheGroupSurvivesInAKeptContact)
{
    Settings.ShowConfMessages = false;
    // After the merge a = (ann, ann3), b = (ann, ann2, ann3), c = (ann3): c is covered by a, and a,
    // once c is chosen, by b. The chosen c is not used to choose more; b holds everything.
    PickResultAddress(row("c.vcf"), rcContactAddress1);
    select({"a.vcf", "b.vcf", "c.vcf"});
    window->MergeContactsAndDelete();
    EXPECT_EQ(read("a.vcf"), "<gone>");
    EXPECT_EQ(read("c.vcf"), "<gone>");
    EXPECT_EQ(addresses("b.vcf"), (QStringList{"ann@x.org", "ann2@x.org", "ann3@x.org"}));
    EXPECT_FALSE(EngineItem(row("b.vcf"))->fProcessed);
}

} // namespace
