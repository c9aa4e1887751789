/*
 * Checks the single hint window behind ShowToolTip. The call builds the window hidden; it appears
 * once the pointer has rested on the target control, follows the pointer and hides when it leaves.
 * The tests move the real cursor and then poll with waitUntil, since all this happens while events
 * run. HideToolTip frees the window, unlike a mere loss of visibility, and every test must end
 * with it so that the next one starts with none.
 */
#include "core/ui/FMXToolTips.h"
#include "support/EventWait.h"

#include <gtest/gtest.h>
#include <memory>
#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <thread>

namespace {

bool toolTipShown()
{
    // Null before the first hint and after HideToolTip, so the pointer is tested first and the
    // helper can be polled at any time.
    return ToolTipWindow() && ToolTipWindow()->isVisible();
}

// A window with one button; the pointer starts over the button.
class FMXToolTips : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 300, 200);
        button = new QPushButton(QStringLiteral("Scan"), window.get());
        button->setGeometry(50, 50, 120, 30);
        window->show();
        // The hint depends on where the pointer is, so it is placed over the button before any
        // test asks for one.
        QCursor::setPos(button->mapToGlobal(QPoint(10, 10)));
    }
    void TearDown() override
    {
        HideToolTip();
        // Proves that the window was freed and not just hidden, which the tests expecting a null
        // window rely on.
        ASSERT_EQ(ToolTipWindow(), nullptr);
    }

    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
};

TEST_F(FMXToolTips, ShowsAfterARestFollowsThePointerAndHidesOutside)
{
    ShowToolTip(button, QStringLiteral("Start the scan"));
    ASSERT_NE(ToolTipWindow(), nullptr);
    // No events have run since the call, so this sees the window just after it was built.
    EXPECT_FALSE(ToolTipWindow()->isVisible()) << "the pointer has not rested yet";
    ASSERT_TRUE(waitUntil(toolTipShown));

    TfmToolTip* tip = ToolTipWindow();
    EXPECT_EQ(tip->Text(), QStringLiteral("Start the scan"));
    EXPECT_TRUE(tip->isWindow());
    EXPECT_TRUE(tip->windowFlags() & Qt::ToolTip);
    EXPECT_TRUE(tip->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QGuiApplication::focusWindow(), tip->windowHandle());
    // The hint sits 10 right of and 10 below the pointer, and it keeps that offset when it
    // follows.
    EXPECT_EQ(tip->pos(), QCursor::pos() + QPoint(10, 10));
    EXPECT_EQ(tip->height(), 20);
    EXPECT_GT(tip->width(), tip->fontMetrics().horizontalAdvance(QStringLiteral("Start the scan")));

    const QPoint further = button->mapToGlobal(QPoint(100, 20));
    QCursor::setPos(further);
    EXPECT_TRUE(waitUntil([&] { return tip->pos() == further + QPoint(10, 10); }));

    // The button covers x 50 to 169 and y 50 to 79 of the window, so (250, 150) is clearly outside
    // it.
    QCursor::setPos(window->mapToGlobal(QPoint(250, 150))); // off the button, still in the window
    EXPECT_TRUE(waitUntil([&] { return !tip->isVisible(); }));
    QCursor::setPos(button->mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(waitUntil(toolTipShown));
    // Leaving the control only hid the window; coming back shows the same object without another
    // ShowToolTip call.
    EXPECT_EQ(ToolTipWindow(), tip) << "one hint window per process";
}

TEST_F(FMXToolTips, OnlyOneWindowServesEveryControl)
{
    auto* other = new QPushButton(QStringLiteral("Stop"), window.get());
    other->setGeometry(50, 100, 120, 30);
    other->show();
    ShowToolTip(button, QStringLiteral("first"));
    TfmToolTip* tip = ToolTipWindow();
    ShowToolTip(other, QStringLiteral("second"));
    EXPECT_EQ(ToolTipWindow(), tip);
    EXPECT_EQ(tip->Target(), other);
    EXPECT_EQ(tip->Text(), QStringLiteral("second"));
    // The pointer rests over the first button, not over the control the hint now belongs to.
    runEventsFor(600);
    EXPECT_FALSE(tip->isVisible());
    QCursor::setPos(other->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(waitUntil(toolTipShown));
}

TEST_F(FMXToolTips, HideToolTip_freesTheWindow)
{
    ShowToolTip(button, QStringLiteral("hint"));
    ASSERT_TRUE(waitUntil(toolTipShown));
    // Turns null when the window is destroyed, so the check below can tell freeing from hiding.
    QPointer<TfmToolTip> tip = ToolTipWindow();
    HideToolTip();
    EXPECT_EQ(ToolTipWindow(), nullptr);
    EXPECT_TRUE(tip.isNull());
    ShowToolTip(button, QStringLiteral("again"));
    EXPECT_TRUE(waitUntil(toolTipShown));
}

TEST_F(FMXToolTips, NotAWidgetOrNotInsideAWindow_neverShows)
{
    QObject notAControl;
    ShowToolTip(&notAControl, QStringLiteral("ignored"));
    EXPECT_EQ(ToolTipWindow(), nullptr);

    // Without a parent the button is a window itself. The hint window is still built for it but
    // stays hidden, although the pointer rests on the button.
    QPushButton loose(QStringLiteral("Loose"));
    loose.setGeometry(450, 300, 100, 30);
    loose.show();
    QCursor::setPos(loose.mapToGlobal(QPoint(10, 10)));
    ShowToolTip(&loose, QStringLiteral("never"));
    ASSERT_NE(ToolTipWindow(), nullptr);
    runEventsFor(600); // six ticks: twice what a control inside a window needs
    EXPECT_FALSE(ToolTipWindow()->isVisible());
}

TEST_F(FMXToolTips, FromAnotherThread_runsOnTheGuiThread)
{
    std::thread worker([this] { ShowToolTip(button, QStringLiteral("from a worker")); });
    // The GUI thread runs no events while it waits here, so the window cannot be built before the
    // null check.
    worker.join();
    EXPECT_EQ(ToolTipWindow(), nullptr) << "nothing may be built off the GUI thread";
    ASSERT_TRUE(waitUntil(toolTipShown));
    EXPECT_EQ(ToolTipWindow()->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(ToolTipWindow()->Text(), QStringLiteral("from a worker"));
}

TEST_F(FMXToolTips, GivesUpAfterAboutTenSeconds)
{
    ShowToolTip(button, QStringLiteral("patience"));
    ASSERT_TRUE(waitUntil(toolTipShown));
    // Needs a limit of its own, well above the ten seconds or so that the hint stays up.
    EXPECT_TRUE(waitUntil([] { return !ToolTipWindow()->isVisible(); }, 30000));
    runEventsFor(300); // the pointer still rests on the button: the hint stays away
    EXPECT_FALSE(ToolTipWindow()->isVisible());
}

// Near the screen's right and bottom edges the hint is pulled back onto the screen.
struct TEdgeCase
{
    // Used as the end of the test's name, so it must be unique and hold no spaces.
    const char* Name;
    int FromRight;  // pointer distance from the screen's right edge, or -1 for x = 200
    int FromBottom; // likewise for the bottom edge and y = 200
};

void PrintTo(const TEdgeCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FMXToolTipsEdges : public ::testing::TestWithParam<TEdgeCase>
{
};

TEST_P(FMXToolTipsEdges, StaysOnScreen)
{
    const TEdgeCase& c = GetParam();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget window;
    window.setGeometry(screen);
    // A child covers the whole window, because a control that is itself a window gets no hint.
    auto* area = new QWidget(&window);
    area->setGeometry(window.rect());
    window.show();
    const QPoint pointer(c.FromRight < 0 ? screen.left() + 200 : screen.right() - c.FromRight,
                         c.FromBottom < 0 ? screen.top() + 200 : screen.bottom() - c.FromBottom);
    QCursor::setPos(pointer);
    ShowToolTip(area, QStringLiteral("a hint long enough to need room"));
    ASSERT_TRUE(waitUntil(toolTipShown));
    const QRect tip = ToolTipWindow()->geometry();
    // On a screen 1920 wide starting at 0, right() is 1919. With FromRight 2 the pointer is at
    // 1917 and the hint would start at 1927; if it is 200 wide, the limit 1920 - 200 = 1720 wins.
    // The vertical case works the same way.
    const int expectedX =
        c.FromRight < 0 ? pointer.x() + 10 : std::min(pointer.x() + 10, screen.right() + 1 - tip.width());
    const int expectedY =
        c.FromBottom < 0 ? pointer.y() + 10 : std::min(pointer.y() + 10, screen.bottom() + 1 - tip.height());
    EXPECT_EQ(tip.topLeft(), QPoint(expectedX, expectedY));
    EXPECT_TRUE(screen.contains(tip));
    HideToolTip();
}

INSTANTIATE_TEST_SUITE_P(Placement, FMXToolTipsEdges,
                         ::testing::Values(TEdgeCase{"inside", -1, -1}, TEdgeCase{"rightEdge", 2, -1},
                                           TEdgeCase{"bottomEdge", -1, 2}, TEdgeCase{"corner", 1, 1},
                                           TEdgeCase{"nearRight", 40, -1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A hint longer than the screen is wide (a long sentence in a long language) takes more lines
// and stays whole on the screen, even with the pointer at the right edge.
TEST(FMXToolTipsWide, aHintWiderThanTheScreenWrapsAndStaysOnIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setGeometry(screen);
    auto* area = new QWidget(&window);
    area->setGeometry(window.rect());
    window.show();
    QCursor::setPos(QPoint(screen.right() - 5, screen.top() + 100));
    QString text;
    // Grows the text to at least twice the screen's width, so it cannot fit on one line however
    // far left the hint moves.
    while (QFontMetrics(area->font()).horizontalAdvance(text) < 2 * screen.width())
        text += QStringLiteral("La vue par groupes affiche au plus 10 000 groupes ; ");
    ShowToolTip(area, text);
    ASSERT_TRUE(waitUntil(toolTipShown));
    const QRect tip = ToolTipWindow()->geometry();
    EXPECT_TRUE(screen.contains(tip)) << tip.x() << "," << tip.y() << " " << tip.width() << "x" << tip.height();
    // A hint of one line is 20 high, as the first test checks.
    EXPECT_GT(tip.height(), 20) << "more than one line";
    HideToolTip();
}

} // namespace
