/*
 * Runs the welcome window as a modal dialog and checks its answer, its stored show-at-start option
 * and the window it opens over. The opening call returns only after the window has closed, so each
 * test first gives kvntest::WhenModal an action, then calls ShowWelcomeDialog or
 * ShowWelcomeAtStartup, and reads the captured values afterwards. Settings is shared global state:
 * to prove that the option reached the file, the tests spoil the value in memory and load the
 * settings again.
 */
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "support/EventWait.h"
#include "support/ui/ModalDriver.h"
#include "views/dialogs/kvnTips.h"
#include "views/dialogs/kvnWLCM.h"

#include <functional>
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// The event goes straight to the widget, so the keyboard focus plays no part. Only the press is
// sent, no release.
void Key(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

void ClickLabel(QLabel* label)
{
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // At release the left button is the one that changed, but no button is held down any more,
    // hence Qt::NoButton as the state.
    QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    QApplication::sendEvent(label, &release);
}

class WelcomeTest : public ::testing::Test
{
protected:
    void SetUp() override { Settings.LoadSettings(true); } // a first start: no settings file yet
    // A member, so it is constructed before SetUp loads the settings.
    XdgSandbox sandbox;
};

TEST_F(WelcomeTest, FirstStart_showsTheWelcomeUntilSwitchedOff)
{
    ASSERT_TRUE(Settings.ShowWLCM);
    QString heading;
    bool boxWasOn = false;
    kvntest::WhenModal<TfmWLCM>([&](TfmWLCM* w) {
        ASSERT_NE(w, nullptr);
        heading = w->Label2->text();
        boxWasOn = w->chkShowWLCM->isChecked();
        ClickLabel(w->txtShowWLCM); // the option's text turns the box over
        Key(w, Qt::Key_Escape);
    });
    EXPECT_TRUE(ShowWelcomeAtStartup());
    EXPECT_EQ(heading, QStringLiteral("Welcome to Korvane!"));
    EXPECT_TRUE(boxWasOn);

    // The next start reads the choice from the settings file and shows nothing.
    Settings.ShowWLCM = true;
    // Memory was just set to true, so a false after loading can only come from the file.
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.ShowWLCM);
    bool shownAgain = false;
    kvntest::WhenModal<TfmWLCM>(
        [&](TfmWLCM* w) {
            if (w) {
                shownAgain = true;
                w->imgClose->click();
            }
        },
        500);
    EXPECT_FALSE(ShowWelcomeAtStartup());
    // Runs events for longer than the 500 passed to WhenModal, so a window that came up late would
    // still be noted before shownAgain is read.
    runEventsFor(600);
    EXPECT_FALSE(shownAgain);
}

TEST_F(WelcomeTest, EveryWayOut_answersAndStoresTheOption)
{
    const struct
    {
        const char* name;
        std::function<void(TfmWLCM*)> leave;
        int answer;
    } cases[] = {
        {"Escape", [](TfmWLCM* w) { Key(w, Qt::Key_Escape); }, TfmWLCM::mrCancel},
        {"Enter", [](TfmWLCM* w) { Key(w, Qt::Key_Return); }, TfmWLCM::mrCancel},
        {"close", [](TfmWLCM* w) { w->imgClose->click(); }, TfmWLCM::mrCancel},
        {"Get Started", [](TfmWLCM* w) { w->imgGetStarted->click(); }, TfmWLCM::mrCancel},
        {"window manager", [](TfmWLCM* w) { w->close(); }, TfmWLCM::mrCancel},
        {"tips link", [](TfmWLCM* w) { w->lbSeeTips->click(); }, TfmWLCM::mrTips},
    };
    bool on = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The six cases store false, true, false, true, false, true. A way out that stored nothing
        // would leave the value of the case before it, which is the opposite one.
        on = !on; // each case leaves the box the other way
        kvntest::WhenModal<TfmWLCM>([&](TfmWLCM* w) {
            ASSERT_NE(w, nullptr);
            w->chkShowWLCM->setChecked(on);
            c.leave(w);
        });
        EXPECT_EQ(ShowWelcomeDialog(), c.answer);
        Settings.ShowWLCM = !on;
        Settings.LoadSettings(true);
        EXPECT_EQ(Settings.ShowWLCM, on);
    }
}

TEST_F(WelcomeTest, TipsLink_opensTheTipsAfterTheWelcome)
{
    kvntest::WhenModal<TfmWLCM>([](TfmWLCM* w) {
        ASSERT_NE(w, nullptr);
        w->lbSeeTips->click();
    });
    bool tipsShown = false;
    // Set up before the call as well, because the one ShowWelcomeAtStartup runs both windows, the
    // tips after the welcome.
    kvntest::WhenModal<TfrmQTips>([&](TfrmQTips* w) {
        ASSERT_NE(w, nullptr);
        tipsShown = true;
        w->imgClose->click();
    });
    EXPECT_TRUE(ShowWelcomeAtStartup());
    EXPECT_TRUE(tipsShown);
}

// At start-up the main window may not be the active one (a desktop that keeps a new program from
// taking the focus, or no window manager at all): the welcome window and the tips after it still
// open over the main window, not over whatever window is active.
TEST_F(WelcomeTest, AtStartup_opensOverTheMainWindowNotTheActiveOne)
{
    QWidget mainWindow;
    mainWindow.show();
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // A precondition: if the main window were active, the test could not tell the two possible
    // parents apart.
    ASSERT_EQ(QApplication::activeWindow(), &other);
    QWidget* welcomeParent = nullptr;
    kvntest::WhenModal<TfmWLCM>([&](TfmWLCM* w) {
        ASSERT_NE(w, nullptr);
        // Read while the window is open, as it may be gone once the call has returned.
        welcomeParent = w->parentWidget();
        w->lbSeeTips->click();
    });
    QWidget* tipsParent = nullptr;
    kvntest::WhenModal<TfrmQTips>([&](TfrmQTips* w) {
        ASSERT_NE(w, nullptr);
        tipsParent = w->parentWidget();
        w->imgClose->click();
    });
    EXPECT_TRUE(ShowWelcomeAtStartup(&mainWindow));
    EXPECT_EQ(welcomeParent, &mainWindow);
    EXPECT_EQ(tipsParent, &mainWindow);
}

} // namespace
