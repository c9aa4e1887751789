// Closing a tip balloon that lies over the result list: the click belongs to the balloon, and the
// row beneath its close button stays unselected.
#include "core/ui/FMXBalloonHint.h"
#include "mainwindow/results/kvnMainResults.h"
#include "MainWindowFixture.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScreen>
#include <QToolButton>

namespace {

QPoint closeButtonCentreOnScreen()
{
    const QToolButton* close = BalloonHintWindow()->CloseButton();
    return close->mapToGlobal(close->rect().center());
}

bool balloonCloseShown()
{
    return BalloonHintWindow() && BalloonHintWindow()->isVisible();
}

// Presses and releases the left button where the pointer is, on the widget there of the top-most
// window, as the window system does: the balloon while it shows and covers the spot, else the
// main window.
void balloonCloseClickAtPointer(TfmMain& main)
{
    const QPoint at = QCursor::pos();
    TfmBalloonHint* balloon = BalloonHintWindow();
    QWidget* top = balloon && balloon->isVisible() && balloon->geometry().contains(at)
                       ? static_cast<QWidget*>(balloon)
                       : static_cast<QWidget*>(&main);
    QWidget* target = top->childAt(top->mapFromGlobal(at));
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(at));
    QApplication::processEvents();
}

class BalloonCloseOverRows : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeWindowTest::SetUp());
        // Enough groups to fill the list down to the buttons under it.
        for (int i = 0; i < 20; ++i) {
            const QByteArray name = "x" + QByteArray::number(i) + ".dat";
            tree.file("more/" + name, 1000 + i, 'm').file("more2/" + name, 1000 + i, 'm');
        }
        Settings.TurnOnTipMode = true;
        window->resize(900, 600);
        window->show();
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 45));
    }
    void TearDown() override
    {
        HideBalloonHint();
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        DuplicateTreeWindowTest::TearDown();
    }

    QAbstractItemView* shownView() const
    {
        return window->Results().TableViewShown() ? static_cast<QAbstractItemView*>(window->Results().Table())
                                        : static_cast<QAbstractItemView*>(window->Results().Groups());
    }

    // The pointer goes to the balloon's close button, which must lie over a row of the list.
    void pointAtCloseButtonOverARow()
    {
        QApplication::processEvents(); // the window's last layout moves the balloon with it
        ASSERT_TRUE(balloonCloseShown());
        const QPoint at = closeButtonCentreOnScreen();
        QAbstractItemView* view = shownView();
        const QPoint inView = view->viewport()->mapFromGlobal(at);
        ASSERT_TRUE(view->viewport()->rect().contains(inView)) << "the close button lies over the list";
        ASSERT_TRUE(view->indexAt(inView).isValid()) << "the close button lies over a row";
        view->clearSelection();
        QCursor::setPos(at);
        QApplication::processEvents();
        ASSERT_EQ(closeButtonCentreOnScreen(), at) << "the balloon stays where it was";
    }
};

// A hover balloon (the one of "Modify Selection"): the pointer leaves the button for the balloon's
// close button; the balloon must still be there to take the click.
TEST_F(BalloonCloseOverRows, hoverBalloonStaysForItsCloseButtonAndTakesTheClick)
{
    HideBalloonHint();
    QPushButton* button = Ui(window).button("btnModifySelection");
    const QPointF onButton = button->mapToGlobal(QPointF(button->rect().center()));
    QEnterEvent enter(button->mapFromGlobal(onButton), onButton, onButton);
    QApplication::sendEvent(button, &enter);
    QApplication::processEvents();
    ASSERT_TRUE(balloonCloseShown());
    ASSERT_EQ(BalloonHintWindow()->BalloonTitle(), QStringLiteral("Modify Selection"));

    ASSERT_NO_FATAL_FAILURE(pointAtCloseButtonOverARow());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QApplication::processEvents();
    EXPECT_TRUE(balloonCloseShown()) << "the balloon stays while the pointer goes to it";

    ASSERT_NO_FATAL_FAILURE(balloonCloseClickAtPointer(*window));
    EXPECT_FALSE(balloonCloseShown()) << "the close button closed it";
    EXPECT_FALSE(shownView()->selectionModel()->hasSelection()) << "no row under it was selected";
}

// The balloon that step 3 shows over the list: its close button takes the whole click.
TEST_F(BalloonCloseOverRows, resultTipsCloseButtonLeavesTheRowBeneathUnselected)
{
    ASSERT_TRUE(balloonCloseShown());
    ASSERT_EQ(BalloonHintWindow()->BalloonTitle(), QStringLiteral("Right-clicking"));
    ASSERT_NO_FATAL_FAILURE(pointAtCloseButtonOverARow());

    ASSERT_NO_FATAL_FAILURE(balloonCloseClickAtPointer(*window));
    EXPECT_FALSE(balloonCloseShown());
    EXPECT_FALSE(shownView()->selectionModel()->hasSelection());

    // Clicked again where the close button was, the row is the user's to select.
    ASSERT_NO_FATAL_FAILURE(balloonCloseClickAtPointer(*window));
    EXPECT_TRUE(shownView()->selectionModel()->hasSelection()) << "the click reaches the list now";
}

} // namespace
