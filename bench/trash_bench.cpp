// Moving copies to the trash and back: the delete command's trash pass over COPIES small files
// (each with its kept copy elsewhere), then undo of that batch, as files per second.
//
//   korvane-trash-bench DIR [COPIES]   DIR must not exist; COPIES defaults to 10,000
//
// The files lie 5 to a folder (DIR/kept/dN and DIR/copies/dN); the walk makes the items, so they
// carry what a scan leaves; the trash is DIR/data/Trash (XDG_DATA_HOME), on the tree's file
// system as a user's home trash is.
#include "core/kvnDialog.h"
#include "core/kvnRecycleBin.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/actions/kvnUndo.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

namespace {

constexpr int kPerFolder = 5;

// Every question answered OK: the bench has no window.
class AnswerOk : public IDialogService
{
public:
    TDialogAnswer ask(const TDialogRequest&) override { return {mrOk, false}; }
};

bool makeTree(const QString& dir, int copies)
{
    for (int i = 0; i < copies; ++i) {
        const QString folder = QStringLiteral("/d%1").arg(i / kPerFolder);
        const QString name = QStringLiteral("/f%1.txt").arg(i);
        const QByteArray data = QByteArray::number(i).repeated(20);
        for (const char* side : {"kept", "copies"}) {
            const QString sub = dir + QLatin1Char('/') + QLatin1String(side) + folder;
            if (i % kPerFolder == 0 && !kvn::fs::makePath(sub))
                return false;
            // Plain writes: the tree is only the stage, no need to wait for the disk.
            FILE* out = std::fopen(QString(sub + name).toLocal8Bit().constData(), "wx");
            if (!out)
                return false;
            std::fwrite(data.constData(), 1, size_t(data.size()), out);
            std::fclose(out);
        }
    }
    return true;
}

int countFiles(const QString& dir, int folders)
{
    int n = 0;
    for (int f = 0; f < folders; ++f)
        if (auto entries = kvn::fs::listDirectory(dir + QStringLiteral("/d%1").arg(f)))
            n += int(entries->size());
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvane-trash-bench DIR [COPIES]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int copies = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int folders = (copies + kPerFolder - 1) / kPerFolder;
    qputenv("XDG_DATA_HOME", (dir + QStringLiteral("/data")).toLocal8Bit());
    TDialog::installService(std::make_shared<AnswerOk>());
    if (kvn::fs::exists(dir) || !makeTree(dir, copies)) {
        std::fprintf(stderr, "cannot make a fresh tree in %s\n", argv[1]);
        return 1;
    }

    TScanEngine engine(0, {});
    TWalkOptions options;
    options.scanOptions.include(soScanSubdirs);
    options.includeMasks = {QStringLiteral("*")};
    WalkFolders({dir + QStringLiteral("/kept"), dir + QStringLiteral("/copies")}, options, engine.Files());
    // Group by name: the kept copy comes first (walked first) and stays unticked.
    QHash<QString, quint32> groups;
    for (PFileItem item : engine.Files()) {
        quint32& group = groups[item->Name];
        const bool kept = group == 0;
        if (kept)
            group = quint32(groups.size());
        item->DupGroup = group;
        TFileItem::SetSelected(item, !kept);
    }

    TWinRecycleFiles::Activate();
    TActionHistory history;
    TActionRun run(engine, history);
    QElapsedTimer timer;
    timer.start();
    const int booked = int(RecycleItemsBulk(run).size());
    const double trashSeconds = double(timer.nsecsElapsed()) / 1e9;
    const int leftAfterTrash = countFiles(dir + QStringLiteral("/copies"), folders);

    int count = 0;
    quint8 type = 0;
    engine.GetActionInfo(history.fActionNo, count, type);
    TUndoOutcome outcome;
    timer.restart();
    engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(0), &outcome);
    const double undoSeconds = double(timer.nsecsElapsed()) / 1e9;
    const int back = countFiles(dir + QStringLiteral("/copies"), folders);

    std::printf("items %lld, copies %d, trashed and booked %d (left in place %d), failed %d\n",
                qlonglong(engine.Files().Count()), copies, booked, leftAfterTrash, run.Failed);
    std::printf("to the trash: %.2f s, %.0f files/s\n", trashSeconds, booked / trashSeconds);
    std::printf("undo: %.2f s, %.0f files/s, restored %d, copies back in place %d\n", undoSeconds,
                outcome.Restored / undoSeconds, outcome.Restored, back);
    return booked == copies && back == copies ? 0 : 1;
}
