/*
 * Checks how the text of dkms status is read, how a package name is taken from a dkms.conf, and
 * how a tool is run under limits on time and output. The status tests hand bytes to parseStatus:
 * fixed ones are compared with the whole expected list or must fail as a whole, and randomly
 * damaged ones are held only to rules that fit any accepted line. DKMS itself is not run: its
 * texts stand in the tables, and the running tests start the shell, yes and sleep instead.
 */
#include "platform/stores/Dkms.h"

#include <gtest/gtest.h>
#include <random>

using kvn::dkms::StatusLine;

namespace {

// One output and the reading it must give. An empty list and nullopt are different results: no
// output is a good reading without modules, while nullopt means that the output was refused.
struct StatusCase
{
    const char* name;
    QByteArray output;
    std::optional<QVector<StatusLine>> expected; // nullopt: the reading must fail
};

// Kernel, arch and note stay empty, since a module that is only added belongs to no kernel yet. A
// null QString equals an empty one, so it does not matter which of the two the parser leaves
// there.
StatusLine added(const char* module, const char* version)
{
    return {QString::fromLatin1(module), QString::fromLatin1(version), QString(), QString(),
            QStringLiteral("added")};
}

// The arch is fixed, so a row for another one cannot use this helper. The note is all that follows
// the state, brackets included: "installed-weak from 3.10.0-957.el7.x86_64" splits into the state
// "installed-weak" and the note "from 3.10.0-957.el7.x86_64".
StatusLine on(const char* module, const char* version, const char* kernel, const char* state,
              const char* note = "")
{
    return {QString::fromLatin1(module), QString::fromLatin1(version), QString::fromLatin1(kernel),
            QStringLiteral("x86_64"),    QString::fromLatin1(state),   QString::fromLatin1(note)};
}

// What DKMS 3 and DKMS 2 print, and what they never print.
const StatusCase kStatusCases[] = {
    {"nothingAdded", "", QVector<StatusLine>{}},
    {"addedOnly_newLayout", "kvnprobe/1.0: added\nkvnprobe/1.1: added\n",
     QVector<StatusLine>{added("kvnprobe", "1.0"), added("kvnprobe", "1.1")}},
    {"builtAndInstalled_severalKernels",
     "nvidia/535.54.03, 6.1.0-12-amd64, x86_64: installed\n"
     "nvidia/535.54.03, 6.1.0-13-amd64, x86_64: built\n"
     "nvidia/470.199.02, 6.1.0-9-amd64, x86_64: installed\n",
     QVector<StatusLine>{on("nvidia", "535.54.03", "6.1.0-12-amd64", "installed"),
                         on("nvidia", "535.54.03", "6.1.0-13-amd64", "built"),
                         on("nvidia", "470.199.02", "6.1.0-9-amd64", "installed")}},
    {"warningsAfterTheState",
     "zfs/2.1.11, 6.1.0-13-amd64, x86_64: installed (original_module exists) "
     "(WARNING! Diff between built and installed module!)\n"
     "zfs/2.1.9, 6.1.0-9-amd64, x86_64: built (WARNING! Missing some built modules!)\n",
     QVector<StatusLine>{
         on("zfs", "2.1.11", "6.1.0-13-amd64", "installed",
            "(original_module exists) (WARNING! Diff between built and installed module!)"),
         on("zfs", "2.1.9", "6.1.0-9-amd64", "built", "(WARNING! Missing some built modules!)")}},
    // Printed by dkms 3.0.10 for a module whose installed copy differs from the built one, beside
    // a newer version only built.
    {"dkms3010_diffWarningBesideBuilt",
     "kvnbroken/1.0, 6.18.44-fc-v1607, x86_64: installed (WARNING! Diff between built and installed "
     "module!)\nkvnbroken/1.1, 6.18.44-fc-v1607, x86_64: built\n",
     QVector<StatusLine>{on("kvnbroken", "1.0", "6.18.44-fc-v1607", "installed",
                            "(WARNING! Diff between built and installed module!)"),
                         on("kvnbroken", "1.1", "6.18.44-fc-v1607", "built")}},
    {"noteWithoutABlank", "foo/1.0, 6.1.0-13-amd64, x86_64: built(WARNING! Missing some built modules!)\n",
     QVector<StatusLine>{
         on("foo", "1.0", "6.1.0-13-amd64", "built", "(WARNING! Missing some built modules!)")}},
    {"oldLayout", "virtualbox, 6.1.38, 5.10.0-18-amd64, x86_64: installed\nvirtualbox, 6.0.4: added\n",
     QVector<StatusLine>{on("virtualbox", "6.1.38", "5.10.0-18-amd64", "installed"),
                         added("virtualbox", "6.0.4")}},
    {"weakInstalled",
     "kmod, 1.0, 3.10.0-1160.el7.x86_64, x86_64: installed-weak from 3.10.0-957.el7.x86_64\n",
     QVector<StatusLine>{
         on("kmod", "1.0", "3.10.0-1160.el7.x86_64", "installed-weak", "from 3.10.0-957.el7.x86_64")}},
    {"warningLinesSkipped",
     "Deprecated feature: REMAKE_INITRD (/usr/src/foo-1.0/dkms.conf)\n"
     "WARNING: /var/lib/dkms/bar/2.0/source/dkms.conf is not readable\n"
     "foo/1.0: added\n",
     QVector<StatusLine>{added("foo", "1.0")}},
    {"windowsLineEndsAndBlankLines", "\r\nfoo/1.0: added\r\n\r\n  \nfoo/1.1: added\r\n",
     QVector<StatusLine>{added("foo", "1.0"), added("foo", "1.1")}},
    {"versionWithEpochColon", "foo/1:2.3: added\n", QVector<StatusLine>{added("foo", "1:2.3")}},
    {"errorLine", "foo/1.0: added\nError! Could not locate dkms.conf file.\n", std::nullopt},
    {"unknownState", "foo/1.0: removed\n", std::nullopt},
    {"newLayoutWithoutArch", "foo/1.0, 6.1.0-13-amd64: installed\n", std::nullopt},
    {"oldLayoutWithoutArch", "foo, 1.0, 6.1.0-13-amd64: installed\n", std::nullopt},
    {"addedWithKernel", "foo/1.0, 6.1.0-13-amd64, x86_64: added\n", std::nullopt},
    {"builtWithoutKernel", "foo/1.0: built\n", std::nullopt},
    {"emptyModuleName", "/1.0: added\n", std::nullopt},
    {"emptyVersion", "foo/: added\n", std::nullopt},
    {"blankInName", "my module/1.0: added\n", std::nullopt},
    {"parentFolderAsName", "../1.0: added\n", std::nullopt},
    {"parentFolderAsVersion", "foo, ..: added\n", std::nullopt},
    {"noState", "foo/1.0\n", std::nullopt},
    {"proseAfterGoodLines", "foo/1.0: added\nThe quick brown fox\n", std::nullopt},
    {"binary", QByteArray("foo/1.0: added\n\x01\x02\xff\xfe: added\n", 27), std::nullopt},
    {"overlongLine", QByteArray(5000, 'a') + "/1.0: added\n", std::nullopt},
};

TEST(DkmsStatus, readsEveryLayoutDkmsPrints_andRefusesWhatItDoesNot)
{
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        // One bad line spoils the whole output, even after good ones; only blank lines and the
        // known warnings are passed over. The first colon need not end the version: "foo/1:2.3:
        // added" has the version "1:2.3".
        const auto parsed = kvn::dkms::parseStatus(c.output);
        // An assertion, not an expectation: reading *parsed below would be undefined if the parser
        // had refused a row that should succeed. It also ends the test, so the rows after a
        // mismatch here are not tried.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

// Random bytes and mutations of real lines: the reading either fails or gives only well-formed
// lines; it never crashes or reads past its input (the sanitizer build runs this too).
TEST(DkmsStatus, hostileBytes_eitherFailOrGiveWellFormedLines)
{
    // The seed is fixed and the numbers are used without a library distribution, so each run edits
    // the same bytes and a failure can be repeated.
    std::mt19937 random(20261212);
    // One line in the new layout with a note and one in the old layout, so that the edits reach
    // both ways of reading.
    const QByteArray seed =
        "nvidia/535.54.03, 6.1.0-13-amd64, x86_64: installed (WARNING! x)\nfoo, 1: added\n";
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = seed;
        // One to eight edits, as the remainder is 0 to 7.
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const int at = int(random() % bytes.size());
            switch (random() % 3) {
            case 0:
                bytes[at] = char(random() % 256);
                break;
            case 1:
                // Takes out one to four bytes. Near the end fewer go, because QByteArray::remove
                // stops at the end of the array.
                bytes.remove(at, 1 + int(random() % 4));
                break;
            default:
                bytes.insert(at, char(random() % 256));
                break;
            }
            // The next edit divides by the size, which must not be zero. With the present numbers
            // the bytes cannot run out, as eight edits remove at most 32 of the seed's 79; a
            // shorter seed or more edits would need this.
            if (bytes.isEmpty())
                bytes = "x";
        }
        const auto parsed = kvn::dkms::parseStatus(bytes);
        // A refusal is a good result here, so there is nothing more to check.
        if (!parsed)
            continue;
        for (const StatusLine& line : *parsed) {
            EXPECT_FALSE(line.module.isEmpty());
            EXPECT_FALSE(line.version.isEmpty());
            // Compares two truths, so it checks both directions: an added line has no kernel, and
            // a line in another state must have one.
            EXPECT_EQ(line.kernel.isEmpty(), line.state == QLatin1String("added")) << bytes.toStdString();
        }
    }
}

// An empty result stands for "no name", whether the text is empty, lacks the key, has it only in a
// comment or leaves its quote open.
TEST(DkmsConf, packageNameIsTheFirstPlainAssignment)
{
    const struct
    {
        const char* name;
        QByteArray conf;
        const char* expected;
    } cases[] = {
        {"doubleQuoted", "PACKAGE_VERSION=\"1\"\nPACKAGE_NAME=\"nvidia-current\"\n", "nvidia-current"},
        {"singleQuoted", "PACKAGE_NAME='zfs'\n", "zfs"},
        {"bare_withComment", "  PACKAGE_NAME=v4l2loopback # the loopback device\n", "v4l2loopback"},
        {"blanksAroundEquals", "PACKAGE_NAME = \"acpi-call\"\n", "acpi-call"},
        {"firstWins", "PACKAGE_NAME=a\nPACKAGE_NAME=b\n", "a"},
        {"commentedOut", "# PACKAGE_NAME=old\n", ""},
        {"longerKeyIsNotIt", "PACKAGE_NAMES=x\n", ""},
        {"unterminatedQuote", "PACKAGE_NAME=\"broken\n", ""},
        {"missing", "BUILT_MODULE_NAME[0]=foo\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvn::dkms::packageNameFromConf(c.conf), QString::fromLatin1(c.expected));
    }
}

TEST(DkmsRun, keepsBothChannelsApart_withExitCode_emptyInput_andTheCLocale)
{
    // The script gets past cat only when its input ends, so an input left open would hang until
    // the time limit. The shell itself expands LC_ALL, which shows the environment that the tool
    // was given.
    const kvn::dkms::ToolRun run = kvn::dkms::runTool(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cat; echo \"out $LC_ALL\"; echo err >&2; exit 3")}, 10'000,
        1024);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    // Starting and finishing are not enough for ok(): this tool did both, but its exit code is 3.
    EXPECT_FALSE(run.ok());
    // Whatever cat had read would stand before "out C", so the exact match also proves that the
    // input was empty.
    EXPECT_EQ(run.output, QByteArray("out C\n"));
    EXPECT_EQ(run.errors, QByteArray("err\n"));
}

TEST(DkmsRun, limitsEndTheTool_andAMissingToolNeverStarts)
{
    // yes prints without end, so it passes the 64 KiB limit long before the time limit.
    const kvn::dkms::ToolRun flood =
        kvn::dkms::runTool(QStringLiteral("/usr/bin/yes"), {}, 10'000, 64 * 1024);
    EXPECT_TRUE(flood.tooMuchOutput);
    EXPECT_FALSE(flood.ok());

    // sleep prints nothing, so only the time limit can end it, well before its 30 seconds are
    // over. The tool then counts as started but not finished.
    const kvn::dkms::ToolRun hung =
        kvn::dkms::runTool(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 200, 1024);
    EXPECT_TRUE(hung.started);
    EXPECT_FALSE(hung.finished);
    EXPECT_FALSE(hung.ok());

    const kvn::dkms::ToolRun missing =
        kvn::dkms::runTool(QStringLiteral("/nonexistent/dkms"), {QStringLiteral("status")}, 1000, 1024);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok());
}

} // namespace
