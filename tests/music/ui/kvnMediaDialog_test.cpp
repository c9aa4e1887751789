// The question before a file action touches a media-library file: its text, its iPhoto box, and
// how one answer carries through the rest of an action.
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/results/kvnScanEngineViews.h"
#include "music/ui/kvnMediaDialog.h"
#include "music/ui/kvnMediaLibraryQuestion.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <memory>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <vector>

namespace {

// Checks TfmMediaDialog alone and then TMediaLibraryQuestion, which decides per file whether to
// show it. The tests that ask questions install a scripted answer through SetShowForTests, which
// replaces the user and records each showing. They then pass items to Ask, or to a step wrapped by
// Guard, and compare the verdicts with the number of windows shown. Settings is global, so the
// fixture sets the options the questions depend on before each test.
class MediaDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedOptions = Settings.ScanOptions;
        savedConf = Settings.ShowConfMessages;
        Settings.ScanOptions.set(soShowDupInMediaLib, true);
        Settings.fSync_iTunes = true;
        Settings.fSync_WMP = true;
        Settings.ShowConfMessages = true;
    }
    void TearDown() override
    {
        // The installed function captures this fixture, so it must be gone before the fixture is
        // destroyed.
        TMediaLibraryQuestion::SetShowForTests(nullptr);
        Settings.ScanOptions = savedOptions;
        Settings.ShowConfMessages = savedConf;
    }

    // The bits are 1 for iTunes, 2 for iPhoto and 4 for Rhythmbox, so 5 means iTunes and
    // Rhythmbox; 0 is a file in no library. Items start selected so that a test can see one being
    // unchecked. The returned pointer stays valid when items grows, because the vector moves only
    // the owning pointers.
    PFileItem item(const char* name, quint8 bits)
    {
        items.push_back(kvntest::MakeItem(QStringLiteral("/m"), QLatin1String(name), 100, 1));
        PFileItem p = items.back().get();
        p->MediaInfo = bits;
        FileItemSetSelected(p, true);
        return p;
    }

    // Every showing is recorded; `answer` then acts on the window as the user would.
    void script(std::function<void(TfmMediaDialog&)> answer)
    {
        // answer is captured by value since the function runs after script has returned. The
        // window must be shown before recording, as isVisible is false for a child of a hidden
        // window.
        TMediaLibraryQuestion::SetShowForTests([this, answer](TfmMediaDialog& dialog) {
            dialog.show();
            shown.push_back(dialog.Text1->text());
            iPhotoBox.push_back(dialog.chkAllPath->isVisible());
            answer(dialog);
        });
    }

    TScanEngine engine{0, {}};
    TActionHistory history;
    std::vector<std::unique_ptr<TFileItem>> items;
    std::vector<QString> shown;
    std::vector<bool> iPhotoBox;
    TKvnScanOptions savedOptions;
    bool savedConf = true;
};

// The box needs both the iPhoto bit and a deletion: bits 3 with deleting show it, bits 2 without
// deleting do not.
TEST_F(MediaDialog, textNamesTheLibrariesInOrder_iPhotoBoxOnlyForAnIPhotoDeletion)
{
    const struct
    {
        const char* name;
        quint8 bits;
        bool deleting;
        const char* libraries;
        bool box;
    } cases[] = {
        {"bothPlayers", 5, true, "iTunes, Rhythmbox", false},
        {"iTunesOnly", 1, false, "iTunes", false},
        {"playerOnly", 4, true, "Rhythmbox", false},
        {"iPhotoDeletion", 3, true, "iTunes, iPhoto", true},
        {"iPhotoMove", 2, false, "iPhoto", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfmMediaDialog dialog;
        // The percent sign, the %s and the quotes must come through unchanged, which fails if the
        // name is ever used as a format. The expected text can still use arg, since the name holds
        // no numbered placeholder.
        dialog.SetInfo(QStringLiteral("100% \"%s\".mp3"), c.bits, c.deleting);
        dialog.show();
        EXPECT_EQ(dialog.Text1->text(),
                  QStringLiteral("Attention! File \"100% \"%s\".mp3\" was found in the "
                                 "following media libraries: %1.")
                      .arg(QLatin1String(c.libraries)));
        EXPECT_EQ(dialog.chkAllPath->isVisible(), c.box);
        EXPECT_EQ(dialog.CheckButton, TfmMediaDialog::kNoAnswer);
        dialog.btnContinue->click();
        EXPECT_EQ(dialog.CheckButton, TfmMediaDialog::kContinue);
    }
}

TEST_F(MediaDialog, longFileName_wrapsWithinTheWindow)
{
    TfmMediaDialog dialog;
    dialog.SetInfo(QString(12, QLatin1Char('x')) +
                       QStringLiteral(" a rather long name of a song file from the album "
                                      "that fills more than one line.mp3"),
                   5, true);
    dialog.show();
    EXPECT_GE(dialog.Text1->height(), dialog.Text1->heightForWidth(dialog.Text1->width()));
    // Guards the fixture itself: with a name that fits on one line, the height check above would
    // prove nothing about wrapping.
    EXPECT_GT(dialog.Text1->heightForWidth(dialog.Text1->width()), 2 * dialog.Text1->fontMetrics().height())
        << "the fixture is meant to take several lines";
    EXPECT_GE(dialog.btnContinue->geometry().top(), dialog.Text1->geometry().bottom());
}

// One ticked answer covers later library files even when they belong to another library: the first
// item has bit 1, the second bit 4. Both are skipped and unchecked, while the plain file between
// them goes on and stays selected.
TEST_F(MediaDialog, doNotAskAgainWithUncheck_skipsTheRestSilently)
{
    script([](TfmMediaDialog& d) {
        d.chkNotAsk->setChecked(true);
        d.btnUncheck->click();
    });
    TMediaLibraryQuestion question(nullptr);
    PFileItem first = item("a.mp3", 1);
    PFileItem plain = item("b.txt", 0);
    PFileItem second = item("c.mp3", 4);
    EXPECT_EQ(question.Ask(first, true), TMediaLibraryQuestion::kSkip);
    EXPECT_EQ(question.Ask(plain, true), TMediaLibraryQuestion::kGo) << "not in a library: no question";
    EXPECT_EQ(question.Ask(second, true), TMediaLibraryQuestion::kSkip);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(first->fSelected);
    EXPECT_TRUE(plain->fSelected);
    EXPECT_FALSE(second->fSelected);

    // The remembered answer lives in the question object, so one object must serve exactly one
    // action.
    TMediaLibraryQuestion nextAction(nullptr);
    EXPECT_EQ(nextAction.Ask(item("d.mp3", 1), true), TMediaLibraryQuestion::kSkip);
    EXPECT_EQ(shown.size(), 2u) << "a new action asks again";
}

TEST_F(MediaDialog, withoutTick_eachLibraryFileIsAsked)
{
    script([](TfmMediaDialog& d) { d.btnContinue->click(); });
    TMediaLibraryQuestion question(nullptr);
    int stepped = 0;
    // Guard returns a step with the same parameters that asks first and calls the inner step only
    // if the item may go on. stepped therefore counts the items that got through.
    auto step = question.Guard([&](PFileItem, TActionRun&) { ++stepped; }, false);
    TActionRun run(engine, history);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        step(item(name, 5), run);
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(stepped, 3);
}

TEST_F(MediaDialog, confirmationsOff_noWindowAndEverythingGoesOn)
{
    Settings.ShowConfMessages = false;
    // The script would cancel if a window appeared, so a stray question cannot pass unnoticed as a
    // continue.
    script([](TfmMediaDialog& d) { d.btnCanselExecution->click(); });
    TMediaLibraryQuestion question(nullptr);
    for (const char* name : {"a.mp3", "b.mp3"})
        EXPECT_EQ(question.Ask(item(name, 1), true), TMediaLibraryQuestion::kGo);
    EXPECT_TRUE(shown.empty());
}

// Closing the window without pressing a button counts as cancelling the whole action, not just
// skipping one file. plain.txt has already run, a.mp3 brings up the window, and then even b.txt,
// which would need no question, is held back. c.mp3 is not asked about either, so one window and
// one step remain.
TEST_F(MediaDialog, closeBox_cancelsTheRemainingItems)
{
    script([](TfmMediaDialog& d) { d.close(); });
    TMediaLibraryQuestion question(nullptr);
    int stepped = 0;
    auto step = question.Guard([&](PFileItem, TActionRun&) { ++stepped; }, true);
    TActionRun run(engine, history);
    step(item("plain.txt", 0), run);
    step(item("a.mp3", 1), run);
    step(item("b.txt", 0), run);
    step(item("c.mp3", 4), run);
    EXPECT_EQ(stepped, 1) << "only the item before the answer";
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(question.Cancelled());
}

} // namespace
