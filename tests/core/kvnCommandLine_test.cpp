#include "core/kvnCommandLine.h"

#include <gtest/gtest.h>

namespace {

struct PlanCase
{
    const char* name;
    QStringList args;
    bool uninstall;
    bool allowMulti;
    bool startedAfterWait;
    int waitSeconds;
    QStringList queued;
};

class CommandLine : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P(CommandLine, parsesIntoPlan)
{
    const PlanCase& c = GetParam();
    const TStartupPlan plan = ParseCommandLine(c.args);
    EXPECT_EQ(plan.uninstall, c.uninstall);
    EXPECT_EQ(plan.allowMulti, c.allowMulti);
    EXPECT_EQ(plan.startedAfterWait, c.startedAfterWait);
    EXPECT_EQ(plan.waitSeconds, c.waitSeconds);
    EXPECT_EQ(plan.queued, c.queued);
}

const QString A = QStringLiteral("/data/a");
const QString B = QStringLiteral("/data/b");

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        PlanCase{"noArguments_queuesNothing", {}, false, false, false, 0, {}},
        PlanCase{"twoFolders_bothQueuedInOrder", {A, B}, false, false, false, 0, {A, B}},
        PlanCase{"allowMultiFirst_skipsTestAndIsQueued", {"-allowmulti", A}, false, true, false, 0,
                 {"-allowmulti", A}},
        PlanCase{"allowMultiSecond_countsAsFolder", {A, "-allowmulti"}, false, false, false, 0,
                 {A, "-allowmulti"}},
        PlanCase{"allowMultiOtherCase_isNotTheSwitch", {"-AllowMulti"}, false, false, false, 0, {"-AllowMulti"}},
        PlanCase{"waitUpperCase_sleepsN", {"-WAIT", "3"}, false, false, true, 3, {"-WAIT", "3"}},
        PlanCase{"slashWait_isTheSwitchToo", {"/Wait", "2", A}, false, false, true, 2, {"/Wait", "2", A}},
        PlanCase{"waitLast_doesNothing", {A, "-wait"}, false, false, false, 0, {A, "-wait"}},
        PlanCase{"waitAlone_doesNothing", {"-wait"}, false, false, false, 0, {"-wait"}},
        PlanCase{"waitNotANumber_doesNothing", {"-wait", "abc"}, false, false, false, 0, {"-wait", "abc"}},
        PlanCase{"waitZero_setsFlagWithoutSleep", {"-wait", "0"}, false, false, true, 0, {"-wait", "0"}},
        PlanCase{"waitNegative_setsFlagWithoutSleep", {"-wait", "-4"}, false, false, true, 0, {"-wait", "-4"}},
        PlanCase{"firstWaitWins", {"-wait", "x", "-wait", "5"}, false, false, false, 0,
                 {"-wait", "x", "-wait", "5"}},
        PlanCase{"waitInMiddle_found", {A, "-wait", "1", B}, false, false, true, 1, {A, "-wait", "1", B}},
        PlanCase{"uninstallAlone_isUninstallMode", {"-uninstall"}, true, false, false, 0, {}},
        PlanCase{"uninstallWithMore_isOrdinaryStart", {"-uninstall", "x"}, false, false, false, 0,
                 {"-uninstall", "x"}},
        PlanCase{"uninstallOtherCase_isOrdinaryStart", {"-Uninstall"}, false, false, false, 0, {"-Uninstall"}},
        PlanCase{"namespacePath_skippedOthersKept", {A, "::{20D04FE0}", B}, false, false, false, 0, {A, B}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AbsoluteCase
{
    const char* name;
    QString argument;
    QString expected;
};

class ArgumentAbsolute : public ::testing::TestWithParam<AbsoluteCase>
{
};

TEST_P(ArgumentAbsolute, resolvesAgainstWorkingDirectory)
{
    EXPECT_EQ(MakeArgumentAbsolute(GetParam().argument, QStringLiteral("/home/u/work")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentAbsolute,
    ::testing::Values(AbsoluteCase{"absolute_unchanged", "/srv/x/../y", "/srv/x/../y"},
                      AbsoluteCase{"plainName", "photos", "/home/u/work/photos"},
                      AbsoluteCase{"dotSlash", "./photos/", "/home/u/work/photos"},
                      AbsoluteCase{"leadingParent_folded", "../b", "/home/u/b"},
                      AbsoluteCase{"twoLeadingParents_folded", "./../../b", "/home/b"},
                      // "link/.." is the link target's parent, which only the kernel knows.
                      AbsoluteCase{"innerParent_leftToKernel", "link/../b", "/home/u/work/link/../b"},
                      AbsoluteCase{"switch_madeAbsoluteLikeAnyName", "-wait", "/home/u/work/-wait"},
                      AbsoluteCase{"empty_staysEmpty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
