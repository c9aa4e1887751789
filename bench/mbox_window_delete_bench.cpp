// Deleting the copies found by a mail scan in a large mbox folder through the main window: the
// window built offscreen in the mail mode over the local-folders scanner, the scan run by its
// engine, every copy after the first of its group ticked in the result, the delete command given
// and its question answered "Yes".
//
//   korvane-mbox-window-delete-bench DIR [SIZE_MIB] [COPIES]
//        DIR must not exist; SIZE_MIB defaults to 300, COPIES to 1000. Run with
//        QT_QPA_PLATFORM=offscreen.
//
// The figures, all from the moment the question is answered: when the store's batch delete was
// called, when the first lock file of a folder appeared and when the last one went (a thread
// watches the folders' dot-lock files every 0.2 ms, as another mail program meets them), when the
// command returned, and the main thread's CPU during the command; against one copy of the folder
// (read, write into a new file, fsync) from the page cache, as the delete finds it after the scan.
#include "copy_once.h"
#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanSources.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/kvnMain.h"
#include "mbox_profile.h"
#include "platform/stores/MboxJournal.h"
#include "sources/kvnOutlookExpress.h"
#include "views/results/kvnResultCells.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <set>

using namespace mboxbench;

namespace {

// The local-folders scanner, noting when the window hands it the batch.
class TimedScanner : public TOlExScanner
{
public:
    TimedScanner(QString profile, const QElapsedTimer& clock)
        : TOlExScanner(std::move(profile)), m_clock(clock)
    {}
    int DeleteSelected() override
    {
        called = m_clock.nsecsElapsed();
        return TOlExScanner::DeleteSelected();
    }
    qint64 called = -1;

private:
    const QElapsedTimer& m_clock;
};

class Sources : public IScanSources
{
public:
    std::shared_ptr<TimedScanner> scanner;
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return nullptr; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return scanner; }
};

// Answers the delete's question "Yes" and notes when; every other message is answered OK.
class YesToDelete : public IDialogService
{
public:
    explicit YesToDelete(const QElapsedTimer& clock) : m_clock(clock) {}
    TDialogAnswer ask(const TDialogRequest& request) override
    {
        if (request.type != mtConfirmation) {
            std::fprintf(stderr, "message: %s\n", qPrintable(request.message.trimmed()));
            return {mrOk, request.checked};
        }
        yes = m_clock.nsecsElapsed();
        return {mrYes, request.checked};
    }
    qint64 yes = -1;

private:
    const QElapsedTimer& m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || QFileInfo::exists(args[1])) {
        std::fprintf(
            stderr,
            "usage: korvane-mbox-window-delete-bench DIR [SIZE_MIB] [COPIES]  (DIR must not exist)\n");
        return 2;
    }
    const QString dir = QFileInfo(args[1]).absoluteFilePath();
    const qint64 size = (args.size() > 2 ? args[2].toLongLong() : 300) * 1024 * 1024;
    const int copies = args.size() > 3 ? args[3].toInt() : 1000;
    // The program's own files (settings, log, runtime) stay inside DIR.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    }
    MailProfile made;
    if (!makeProfile(dir, size, copies, made)) {
        std::fprintf(stderr, "cannot make the folder\n");
        return 1;
    }

    Settings.ResetToDefaults();
    Settings.LogDirectory = dir + QStringLiteral("/logs");
    Settings.ShowWLCM = false;
    Settings.CheckForUpdates = false;
    Settings.AutoSaveDuplicateList = false;
    Settings.ShowConfMessages = true;
    Settings.OutlookOptions = {olFrom, olTo, olSubject, olContent, olSubfolders};
    QElapsedTimer clock;
    clock.start();
    auto sources = std::make_shared<Sources>();
    sources->scanner = std::make_shared<TimedScanner>(made.profile, clock);
    SetScanSources(sources);
    auto dialog = std::make_shared<YesToDelete>(clock);
    const auto previous = TDialog::installService(dialog);
    Settings.SetComparisonMode(4);
    EngineCreate();
    if (!Engine() || Engine()->CompareMode() != 4) {
        std::fprintf(stderr, "the mail mode did not start\n");
        return 1;
    }
    auto window = std::make_unique<TfmMain>();
    window->show();
    QApplication::processEvents();

    QElapsedTimer scanClock;
    scanClock.start();
    sources->scanner->AddScanFolder(
        TMboxOlFolder(made.local, QStringLiteral("Inbox"), QStringLiteral("Inbox/")));
    EngineBuildFileList({});
    if (!Engine()->WaitForScanFinished(600'000)) {
        std::fprintf(stderr, "the scan did not end\n");
        return 1;
    }
    QApplication::processEvents();
    const double scanned = double(scanClock.nsecsElapsed()) / 1e9;
    // Step 3: every copy after the first of its group ticked, as the result's selection does it.
    int ticked = 0;
    std::set<quint32> seen;
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (!seen.insert(FileItemDupGroup(item)).second) {
            FileItemSetSelected(item, true);
            ++ticked;
        }
    }
    emit TResultListEvents::Instance().ListChanged();
    QApplication::processEvents();

    const double copy = copySeconds(made.inbox, dir + QStringLiteral("/copy"));
    QFile::remove(dir + QStringLiteral("/copy"));

    int deleted = 0;
    {
        LockWatch watch({made.inbox + QStringLiteral(".lock"), made.trash + QStringLiteral(".lock")}, clock);
        const qint64 start = clock.nsecsElapsed();
        const double cpuBefore = threadCpuSeconds();
        window->FileCommands().DeleteSelected();
        const qint64 returned = clock.nsecsElapsed();
        const double cpu = threadCpuSeconds() - cpuBefore;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < EngineItemCount(); ++i)
            deleted += FileItemProcessed(EngineItem(i)) ? 1 : 0;
        const qint64 yes = dialog->yes;
        const auto since = [yes](qint64 t) { return t < 0 || yes < 0 ? -1.0 : double(t - yes) / 1e9; };
        const double first = since(watch.first());
        const double last = since(watch.last());
        std::printf("folder %.0f MiB, %d mails, %d found in %.2f s; %d copies ticked, %d deleted\n",
                    double(size) / 1048576.0, made.mails, EngineItemCount(), scanned, ticked, deleted);
        std::printf("copy once (read, write, fsync): %.2f s\n", copy);
        std::printf("command to Yes %.2f s; from Yes: store call %.2f s, first lock %.2f s, release %.2f s, "
                    "command returned %.2f s\n",
                    double(yes - start) / 1e9, since(sources->scanner->called), first, last,
                    since(returned));
        std::printf("locked %.2f s = %.2f x the copy; Yes to release %.2f s = %.2f x; command CPU %.2f s\n",
                    last - first, (last - first) / copy, last, last / copy, cpu);
    }
    const bool clean =
        !kvn::mail::TMboxJournal::Pending(made.inbox) && !kvn::mail::TMboxJournal::Pending(made.trash);
    if (!clean || deleted != ticked)
        std::fprintf(stderr, "not every copy was deleted, or a journal stays\n");
    window.reset();
    EngineFree();
    SetScanSources(nullptr);
    TDialog::installService(previous);
    QDir(dir).removeRecursively();
    return clean && deleted == ticked ? 0 : 1;
}
