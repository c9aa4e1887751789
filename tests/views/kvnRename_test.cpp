/*
 * Drives the rename window through its public widgets and checks what the user sees and what
 * result the window reports. The first two tests read the title and the example line while the
 * text and the Prefix or Postfix choice change. The others press Yes (Button1) or No (Button2)
 * with a scripted dialog in place, which records a warning so that it can be counted and read. Yes
 * is run over a table of accepted and refused texts, No with one blank text.
 */
#include "core/kvnDialog.h"
#include "support/ScriptedDialog.h"
#include "views/dialogs/kvnRename.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

TEST(RenameWindow, opensWithThePrefixChoiceAndItsExample)
{
    TfmRename form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Rename selected duplicate files"));
    EXPECT_EQ(form.edPrefix->text(), QStringLiteral("_Duplicate_"));
    EXPECT_TRUE(form.rbPrefix->isChecked());
    EXPECT_FALSE(form.chkRenameAsOriginal->isChecked());
    EXPECT_EQ(form.lTitle->text(), QStringLiteral("Rename files with a Prefix:"));
    EXPECT_EQ(form.lExample->text(), QStringLiteral("Example: _Duplicate_Filename.ext"));
}

TEST(RenameWindow, exampleFollowsTheTextAndTheSideItGoesOn)
{
    TfmRename form;
    form.edPrefix->setText(QStringLiteral("_old"));
    EXPECT_EQ(form.lExample->text(), QStringLiteral("Example: _oldFilename.ext"));
    form.rbPostfix->setChecked(true);
    EXPECT_EQ(form.lTitle->text(), QStringLiteral("Rename files with a Postfix:"));
    EXPECT_EQ(form.lExample->text(), QStringLiteral("Example: Filename_old.ext"));
    // The way back is checked too, since the example must follow the choice in both directions.
    form.rbPrefix->setChecked(true);
    EXPECT_EQ(form.lExample->text(), QStringLiteral("Example: _oldFilename.ext"));
}

// Yes closes the window only with a text that can become part of a file name; a refused text
// shows its warning and leaves the window open for a correction.
struct TextCase
{
    const char* name;
    QString text;
    const char* warning; // nullptr: accepted
};

class RenameText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(RenameText, yesAcceptsOrRefusesWithItsWarning)
{
    // Created before the click, so that a warning raised by Yes is recorded here and can be
    // counted.
    ScopedScriptedDialog dialog;
    TfmRename form;
    form.show();
    form.edPrefix->setText(GetParam().text);
    form.Button1->click();
    if (!GetParam().warning) {
        EXPECT_EQ(dialog->count(), 0u);
        EXPECT_EQ(form.result(), mrYes);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.edPrefix->text(), GetParam().text) << "handed over untrimmed";
        return;
    }
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
    EXPECT_EQ(dialog->last().type, mtWarning);
    // Compares the beginning of the message and leaves the rest open; the whole text is printed if
    // the check fails.
    EXPECT_TRUE(dialog->last().message.startsWith(QString::fromLatin1(GetParam().warning)))
        << dialog->last().message.toStdString();
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), mrYes);
}

// The refused texts are of two kinds: nothing but blanks or control characters, which counts as no
// text at all, and a text with a character that a file name cannot hold, here a slash or a NUL.
// Blanks around other characters are accepted and kept.
INSTANTIATE_TEST_SUITE_P(
    RenameWindow, RenameText,
    ::testing::Values(TextCase{"blanksOnly", QStringLiteral("   "), "Prefix must be specified"},
                      TextCase{"controlCharactersOnly", QStringLiteral("\t\r\n"),
                               "Prefix must be specified"},
                      TextCase{"empty", QString(), "Prefix must be specified"},
                      TextCase{"parentFolder", QStringLiteral("../"), "The text may not contain \"/\""},
                      TextCase{"nul", QStringLiteral("a") + QChar(0), "The text may not contain \"/\""},
                      TextCase{"paddedText", QStringLiteral(" _x_ "), nullptr},
                      TextCase{"plainText", QStringLiteral("_Copy_"), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenameWindow, noClosesWithoutCheckingTheText)
{
    ScopedScriptedDialog dialog;
    TfmRename form;
    form.show();
    form.edPrefix->setText(QStringLiteral(" "));
    // Yes refuses a text of blanks, so closing without a message shows that No skips the check.
    form.Button2->click();
    EXPECT_EQ(form.result(), mrNo);
    EXPECT_EQ(dialog->count(), 0u);
}

} // namespace
