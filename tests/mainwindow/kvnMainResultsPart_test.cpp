// The result page as the other parts reach it: the refresh they ask for after changing the list or
// its ticks, and the search bar's own way back into the search.
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "MainWindowFixture.h"
#include "views/dialogs/kvnSearchFilterDlg.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

class ResultsPartRefresh : public DuplicateTreeWindowTest
{
protected:
    // The model of the view the case is about, shown, over a scanned result.
    QAbstractItemModel* showView(bool groups)
    {
        TMainResults& results = window->Results();
        QTest::mouseClick(Ui(window).toolButton(groups ? "imgGroupMode" : "imgTableMode"), Qt::LeftButton);
        EXPECT_EQ(results.ViewMode(), groups ? TMainResults::vmGroup : TMainResults::vmTable);
        return groups ? static_cast<QAbstractItemModel*>(results.Groups()->ResultModel())
                      : static_cast<QAbstractItemModel*>(results.Table()->ResultModel());
    }

    // The check cell of the item at `index` of the result list, in the view's model.
    QModelIndex checkCell(bool groups, int index) const
    {
        TMainResults& results = window->Results();
        return groups ? results.Groups()->ResultModel()->IndexOfOriginal(index, 0)
                      : results.Table()->ResultModel()->index(index, 0);
    }
};

TEST_F(ResultsPartRefresh, ticksAloneRereadTheCheckCells_membershipResetsTheRows)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    int heard = 0;
    QObject::connect(&window->Events(), &TMainEvents::resultChanged, [&heard] { ++heard; });
    for (const bool groups : {false, true}) {
        SCOPED_TRACE(groups ? "groups" : "table");
        QAbstractItemModel* model = showView(groups);
        ASSERT_GT(EngineItemCount(), 0);
        const int index = 0;
        const bool ticked = FileItemSelected(EngineItem(index));
        ASSERT_TRUE(checkCell(groups, index).isValid());
        // A command changes the tick behind the views, as a rule or an undo does.
        FileItemSetSelected(EngineItem(index), !ticked);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        heard = 0;

        window->Results().RefreshResultViews(false);
        EXPECT_EQ(resets.count(), 0) << "a change of ticks keeps the rows and the cursor";
        EXPECT_GE(changed.count(), 1) << "the check cells are read again";
        EXPECT_EQ(checkCell(groups, index).data(Qt::CheckStateRole).toInt(),
                  int(!ticked ? Qt::Checked : Qt::Unchecked));
        EXPECT_EQ(heard, 1);

        window->Results().RefreshResultViews(true);
        EXPECT_EQ(resets.count(), 1) << "a change of membership builds the rows anew";
        EXPECT_EQ(heard, 2);
        FileItemSetSelected(EngineItem(index), ticked);
        window->Results().RefreshResultViews(false);
    }
}

class ResultsPartSearchBar : public DuplicateTreeWindowTest
{
protected:
    QStringList listedFiles() const { return TickedUnder(tree.root(), true); }
    // The bar's Edit Filter clicked and its search dialog answered and gone.
    void editFilterFromTheBar()
    {
        const qsizetype before = shown.count(QStringLiteral("TfmSearchFilterDlg"));
        QTest::mouseClick(Ui(window).button("bEditFilter"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return shown.count(QStringLiteral("TfmSearchFilterDlg")) == before + 1 &&
                   !QApplication::activeModalWidget();
        }));
    }
    // Each search dialog answered with `pattern` and Filter, or cancelled when it is empty.
    void answerSearchWith(const QString& pattern)
    {
        answered = nullptr;
        answer = [pattern](QWidget* w) {
            if (auto* d = qobject_cast<TfmSearchFilterDlg*>(w)) {
                if (pattern.isEmpty()) {
                    d->btnCancel->click();
                    return;
                }
                d->edtFileNamePattern->setText(pattern);
                d->btnFilter->click();
            }
        };
    }
};

TEST_F(ResultsPartSearchBar, editFilter_reopensTheSearchAndANewFilterReplacesTheShownOne)
{
    window->show();
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    const QStringList all = listedFiles();
    answerSearchWith("*.txt");
    Ui(window).action("miSearchFilter")->trigger();
    ASSERT_TRUE(waitUntil([&] { return Ui(window).widget("pFilter")->isVisible(); }));
    const QStringList texts = listedFiles();
    ASSERT_FALSE(texts.isEmpty());
    ASSERT_LT(texts.size(), all.size());

    // Cancelled: the bar and the narrowed result stay as they were.
    answerSearchWith(QString());
    ASSERT_NO_FATAL_FAILURE(editFilterFromTheBar());
    EXPECT_TRUE(Ui(window).widget("pFilter")->isVisible());
    EXPECT_EQ(listedFiles(), texts);

    // A new filter from the bar replaces the shown one instead of narrowing it further.
    answerSearchWith("*.jpg");
    ASSERT_NO_FATAL_FAILURE(editFilterFromTheBar());
    EXPECT_TRUE(Ui(window).widget("pFilter")->isVisible());
    EXPECT_TRUE(Ui(window).label("txtFilterLabel")->text().contains("*.jpg"))
        << Ui(window).label("txtFilterLabel")->text().toStdString();
    const QStringList pictures = listedFiles();
    EXPECT_FALSE(pictures.isEmpty());
    for (const QString& file : pictures)
        EXPECT_TRUE(file.endsWith(".jpg")) << file.toStdString();

    QTest::mouseClick(Ui(window).button("btnDisableFilter"), Qt::LeftButton);
    EXPECT_FALSE(Ui(window).widget("pFilter")->isVisible());
    EXPECT_EQ(listedFiles(), all);
}

} // namespace
