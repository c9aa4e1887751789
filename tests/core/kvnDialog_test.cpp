#include "core/kvnDialog.h"
#include "support/ScriptedDialog.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Each entry point of TDialog as the code below the windows calls it, and what the window must
// be told for it.
struct EntryCase
{
    const char* name;
    std::function<int()> call;
    TDialogRequest::Variant variant;
    QString extraText;
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialogEntry : public ::testing::TestWithParam<EntryCase>
{
protected:
    ScopedScriptedDialog dialog;
};

TEST_P(DialogEntry, asksTheServiceWithItsVariantAndReturnsTheAnswer)
{
    dialog->queueAnswer(mrRetry);
    EXPECT_EQ(GetParam().call(), mrRetry);
    ASSERT_EQ(dialog->count(), 1u);
    const TDialogRequest r = dialog->last();
    EXPECT_EQ(r.variant, GetParam().variant);
    EXPECT_EQ(r.message, QStringLiteral("Disk full"));
    EXPECT_EQ(r.type, mtWarning);
    EXPECT_EQ(r.buttons, (TMsgDlgButtons{mbRetry, mbCancel}));
    EXPECT_EQ(r.extraText, GetParam().extraText);
}

bool g_checked = false;
const TMsgDlgButtons kButtons{mbRetry, mbCancel};

INSTANTIATE_TEST_SUITE_P(
    Table, DialogEntry,
    ::testing::Values(
        EntryCase{"message",
                  [] { return TDialog::Message(QStringLiteral("Disk full"), mtWarning, kButtons); },
                  TDialogRequest::Variant::Plain, QString()},
        EntryCase{"check",
                  [] {
                      return TDialog::MessageCheck(QStringLiteral("Disk full"), mtWarning, kButtons,
                                                   g_checked, QStringLiteral("Do not ask again"));
                  },
                  TDialogRequest::Variant::Check, QString()},
        EntryCase{"info",
                  [] {
                      return TDialog::MessageInfo(QStringLiteral("Disk full"), mtWarning, kButtons,
                                                  QStringLiteral("3 files left"), 0xFFFF0000u);
                  },
                  TDialogRequest::Variant::Info, QStringLiteral("3 files left")},
        EntryCase{"link",
                  [] {
                      return TDialog::MessageLink(QStringLiteral("Disk full"), mtWarning, kButtons,
                                                  QStringLiteral("Free space"), [] {});
                  },
                  TDialogRequest::Variant::Link, QStringLiteral("Free space")},
        EntryCase{"openLog",
                  [] { return TDialog::MessageOpenLog(QStringLiteral("Disk full"), mtWarning, kButtons); },
                  TDialogRequest::Variant::OpenLog,
                  QStringLiteral("Please see program log for detailed information.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogCheck, stateComesBackOnlyWhenTheCheckBoxIsShown)
{
    ScopedScriptedDialog dialog;
    const struct
    {
        const char* name;
        QString caption;
        bool onEntry, answered, expected;
    } cases[] = {
        {"shown, ticked by the user", QStringLiteral("Do not ask again"), false, true, true},
        {"shown, cleared by the user", QStringLiteral("Do not ask again"), true, false, false},
        {"not shown keeps the value", QString(), true, false, true},
    };
    for (const auto& c : cases) {
        dialog->queueAnswer(mrOk, c.answered);
        bool checked = c.onEntry;
        EXPECT_EQ(TDialog::MessageCheck(QStringLiteral("q"), mtConfirmation, {mbOK}, checked, c.caption),
                  mrOk)
            << c.name;
        EXPECT_EQ(dialog->last().checked, c.onEntry) << c.name << ": the box starts as the caller says";
        EXPECT_EQ(checked, c.expected) << c.name;
    }
}

TEST(DialogService, withoutAServiceEveryQuestionIsCancelled)
{
    const std::shared_ptr<IDialogService> previous = TDialog::installService(nullptr);
    bool checked = true;
    EXPECT_EQ(TDialog::Message(QStringLiteral("q"), mtConfirmation, {mbYes, mbNo}), mrCancel);
    EXPECT_EQ(
        TDialog::MessageCheck(QStringLiteral("q"), mtConfirmation, {mbYes}, checked, QStringLiteral("c")),
        mrCancel);
    EXPECT_TRUE(checked);
    TDialog::installService(previous);
}

} // namespace
