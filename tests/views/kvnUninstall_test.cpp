/*
 * Checks the window shown on uninstalling, from its size texts and its choice of message up to the
 * exit code of the real program. The figures of the last scan come from the global Settings and
 * are set before a form is built, since its texts and buttons are ready after construction. Each
 * way out of the form gives a result code of its own. The last test starts the built binary with
 * -uninstall and presses a key in its window.
 */
#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "support/FreshSettings.h"
#include "views/dialogs/kvnUninstall.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace {

class UninstallWindow : public ::testing::Test
{
protected:
    // The sandbox is a member and therefore exists before SetUp loads the settings.
    void SetUp() override { LoadFreshSettings(); }
    XdgSandbox xdg;
};

// Bytes and KB are whole numbers rounded down, so 1536 / 1024 = 1.5 gives "1 KB"; MB and GB have
// two decimals. The unit is chosen from the byte count before rounding, which is why one byte less
// than a GB reads "1024.00 MB".
TEST(UninstallSize, unitsStepAtEachPowerOf1024)
{
    const struct
    {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1 KB"},
        {1048575, "1023 KB"},
        {3145728, "3.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {5905580032LL, "5.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatUninstallSize(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST_F(UninstallWindow, theLastScanDecidesBetweenTheReminderAndTheFigures)
{
    const struct
    {
        int duplicates;
        int originals;
        qint64 size;
        // The figures need a known number of duplicates and at least 20 originals: 250 with 19
        // still gives the reminder, 250 with 20 the figures, and -1 the reminder again.
        bool figures;
    } cases[] = {
        {0, 100, 0, false},
        {250, 19, 3145728, false},
        {250, 20, 3145728, true},
        {-1, 50, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duplicates << "/" << c.originals);
        Settings.LastDuplicateItems = c.duplicates;
        Settings.LastOriginalItemsCount = c.originals;
        Settings.LastDuplicateSize = c.size;
        TfmUninstall form;
        EXPECT_EQ(form.txtHeader->text(), QStringLiteral("Wait!"));
        // isHidden tells whether the widget itself was hidden, so it works although the form is
        // never shown. One of the two buttons is there in each case.
        EXPECT_EQ(form.imgDeleteDuplicatesNow->isHidden(), !c.figures);
        EXPECT_EQ(form.imgGoBack->isHidden(), c.figures);
        if (c.figures)
            EXPECT_TRUE(form.txtMessage->text().startsWith(
                QStringLiteral("You still have <b>250</b> duplicate files occupying <b>3.00 MB</b> of")))
                << form.txtMessage->text().toStdString();
        else
            EXPECT_TRUE(form.txtMessage->text().startsWith(QStringLiteral("You may have duplicate files")));
    }
}

TEST_F(UninstallWindow, closeMarkAnswersNoGoBackCancelsAndDeleteNowAnswersYes)
{
    // These numbers choose the layout with figures. The go back button is hidden in it, but
    // click() works on a hidden button as long as it is enabled.
    Settings.LastDuplicateItems = 250;
    Settings.LastOriginalItemsCount = 20;
    const struct
    {
        const char* name;
        std::function<void(TfmUninstall&)> act;
        int result;
    } cases[] = {
        {"close", [](TfmUninstall& f) { f.ltClose->click(); }, mrNo},
        {"escape", [](TfmUninstall& f) { f.reject(); }, mrNo},
        {"deleteNow", [](TfmUninstall& f) { f.imgDeleteDuplicatesNow->click(); }, mrYes},
        {"goBack", [](TfmUninstall& f) { f.imgGoBack->click(); }, mrCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfmUninstall form;
        form.show();
        c.act(form);
        EXPECT_EQ(form.result(), c.result);
    }
}

// The real program under a private X server: a key pressed in its uninstall window, and the
// process's exit code, as the package removal sees it.
TEST_F(UninstallWindow, exitCodeOfARealStart)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "xvfb-run and xdotool (scripts/install-deps) are needed to press a key";
    // The program runs in the background while xdotool waits for its visible window and sends the
    // key. The final wait makes the program's exit code that of the shell.
    const QString script = QStringLiteral(
        "\"$1\" -uninstall & p=$!\n"
        "xdotool search --sync --onlyvisible --name '^Korvane$' windowfocus --sync key \"$2\" 2>/dev/null\n"
        "wait $p\n");
    const struct
    {
        const char* key;
        int code;
    } cases[] = {{"Escape", 0}, {"Return", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // The window must open on the X server that xvfb-run starts, whatever platform the tests
        // themselves use.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The "sh" after the script fills $0, so the binary becomes $1 and the key $2.
        process.start(xvfb, {QStringLiteral("-a"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                             QStringLiteral("sh"), QStringLiteral(KORVANE_BINARY), QLatin1String(c.key)});
        ASSERT_TRUE(process.waitForFinished(60000));
        // Checked before the code, as an exit code means nothing after a crash.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.code);
    }
}

} // namespace
