// Loading ".dup" result lists, good and hostile: the time and the peak memory of one load.
//
//   korvane-savedlist-bench bomb  FILE   a zlib bomb: the header line, then 1 GiB of zero bytes
//   korvane-savedlist-bench lines FILE   the header, then one item line repeated to 1.5 GiB
//   korvane-savedlist-bench list  FILE   a real list of 200,000 items in 2,000 folders
//   korvane-savedlist-bench list2m FILE  the same of 2,000,000 items in 20,000 folders
//
// FILE is made on the first run and reused; each run loads it once and prints the seconds, the
// peak resident memory of the process and the outcome. One case per process, so that the peak
// belongs to that case alone.
#include "engine/lists/kvnSavedList.h"
#include "engine/lists/kvnSavedListZ.h"
#include "engine/scan/kvnScanEngine.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <sys/resource.h>

namespace {

using namespace KvnSavedList;

bool writeStream(const QString& path, const QByteArray& head, const QByteArray& repeated, qint64 total)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    TDeflateWriter writer(out);
    if (!writer.Write(head))
        return false;
    QByteArray piece;
    while (piece.size() < (1 << 20))
        piece += repeated;
    for (qint64 written = 0; written < total; written += piece.size())
        if (!writer.Write(piece))
            return false;
    return bool(writer.Finish());
}

bool makeList(const QString& path, int count)
{
    TScanEngine engine(0, {});
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<TFileItem>();
        item->SetPath(QStringLiteral("/srv/photos/%1").arg(i / 100));
        item->Name = QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0'));
        item->Size = 2'000'000 + i / 2;
        item->Modified = qint64(1'700'000'000 + i) * 1'000'000'000;
        item->DupGroup = quint32(i / 2 + 1);
        engine.Files().Append(std::move(item));
    }
    return bool(engine.SaveToFile(path));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s bomb|lines|list|list2m FILE\n", argv[0]);
        return 2;
    }
    const QByteArray kind(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (!QFile::exists(path)) {
        const QByteArray header = ToUtf16Le(QStringLiteral("[Version 8]\r\n"));
        const QByteArray line = ToUtf16Le(QStringLiteral(
            "a.txt[,]/nowhere[,]0[,]4[,]{short:}{full:}[,]2024-01-01[,]1[,]1[,]0[,]0[,]0[,]\r\n"));
        bool made = false;
        if (kind == "bomb")
            made = writeStream(path, header, QByteArray(1 << 16, '\0'), qint64(1) << 30);
        else if (kind == "lines")
            made = writeStream(path, header, line, qint64(3) << 29);
        else if (kind == "list")
            made = makeList(path, 200'000);
        else if (kind == "list2m")
            made = makeList(path, 2'000'000);
        if (!made) {
            std::fprintf(stderr, "could not make %s\n", argv[2]);
            return 1;
        }
    }
    TScanEngine engine(0, {});
    QElapsedTimer timer;
    timer.start();
    const kvn::Status loaded = engine.LoadFromFile(path);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // What the window does next before it shows the list: the summary of groups and sizes.
    timer.restart();
    if (loaded)
        engine.RecalcSummary();
    const double summary = double(timer.nsecsElapsed()) / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %lld bytes, loaded in %.2f s (then the summary in %.2f s), peak %.0f MiB: %s\n", argv[1],
                static_cast<long long>(QFile(path).size()), seconds, summary, double(usage.ru_maxrss) / 1024,
                loaded ? qPrintable(QStringLiteral("%1 items").arg(engine.ItemCount()))
                       : qPrintable(loaded.error().message));
    return 0;
}
