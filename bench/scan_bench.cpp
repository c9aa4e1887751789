// Duplicate-finding speed of the whole engine on a tree, headless.
//
//   korvane-scan-bench [--mode 0|1|2|3|14] [--fingerprint] [--threads N] [--stop-after MS] [--memory]
//   [--cpu] DIR...
//
// Runs one scan with the settings' defaults, except that the temporary folder is scanned too
// (soSkipTemp off), every name is taken (include mask "*") and the result is not saved
// automatically. The options used go to stderr. The groups go to stdout as absolute paths, one
// per line, sorted within a group, groups sorted by their first path and separated by one blank
// line, so that the output of two runs, or of another tool brought to the same form, can be
// compared with diff. Mode 14 (empty folders) runs as the program's Empty Folders mode does, through
// its scan source: its one group is printed as the empty folders' absolute paths, one per line,
// without a trailing "/", in the result's order, as find prints its own in the order of its walk:
// neither pays for a sort when the two are timed. To compare the lists, sort both
// (`... | LC_ALL=C sort`). The last line on stderr is
//   files: F groups: G duplicates: D seconds: S
// F files seen by the walk (folders in mode 14), G groups, D files beyond the first of each group, S the
// wall time of the scan (walk and comparison, not the printing). The line before it is
//   not compared: U files, V folders not read
// U files the scan could not read or compare, V folders it could not list (each named in the log).
// With --stop-after the scan is stopped MS milliseconds after its start, as the Stop button does,
// and a line "stopped after: A seconds, ended B seconds later" tells how long the stop took.
// With --memory the process's resident set and its high-water mark (KiB) go to stderr as each
// stage of the comparison starts and once the scan is done:
//   memory before STAGE: resident R high-water H
// which tells where a large scan holds its peak.
// With --cpu the process's CPU time so far (user and system, all threads) and the wall time since
// the scan began go to stderr at the same points:
//   cpu before STAGE: user U system S wall W
// so that the comparison's share (from its first stage to the end) can be told from the walk's,
// and after the scan "threads alive after the scan: N": the main thread, the scan's, and the most
// helper threads the walk and the stages ran at once (the pool keeps them a while).
#include "engine/scan/kvnScanEngine.h"
#include "music/kvnMusicServices.h"
#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "sources/Scanner.FileSystem.EmptyFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <QDir>
#include <QElapsedTimer>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: korvane-scan-bench [--mode 0|1|2|3|14] [--fingerprint] [--threads N] "
                         "[--stop-after MS] [--memory] [--cpu] DIR...\n");
    return 2;
}

// The resident set and its high-water mark, in KiB, from /proc/self/status.
void printMemory(const char* when)
{
    long long resident = -1;
    long long highWater = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                resident = std::atoll(line + 6);
            else if (std::strncmp(line, "VmHWM:", 6) == 0)
                highWater = std::atoll(line + 6);
        }
        std::fclose(status);
    }
    std::fprintf(stderr, "memory %s: resident %lld high-water %lld\n", when, resident, highWater);
}

// The process's CPU time so far and the wall time since `start`, in seconds.
void printCpu(const char* when, const QElapsedTimer& start)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    std::fprintf(stderr, "cpu %s: user %.3f system %.3f wall %.3f\n", when, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), double(start.nsecsElapsed()) / 1e9);
}

QString optionNames(TKvnScanOptions options)
{
    static const char* const names[] = {
        "soSkipTemp",          "soProtectSystem",    "soSkipSysAppFolders", "soSkipCompressed",
        "soSkipZero",          "soScanSubdirs",      "soSkipRecycler",      "soIncludeHidden",
        "soRemoveEmpty",       "soSkipNtfsJunction", "soSkipNtfsHardLinks", "soExcludeContainer",
        "soShowDupInMediaLib", "soSkipMacApp",       "soLostGoogleDrive",   "soRemoveZero"};
    QStringList on;
    for (int i = 0; i < int(std::size(names)); ++i)
        if (options.contains(TKvnScanOption(i)))
            on << QLatin1String(names[i]);
    return on.join(QLatin1Char(' '));
}

QString compareOptionNames(TKvnCompareOptions options)
{
    static const char* const names[] = {"coFileName", "coExtension", "coFileSize", "coEXIF"};
    QStringList on;
    for (int i = 0; i < int(std::size(names)); ++i)
        if (options.contains(TKvnCompareOption(i)))
            on << QLatin1String(names[i]);
    return on.isEmpty() ? QStringLiteral("none") : on.join(QLatin1Char(' '));
}

constexpr int kModeEmptyFolders = 14;

// The empty folders, one per line, in the result's order: each item is named by its folder's full
// path, ending with "/", which is left out.
void printEmptyFolders(const TFileItemList& files)
{
    QByteArray path;
    for (PFileItem item : files) {
        const QStringView name = item->Name.View();
        const QStringView shown =
            name.size() > 1 && name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name;
        path.truncate(0); // keeps its room
        kvn::platform::appendEncodedFileName(path, shown);
        path.append('\n');
        std::fwrite(path.constData(), 1, size_t(path.size()), stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // No QCoreApplication: the engine scans and ends a scan without one, and making one costs an
    // empty scan's process some 40 of its 400 page faults and 30 system calls (the C library's
    // locale, read file by file where no locale archive is installed, and an event dispatcher that
    // nothing here uses).
    // Before any thread: the descriptor table grown later would stall every thread that opens.
    kvn::fs::reserveDescriptorTable(kvn::fs::kScanDescriptorTable);
    // The song comparer and the settings' answers about the audio library come from the music code.
    InstallMusicServices();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    int mode = 0;
    int threads = 0;
    int stopAfterMs = -1;
    bool fingerprint = false; // mode 3: the fingerprint option on top of the default tags
    bool memory = false;
    bool cpu = false;
    QStringList dirs;
    for (int i = 1; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--mode") && i + 1 < args.size())
            mode = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--fingerprint"))
            fingerprint = true;
        else if (args[i] == QLatin1String("--memory"))
            memory = true;
        else if (args[i] == QLatin1String("--cpu"))
            cpu = true;
        else if (args[i] == QLatin1String("--threads") && i + 1 < args.size())
            threads = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--stop-after") && i + 1 < args.size())
            stopAfterMs = args[++i].toInt(&ok);
        else if (args[i].startsWith(QLatin1String("--")))
            return usage();
        else
            dirs << QDir::cleanPath(QDir::current().absoluteFilePath(args[i]));
        if (!ok || mode < 0 || (mode > 3 && mode != kModeEmptyFolders) || threads < 0 || stopAfterMs < -1)
            return usage();
    }
    if (dirs.isEmpty())
        return usage();

    Settings.ResetToDefaults();
    Settings.AutoSaveDuplicateList = false;
    if (fingerprint)
        Settings.MusicTagsOptions.set(mtFingerprint, true);
    // The mode's scan source is registered at start-up in the program, and found by the mode chosen.
    if (mode == kModeEmptyFolders) {
        Scanner::FileSystem::EmptyFolder::RegisterEmptyFolderScanner();
        Settings.SetComparisonMode(quint8(mode));
    }
    TKvnScanOptions scanOptions = Settings.ScanOptions;
    scanOptions.exclude(soSkipTemp);
    SetScanThreadCount(threads);

    TScanEngine engine(quint8(mode), Settings.CompareOptions);
    if (!engine.SetIncludeFileMasks(QStringLiteral("*")) || !engine.SetIncludeFilePaths(dirs))
        return 1;
    std::fprintf(stderr,
                 "mode: %d\nthreads: %d\nscan options: %s\ncompare options: %s\ninclude masks: *\n"
                 "auto-save: off\nfolders: %s\n",
                 mode, ScanThreadCount(), qPrintable(optionNames(scanOptions)),
                 qPrintable(compareOptionNames(Settings.CompareOptions)),
                 qPrintable(dirs.join(QLatin1Char(' '))));

    QElapsedTimer timer;
    if (memory || cpu)
        engine.BeforeStage = [memory, cpu, &timer](TScanStage stage, const TItemBuckets&) {
            const QString when = QStringLiteral("before ") + ScanStageName(stage);
            if (memory)
                printMemory(qPrintable(when));
            if (cpu)
                printCpu(qPrintable(when), timer);
        };

    timer.start();
    engine.BuildFileList(scanOptions);
    qint64 stoppedAtNs = -1;
    if (stopAfterMs >= 0) {
        engine.WaitForScanFinished(stopAfterMs);
        stoppedAtNs = timer.nsecsElapsed();
        engine.Stop();
    }
    while (!engine.WaitForScanFinished(60 * 60 * 1000)) {
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (memory)
        printMemory("after the scan");
    if (cpu) {
        printCpu("after the scan", timer);
        // The stages' pool keeps its threads for half a minute: those alive now are the most the
        // scan ran at once, with the main thread and the scan's own.
        std::fprintf(stderr, "threads alive after the scan: %lld\n",
                     qlonglong(QDir(QStringLiteral("/proc/self/task"))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                   .size()));
    }
    if (stoppedAtNs >= 0)
        std::fprintf(stderr, "stopped after: %.3f seconds, ended %.3f seconds later\n",
                     double(stoppedAtNs) / 1e9, seconds - double(stoppedAtNs) / 1e9);
    if (!engine.LastScanError().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.LastScanError()));
        return 1;
    }

    // The list holds each group's items together. Only the first path of each group is kept for
    // ordering the groups, all of them in one buffer; the paths are made again as they are
    // printed, so the output costs no copy of every path.
    const TFileItemList& files = engine.Files();
    if (mode == kModeEmptyFolders)
        printEmptyFolders(files);
    struct TGroup
    {
        size_t firstAt = 0, firstLength = 0; // the group's first path in firsts
        qsizetype begin = 0, end = 0;
    };
    std::vector<TGroup> groups;
    std::string firsts;
    std::vector<QByteArray> paths;
    const auto groupPaths = [&](const TGroup& g) {
        paths.clear();
        for (qsizetype i = g.begin; i < g.end; ++i)
            paths.push_back(kvn::platform::encodeFileName(files[i]->FullPath()));
        std::sort(paths.begin(), paths.end());
    };
    for (qsizetype i = 0; mode != kModeEmptyFolders && i < files.Count();) {
        qsizetype end = i + 1;
        while (end < files.Count() && files[end]->DupGroup == files[i]->DupGroup)
            ++end;
        TGroup g{firsts.size(), 0, i, end};
        groupPaths(g);
        g.firstLength = size_t(paths.front().size());
        firsts.append(paths.front().constData(), g.firstLength);
        groups.push_back(g);
        i = end;
    }
    const auto firstOf = [&](const TGroup& g) {
        return std::string_view(firsts).substr(g.firstAt, g.firstLength);
    };
    std::sort(groups.begin(), groups.end(),
              [&](const TGroup& a, const TGroup& b) { return firstOf(a) < firstOf(b); });
    bool first = true;
    for (const TGroup& group : groups) {
        if (!first)
            std::fputc('\n', stdout);
        first = false;
        groupPaths(group);
        for (const QByteArray& path : paths) {
            std::fwrite(path.constData(), 1, size_t(path.size()), stdout);
            std::fputc('\n', stdout);
        }
    }
    std::fflush(stdout);
    const TScanEngineSummaryInfo& s = engine.SummaryInfo();
    std::fprintf(stderr, "not compared: %lld files, %lld folders not read\n",
                 static_cast<long long>(engine.UnreadFiles()),
                 static_cast<long long>(engine.UnreadFolders()));
    // The empty folders are one group, as the result list shows them.
    const size_t groupCount = mode == kModeEmptyFolders ? size_t(files.Count() > 0) : groups.size();
    std::fprintf(stderr, "files: %d groups: %zu duplicates: %d seconds: %.3f\n", s.TotalFiles, groupCount,
                 s.DuplicateFiles, seconds);
    std::fflush(stderr);
    // The result is out: freeing a million items one by one would only add to the process's wall
    // time, which is what the comparison with other tools measures.
    std::_Exit(0);
}
