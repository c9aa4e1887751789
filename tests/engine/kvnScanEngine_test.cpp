/*
 * Pins down how file items are ticked, processed and tagged, and how the scan engine keeps its
 * masks, lists, compare mode and items. The ticking tests go through a scripted service installed
 * as the global selection service, so they can count the questions asked about master items. The
 * engine tests build a TScanEngine directly and call its setters and getters without running a
 * scan. Much of the state is global (the service, MasterSelectWarning, Settings, the scan
 * sources), so a test must set what it relies on.
 */
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanSources.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

// Answers the master question as the test says and counts how often it was asked.
class ScriptedSelection : public IItemSelectionService
{
public:
    bool windowAvailable = true;
    bool answerYes = false;
    bool disableWarning = false;
    int asked = 0;

    bool MainWindowAvailable() const override { return windowAvailable; }
    bool ConfirmMasterSelect(bool& disable) override
    {
        ++asked;
        // Written whatever the answer is, so a test can script the two independently.
        disable = disableWarning;
        return answerYes;
    }
};

class ItemSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh service, so its count starts at 0. The fixture keeps a pointer to
        // the installed object, which lets a test change the answers after SetUp.
        service = std::make_shared<ScriptedSelection>();
        SetItemSelectionService(service);
        MasterSelectWarning = true;
    }
    void TearDown() override
    {
        // The service and the warning flag outlive the fixture, so both are reset for the tests
        // that follow.
        SetItemSelectionService(nullptr);
        MasterSelectWarning = false;
    }
    std::shared_ptr<ScriptedSelection> service;
};

TEST_F(ItemSelection, masterItem_answerNo_staysUnticked)
{
    auto item = kvntest::MakeItem("/m", "a.txt", 1, 1);
    item->Master = true;
    TFileItem::SetSelected(item.get(), true);
    EXPECT_FALSE(item->fSelected);
    EXPECT_EQ(service->asked, 1);
    // Answering No without the disable flag leaves the warning on, so the next master item would
    // be asked about again.
    EXPECT_TRUE(MasterSelectWarning);
}

TEST_F(ItemSelection, masterItem_answerYesAndDisable_ticksLaterMastersWithoutAsking)
{
    auto first = kvntest::MakeItem("/m", "a.txt", 1, 1);
    auto second = kvntest::MakeItem("/m", "b.txt", 1, 1);
    first->Master = second->Master = true;
    service->answerYes = true;
    service->disableWarning = true;
    TFileItem::SetSelected(first.get(), true);
    TFileItem::SetSelected(second.get(), true);
    EXPECT_TRUE(first->fSelected);
    EXPECT_TRUE(second->fSelected);
    // The first tick asks and its disable flag switches the warning off; the second master is then
    // ticked with no question, so the count stays at 1.
    EXPECT_EQ(service->asked, 1);
}

TEST_F(ItemSelection, untickingAndRetickingNeverAsk)
{
    auto item = kvntest::MakeItem("/m", "a.txt", 1, 1);
    item->Master = true;
    // Set directly rather than through SetSelected, which would ask and spoil the count of 0
    // expected below.
    item->fSelected = true;
    TFileItem::SetSelected(item.get(), true);
    TFileItem::SetSelected(item.get(), false);
    EXPECT_FALSE(item->fSelected);
    EXPECT_EQ(service->asked, 0);
}

TEST_F(ItemSelection, withoutMainWindow_tickIsLeftAlone)
{
    // Not a master item: without a main window even a tick that needs no question is refused.
    auto item = kvntest::MakeItem("/m", "a.txt", 1, 1);
    service->windowAvailable = false;
    TFileItem::SetSelected(item.get(), true);
    EXPECT_FALSE(item->fSelected);
}

TEST_F(ItemSelection, processedTrueUnticks_processedFalseKeepsTick)
{
    auto item = kvntest::MakeItem("/m", "a.txt", 1, 1);
    TFileItem::SetSelected(item.get(), true);
    // The false case goes first, while the tick is still there to be kept; the true case then
    // removes it.
    TFileItem::SetProcessed(item.get(), false);
    EXPECT_TRUE(item->fSelected);
    TFileItem::SetProcessed(item.get(), true);
    EXPECT_FALSE(item->fSelected);
    EXPECT_TRUE(item->fProcessed);
}

TEST(FileItem, sharesOneFolderTextPerFolder)
{
    auto a = kvntest::MakeItem("/data/photos", "a.jpg", 1, 0);
    auto b = kvntest::MakeItem("/data/photos", "b.jpg", 1, 0);
    EXPECT_EQ(a->PathId, b->PathId);
    EXPECT_EQ(b->FullPath(), QStringLiteral("/data/photos/b.jpg"));
    // The root folder already ends in a slash, so the joined path must be "/x" and not "//x".
    auto root = kvntest::MakeItem("/", "x", 1, 0);
    EXPECT_EQ(root->FullPath(), QStringLiteral("/x"));
}

TEST(FileItem, hasRequiredTags_trackMustBeSetAndNotZero)
{
    // Settings is shared by the whole test program. The checks below are EXPECTs, which carry on
    // after a failure, so the restore at the end is still reached.
    const TMusicTagsOptions saved = Settings.MusicTagsOptions;
    Settings.MusicTagsOptions = {mtTitle, mtTrack};
    auto item = kvntest::MakeItem("/m", "a.mp3", 1, 0);
    EXPECT_FALSE(TFileItem::HasRequiredTags(item.get())) << "no tags at all";
    item->Extra().MusicTags = std::make_unique<TMusicTagsInfo>();
    item->MusicTags()->Title = QStringLiteral("Song");
    // The title is present by now, so only the track can make these fail: an empty text and "0"
    // both count as no track.
    for (const char* track : {"", "0"}) {
        item->MusicTags()->Track = QString::fromLatin1(track);
        EXPECT_FALSE(TFileItem::HasRequiredTags(item.get())) << "track '" << track << "'";
    }
    item->MusicTags()->Track = QStringLiteral("7");
    EXPECT_TRUE(TFileItem::HasRequiredTags(item.get()));
    Settings.MusicTagsOptions = saved;
}

struct MaskCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* text;
    QStringList entries;
};

class MaskText : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(MaskText, splitsAsDelimitedText)
{
    EXPECT_EQ(TScanEngine::SplitMasks(QString::fromUtf8(GetParam().text)), GetParam().entries);
}

// A blank after a semicolon adds no entry, but two semicolons in a row or one at the end add an
// empty one: "*.a;" gives "*.a" and "". Empty text gives no entries at all, not a single empty
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskText,
    ::testing::Values(MaskCase{"semicolonAndBlank", "*.mp3; *.wav", {"*.mp3", "*.wav"}},
                      MaskCase{"blankSeparates", "my file.txt", {"my", "file.txt"}},
                      MaskCase{"quotesKeepBlanks", "\"my file.txt\";*.a", {"my file.txt", "*.a"}},
                      MaskCase{"trimmedEnds", " \t*.a\r\n", {"*.a"}},
                      MaskCase{"emptyBetween", "*.a;;*.b", {"*.a", "", "*.b"}},
                      MaskCase{"trailingSemicolon", "*.a;", {"*.a", ""}},
                      MaskCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanEngineLists, readingMasksJoinsWithoutBlanks)
{
    TScanEngine engine(0, {});
    ASSERT_TRUE(engine.SetIncludeFileMasks(QStringLiteral("\"my file\";*.a")).ok());
    // The blank inside the quoted entry is dropped too, so the text read back is not the text that
    // was set.
    EXPECT_EQ(engine.IncludeFileMasks(), QStringLiteral("myfile;*.a"));
}

TEST(ScanEngineLists, badIndexAndWritingDuringScanFail)
{
    TScanEngine engine(0, {});
    EXPECT_EQ(engine.SetTargetSL(5, {}).error().message, QStringLiteral("TScanEngine: invalid TargetSL index value"));
    EXPECT_FALSE(engine.GetTargetSL(-1).ok());
    ASSERT_TRUE(engine.SetIncludeFilePaths({QStringLiteral("/a")}).ok());
    // Stands in for a running scan: while the flag is on, setters fail and must leave the lists as
    // they were, which the last two checks confirm.
    engine.SetExecuting(true);
    const kvn::Status during = engine.SetIncludeFilePaths({QStringLiteral("/b")});
    EXPECT_EQ(during.error().message, QStringLiteral("Scan thread still executing"));
    EXPECT_FALSE(engine.SetExcludeFileMasks(QStringLiteral("*.x")).ok());
    engine.SetExecuting(false);
    EXPECT_EQ(engine.IncludeFilePaths(), QStringList{QStringLiteral("/a")});
    EXPECT_TRUE(engine.ExcludeFileMaskList().isEmpty());
}

TEST(ScanEngineMode, modeAbove14CountsAsChecksumMode)
{
    // 14 is the highest mode; 15 falls back to 0, in the engine and in the global Settings alike.
    TScanEngine engine(15, {});
    EXPECT_EQ(engine.CompareMode(), 0);
    EXPECT_EQ(engine.ComparerKind(), TComparerKind::CRC);
    EXPECT_EQ(Settings.ComparisonMode(), 0);
}

TEST(ScanEngineMode, switchingPicksTheModesComparer)
{
    TScanEngine engine(0, {});
    QString message;
    EXPECT_TRUE(engine.SetCompareMode(1, {}, message));
    EXPECT_EQ(engine.ComparerKind(), TComparerKind::BBB);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_TRUE(engine.SetCompareMode(14, {}, message));
    EXPECT_EQ(engine.ComparerKind(), TComparerKind::Virtual);
    EXPECT_EQ(Settings.ComparisonMode(), 14);
}

TEST(ScanEngineMode, modeWithoutScanner_failsAndRestoresPreviousMode)
{
    // With no sources registered, the modes in the loop have no scanner to switch to.
    SetScanSources(nullptr);
    // One engine serves all rounds, and its options differ from the empty set passed to
    // SetCompareMode, so a failed switch that kept the new mode or options would show.
    TScanEngine engine(2, {coFileName});
    for (quint8 mode : {4, 5, 6, 8, 12, 13}) {
        QString message;
        EXPECT_FALSE(engine.SetCompareMode(mode, {}, message)) << int(mode);
        EXPECT_TRUE(message.contains(TKvnSettings::ComparisonModeName(mode))) << message.toStdString();
        EXPECT_EQ(engine.CompareMode(), 2);
        EXPECT_EQ(engine.ComparerKind(), TComparerKind::FName);
        EXPECT_EQ(engine.CompareOptions(), TKvnCompareOptions{coFileName});
    }
}

TEST(ScanEngineItems, indexOutsideTheListFails)
{
    TScanEngine engine(0, {});
    engine.Files().Append(kvntest::MakeItem("/a", "x", 1, 1));
    // The nearest indexes on either side of a list of one item.
    for (int index : {-1, 1}) {
        EXPECT_FALSE(engine.ItemValid(index));
        EXPECT_EQ(engine.Item(index).error().message,
                  QStringLiteral("TScanEngine.Item: Invalid item index specified."));
    }
    ASSERT_TRUE(engine.Item(0).ok());
    EXPECT_EQ((*engine.Item(0))->Name, QStringLiteral("x"));
}

TEST(ScanEngineItems, actionInfoTellsBatchesApartBeyond127)
{
    TScanEngine engine(0, {});
    // 200, 456 and -56 share the same low eight bits (456 - 256 = 200, 200 - 256 = -56), so a
    // batch number cut to one byte would merge all four items.
    for (qint32 batch : {200, 200, 456, -56}) {
        auto item = kvntest::MakeItem("/a", "x", 1, 1);
        TFileItem::SetProcessed(item.get(), true);
        item->SetActionGroup(batch);
        item->SetActionType(batch == 456 ? faMove : faRecycle);
        engine.Files().Append(std::move(item));
    }
    int count = 0;
    quint8 type = 0;
    engine.GetActionInfo(200, count, type);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(type, faRecycle);
    engine.GetActionInfo(456, count, type);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(type, faMove);
    // count and type still hold 1 and faMove from the call before, so an unknown batch has to
    // overwrite both.
    engine.GetActionInfo(7, count, type);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(type, kNoFileItemAction);
}

} // namespace
