// Throughput of the music scan's tag pass on a folder of real songs.
//
//   korvane-tags-bench --generate DIR [SONGS]   makes DIR with SONGS songs (default 3,000) by ffmpeg
//   korvane-tags-bench DIR [THREADS]            reads DIR's tags as the music scan does, on THREADS
//                                               threads (0 or none: one per core), and prints the figures
//   korvane-tags-bench --print DIR [THREADS]    the same, first printing every song's tags and group
//
// The songs are 2-second tones in five formats (MP3, FLAC, Ogg Vorbis, AAC in M4A, WMA) with ten
// title/artist pairs; copies of them fill the folder, 100 to an album folder.
#include "core/kvnSettings.h"
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "music/kvnMusicServices.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/resource.h>

namespace {

constexpr int kSongsPerFolder = 100;
constexpr int kTitles = 10;
const char* const kFormats[][3] = {{"mp3", "libmp3lame", "128k"},
                                   {"flac", "flac", ""},
                                   {"ogg", "libvorbis", ""},
                                   {"m4a", "aac", "128k"},
                                   {"wma", "wmav2", "128k"}};

bool encode(const QString& out, const char* const format[3], int title)
{
    QStringList args = {
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=2").arg(220 + 20 * title),
        "-ac",
        "2",
        "-c:a",
        QLatin1String(format[1])};
    if (*format[2])
        args << "-b:a" << QLatin1String(format[2]);
    args << "-metadata" << QStringLiteral("title=Song %1").arg(title) << "-metadata"
         << QStringLiteral("artist=Band %1").arg(title % 3) << out;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
        ffmpeg.exitCode() == 0)
        return true;
    std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(out),
                 ffmpeg.readAllStandardError().constData());
    return false;
}

int generate(const QString& root, int songs)
{
    const QString seeds = root + QStringLiteral("/.seeds");
    if (!QDir().mkpath(seeds))
        return 1;
    QStringList made;
    for (int t = 0; t < kTitles; ++t)
        for (const auto& format : kFormats) {
            const QString out = seeds + QStringLiteral("/%1.").arg(t) + QLatin1String(format[0]);
            if (!encode(out, format, t))
                return 1;
            made << out;
        }
    for (int i = 0; i < songs; ++i) {
        const QString dir = root + QStringLiteral("/album%1").arg(i / kSongsPerFolder);
        const QString& seed = made[i % made.size()];
        const QString target = dir + QStringLiteral("/track%1.").arg(i) + QFileInfo(seed).suffix();
        if ((i % kSongsPerFolder == 0 && !QDir().mkpath(dir)) || !QFile::copy(seed, target)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(target));
            return 1;
        }
    }
    QDir(seeds).removeRecursively();
    std::printf("generated %d songs under %s\n", songs, qPrintable(root));
    return 0;
}

// The CPU time of the whole process so far (every thread's, a library's loading included).
double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Every song's tags as the stage left them (path order), and its group: cmp the output of two
// builds to see they read the same.
void printTags(TFileItemList& items)
{
    std::vector<PFileItem> sorted(items.begin(), items.end());
    std::sort(sorted.begin(), sorted.end(),
              [](PFileItem a, PFileItem b) { return a->FullPath() < b->FullPath(); });
    for (PFileItem item : sorted) {
        const TMusicTagsInfo* t = item->MusicTags();
        const QString tags = t ? QStringList{t->Title, t->Artist, t->Album,    t->Track,
                                             t->Year,  t->Genre,  t->Duration, t->BitRate}
                                     .join(QLatin1Char('|'))
                               : QStringLiteral("none");
        std::printf("%s\t%d\t%s\n", qPrintable(item->FullPath()), item->fExcluded ? -1 : int(item->DupGroup),
                    qPrintable(tags));
    }
}

int measure(const QString& root, int threads, bool print)
{
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs};
    options.includeMasks = {QStringLiteral("*")};
    // Made before the walk, as a scan makes it (which opens the audio library meanwhile).
    std::unique_ptr<TFileComparerClass> comparer = MakeMusicComparer({}, false);
    TFileItemList items;
    WalkFolders({root}, options, items);
    const qsizetype songs = items.Count();
    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(0x03); // Title and Artist
    std::atomic<bool> cancel{false};
    TScanStageContext ctx;
    ctx.threads = threads;
    ctx.cancel = &cancel;
    comparer->SetFiles(&items);
    comparer->SetCancel(&cancel);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = processCpuSeconds();
    comparer->FindGroups(ctx);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    qsizetype tagged = 0;
    for (PFileItem item : items)
        tagged += item->MusicTags() != nullptr && !item->fExcluded;
    if (print)
        printTags(items);
    std::printf("%lld songs, %lld with tags, %d threads: %.3f s, %.0f songs/s, CPU %.3f s\n",
                (long long)songs, (long long)tagged, ctx.Threads(), seconds,
                seconds > 0 ? double(songs) / seconds : 0.0, cpu);
    return tagged == songs ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The song comparer and the settings' answers about the audio library come from the music code.
    InstallMusicServices();
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--generate"))
        return generate(args[1], args.size() > 2 ? args[2].toInt() : 3000);
    const bool print = args.size() >= 2 && args[0] == QLatin1String("--print");
    const QStringList rest = print ? args.mid(1) : args;
    if (rest.size() >= 1 && !rest[0].startsWith(QLatin1String("--")))
        return measure(rest[0], rest.size() > 1 ? rest[1].toInt() : 0, print);
    std::fprintf(stderr, "usage: korvane-tags-bench --generate DIR [SONGS] | [--print] DIR [THREADS]\n");
    return 2;
}
