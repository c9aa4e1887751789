// Result views with a large result: fills the engine with generated items (no files on disk) and
// times what the user waits for: showing the table, sorting by each column, selecting in a folder,
// filtering by a search, the group view, and scrolling. Prints one line per figure.
//
//   korvane-views-bench [items] [groups]      (defaults: 1,000,000 items in 100,000 groups)
#include "core/kvnMainWindowServices.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QThread>

namespace {

// Ticks reach items only while a main window exists: the bench stands in for it.
class BenchWindow : public IMainWindowServices
{
public:
    void CheckShellQueue() override {}
    void BringToFront() override {}
    bool IsExiting() const override { return false; }
    Qt::HANDLE MainThreadId() const override { return QThread::currentThreadId(); }
};

// Items per folder of the generated list: a folder of a photo collection, say.
constexpr int kItemsPerFolder = 1000;
// The st_dev of a first partition of a first disk (8:1).
constexpr quint64 kDevice = 2049;

void fill(TScanEngine& engine, int items, int groups)
{
    TFileItemList& files = engine.Files();
    files.Reserve(items);
    for (int i = 0; i < items; ++i) {
        auto item = std::make_unique<TFileItem>();
        const int group = i % groups + 1;
        item->Name = QStringLiteral("IMG_%1.jpg").arg(i);
        item->SetPath(QStringLiteral("/home/user/Pictures/%1").arg(i / kItemsPerFolder));
        item->Size = 100'000 + qint64(group) * 17;
        item->DupGroup = quint32(group);
        item->Modified = (1'600'000'000LL + i) * 1'000'000'000LL;
        // As a walk finds them: a file of its own each, on one device.
        item->Inode = quint64(i) + 1;
        item->SetDevice(kDevice);
        files.Append(std::move(item));
    }
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

template <typename F> void timed(const char* what, F f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    QCoreApplication::processEvents();
    std::printf("%-44s %8lld ms\n", what, timer.elapsed());
    std::fflush(stdout);
}

// Pages through the view from top to bottom, painting each page.
void scroll(QAbstractItemView& view, int pages)
{
    QScrollBar* bar = view.verticalScrollBar();
    for (int p = 0; p <= pages; ++p) {
        bar->setValue(bar->maximum() * p / pages);
        view.repaint();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int groups = argc > 2 ? std::atoi(argv[2]) : 100'000;
    BenchWindow window;
    InstallMainWindowServices(&window);
    TScanEngine engine(0, {});
    SetScanEngine(&engine);

    const qint64 before = residentKiB();
    timed("fill the engine", [&] { fill(engine, items, groups); });
    std::printf("%-44s %8lld KiB (%d items)\n", "resident memory of the items", residentKiB() - before,
                items);

    TResultTableView table;
    table.resize(1200, 800);
    timed("show the table", [&] {
        table.ResultModel()->Rebuild();
        table.show();
    });
    std::printf("%-44s %8lld KiB\n", "resident memory with the table", residentKiB());

    const auto& columns = table.ResultModel()->Columns();
    for (int c = 1; c < columns.size(); ++c) {
        const QByteArray what = "sort by " + ResultColumnHeader(columns[c]).toUtf8();
        timed(what.constData(), [&] { table.HeaderClickController()->ForceHeaderClick(c); });
    }
    timed("scroll the table, 50 pages", [&] { scroll(table, 50); });
    {
        // Both views follow every change of the list: what a reset costs the group model when the
        // list is not in group order (after a sort by another column).
        TResultGroupModel groups;
        timed("group model reset, list not in group order", [&] { groups.Rebuild(); });
    }
    timed("select duplicates in one folder", [&] {
        SelectDuplicatesInSameFolderGrid(table.ResultModel(), QStringLiteral("/home/user/Pictures/7"),
                                         false);
    });
    timed("select all", [&] { SelectAllGrid(table.ResultModel(), false); });
    // A change of the ticks counts the found duplicates again (once per round of events, as the
    // main window does): what that adds to every tick. Three runs, the list as the sorts left it.
    for (int run = 0; run < 3; ++run)
        timed("recount the found duplicates", [&] { engine.RecalcSummary(); });
    TSearchFilterFiles filter;
    filter.SetFileNamePattern(QStringLiteral("*/IMG_1*7.jpg"));
    timed("filter by a search", [&] { FilterResultsGrid(table.ResultModel(), filter); });
    std::printf("%-44s %8d rows\n", "rows after the filter", table.ResultModel()->rowCount());
    timed("close the filter", [&] { CloseFilterResultsGrid(table.ResultModel()); });
    table.hide();

    // The group view is offered up to 10,000 groups: measured at that size.
    engine.ClearResults();
    const int groupItems = std::min(items, int(kMaxGroupsForGroupView) * 10);
    fill(engine, groupItems, int(kMaxGroupsForGroupView));
    TkvnCombinedView view;
    view.resize(1200, 800);
    timed("show the group view, 10,000 groups", [&] {
        view.ResultModel()->Rebuild();
        view.show();
    });
    timed("expand every group", [&] { view.expandAll(); });
    timed("scroll the group view, 50 pages", [&] { scroll(view, 50); });
    timed("sort the groups by size", [&] { view.SortBySize(false); });
    timed("sort the group view by name", [&] { view.HeaderClickController()->ForceHeaderClick(1); });
    timed("tick one group", [&] {
        view.ResultModel()->setData(view.ResultModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    });
    std::printf("%-44s %8lld KiB\n", "resident memory at the end", residentKiB());
    SetScanEngine(nullptr);
    InstallMainWindowServices(nullptr);
    return 0;
}
