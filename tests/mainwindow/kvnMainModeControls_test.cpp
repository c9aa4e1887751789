// The controls each scan mode offers, as the window shows them after a change of mode.
#include "mainwindow/results/kvnMainResults.h"
#include "MainWindowFixture.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <QCheckBox>
#include <QToolButton>

namespace {

// Checks, for nine scan modes, which controls the window enables, shows or ticks. Each row of the
// table at the end holds a mode number and the expected state of the controls. The test stores the
// mode in the shared Settings, has the frame apply it through CheckMode, and compares the widgets
// with the row. It then returns to mode 0 in the same window, so a control that a mode switched
// off and nobody switched back on is found too.
struct ModeCase
{
    quint8 mode;
    bool masks;
    // Separate from masks, since a field can be enabled and still refuse typing: mode 3 expects
    // both to be true.
    bool masksReadOnly;
    bool sizes;
    bool preview;
    bool categories;
    bool undo;
    bool viewSwitches;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << "mode" << int(c.mode);
}

class ModeControls : public MainWindowFixture, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(ModeControls, theModeShowsItsOwnControls)
{
    const ModeCase& c = GetParam();
    Settings.ShowPreview = true;
    // The tick and ShowPreview are on before the mode changes; otherwise an unticked box or a
    // closed preview would prove nothing about the mode.
    Ui(window).checkBox("chkMinSize")->setChecked(true);
    Settings.SetComparisonMode(c.mode);
    window->Frame().CheckMode(true);
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->isEnabled(), c.masks);
    EXPECT_EQ(Ui(window).button("bExcFileTypes")->isEnabled(), c.masks);
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->isReadOnly(), c.masksReadOnly);
    EXPECT_EQ(Ui(window).checkBox("chkMinSize")->isEnabled(), c.sizes);
    EXPECT_EQ(Ui(window).checkBox("chkMinSize")->isChecked(), c.sizes) << "a mode without sizes unticks them";
    // isHidden() asks only about the widget's own state, while isVisible() would also need each
    // parent to be on screen.
    EXPECT_EQ(!Ui(window).toolButton("btnPreview")->isHidden(), c.preview);
    if (!c.preview) {
        EXPECT_FALSE(Ui(window).toolButton("btnPreview")->isChecked());
        EXPECT_TRUE(Ui(window).widget("PreviewPanel")->isHidden()) << "the preview is closed";
        EXPECT_TRUE(Settings.ShowPreview) << "the user's choice is kept for the other modes";
    }
    EXPECT_EQ(!Ui(window).widget("layCategoryVisible")->isHidden(), c.categories);
    EXPECT_EQ(!Ui(window).button("btnUndo")->isHidden(), c.undo);
    EXPECT_EQ(!Ui(window).toolButton("imgTableMode")->isHidden(), c.viewSwitches);
    EXPECT_EQ(!Ui(window).toolButton("imgGroupMode")->isHidden(), c.viewSwitches);
    if (!c.viewSwitches) {
        // Without the switches the user could not leave another view, so the table has to be the
        // current one.
        EXPECT_TRUE(window->Results().TableViewShown() || window->Results().ViewMode() == TMainResults::vmTable);
    }
    // The empty folders mode lists folders, and its action button and name column say so.
    const bool folders = c.mode == 14;
    EXPECT_EQ(Ui(window).button("btnManageDuplicates")->text(), folders ? "Manage Folders" : "Manage Duplicates");
    if (folders || c.mode == 0)
        EXPECT_EQ(window->Results().Table()->ResultModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                  folders ? "Folder Name" : "File Name");

    // Back in the checksum mode everything is offered again, the preview as the user left it.
    Settings.SetComparisonMode(0);
    window->Frame().CheckMode(true);
    // The element type is spelled out because the pointers are of different widget classes, from
    // which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{Ui(window).toolButton("btnPreview"), Ui(window).widget("layCategoryVisible"),
                                                      Ui(window).button("btnUndo"), Ui(window).toolButton("imgTableMode")})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    // The button is ticked again because Settings.ShowPreview stayed true while the other mode had
    // the preview closed.
    EXPECT_TRUE(Ui(window).toolButton("btnPreview")->isChecked());
    EXPECT_EQ(Ui(window).button("btnManageDuplicates")->text(), "Manage Duplicates");
    EXPECT_TRUE(Ui(window).edit("edIncFileTypes")->isEnabled());
    EXPECT_FALSE(Ui(window).edit("edIncFileTypes")->isReadOnly());
}

// mode, masks, read-only, sizes, preview, categories, undo, view switches
INSTANTIATE_TEST_SUITE_P(Modes, ModeControls,
                         ::testing::Values(ModeCase{0, true, false, true, true, true, true, true},
                                           ModeCase{3, true, true, true, true, true, true, true},
                                           ModeCase{4, false, false, false, false, false, false, true},
                                           ModeCase{5, false, false, false, false, false, false, true},
                                           ModeCase{7, false, false, true, true, true, true, true},
                                           ModeCase{9, true, false, true, true, true, false, true},
                                           ModeCase{10, true, false, true, true, true, true, true},
                                           ModeCase{11, true, false, true, true, true, false, true},
                                           ModeCase{14, false, false, false, false, false, true, false}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

} // namespace
