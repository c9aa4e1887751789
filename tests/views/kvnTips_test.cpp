/*
 * Checks how tips are built, split from their hints and shown. BuildTipList gives a flat list
 * where tip k stands at 2k and its hint at 2k + 1, empty if it has none. The split looks for the
 * hint word in the current language, so the language must be set up before the list is built. The
 * window tests register a callback first, because ShowTipsDialog blocks until the callback has
 * clicked a button that closes it. Settings.QuickTipIndex carries the position from one opening to
 * the next.
 */
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/LanguageFiles.h"
#include "core/XdgSandbox.h"
#include "support/ui/ModalDriver.h"
#include "support/ui/ScopedLanguage.h"
#include "support/ShippedLanguage.h"
#include "views/dialogs/kvnTips.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace {

TEST(TipList, EnglishTips_splitIntoTextAndHint)
{
    const QStringList tips = BuildTipList();
    // Six tips with two entries each, so a tip without a hint still takes its second place.
    ASSERT_EQ(tips.size(), 12);
    const struct
    {
        int k;
        const char* textEnd;
        const char* hintStart;
    } cases[] = {
        {0, "then click \"START SCAN\".", ""},
        {1, "\"Exclude from Scan\" windows.", "by holding down the Ctrl key"},
        {2, "if you want to exclude folders.", "Click on \"Add a Folder to Include in the Scan\""},
        {3, "restore them afterwards.", "If you want to restore a file"},
        {4, "or to a backup disk.", "if you decide to move or rename"},
        {5, "the original files.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_TRUE(tips[2 * c.k].endsWith(QString::fromUtf8(c.textEnd))) << tips[2 * c.k].toStdString();
        // An empty hintStart needs its own branch, since startsWith with an empty string is true
        // for every text.
        if (*c.hintStart)
            EXPECT_TRUE(tips[2 * c.k + 1].startsWith(QString::fromUtf8(c.hintStart)))
                << tips[2 * c.k + 1].toStdString();
        else
            EXPECT_TRUE(tips[2 * c.k + 1].isEmpty()) << tips[2 * c.k + 1].toStdString();
        EXPECT_FALSE(tips[2 * c.k].contains(QStringLiteral("$APP_NAME$")));
    }
    // The tips speak of this desktop: its trash, its file manager, its buttons.
    for (const QString& tip : tips)
        for (const char* word :
             {"Recycle", "Explorer", "drive", "hamburger", "\"Start\"", "Include File Types"})
            EXPECT_FALSE(tip.contains(QLatin1String(word), Qt::CaseInsensitive))
                << word << ": " << tip.toStdString();
    // Only the first tip keeps its blank line.
    EXPECT_TRUE(tips[0].contains(QStringLiteral("\r\n\r\nThen click")));
    for (int k = 1; k < 6; ++k)
        EXPECT_FALSE(tips[2 * k].contains(QStringLiteral("\r\n\r\n"))) << k;
}

TEST(TipList, TranslationWithoutTheHintWord_keepsTheWholeTip)
{
    XdgSandbox sandbox;
    // Ends the language in use, so that Initialize below starts with the file written here.
    TLanguageController::Finalize();
    const QString folder = QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages");
    // Only the hint word is translated. The tips stay English and contain "Hint", not "Tipp", so
    // no place to split is found.
    writeLanguageFile(folder, QStringLiteral("de"),
                      {QStringLiteral(";LangName=Deutsch"), QStringLiteral("Hint=Tipp")});
    Settings.TranslationLanguageCode = QStringLiteral("de");
    TLanguageController::Initialize();
    const QStringList tips = BuildTipList();
    // Done before the checks, because a failing ASSERT leaves the test at once and would keep
    // German loaded for the tests after it.
    TLanguageController::Finalize();
    ASSERT_EQ(tips.size(), 12);
    EXPECT_TRUE(
        tips[2].endsWith(QStringLiteral("windows.Hint: by holding down the Ctrl key you can select and drag "
                                        "multiple folders at once.")));
    EXPECT_TRUE(tips[3].isEmpty());
}

// In every shipped language each tip that has a hint in English has one too: the translated tip
// holds the translated hint word, where the window splits it.
class ShippedTips : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ShippedTips, keepTheirHintsApart)
{
    XdgSandbox sandbox;
    TLanguageController::Finalize();
    Settings.TranslationLanguageCode = QStringLiteral("en");
    // Built before the ScopedLanguage below takes effect, to have the English list to compare
    // with.
    const QStringList english = BuildTipList();
    const QString code = QString::fromLatin1(GetParam());
    Settings.TranslationLanguageCode = code;
    ScopedLanguage language(code, kvntest::ShippedLanguageLines(code));
    const QStringList translated = BuildTipList();
    ASSERT_EQ(translated.size(), english.size());
    // Has to be asked while the ScopedLanguage is alive, as it is the translated word that must
    // not remain in a hint.
    const QString hintWord = Translate(QStringLiteral("Hint"));
    // Steps over pairs: i is the tip, i + 1 its hint and i / 2 the tip's number in the messages.
    for (qsizetype i = 0; i + 1 < english.size(); i += 2) {
        EXPECT_FALSE(translated[i].trimmed().isEmpty()) << "tip " << i / 2;
        // Compares only whether both are empty: a hint lost in translation fails here, and so does
        // one that English does not have.
        EXPECT_EQ(translated[i + 1].isEmpty(), english[i + 1].isEmpty()) << "tip " << i / 2;
        EXPECT_FALSE(translated[i + 1].contains(hintWord)) << "tip " << i / 2;
        EXPECT_FALSE(translated[i + 1].startsWith(QLatin1Char(' '))) << "tip " << i / 2;
        EXPECT_NE(translated[i], english[i]) << "tip " << i / 2 << " is translated";
    }
}

// The language code becomes the end of the test's name, so a failure names its language.
INSTANTIATE_TEST_SUITE_P(EachLanguage, ShippedTips, ::testing::ValuesIn(kvntest::kShippedLanguageCodes),
                         [](const auto& info) { return std::string(info.param); });

class TipsWindowTest : public ::testing::Test
{
protected:
    XdgSandbox sandbox;
};

TEST_F(TipsWindowTest, Opening_startsAtTheNextTipAndGoesRoundBothWays)
{
    const QStringList tips = BuildTipList();
    // Opening moves on by one before it shows a tip: 5 becomes 6, which is past the last tip and
    // wraps to 0.
    Settings.QuickTipIndex = 5;
    QStringList seen;
    // Both flags start as the opposite of what is expected, so the test fails if the callback
    // never sets them.
    bool hintShownForTip1 = false;
    bool hintShownForTip0 = true;
    kvntest::WhenModal<TfrmQTips>([&](TfrmQTips* w) {
        ASSERT_NE(w, nullptr);
        auto text = [w] { return w->lblText->text(); };
        seen << text(); // 6 wraps to 0
        hintShownForTip0 = !w->txtHint->isHidden();
        w->txtPrevious->click();
        seen << text(); // back to 5
        w->txtNext->click();
        // Two steps forward from 5 go over 0 to 1, whose text is tips[2] and whose hint is
        // tips[3].
        w->txtNext->click();
        seen << text(); // round to 1
        hintShownForTip1 = !w->txtHint->isHidden() && w->lblTextHint->text() == tips[3];
        w->txtGetStarted->click();
    });
    EXPECT_EQ(ShowTipsDialog(), QDialog::Accepted);
    ASSERT_EQ(seen.size(), 3);
    // The label shows plain line feeds where the list has CR LF. The replacement works on a copy,
    // as the list is const.
    EXPECT_EQ(seen[0], QString(tips[0]).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_EQ(seen[1], tips[10]);
    EXPECT_EQ(seen[2], tips[2]);
    EXPECT_FALSE(hintShownForTip0);
    EXPECT_TRUE(hintShownForTip1);
    EXPECT_EQ(Settings.QuickTipIndex, 1); // where the user left off, for the next opening
}

TEST_F(TipsWindowTest, CloseButton_answersCancel)
{
    // One before the first tip, so the opening step lands on 0, which is also what is stored at
    // the end.
    Settings.QuickTipIndex = -1;
    kvntest::WhenModal<TfrmQTips>([](TfrmQTips* w) {
        ASSERT_NE(w, nullptr);
        w->imgClose->click();
    });
    EXPECT_EQ(ShowTipsDialog(), 2);
    EXPECT_EQ(Settings.QuickTipIndex, 0);
}

} // namespace
