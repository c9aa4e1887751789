#include "core/kvnSettings.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/kvnMainContext.h"
#include "CommandWindows.h"
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/results/kvnMainResults.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnOperationFailures.h"
#include "views/dialogs/kvnRename.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QLabel>
#include <QRadioButton>

// Files that went away after the scan: the action fails on them, and they then show as missing
// (struck through), out of the ticks and out of the totals, as a loaded list shows such files.
namespace vanishedfiles {

struct TActionCase
{
    const char* name;
    bool permanent;
    bool tableView;
    std::function<void(TfmMain&)> run;
};

void PrintTo(const TActionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Whether the row of engine item `index` is drawn struck through in the model (a table or the
// groups' tree); false when no row shows the item.
bool struckThrough(const QAbstractItemModel* model, int index, const QModelIndex& parent = {})
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex cell = model->index(row, 0, parent);
        if (cell.data(OriginalIndexRole).toInt() == index)
            return cell.data(Qt::FontRole).value<QFont>().strikeOut();
        if (model->hasChildren(cell) && struckThrough(model, index, cell))
            return true;
    }
    return false;
}

class VanishedFiles : public DuplicateTreeWindowTest, public ::testing::WithParamInterface<TActionCase>
{
protected:
    void SetUp() override
    {
        answer = [this](QWidget* w) { answerWindow(w); };
        Settings.UseTableView = GetParam().tableView;
        DuplicateTreeWindowTest::SetUp();
        Settings.ShowConfMessages = false;
    }

    void answerWindow(QWidget* w)
    {
        if (AnswerCommandWindowYes(w, GetParam().permanent, tree.path("moved")))
            return;
        if (auto* f = qobject_cast<TfmOperationFailures*>(w)) {
            failures << f->txtMessage->text();
            f->btnCancel->click();
        }
    }

    const QAbstractItemModel* shownModel() const
    {
        const TMainResultViews& views = window->Context().views;
        return GetParam().tableView ? views.table.model() : views.groups.model();
    }

    QStringList failures;
};

TEST_P(VanishedFiles, showAsMissingAndLeaveTheTicksAndTotalsAfterTheAction)
{
    ASSERT_TRUE(QDir().mkpath(tree.path("moved")));
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
    ASSERT_EQ(ticked(), (QStringList{"copies/deep/pic.jpg", "copies/pic.jpg", "other/notes.txt"}));
    ASSERT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, 3);
    // Two of the ticked copies go away after the scan; the third is still there to act on.
    const char* const gone[] = {"copies/deep/pic.jpg", "other/notes.txt"};
    for (const char* rel : gone)
        ASSERT_TRUE(QFile::remove(tree.path(rel)));

    GetParam().run(*window);
    if (window->Scan().RunTimer().HasPendingCall())
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));

    EXPECT_EQ(failures.size(), 1) << "the failure is still reported, once";
    EXPECT_TRUE(ticked().isEmpty()) << ticked().join(", ").toStdString();
    EXPECT_EQ(window->FileCommands().SelectedCount(), 0);
    EXPECT_EQ(window->Scan().LastSummaryInfo().DuplicateItemsCount, 0) << "nothing left to fix";
    EXPECT_EQ(window->Results().FoundLabel()->text(),
              TMainScan::SummaryLine(0, window->Scan().LastSummaryInfo()));
    for (const char* rel : gone) {
        SCOPED_TRACE(rel);
        const int index = indexOf(rel);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(FileItemProcessed(EngineItem(index)));
        EXPECT_TRUE(struckThrough(shownModel(), index));
    }
    EXPECT_FALSE(struckThrough(shownModel(), indexOf("keep/pic.jpg")));

    if (GetParam().permanent)
        return; // nothing to undo
    // Undo takes back what the action did and leaves the missing files missing.
    window->Undo().UndoLast();
    EXPECT_TRUE(kvn::fs::exists(tree.path("copies/pic.jpg")));
    EXPECT_EQ(failures.size(), 1) << "undo does not try the missing files";
    for (const char* rel : gone) {
        EXPECT_FALSE(kvn::fs::exists(tree.path(rel))) << rel;
        EXPECT_TRUE(FileItemProcessed(EngineItem(indexOf(rel)))) << rel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachAction, VanishedFiles,
    ::testing::Values(
        TActionCase{"deleteToTrash", false, true, [](TfmMain& w) { w.FileCommands().DeleteSelected(); }},
        TActionCase{"deletePermanentlyInGroups", true, false,
                    [](TfmMain& w) { w.FileCommands().DeleteSelected(); }},
        TActionCase{"move", false, true, [](TfmMain& w) { Ui(w).action("actMoveSelected")->trigger(); }},
        TActionCase{"rename", false, false,
                    [](TfmMain& w) { Ui(w).action("actRenameSelected")->trigger(); }},
        TActionCase{"links", false, true, [](TfmMain& w) { w.FileCommands().ReplaceWithSymbolicLinks(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace vanishedfiles
