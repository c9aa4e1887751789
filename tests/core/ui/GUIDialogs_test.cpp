/*
 * Builds a TDialogForm from a TDialogRequest in each case and reads back its buttons, texts, sizes
 * and answer. No case calls show() or exec(): buttons are clicked in code, so the outcome can be
 * read at once through answer() or result(). This means the form has to be laid out and translated
 * into widgets by the time its constructor returns. The cases share only the small helpers at the
 * top, so their order does not matter. As with other Qt widgets, a QApplication must exist before
 * a form is made.
 */
#include "core/ui/GUIDialogs.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// The defaults let a case name only what it is about. Cases that need a variant, extra text or a
// check box set those fields on the returned request before building the form.
TDialogRequest request(TMsgDlgButtons buttons, const QString& message = QStringLiteral("Proceed?"),
                       TMsgDlgType type = mtConfirmation)
{
    TDialogRequest r;
    r.message = message;
    r.type = type;
    r.buttons = buttons;
    return r;
}

// The list follows buttonsInOrder(), so one comparison checks the captions and their order
// together.
QStringList captions(const TDialogForm& form)
{
    QStringList list;
    for (QPushButton* b : form.buttonsInOrder())
        list << b->text();
    return list;
}

// Stops at the first default button. Without one it returns a null QString, which Qt compares as
// equal to an empty one, so a row can expect "no default" with an empty caption.
QString defaultButton(const TDialogForm& form)
{
    for (QPushButton* b : form.buttonsInOrder()) {
        if (b->isDefault())
            return b->text();
    }
    return {};
}

// The order in which a row lists its buttons has no effect: {mbNo, mbYes} is expected to give
// "Yes" and then "No".
struct ButtonCase
{
    const char* name;
    TMsgDlgButtons buttons;
    QStringList captions;
    const char* defaultCaption;
};

class DialogButtons : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P(DialogButtons, comeInTheirFixedOrderWithTheDefaultByRank)
{
    const TDialogForm form(request(GetParam().buttons));
    EXPECT_EQ(captions(form), GetParam().captions);
    EXPECT_EQ(defaultButton(form), QString::fromUtf8(GetParam().defaultCaption));
    // Right-aligned in that order.
    const QList<QPushButton*> buttons = form.buttonsInOrder();
    // Starts at 1 so that each button is compared with its left neighbour; a form with a single
    // button skips the loop.
    for (int i = 1; i < buttons.size(); ++i)
        EXPECT_LT(buttons[i - 1]->geometry().right(), buttons[i]->geometry().left());
}

// The last column shows the ranking: OK wins over Yes, Yes over No, and Retry over Abort and
// Ignore, wherever they stand in the row. The row name becomes part of the test name, so it must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogButtons,
    ::testing::Values(
        ButtonCase{"yesNo", {mbNo, mbYes}, {"Yes", "No"}, "Yes"},
        ButtonCase{"abortRetryIgnore", {mbIgnore, mbAbort, mbRetry}, {"Abort", "Retry", "Ignore"}, "Retry"},
        ButtonCase{"cancelAlone", {mbCancel}, {"Cancel"}, ""},
        ButtonCase{"okBeatsYes", {mbYes, mbOK, mbCancel}, {"Yes", "OK", "Cancel"}, "OK"},
        ButtonCase{"allKinds",
                   {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll,
                    mbHelp, mbClose},
                   {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No to All",
                    "Yes to All", "Help", "Re-Run as Administrator"},
                   "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dialog, eachButtonClosesWithItsResultExceptHelp)
{
    // The results are written as plain numbers, so renumbering the mr constants would be noticed
    // here.
    const std::pair<TMsgDlgBtn, int> results[] = {
        {mbYes, 6},    {mbNo, 7},   {mbOK, 1},       {mbCancel, 2},    {mbAbort, 3}, {mbRetry, 4},
        {mbIgnore, 5}, {mbAll, 12}, {mbNoToAll, 13}, {mbYesToAll, 14}, {mbClose, 8}};
    for (const auto& [kind, expected] : results) {
        TDialogForm form(request({kind, mbHelp}));
        // A new QDialog already has the result 0, so -1, which no button in the table gives, shows
        // whether the Help click set a result.
        form.setResult(-1);
        form.button(mbHelp)->click();
        EXPECT_EQ(form.result(), -1) << "Help leaves the window open";
        form.button(kind)->click();
        EXPECT_EQ(form.answer().modalResult, expected) << kind;
    }
}

TEST(Dialog, closingWithoutAButtonIsCancel)
{
    TDialogForm form(request({mbYes, mbNo}));
    // QDialog also comes here for the Escape key. The form has no Cancel button, yet the answer
    // must still be mrCancel.
    form.reject();
    EXPECT_EQ(form.answer().modalResult, mrCancel);
}

TEST(Dialog, captionFollowsTheTypeWhateverTheCallerAsked)
{
    const std::pair<TMsgDlgType, const char*> cases[] = {{mtWarning, "Warning"},
                                                         {mtError, "Error"},
                                                         {mtInformation, "Information"},
                                                         {mtConfirmation, "Confirm"},
                                                         {mtCustom, "Korvane"}};
    for (const auto& [type, caption] : cases) {
        const TDialogForm form(request({mbOK}, QStringLiteral("m"), type));
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(caption));
        // isHidden() is used because isVisible() is false for every child of a window that has not
        // been shown.
        EXPECT_EQ(form.iconLabel()->isHidden(), type == mtCustom);
    }
}

TEST(Dialog, emptyMessageStillGivesTheMinimumWindowWithButtons)
{
    const TDialogForm form(request({mbOK}, QString()));
    EXPECT_TRUE(form.messageLabel()->isHidden());
    EXPECT_GE(form.width(), 380);
    EXPECT_GE(form.height(), 110);
    EXPECT_TRUE(form.rect().contains(form.button(mbOK)->geometry()));
}

TEST(Dialog, longMessageWrapsNarrowerThanTheScreenAndShortOneKeepsItsWidth)
{
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    // 400 times "word " is 2000 characters, too much for one line, so a height of more than three
    // lines shows that the text was wrapped.
    const TDialogForm longOne(request({mbOK}, QStringLiteral("word ").repeated(400)));
    EXPECT_LT(longOne.measuredTextSize().width(), screenWidth);
    EXPECT_GT(longOne.measuredTextSize().height(), 3 * longOne.fontMetrics().height());

    const TDialogForm shortOne(request({mbOK}, QStringLiteral("Done.")));
    EXPECT_LT(shortOne.measuredTextSize().width(), 100);
    EXPECT_LE(shortOne.measuredTextSize().height(), 2 * shortOne.fontMetrics().height() + 10);
}

TEST(Dialog, checkBoxShownOnlyWithACaptionAndReportsItsState)
{
    TDialogRequest r = request({mbYes, mbNo});
    r.variant = TDialogRequest::Variant::Check;
    r.checked = true;
    {
        // With an empty caption there is no box to read, so the answer has to hand back the value
        // from the request.
        TDialogForm noCaption(r);
        EXPECT_TRUE(noCaption.checkBox()->isHidden());
        noCaption.button(mbNo)->click();
        EXPECT_TRUE(noCaption.answer().checked) << "unchanged without a box";
    }
    // Only the caption changes from the first form, so it alone decides whether the box appears.
    r.checkCaption = QStringLiteral("Do not ask again");
    TDialogForm form(r);
    ASSERT_FALSE(form.checkBox()->isHidden());
    EXPECT_EQ(form.checkBox()->text(), QStringLiteral("Do not ask again"));
    EXPECT_TRUE(form.checkBox()->isChecked());
    // The box starts ticked from the request. Clearing it makes the two differ, so the answer must
    // come from the box.
    form.checkBox()->setChecked(false);
    form.button(mbYes)->click();
    EXPECT_EQ(form.answer().modalResult, mrYes);
    EXPECT_FALSE(form.answer().checked);
}

TEST(Dialog, linkClickRunsTheActionAndLeavesTheWindowOpen)
{
    TDialogRequest r = request({mbOK});
    r.variant = TDialogRequest::Variant::Link;
    r.extraText = QStringLiteral("Details");
    int clicks = 0;
    // The action captures clicks by reference; clicks is declared before the form and so outlives
    // it.
    r.onLink = [&] { ++clicks; };
    TDialogForm form(r);
    form.setResult(-1);
    ASSERT_FALSE(form.extraLabel()->isHidden());
    EXPECT_TRUE(form.extraLabel()->text().contains(QStringLiteral(">Details</a>")));
    // Emits what QLabel emits when a link is clicked, so no mouse position is needed.
    emit form.extraLabel()->linkActivated(QStringLiteral("#"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(form.result(), -1);
}

TEST(Dialog, infoLineHasTheCallersColour)
{
    TDialogRequest r = request({mbOK});
    r.variant = TDialogRequest::Variant::Info;
    r.extraText = QStringLiteral("3 files");
    // Read as alpha, red, green, blue: FF, FF, 00, 00 is opaque red, the same as Qt::red below.
    r.infoColor = 0xFFFF0000;
    const TDialogForm form(r);
    EXPECT_EQ(form.extraLabel()->text(), QStringLiteral("3 files"));
    EXPECT_EQ(form.extraLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
}

} // namespace
