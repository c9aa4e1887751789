// Deleting the copies found by a mail scan in a large mbox folder, as the window does it after the
// "Yes": the local-folders scanner's batch delete of its ticked mails (copies into Trash, each
// marked expunged in its folder), against copying the folder once.
//
//   korvane-mbox-delete-bench DIR [SIZE_MIB] [COPIES] [--keep]
//        DIR must not exist; SIZE_MIB defaults to 300, COPIES (mails that are the copy of an
//        earlier one) to 1000; --keep leaves DIR for a look with other mail programs.
//
// The Inbox holds mails of about 100 KiB written as the desktop mail program writes them
// ("From - <date>", CR LF line ends, X-Mozilla-Status). The scan finds the groups; every copy
// after the first of a group is ticked. The figures: the time from the call the window makes on
// "Yes" to its return; from that call to the first lock file of a folder and from it to the last
// lock file's removal (a thread watches the folders' dot-lock files as another mail program would
// meet them, every 0.2 ms); and one copy of the folder (read, write into a new file, fsync), from the
// page cache as the delete finds the folder after the scan.
#include "copy_once.h"
#include "mbox_profile.h"
#include "platform/Memory.h"
#include "platform/stores/MboxJournal.h"
#include "sources/kvnOutlookExpress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mboxbench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
    if (args.size() < 2 || QFileInfo::exists(args[1])) {
        std::fprintf(stderr, "usage: korvane-mbox-delete-bench DIR [SIZE_MIB] [COPIES] [--keep]  (DIR must not exist)\n");
        return 2;
    }
    const QString dir = QFileInfo(args[1]).absoluteFilePath();
    const qint64 size = (args.size() > 2 ? args[2].toLongLong() : 300) * 1024 * 1024;
    const int copies = args.size() > 3 ? args[3].toInt() : 1000;
    // The program's own files (settings, log) stay inside DIR.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir + QStringLiteral("/state")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/data")));
    MailProfile made;
    if (!makeProfile(dir, size, copies, made)) {
        std::fprintf(stderr, "cannot make the folder\n");
        return 1;
    }

    TOlExScanner scanner(made.profile);
    scanner.SetMailScanOptions(TOlScanOptions{TOlScanOption::olEmailFrom, TOlScanOption::olEmailTo,
                                              TOlScanOption::olSubject, TOlScanOption::olBody});
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    scanner.SetOnScanComplete([&] {
        std::lock_guard<std::mutex> guard(doneLock);
        done = true;
        doneSignal.notify_all();
    });
    QElapsedTimer scanClock;
    scanClock.start();
    scanner.AddScanFolder(TMboxOlFolder(made.local, QStringLiteral("Inbox"), QStringLiteral("Inbox/")));
    scanner.StartScan();
    {
        std::unique_lock<std::mutex> guard(doneLock);
        doneSignal.wait(guard, [&] { return done; });
    }
    const double scanned = double(scanClock.nsecsElapsed()) / 1e9;
    int ticked = 0;
    int lastGroup = -1;
    for (int i = 0; i < scanner.GetCount(); ++i) {
        const int group = scanner.Items()[i].DupGroup;
        if (group == lastGroup) {
            scanner.SetItemChecked(i, true);
            ++ticked;
        }
        lastGroup = group;
    }
    // As after a scan by the engine, which fixes the heap's policy for large blocks.
    kvn::platform::KeepLargeBlocksMapped();
    const double copy = copySeconds(made.inbox, dir + QStringLiteral("/copy"));
    QFile::remove(dir + QStringLiteral("/copy"));

    QElapsedTimer clock;
    clock.start();
    int deleted = 0;
    {
        LockWatch watch({made.inbox + QStringLiteral(".lock"), made.trash + QStringLiteral(".lock")}, clock);
        const double cpuBefore = threadCpuSeconds();
        deleted = scanner.DeleteSelected();
        const double call = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = threadCpuSeconds() - cpuBefore;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double first = double(watch.first()) / 1e9;
        const double last = double(watch.last()) / 1e9;
        std::printf("folder %.0f MiB, %d mails, %d found in %.2f s; %d copies ticked, %d deleted\n",
                    double(size) / 1048576.0, made.mails, scanner.GetCount(), scanned, ticked, deleted);
        std::printf("copy once (read, write, fsync): %.2f s\n", copy);
        std::printf("delete: call %.2f s (CPU %.2f s); first lock after %.2f s; locked %.2f s = %.2f x the copy\n",
                    call, cpu, first, last - first, (last - first) / copy);
    }
    const bool clean =
        !kvn::mail::TMboxJournal::Pending(made.inbox) && !kvn::mail::TMboxJournal::Pending(made.trash);
    if (!clean || deleted != ticked)
        std::fprintf(stderr, "not every copy was deleted, or a journal stays\n");
    if (!keep)
        QDir(dir).removeRecursively();
    return clean && deleted == ticked ? 0 : 1;
}
