/*
 * Checks that a pop-up menu's commands learn the grid row that was current when the menu opened,
 * and that an open menu neither opens again nor leaves the screen's work area. The fixture ties a
 * menu to a grid and records, from the menu's show signal, how often it was shown and which row
 * was readable at that moment. Tests move the current cell between opening and asking, which tells
 * a row kept at opening from one read live from the grid.
 */
#include "core/ui/kvnPopupMenu.h"

#include <gtest/gtest.h>
#include <memory>
#include <QGuiApplication>
#include <QScreen>
#include <QTableWidget>

namespace {

// A ten-row grid whose current row is 3, and its pop-up menu with a sub-menu.
class kvnPopupMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        grid = std::make_unique<QTableWidget>(10, 2);
        grid->setGeometry(100, 100, 300, 300);
        grid->show();
        grid->setCurrentCell(3, 0);
        menu = std::make_unique<TPopupMenu>(grid.get());
        menu->SetPopupComponent(grid.get());
        open = menu->addAction(QStringLiteral("Open"));
        QMenu* more = menu->addMenu(QStringLiteral("More"));
        rename = more->addAction(QStringLiteral("Rename"));
        // aboutToShow is emitted before the menu is visible, so this catches a row that would be
        // set only after showing.
        connect = QObject::connect(menu.get(), &QMenu::aboutToShow, [this] {
            ++shows;
            rowWhenShown = GetMenuItemGridRow(open);
        });
    }
    void TearDown() override { QObject::disconnect(connect); }

    std::unique_ptr<QTableWidget> grid;
    std::unique_ptr<TPopupMenu> menu;
    QAction* open = nullptr;
    QAction* rename = nullptr;
    QMetaObject::Connection connect;
    int shows = 0;
    // Starts at -2 because -1 is a real answer, no row; -2 afterwards would mean that the handler
    // never ran.
    int rowWhenShown = -2;
};

TEST_F(kvnPopupMenu, CommandsReadTheRowTheMenuWasOpenedOn)
{
    EXPECT_EQ(GetMenuItemGridRow(open), -1) << "never opened";
    menu->Popup(grid->mapToGlobal(QPoint(20, 20)));
    EXPECT_TRUE(IsPopupMenuOpen(menu.get()));
    EXPECT_EQ(rowWhenShown, 3) << "the row is known to the menu's own show handler";
    grid->setCurrentCell(7, 1); // the selection moves while the menu is open
    EXPECT_EQ(GetMenuItemGridRow(open), 3);
    EXPECT_EQ(GetMenuItemGridRow(rename), 3) << "commands of sub-menus too";
    EXPECT_EQ(menu->GridRow(), 3);

    menu->hide();
    EXPECT_FALSE(IsPopupMenuOpen(menu.get()));
    // Hiding ends the first opening, so this one takes the row anew: 7, where the current cell was
    // moved, instead of 3.
    menu->Popup(grid->mapToGlobal(QPoint(20, 20)));
    EXPECT_EQ(GetMenuItemGridRow(open), 7);
    EXPECT_EQ(GetMenuItemGridRow(rename), 7);
}

TEST_F(kvnPopupMenu, OpenMenu_doesNotOpenAgain)
{
    const QPoint first = grid->mapToGlobal(QPoint(20, 20));
    menu->Popup(first);
    ASSERT_TRUE(menu->isVisible());
    // The second Popup asks for a point 130 pixels further right and down; an unchanged geometry
    // shows that it was ignored, and the row stays 3 although 5 is current by then.
    const QRect placed = menu->geometry();
    grid->setCurrentCell(5, 0);
    menu->Popup(grid->mapToGlobal(QPoint(150, 150)));
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(menu->geometry(), placed);
    EXPECT_EQ(GetMenuItemGridRow(open), 3);
}

TEST_F(kvnPopupMenu, NoGridOrNoCurrentRow_rowIsMinusOne)
{
    TPopupMenu plain;
    QAction* item = plain.addAction(QStringLiteral("Item"));
    plain.Popup(QPoint(50, 50));
    EXPECT_TRUE(IsPopupMenuOpen(&plain));
    EXPECT_EQ(GetMenuItemGridRow(item), -1);
    plain.hide();

    // An invalid index leaves the grid without a current cell, so there is no row even though the
    // menu has a grid.
    grid->setCurrentIndex(QModelIndex());
    menu->Popup(QPoint(50, 50));
    EXPECT_EQ(GetMenuItemGridRow(open), -1);
    EXPECT_EQ(GetMenuItemGridRow(nullptr), -1);
}

TEST_F(kvnPopupMenu, NearTheWorkAreasEdges_staysInside)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Each point lies two pixels inside an edge, so a menu with its top left corner there would
    // stick out unless it is moved.
    const struct
    {
        const char* Name;
        QPoint At;
    } cases[] = {
        {"lowerRightCorner", area.bottomRight() - QPoint(2, 2)},
        {"rightEdge", QPoint(area.right() - 2, area.top() + 10)},
        {"bottomEdge", QPoint(area.left() + 10, area.bottom() - 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        menu->Popup(c.At);
        ASSERT_TRUE(menu->isVisible());
        EXPECT_TRUE(area.contains(menu->geometry())) << "menu at " << menu->x() << "," << menu->y();
        menu->hide();
    }
}

// Uses a plain QMenu opened by Qt's own popup, so the answer may not depend on TPopupMenu::Popup
// having run.
TEST(kvnPopupMenuPlain, IsPopupMenuOpen_anyMenuWhileShown)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    EXPECT_FALSE(IsPopupMenuOpen(&menu));
    menu.popup(QPoint(30, 30));
    EXPECT_TRUE(IsPopupMenuOpen(&menu));
    menu.hide();
    EXPECT_FALSE(IsPopupMenuOpen(&menu));
    EXPECT_FALSE(IsPopupMenuOpen(nullptr));
}

} // namespace
