/*
 * Drives the process's one balloon window through the free show and hide calls, then reads texts,
 * arrow, geometry and visibility back from the live widget that BalloonHintWindow() returns. The
 * fixture builds a new parent window for every test that uses it and deletes the balloon
 * afterwards, because the balloon outlives a hide and would carry over. Target and balloon are
 * separate top-level windows, so positions are compared in screen coordinates. Effects that depend
 * on events, timers or the real pointer are polled with waitUntil; what must not happen is checked
 * after runEventsFor has given it time to happen.
 */
#include "core/ui/FMXBalloonHint.h"
#include "support/EventWait.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <thread>

namespace {

bool balloonShown()
{
    // The pointer is null until the first balloon is built, so it is tested before isVisible().
    // That lets waitUntil poll this helper even before a balloon exists, as the worker thread test
    // does.
    return BalloonHintWindow() && BalloonHintWindow()->isVisible();
}

// Where the balloon's arrow points, on the screen.
QPoint tipOnScreen(const TfmBalloonHint* balloon)
{
    // ArrowTip() is in the balloon's own coordinates; mapping it to the screen makes it comparable
    // with a target's mapToGlobal().
    return balloon->mapToGlobal(balloon->ArrowTip());
}

// The pointer where no balloon or window of these tests lies.
void balloonPointerAway()
{
    // bottomRight() of a QRect is its last pixel, not one past it, so the pointer stays on the
    // screen. A pointer left over the balloon by an earlier step would keep a timed balloon from
    // hiding.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
}

QPoint balloonCloseCentre()
{
    // Call this only while a balloon exists, since the window is used without a null check. The
    // position holds only for the current placement, so read it after the show call.
    const QToolButton* close = BalloonHintWindow()->CloseButton();
    return close->mapToGlobal(close->rect().center());
}

// A 600 x 400 window with a line edit near its top-left corner.
class FMXBalloonHint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->setGeometry(50, 50, 600, 400);
        // The edit is a child of the window, which deletes it; the raw pointer is good only as
        // long as the window lives.
        edit = new QLineEdit(window.get());
        edit->setGeometry(20, 20, 200, 30);
        window->show();
        // The balloon reacts to where the pointer is, so every test starts with it out of the way
        // and moves it in on purpose.
        balloonPointerAway();
    }
    void TearDown() override
    {
        // Hiding keeps the balloon object, so the delete is what lets the next test start with a
        // null BalloonHintWindow(). Deleting null is harmless when a test built none. This runs
        // before the window member is destroyed, so the balloon goes while its target's window
        // still exists.
        HideBalloonHint();
        delete BalloonHintWindow();
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* edit = nullptr;
};

TEST_F(FMXBalloonHint, ShowsTitleBodyAndIconWithItsTipAtThePoint)
{
    ShowBalloonHint(window.get(), QPointF(100, 60), QStringLiteral("Scan finished"), 0, btConfirmation,
                    atAuto, QStringLiteral("Twelve groups of duplicates were found."));
    ASSERT_TRUE(balloonShown());
    const TfmBalloonHint* balloon = BalloonHintWindow();
    // The label's own text is in capitals, so the conversion is made on the string and not by a
    // font setting.
    EXPECT_EQ(balloon->TitleLabel()->text(), QStringLiteral("SCAN FINISHED"));
    EXPECT_TRUE(balloon->TitleLabel()->isVisible());
    EXPECT_EQ(balloon->BodyLabel()->text(), QStringLiteral("Twelve groups of duplicates were found."));
    EXPECT_TRUE(balloon->BodyLabel()->isVisible());
    EXPECT_TRUE(balloon->QuestionImage()->isVisible());
    EXPECT_FALSE(balloon->WarningImage()->isVisible());
    EXPECT_TRUE(balloon->CloseButton()->isVisible());
    EXPECT_EQ(tipOnScreen(balloon), window->mapToGlobal(QPoint(100, 60)));

    EXPECT_TRUE(balloon->isWindow());
    EXPECT_TRUE(balloon->windowFlags() & Qt::ToolTip);
    // A balloon must not take the keyboard from the control the user is typing in: the attribute
    // asks for that, and the focus window shows the outcome.
    EXPECT_TRUE(balloon->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QGuiApplication::focusWindow(), balloon->windowHandle());
    // A lower bound that holds even for short texts like these.
    EXPECT_GE(balloon->width(), 425);
    // As high as its texts: below the body only the margin, the layout's spacing and the arrow.
    const QLabel* body = balloon->BodyLabel();
    // The point just below the label, in balloon coordinates. With a body at y 40 and 20 high this
    // is 60, and a balloon 95 high would leave 35 below it, within the 40 allowed.
    const int bodyBottom = body->mapTo(balloon, QPoint(0, body->height())).y();
    EXPECT_LE(balloon->height() - bodyBottom, 40) << "the balloon is " << balloon->height() << " high";
    EXPECT_GE(balloon->height(), bodyBottom);

    // The same target reuses the balloon, so the pointer taken above is still good. It also means
    // the old icon has to be hidden when the other one is shown.
    ShowBalloonHint(window.get(), QPointF(100, 60), QStringLiteral("Careful"), 0, btWarning, atAuto,
                    QStringLiteral("Body"));
    EXPECT_FALSE(balloon->QuestionImage()->isVisible());
    EXPECT_TRUE(balloon->WarningImage()->isVisible());
}

TEST_F(FMXBalloonHint, LongBody_growsTheBalloonAndKeepsItsWidth)
{
    ShowPersistentBalloonHint(window.get(), QPointF(100, 60), QStringLiteral("T"), btInfo, atAuto,
                              QStringLiteral("short"));
    // Copied by value, because the next call resizes the same widget.
    const QSize small = BalloonHintWindow()->size();
    QString body;
    // Forty times 45 characters make 1800, far more than one line of the balloon can hold.
    for (int i = 0; i < 40; ++i)
        body += QStringLiteral("A sentence that takes a good part of a line. ");
    ShowPersistentBalloonHint(window.get(), QPointF(100, 60), QStringLiteral("T"), btInfo, atAuto, body);
    const TfmBalloonHint* balloon = BalloonHintWindow();
    EXPECT_EQ(balloon->width(), small.width());
    EXPECT_GT(balloon->height(), small.height());
    // The whole wrapped body fits inside the balloon.
    const QLabel* label = balloon->BodyLabel();
    // heightForWidth() is what the wrapped text needs at the label's actual width; a lower label
    // would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_LE(label->mapTo(balloon, QPoint(0, label->height())).y(), balloon->height());
}

// The arrow is chosen from where the point lies in the window (600 x 400).
struct TArrowCase
{
    // Also becomes the end of the test's name, so it must be unique in the table and hold no
    // spaces.
    const char* Name;
    QPoint Point;
    // The type passed to the show call. atAuto leaves the choice to the balloon, while a fixed
    // type is expected back unchanged in Shown.
    TBalloonArrowType Asked;
    TBalloonArrowType Shown;
    TArrowAlign Align;
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the struct's
// namespace. Without it a failure would print the raw bytes of the struct.
void PrintTo(const TArrowCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FMXBalloonHintArrows : public FMXBalloonHint, public ::testing::WithParamInterface<TArrowCase>
{
};

TEST_P(FMXBalloonHintArrows, TipAtThePointBalloonOnTheChosenSide)
{
    const TArrowCase& c = GetParam();
    ShowPersistentBalloonHint(window.get(), c.Point, QStringLiteral("Title"), btInfo, c.Asked,
                              QStringLiteral("Body"));
    ASSERT_TRUE(balloonShown());
    const TfmBalloonHint* balloon = BalloonHintWindow();
    EXPECT_EQ(balloon->ArrowType(), c.Shown);
    EXPECT_EQ(balloon->ArrowAllign(), c.Align);
    const QPoint target = window->mapToGlobal(c.Point);
    EXPECT_EQ(tipOnScreen(balloon), target);
    const QRect frame = balloon->geometry();
    // For the two top types the tip is on the balloon's upper edge, otherwise on its lower edge.
    // QRect::bottom() is the last row inside, so the edge is one further: a frame at y 100 and 80
    // high has bottom() 179, and its tip is at 180.
    if (c.Shown == atLeftTop || c.Shown == atRightTop)
        EXPECT_EQ(frame.top(), target.y()) << "the balloon hangs below the point";
    else
        EXPECT_EQ(frame.bottom() + 1, target.y()) << "the balloon stands above the point";
    // The tip must lie within the balloon's width; right() + 1 allows for the edge just past the
    // last column.
    EXPECT_GE(target.x(), frame.left());
    EXPECT_LE(target.x(), frame.right() + 1);
}

// With atAuto, points at y 60 get a top type and points at y 350 a bottom type. In the upper half
// x 250 still gives atLeftTop, while x 300, exactly the middle, already counts as right. In the
// lower half the sides are swapped: x 100 gives atRightBottom and x 500 gives atLeftBottom. The
// last row asks for atLeftBottom where atAuto would be expected to pick atRightBottom, so it shows
// that a fixed type wins.
INSTANTIATE_TEST_SUITE_P(
    Placement, FMXBalloonHintArrows,
    ::testing::Values(TArrowCase{"upperLeft", {100, 60}, atAuto, atLeftTop, alLeft},
                      TArrowCase{"upperLeftFarFromTheEdge", {250, 60}, atAuto, atLeftTop, alCenter},
                      TArrowCase{"upperMiddle", {300, 60}, atAuto, atRightTop, alCenter},
                      TArrowCase{"upperRight", {500, 60}, atAuto, atRightTop, alRight},
                      TArrowCase{"lowerLeft", {100, 350}, atAuto, atRightBottom, alCenter},
                      TArrowCase{"lowerRight", {500, 350}, atAuto, atLeftBottom, alCenter},
                      TArrowCase{"askedTypeIsKept", {100, 300}, atLeftBottom, atLeftBottom, alLeft}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FMXBalloonHint, NearTheScreenEdge_movesInsideTheScreen)
{
    // Standing above a point near the window's top at the screen's top: it would start above
    // the screen. Hanging below a point near the bottom-right corner of a window that reaches
    // past the screen's right edge: it would end beyond both.
    const QRect screen = window->screen()->availableGeometry();
    struct Case
    {
        const char* name;
        QPoint windowAt;
        QPointF point;
        TBalloonArrowType arrow;
    } cases[] = {
        {"above the top", screen.topLeft(), {20, 5}, atLeftBottom},
        {"past the right and bottom", screen.bottomRight() - QPoint(300, 200), {590, 390}, atRightTop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second case the window starts 300 left of the screen's corner and 200 above it,
        // so its point (590, 390) lies about 290 and 190 beyond the corner. The tip cannot be
        // there and on the screen too, so only the frame is checked and not the tip.
        window->move(c.windowAt);
        ShowPersistentBalloonHint(window.get(), c.point, QStringLiteral("Title"), btInfo, c.arrow,
                                  QStringLiteral("A body long enough to need some room on the screen."));
        ASSERT_TRUE(balloonShown());
        const QRect frame = BalloonHintWindow()->geometry();
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // A visible balloon follows its window, so it is hidden before the next case moves the
        // window.
        HideBalloonHint();
    }
}

// InsideArea is a static calculation on rectangles, so this test needs neither the fixture nor a
// screen.
TEST(FMXBalloonHintArea, InsideArea_movesInFromTheCrossedSideOnly)
{
    const QRect area(0, 0, 800, 600);
    // Each box is the wanted frame and each point the corrected top-left corner. In the third row
    // the box would end at 900 by 630, so it moves to x 800 - 200 = 600 and y 600 - 80 = 520. In
    // the last row 900 does not fit into 800; aligning the right edge would give x -100, so the
    // left edge wins with 0.
    const struct
    {
        QRect box;
        QPoint at;
    } cases[] = {
        {{100, 100, 200, 80}, {100, 100}}, // inside: stays
        {{-30, -10, 200, 80}, {0, 0}},
        {{700, 550, 200, 80}, {600, 520}},
        {{700, -40, 200, 80}, {600, 0}},
        {{-50, 100, 900, 80}, {0, 100}}, // wider than the area: its left edge inside
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfmBalloonHint::InsideArea(c.box, area), c.at) << c.box.x() << "," << c.box.y();
}

TEST_F(FMXBalloonHint, ControlTarget_pointsIntoTheControlAndFollowsTheWindow)
{
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Folder"), btWarning, atAuto,
                              QStringLiteral("This folder does not exist."));
    ASSERT_TRUE(balloonShown());
    EXPECT_EQ(tipOnScreen(BalloonHintWindow()), edit->mapToGlobal(QPoint(10, 5)));
    window->move(120, 90);
    // Both sides are computed anew on each poll, because the move reaches the balloon through
    // events and the control's screen position changes too.
    EXPECT_TRUE(
        waitUntil([&] { return tipOnScreen(BalloonHintWindow()) == edit->mapToGlobal(QPoint(10, 5)); }));
    // Here only the control moves inside its window, so following the window alone would not be
    // enough.
    edit->move(40, 60);
    EXPECT_TRUE(
        waitUntil([&] { return tipOnScreen(BalloonHintWindow()) == edit->mapToGlobal(QPoint(10, 5)); }));
    window->hide();
    // Checked without running events, so the balloon has to hide as part of the window's own hide.
    EXPECT_FALSE(BalloonHintWindow()->isVisible()) << "hidden with its window";
}

TEST_F(FMXBalloonHint, CloseButtonAndHideBalloonHint_hideIt)
{
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Title"), btInfo, atAuto,
                              QStringLiteral("Body"));
    ASSERT_TRUE(balloonShown());
    // click() emits its signal before it returns, so the result can be checked at once.
    BalloonHintWindow()->CloseButton()->click();
    EXPECT_FALSE(BalloonHintWindow()->isVisible());

    // A closed balloon comes back for the same target.
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Again"), btInfo, atAuto,
                              QStringLiteral("Body"));
    ASSERT_TRUE(balloonShown());
    EXPECT_EQ(tipOnScreen(BalloonHintWindow()), edit->mapToGlobal(QPoint(10, 5)));
    HideBalloonHint();
    ASSERT_NE(BalloonHintWindow(), nullptr) << "hiding keeps the window for the next balloon";
    EXPECT_FALSE(BalloonHintWindow()->isVisible());
    HideBalloonHint(); // nothing to hide: harmless
}

TEST_F(FMXBalloonHint, AModalWindowOverItsWindow_hidesEvenAPersistentBalloon)
{
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Tip"), btInfo, atAuto,
                              QStringLiteral("Body"));
    ASSERT_TRUE(balloonShown());
    window->activateWindow();
    // Lets the activation settle. The check after it proves that the balloon survives its own
    // window coming to the front, so a later hide must come from the dialog.
    runEventsFor(50);
    ASSERT_TRUE(balloonShown());
    QDialog dialog(window.get());
    // Qt ignores a change of modality on a visible window, so this has to come before show().
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    EXPECT_TRUE(waitUntil([] { return !BalloonHintWindow()->isVisible(); }));
}

// The balloon is its window's: another window in front of that one (of this program too) or an
// open menu takes it out of sight, and it comes back when its window is in front again.
TEST_F(FMXBalloonHint, anotherWindowInFrontOrAnOpenMenuCoversTheBalloonUntilItsWindowIsBack)
{
    window->activateWindow();
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Manage your duplicates"), btInfo, atAuto,
                              QStringLiteral("Body"));
    ASSERT_TRUE(balloonShown());

    QWidget other;
    // Lies exactly over the first window, so the balloon would be seen on top of it if it did not
    // hide.
    other.setGeometry(window->geometry());
    other.show();
    other.activateWindow();
    EXPECT_TRUE(waitUntil([] { return !BalloonHintWindow()->isVisible(); })) << "over the second window";
    // Tells a balloon that is only out of sight from one that was closed: this one is expected
    // back without another show call.
    EXPECT_TRUE(BalloonHintWindow()->IsCovered());
    window->activateWindow();
    EXPECT_TRUE(waitUntil(balloonShown)) << "back with its window";

    QMenu menu(window.get());
    menu.addAction(QStringLiteral("Select all"));
    // popup() returns at once, unlike exec(), so the test can go on polling while the menu is
    // open.
    menu.popup(edit->mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(waitUntil([] { return !BalloonHintWindow()->isVisible(); })) << "over the open menu";
    menu.hide();
    EXPECT_TRUE(waitUntil(balloonShown)) << "back once the menu is closed";
    HideBalloonHint();
    // An explicit hide ends the covered state too; the balloon is then closed and not waiting for
    // its window.
    EXPECT_FALSE(BalloonHintWindow()->IsCovered());
}

TEST_F(FMXBalloonHint, TimedHidesByItselfPersistentStays)
{
    // The 300 is a minimum: the pause used is the longer of it and the reading time of the texts,
    // so the hide is awaited and not timed.
    ShowBalloonHint(edit, QPointF(10, 5), QStringLiteral("Timed"), 300, btInfo, atAuto, QStringLiteral("b"));
    ASSERT_TRUE(balloonShown());
    EXPECT_TRUE(waitUntil([] { return !BalloonHintWindow()->isVisible(); }));

    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Stays"), btInfo, atAuto,
                              QStringLiteral("b"));
    runEventsFor(900); // three times the pause that hid the timed one
    EXPECT_TRUE(balloonShown());

    // Showing a persistent balloon over a timed one cancels the pending hide.
    ShowBalloonHint(edit, QPointF(10, 5), QStringLiteral("Timed"), 300, btInfo, atAuto, QStringLiteral("b"));
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Stays"), btInfo, atAuto,
                              QStringLiteral("b"));
    runEventsFor(900);
    EXPECT_TRUE(balloonShown());
}

// A timed balloon stays long enough to be read: its pause grows with its texts and is never
// shorter than the one asked for; a balloon of one word keeps the asked pause when that is longer.
TEST_F(FMXBalloonHint, TimedPause_coversTheReadingTimeOfItsText)
{
    const QString sentence = QStringLiteral("Right-click on a file to see additional file management options.");
    const struct
    {
        const char* name;
        unsigned asked;
        QString body;
    } cases[] = {
        {"one word", 4000, QStringLiteral("b")},
        {"a sentence", 4000, sentence},
        {"a paragraph", 4000, QStringList(6, sentence).join(QLatin1Char(' '))},
        {"a sentence, short pause asked", 100, sentence},
    };
    // Holds the pause of the previous case that asked for 4000, to check that pauses grow with the
    // text.
    int previous = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowBalloonHint(edit, QPointF(10, 5), QStringLiteral("Right-clicking"), c.asked, btInfo, atAuto, c.body);
        ASSERT_TRUE(balloonShown());
        const int pause = BalloonHintWindow()->HidePauseMs();
        EXPECT_GE(pause, int(c.asked));
        // Title and body both count towards the reading time. With 100 asked and a whole sentence
        // to read, the reading time decides; with a longer time asked, the asked one does.
        EXPECT_EQ(pause, int(std::max(c.asked, BalloonReadingTimeMs(QStringLiteral("Right-clicking"), c.body))));
        // The last case asks for 100 and has less text than the paragraph before it, so it may
        // rightly get less time and is left out of the comparison.
        if (c.asked == 4000) {
            EXPECT_GE(pause, previous) << "a longer text never gets less time";
            previous = pause;
        }
    }
    // The last case did not touch previous, so it still holds the pause of the six-sentence
    // paragraph.
    EXPECT_GT(previous, 4000) << "six sentences take longer than four seconds to read";
    EXPECT_GT(BalloonReadingTimeMs({}, sentence), 2000u) << "a sentence is not read at a glance";

    // The shortened pause of a short balloon still hides it, and a persistent one has none.
    ShowBalloonHint(edit, QPointF(10, 5), {}, 100, btInfo, atAuto, QStringLiteral("b"));
    EXPECT_TRUE(waitUntil([] { return !balloonShown(); }));
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Stays"), btInfo, atAuto, sentence);
    EXPECT_EQ(BalloonHintWindow()->HidePauseMs(), 0);
}

TEST_F(FMXBalloonHint, OneBalloon_anotherTargetFreesTheOldOne)
{
    auto* other = new QLineEdit(window.get());
    other->setGeometry(20, 300, 200, 30);
    // Children added after their window was shown stay hidden until they are shown themselves.
    other->show();
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("A"), btInfo, atAuto,
                              QStringLiteral("a"));
    // A QPointer turns null when its object is destroyed, which is how the loop below sees that a
    // balloon was freed; a raw pointer would dangle.
    QPointer<TfmBalloonHint> first = BalloonHintWindow();
    ShowPersistentBalloonHint(edit, QPointF(30, 5), QStringLiteral("B"), btInfo, atAuto,
                              QStringLiteral("b"));
    EXPECT_EQ(BalloonHintWindow(), first.data()) << "the same target reuses the balloon";

    const struct
    {
        const char* Name;
        QWidget* Target;
    } targets[] = {{"another control", other}, {"its window", window.get()}, {"a control again", edit}};
    // The target goes from edit to other, to the window and back to edit. A window and a control
    // inside it count as different targets, so each pass has to build a new balloon.
    for (const auto& t : targets) {
        SCOPED_TRACE(t.Name);
        ShowPersistentBalloonHint(t.Target, QPointF(10, 5), QStringLiteral("C"), btInfo, atAuto,
                                  QStringLiteral("c"));
        // No events have run since the show call, so the old balloon must be gone by the time it
        // returns; a deferred delete would fail here.
        EXPECT_TRUE(first.isNull()) << "the previous balloon is freed";
        ASSERT_TRUE(balloonShown());
        EXPECT_EQ(tipOnScreen(BalloonHintWindow()), t.Target->mapToGlobal(QPoint(10, 5)));
        // Keeps the current balloon so that the next pass can check that it was freed.
        first = BalloonHintWindow();
    }
    // Looks at all top-level windows, so a forgotten balloon that BalloonHintWindow() no longer
    // returns would be found as well.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto visibleBalloons = std::count_if(windows.cbegin(), windows.cend(), [](const QWidget* w) {
        return qobject_cast<const TfmBalloonHint*>(w) && w->isVisible();
    });
    EXPECT_EQ(visibleBalloons, 1);
}

TEST_F(FMXBalloonHint, EmptyTexts_hideTheirLabels)
{
    const struct
    {
        const char* Title;
        const char* Body;
    } cases[] = {{"", "body only"}, {"title only", ""}, {"both", "both"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Title) + "/" + c.Body);
        ShowPersistentBalloonHint(window.get(), QPointF(100, 60), QString::fromLatin1(c.Title), btInfo,
                                  atAuto, QString::fromLatin1(c.Body));
        // The first character of an empty C string is its terminator, so this is true only for a
        // non-empty text. All three cases share one balloon, so a label hidden in one case has to
        // come back in a later one.
        EXPECT_EQ(BalloonHintWindow()->TitleLabel()->isVisible(), *c.Title != 0);
        EXPECT_EQ(BalloonHintWindow()->BodyLabel()->isVisible(), *c.Body != 0);
    }
}

TEST_F(FMXBalloonHint, TargetGoneOrNotAWidget_noBalloon)
{
    // The show call takes any QObject, but only a widget has a place on the screen; for this one
    // no window is built at all.
    QObject notAWidget;
    ShowPersistentBalloonHint(&notAWidget, QPointF(1, 1), QStringLiteral("x"), btInfo, atAuto, QString());
    EXPECT_EQ(BalloonHintWindow(), nullptr);

    auto* doomed = new QLineEdit(window.get());
    doomed->setGeometry(20, 200, 100, 30);
    doomed->show();
    ShowPersistentBalloonHint(doomed, QPointF(5, 5), QStringLiteral("x"), btInfo, atAuto,
                              QStringLiteral("y"));
    ASSERT_TRUE(balloonShown());
    // The balloon must notice the deletion itself. It hides and drops its target at once, but the
    // balloon object stays, so BalloonHintWindow() can still be used below.
    delete doomed;
    EXPECT_FALSE(BalloonHintWindow()->isVisible());
    EXPECT_FALSE(BalloonHintWindow()->HasTarget());
}

TEST_F(FMXBalloonHint, OwnContent_isShownAndGivenBack)
{
    QWidget holder;
    auto* content = new QLabel(QStringLiteral("custom"), &holder);
    content->resize(300, 80);
    // ShowBalloon takes no target, so this call comes first to create the balloon and tie it to
    // the window.
    ShowPersistentBalloonHint(window.get(), QPointF(100, 60), QStringLiteral("t"), btInfo, atAuto,
                              QStringLiteral("b"));
    TfmBalloonHint* balloon = BalloonHintWindow();
    balloon->ShowBalloon(QPointF(100, 60), content, 0);
    ASSERT_TRUE(balloon->isVisible());
    EXPECT_TRUE(balloon->isAncestorOf(content));
    EXPECT_TRUE(content->isVisible());
    EXPECT_FALSE(balloon->TitleLabel()->isVisible());
    // The width follows the content plus 12, giving 312, so the 425 expected of a balloon with
    // texts does not apply here.
    EXPECT_EQ(balloon->width(), 300 + 12);
    balloon->HideBalloon();
    // The content is only borrowed: back under its holder, it is deleted with the holder and not
    // with the balloon.
    EXPECT_EQ(content->parentWidget(), &holder);
}

TEST_F(FMXBalloonHint, FromAnotherThread_runsOnTheGuiThread)
{
    std::thread worker([this] {
        ShowBalloonHint(edit, QPointF(10, 5), QStringLiteral("Worker"), 0, btInfo, atAuto,
                        QStringLiteral("done"));
    });
    // The GUI thread runs no events while it waits here, so the null check below cannot race with
    // the balloon being built. It also means the show call may not wait for the GUI thread, or
    // both threads would block for good.
    worker.join();
    EXPECT_EQ(BalloonHintWindow(), nullptr) << "nothing may be built off the GUI thread";
    ASSERT_TRUE(waitUntil(balloonShown));
    EXPECT_EQ(BalloonHintWindow()->thread(), QCoreApplication::instance()->thread());
    std::thread hider([] { HideBalloonHint(); });
    hider.join();
    EXPECT_TRUE(waitUntil([] { return !BalloonHintWindow()->isVisible(); }));
}

// A hover balloon shows while the pointer is over its control. When the pointer leaves the control
// for the balloon, on its way to the close button, the balloon must stay: gone, it would let the
// click through to whatever lies beneath.
TEST_F(FMXBalloonHint, PointerLeavingItsControl_staysWhileThePointerIsOverTheBalloon)
{
    const struct
    {
        const char* name;
        // A function and not a point, because the close button and the title have a screen
        // position only once the balloon of that case is shown.
        std::function<QPoint(QLineEdit*)> pointer;
        bool stays;
    } cases[] = {
        {"over the close button", [](QLineEdit*) { return balloonCloseCentre(); }, true},
        {"over the title",
         [](QLineEdit*) {
             const QLabel* title = BalloonHintWindow()->TitleLabel();
             return title->mapToGlobal(QPoint(2, 2));
         },
         true},
        {"back over its control", [](QLineEdit* e) { return e->mapToGlobal(QPoint(150, 25)); }, true},
        {"elsewhere in the window", [](QLineEdit* e) { return e->window()->mapToGlobal(QPoint(500, 350)); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Persistent, so no pause can run out and only the pointer decides whether it goes.
        ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Tip"), btWarning, atAuto,
                                  QStringLiteral("Body"));
        ASSERT_TRUE(balloonShown());
        // The pointer must be in place before the next call, which decides from its current
        // position whether to hide at once.
        QCursor::setPos(c.pointer(edit));
        HideBalloonHintOnLeave();
        EXPECT_EQ(balloonShown(), c.stays);
        if (c.stays) {
            // Gives any later check of the pointer time to run, so a hide that was merely delayed
            // would show up.
            runEventsFor(300);
            EXPECT_TRUE(balloonShown()) << "still there while the pointer is";
            balloonPointerAway();
            EXPECT_TRUE(waitUntil([] { return !balloonShown(); })) << "gone once the pointer has left it";
        }
        HideBalloonHint();
    }
    // A balloon closed with its button stays closed when the pointer then leaves the control.
    ShowPersistentBalloonHint(edit, QPointF(10, 5), QStringLiteral("Tip"), btWarning, atAuto,
                              QStringLiteral("Body"));
    QCursor::setPos(balloonCloseCentre());
    HideBalloonHintOnLeave();
    BalloonHintWindow()->CloseButton()->click();
    EXPECT_FALSE(balloonShown());
    // The leave call had found the pointer over the balloon and was waiting for it to go; after
    // the click that wait must not bring the balloon back.
    runEventsFor(300);
    EXPECT_FALSE(balloonShown());
}

// A timed balloon does not vanish from under the pointer (the user may be about to close it); it
// goes once the pointer has left it.
TEST_F(FMXBalloonHint, TimedUnderThePointer_waitsForThePointerToLeave)
{
    ShowBalloonHint(edit, QPointF(10, 5), QStringLiteral("Timed"), 100, btInfo, atAuto, QStringLiteral("b"));
    ASSERT_TRUE(balloonShown());
    // No events run between the show call and this move, so the pause cannot end before the
    // pointer is over the balloon.
    QCursor::setPos(balloonCloseCentre());
    runEventsFor(700); // seven times its pause
    EXPECT_TRUE(balloonShown());
    balloonPointerAway();
    EXPECT_TRUE(waitUntil([] { return !balloonShown(); }));
}

// Placed by itself, a balloon pointing near the top of a low control goes above the control, not
// over it: below, it would cover the control under the pointer that brought it.
TEST_F(FMXBalloonHint, AutoArrow_keepsLowControlsUncovered)
{
    // As high as the big start button: taller than the balloon, yet low beside a list.
    auto* low = new QPushButton(QStringLiteral("Start"), window.get());
    low->setGeometry(300, 200, 250, 64);
    auto* tall = new QWidget(window.get());
    tall->setGeometry(20, 100, 200, 280);
    low->show();
    tall->show();
    const struct
    {
        const char* name;
        QWidget* control;
        // In the control's own coordinates. For the low control, 64 high, y 5 is in the upper half
        // and y 55 in the lower one.
        QPointF point;
        bool above;
    } cases[] = {
        {"low control, spot in its upper half", low, QPointF(125, 5), true},
        {"low control, spot in its lower half", low, QPointF(125, 55), false},
        {"tall control, spot near its top", tall, QPointF(50, 5), false},
    };
    // The second case lies at y 255 of the 400 high window, where a window target would get a
    // balloon above. It is expected below, so for a low control the half of the control decides
    // and not the half of the window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowPersistentBalloonHint(c.control, c.point, QStringLiteral("Title"), btInfo, atAuto,
                                  QStringLiteral("Body"));
        const TfmBalloonHint* balloon = BalloonHintWindow();
        ASSERT_TRUE(balloonShown());
        const QPoint tip = c.control->mapToGlobal(c.point.toPoint());
        EXPECT_EQ(tipOnScreen(balloon), tip);
        if (c.above)
            EXPECT_LE(balloon->geometry().bottom(), tip.y());
        else
            EXPECT_GE(balloon->geometry().top(), tip.y());
        HideBalloonHint();
    }
}

} // namespace
