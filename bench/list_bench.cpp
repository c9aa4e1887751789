// Result-list maintenance on large lists: removing a tenth of the items and hiding and bringing
// back a category, at two list sizes, so that the times show how the work grows with the list.
//
//   korvane-list-bench [ITEMS]   the larger list (default 1,000,000); the smaller is a tenth of it
#include "engine/scan/kvnScanEngine.h"

#include <cstdio>
#include <memory>
#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

// 100 items per folder; every tenth item is a ".tmp" file, the rest are songs.
void fill(TScanEngine& engine, int count)
{
    engine.Files().Reserve(count);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<TFileItem>();
        item->SetPath(QStringLiteral("/data/album%1").arg(i / 100));
        item->Name = QStringLiteral("track_%1").arg(i) +
                     (i % 10 == 0 ? QLatin1String(".tmp") : QLatin1String(".mp3"));
        item->Size = 4096 + i % 1000;
        item->DupGroup = quint32(i / 4 + 1);
        item->Category = TScanEngine::DetectCategory(item->Name);
        engine.Files().Append(std::move(item));
    }
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void measure(int count)
{
    TScanEngine engine(0, {});
    fill(engine, count);

    QElapsedTimer timer;
    timer.start();
    engine.RemoveByExtension(0); // item 0 is a ".tmp" file: every tenth item goes
    const double removeTime = seconds(timer);
    const qsizetype left = engine.Files().Count();

    timer.restart();
    engine.SetCategoryFilter(fcDocuments, false); // hides every song
    engine.SetCategoryFilter(fcAllFiles, false);  // and brings them back, appended
    const double filterTime = seconds(timer);

    std::printf("%9d items: removed %9lld in %8.4f s; hid and brought back %9lld in %8.4f s\n", count,
                static_cast<long long>(count - left), removeTime,
                static_cast<long long>(engine.Files().Count()), filterTime);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int large = args.size() >= 2 ? args[1].toInt() : 1000000;
    if (large < 10) {
        std::fprintf(stderr, "usage: korvane-list-bench [ITEMS]\n");
        return 2;
    }
    measure(large / 10);
    measure(large);
    return 0;
}
