// The header controller's sorting clicks, the check-column helpers and the result-row look.
#include "core/kvnSettings.h"
#include "views/results/kvnGridUtils.h"

#include <gtest/gtest.h>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>

namespace {

// A table of three rows and six columns with a checkable first column. The controller sits on its
// header, and its sort callback only records what it is asked for, so the tests see the calls and
// not a sorted model.
class HeaderClicks : public ::testing::Test
{
protected:
    HeaderClicks() : model(3, 6)
    {
        for (int r = 0; r < 3; ++r) {
            // The model takes ownership of the item in setItem, so nothing here deletes it.
            auto* check = new QStandardItem;
            check->setCheckable(true);
            model.setItem(r, 0, check);
        }
        view.setModel(&model);
        controller = new THeaderClickController(view.horizontalHeader());
        controller->SortGridProc = [this](int column, bool ascending) {
            calls.push_back({column, ascending});
        };
    }
    // Settings is shared by all tests, and some of these switch the table view off.
    void TearDown() override { Settings.UseTableView = true; }

    QStandardItemModel model;
    QTableView view;
    THeaderClickController* controller = nullptr;
    // One entry per sort asked for: the column and whether it is ascending.
    std::vector<std::pair<int, bool>> calls;
};

TEST_F(HeaderClicks, sameColumnTwice_ascendingThenDescending_anotherStartsAscending)
{
    Settings.UseTableView = true;
    controller->ForceHeaderClick(2);
    controller->ForceHeaderClick(2);
    controller->ForceHeaderClick(3);
    const std::vector<std::pair<int, bool>> expected{{2, true}, {2, false}, {3, true}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), 3);
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(HeaderClicks, checkColumnAndMissingColumns_neverSort)
{
    controller->ForceHeaderClick(0);
    // Columns run from 0 to 5, so 6 is the first one that does not exist.
    controller->ForceHeaderClick(6);
    controller->ForceHeaderClick(-1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(HeaderClicks, outsideTheTableView_theColumnStaysAndNoIndicatorIsMade)
{
    Settings.UseTableView = false;
    controller->ForceHeaderClick(2);
    EXPECT_TRUE(calls.empty()) << "no column chosen yet: nothing to sort by";
    // Sets column 4 even outside the table view, which gives the next click something to sort by;
    // the clicked column 2 is still not taken up.
    controller->ResetSorting();
    controller->ForceHeaderClick(2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(4, false)) << "the kept column; no indicator, so not ascending";
    EXPECT_FALSE(controller->HasIndicator());
    EXPECT_FALSE(view.horizontalHeader()->isSortIndicatorShown());
}

TEST_F(HeaderClicks, resetSorting_putsTheIndicatorOnColumnFourAscending)
{
    Settings.UseTableView = true;
    // Moves the indicator elsewhere first, so that the reset has something to change.
    controller->ForceHeaderClick(2);
    controller->ResetSorting();
    EXPECT_EQ(controller->SortColumn(), 4);
    EXPECT_TRUE(controller->Ascending());
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), 4);
}

TEST_F(HeaderClicks, rowCheckHelpers_ignoreRowsOutOfRange)
{
    SetGridRowChecked(&model, 1, true);
    // Rows run from 0 to 2; 3 is one past the end and must be passed over without adding a row.
    SetGridRowChecked(&model, 3, true);
    SetGridRowChecked(&model, -1, true);
    EXPECT_FALSE(IsGridRowChecked(&model, 0));
    EXPECT_TRUE(IsGridRowChecked(&model, 1));
    EXPECT_FALSE(IsGridRowChecked(&model, 3));
    EXPECT_FALSE(IsGridRowChecked(&model, -1));
    EXPECT_FALSE(IsGridRowChecked(nullptr, 0));
}

struct RowCase
{
    const char* name;
    bool processed, shaded, tableView, autoRemove;
    QRgb text;
    bool strikeOut;
    QRgb background; // 0: none
};

class RowLook : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(RowLook, followsTheItemsStateAndTheSetting)
{
    const RowCase& c = GetParam();
    // A colour found nowhere else in the cases, so 0xFF112233 can only have come from the shading.
    const QColor alternate(0x11, 0x22, 0x33);
    const TResultRowStyle s = ResultRowStyle(c.processed, c.shaded, c.tableView, c.autoRemove, alternate);
    EXPECT_EQ(s.text, QColor::fromRgba(c.text));
    EXPECT_EQ(s.strikeOut, c.strikeOut);
    // An invalid QColor still answers opaque black from rgba, so a missing background is mapped to
    // 0 by hand.
    EXPECT_EQ(s.background.isValid() ? s.background.rgba() : 0u, c.background);
    // Only a struck-out row supplies a font; for the others the empty answer leaves the view's own
    // font in use.
    EXPECT_EQ(ResultRowRole(Qt::FontRole, s, QFont()).isValid(), c.strikeOut);
}

// In these cases a processed item turns red. Without autoRemove it is struck out and keeps its
// shading; with it the text is not struck out and the background is pink.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowLook,
    ::testing::Values(RowCase{"plainTable", false, false, true, false, 0xFF5A5959, false, 0},
                      RowCase{"plainGroup", false, false, false, false, 0xFF000000, false, 0},
                      RowCase{"shaded", false, true, true, false, 0xFF5A5959, false, 0xFF112233},
                      RowCase{"resolvedStruckOut", true, true, true, false, 0xFFFF0000, true, 0xFF112233},
                      RowCase{"resolvedPink", true, false, false, true, 0xFFFF0000, false, 0xFFF4B0B0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST_F(HeaderClicks, headerMenu_opensOnlyWhileMusicTagsAreInUse)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Title"));
    controller->fPopupMenu = &menu;
    view.show();
    for (const quint8 mode : {quint8(0), quint8(3)}) {
        Settings.SetComparisonMode(mode);
        // Hidden again before each request, so a menu left open by one mode cannot count for the
        // next.
        menu.hide();
        // Raises the header's signal directly, in place of a right click.
        emit view.horizontalHeader()->customContextMenuRequested(QPoint(5, 5));
        EXPECT_EQ(menu.isVisible(), mode == 3) << int(mode);
    }
    menu.hide();
    // TearDown restores only the table view setting, so the mode is put back here.
    Settings.SetComparisonMode(0);
}

TEST(LabelMemo, labelsStackWithThreePixelsOfOverlap)
{
    TLabelMemo memo;
    memo.AddStrings({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    ASSERT_EQ(memo.Labels().size(), 3);
    const int h = memo.Labels()[0]->height();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(memo.Labels()[i]->x(), 4);
        // Each label starts 3 pixels above the end of the one before: with a height of 20 the tops
        // are at 3, 20 and 37.
        EXPECT_EQ(memo.Labels()[i]->y(), 3 + i * (h - 3)) << i;
    }
    memo.Clear();
    EXPECT_TRUE(memo.Labels().isEmpty());
    // After Clear the stack starts from the top again, not below the removed labels.
    EXPECT_EQ(memo.Add(QStringLiteral("again"))->y(), 3);
}

} // namespace
