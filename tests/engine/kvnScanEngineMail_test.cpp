// The result list in the mail and contact modes: items refreshed from the scanner and removed
// from it together with the list.
#include "engine/scan/kvnScanEngine.h"
#include "engine/plugins/kvnScannerPlugin.h"
#include "engine/scan/kvnScanSources.h"
#include "support/NullMailScanner.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

// A scanner that holds a list of exported records and notes what the engine asked of it.
class MailScanner : public kvntest::NullMailScanner
{
public:
    QVector<TExportData> records;
    QVector<int> removed; // indexes as given to RemoveItem, in call order

    void RemoveItem(int Index) override
    {
        removed << Index;
        records.remove(Index);
    }
    void ExportItem(int ItemIndex, TExportData& ItemData) override { ItemData = records.value(ItemIndex); }
    int GetCount() override { return int(records.size()); }
};

class Sources : public IScanSources
{
public:
    std::shared_ptr<MailScanner> scanner = std::make_shared<MailScanner>();
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return nullptr; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return scanner; }
};

class MailResults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sources = std::make_shared<Sources>();
        SetScanSources(sources);
    }
    void TearDown() override { SetScanSources(nullptr); }

    // One item per folder name, scanner index = position.
    void fill(TScanEngine& engine, std::initializer_list<const char*> folders)
    {
        int index = 0;
        for (const char* folder : folders) {
            TExportData record;
            record.Path = QString::fromLatin1(folder);
            record.Subject = QStringLiteral("mail %1").arg(index);
            sources->scanner->records << record;
            auto item = kvntest::MakeItem(record.Path, QString(), 1, 1);
            item->Extra().Emails = std::make_unique<TEmailInfo>();
            item->Emails()->OutlookIndex = index++;
            engine.Files().Append(std::move(item));
        }
    }

    std::shared_ptr<Sources> sources;
};

TEST_F(MailResults, mailModeNeedsItsScanner_switchingAwayLetsItGo)
{
    TScanEngine engine(0, {});
    QString message;
    ASSERT_TRUE(engine.SetCompareMode(4, {}, message));
    EXPECT_EQ(engine.ScannerPlugin(), sources->scanner.get());
    // Leaving a mail mode lets its scanner go, so mode 12 finds none; mode 4 comes back.
    EXPECT_FALSE(engine.SetCompareMode(12, {}, message));
    EXPECT_EQ(engine.CompareMode(), 4);
    ASSERT_NE(engine.ScannerPlugin(), nullptr);
    EXPECT_TRUE(engine.SetCompareMode(0, {}, message));
    EXPECT_EQ(engine.ScannerPlugin(), nullptr);
    EXPECT_EQ(sources->scanner.use_count(), 1);
}

TEST_F(MailResults, updateItemCopiesTheExportedRecord)
{
    TScanEngine engine(4, {});
    fill(engine, {"/Inbox", "/Sent"});
    sources->scanner->records[1].From = QStringLiteral("ann@example.org");
    sources->scanner->records[1].DupGroup = 7;
    sources->scanner->records[1].Size = 321;
    ASSERT_TRUE(engine.UpdateItem(1).ok());
    const TFileItem* item = engine.Files()[1];
    EXPECT_EQ(item->Path(), QStringLiteral("/Sent"));
    EXPECT_EQ(item->Size, 321);
    EXPECT_EQ(item->DupGroup, 7u);
    EXPECT_EQ(item->Emails()->From, QStringLiteral("ann@example.org"));
    EXPECT_EQ(item->Emails()->Subject, QStringLiteral("mail 1"));
    EXPECT_EQ(engine.UpdateItem(2).error().message,
              QStringLiteral("UpdateGrid: invalid row index specified"));
}

TEST_F(MailResults, removingAFolderRemovesFromTheScannerAndShiftsTheOtherIndexes)
{
    TScanEngine engine(4, {});
    fill(engine, {"/Inbox", "/Old", "/Inbox", "/Old", "/Inbox"});
    engine.RemoveByFolder(1);
    // Last to first: index 3 goes first, then index 1, still 1 since nothing below it went.
    EXPECT_EQ(sources->scanner->removed, (QVector<int>{3, 1}));
    ASSERT_EQ(engine.ItemCount(), 3);
    for (qsizetype i = 0; i < engine.Files().Count(); ++i) {
        const TFileItem* item = engine.Files()[i];
        const TExportData& record = sources->scanner->records.at(item->Emails()->OutlookIndex);
        EXPECT_EQ(record.Subject, QStringLiteral("mail %1").arg(i * 2)) << "item " << i;
    }
}

} // namespace
