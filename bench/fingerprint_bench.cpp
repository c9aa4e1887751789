// Speed of the audio fingerprints on real songs, beside Chromaprint's fpcalc on the same files.
//
//   korvane-fingerprint-bench --generate DIR [SONGS]  makes SONGS different 30-second pieces (default
//                                                     8) in each of six forms with ffmpeg
//   korvane-fingerprint-bench DIR [THREADS]           per form: decoding the first 20 s alone (the
//                                                     floor), the whole fingerprint, their ratio, and
//                                                     fpcalc -length 20; then a music scan with the
//                                                     fingerprint option on THREADS threads (0: all)
//   korvane-fingerprint-bench --print DIR             the fingerprints of every file, one line each,
//                                                     to see that two builds give the same results
//
// Per-file times are the least of five runs, one thread. fpcalc gets all files of a form in one
// call, so its start-up is spread over them.
#include "core/kvnSettings.h"
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnAudioParser.h"
#include "music/kvnAudioService.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <set>

namespace {

struct TForm
{
    const char* name;
    const char* ext;
    QStringList codec;
    int rate;
};

const std::vector<TForm> kForms = {
    {"MP3 128k", "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100},
    {"MP3 320k", "320.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}, 44100},
    {"FLAC 44.1k", "flac", {"-c:a", "flac"}, 44100},
    {"FLAC 48k", "48.flac", {"-c:a", "flac"}, 48000},
    {"Ogg Vorbis", "ogg", {"-c:a", "libvorbis", "-q:a", "4"}, 44100},
    {"M4A AAC", "m4a", {"-c:a", "aac", "-b:a", "128k"}, 44100},
    {"WMA v2", "wma", {"-c:a", "wmav2", "-b:a", "128k"}, 44100},
};
constexpr int kRuns = 5;
constexpr double kSeconds = 20;

// The made-up songs of the tests (tests/support/AudioFiles.cpp): melodies from a hash of the beat.
QString source(int song)
{
    const QString s = QString::number(song);
    return QStringLiteral(
               "aevalsrc=exprs=(0.4*sin(2*PI*220*pow(2\\,floor(12*abs(sin(floor(t*4)*12.9898+%1*78.233)))/"
               "12)*t)"
               "+0.3*sin(2*PI*110*pow(2\\,floor(12*abs(sin(floor(t*2)*39.3468+%1*11.135)))/12)*t))"
               "*(1-0.5*mod(t*4\\,1)):s=44100:d=30")
        .arg(s);
}

int generate(const QString& root, int songs)
{
    QDir().mkpath(root);
    for (int song = 1; song <= songs; ++song) {
        for (const TForm& form : kForms) {
            const QString out =
                QStringLiteral("%1/song%2.%3").arg(root).arg(song).arg(QLatin1String(form.ext));
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         QStringList{"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     source(song), "-ac", "2", "-ar", QString::number(form.rate)} +
                             form.codec + QStringList{out});
            if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
                std::fprintf(stderr, "ffmpeg failed for %s\n", qPrintable(out));
                return 1;
            }
        }
    }
    std::printf("generated %d songs in %zu forms under %s\n", songs, kForms.size(), qPrintable(root));
    return 0;
}

QStringList filesOf(const QString& root, const TForm& form)
{
    QStringList out;
    for (const QString& name : QDir(root).entryList(QDir::Files, QDir::Name)) {
        // "song1.mp3" is MP3 128k, "song1.320.mp3" MP3 320k: the whole suffix after the number.
        if (name.section(QLatin1Char('.'), 1) == QLatin1String(form.ext))
            out << root + QLatin1Char('/') + name;
    }
    return out;
}

template <typename F> double leastOf(F work)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

double decodeOnly(const QString& file)
{
    return leastOf([&] {
        std::unique_ptr<TWaveFormat> f;
        if (!TFormat::FromFile(file, f))
            return;
        auto* format = static_cast<TFormat*>(f.get());
        std::vector<qint16> pcm;
        const int channels = std::min<int>(format->FChannels, 2);
        format->DecodeS16(format->FSampleRate, channels, 0, qint64(kSeconds * format->FSampleRate), pcm);
    });
}

// Decoding and preparing the samples (mono, 5512 Hz, normalised): the fingerprint without the
// spectrum, the wavelets and the hashing.
double samplesOnly(const QString& file)
{
    static const TAudioService service;
    return leastOf([&] { service.LoadMonoSamples(file, TLowPassFilter::kTargetRate); });
}

double wholeFingerprint(const QString& file)
{
    return leastOf([&] {
        float bitRate = 0;
        TAudioParserClass::GetFingerprints(file, bitRate);
    });
}

// fpcalc over all files at once, per file in ms; negative when fpcalc is not installed.
double fpcalc(const QStringList& files)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("fpcalc"));
    if (tool.isEmpty() || files.isEmpty())
        return -1;
    return leastOf([&] {
               QProcess p;
               p.start(tool, QStringList{"-length", "20"} + files);
               p.waitForFinished(120000);
           }) /
           double(files.size());
}

int measure(const QString& root, int threads)
{
    std::printf("%-11s %6s %10s %11s %10s %7s %10s\n", "form", "files", "decode ms", "samples ms",
                "finger ms", "ratio", "fpcalc ms");
    for (const TForm& form : kForms) {
        const QStringList files = filesOf(root, form);
        if (files.isEmpty())
            continue;
        double decode = 0, prepared = 0, whole = 0;
        for (const QString& f : files) {
            decode += decodeOnly(f);
            prepared += samplesOnly(f);
            whole += wholeFingerprint(f);
        }
        decode /= double(files.size());
        prepared /= double(files.size());
        whole /= double(files.size());
        const double fp = fpcalc(files);
        std::printf("%-11s %6lld %10.1f %11.1f %10.1f %7.2f %10.1f\n", form.name, (long long)files.size(),
                    decode, prepared, whole, whole / decode, fp);
    }

    TWalkOptions options;
    options.scanOptions = {soScanSubdirs};
    options.includeMasks = {QStringLiteral("*")};
    TFileItemList items;
    WalkFolders({root}, options, items);
    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(0x03 | 0x100 | 0x200);
    Settings.FingerprintSensitivity = 80;
    std::atomic<bool> cancel{false};
    TScanStageContext ctx;
    ctx.threads = threads;
    ctx.cancel = &cancel;
    TFileComparerTags comparer;
    comparer.SetFiles(&items);
    comparer.SetCancel(&cancel);
    QElapsedTimer timer;
    timer.start();
    comparer.FindGroups(ctx);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::set<quint32> groups;
    for (PFileItem item : items) {
        if (item->DupGroup)
            groups.insert(item->DupGroup);
    }
    const int used = ctx.Threads();
    std::printf("music scan with fingerprints: %lld songs in %zu groups, %d threads: %.2f s, %.1f songs/s, "
                "%.0f s of audio per second per core\n",
                (long long)items.Count(), groups.size(), used, seconds, double(items.Count()) / seconds,
                double(items.Count()) * kSeconds / seconds / used);
    return 0;
}

// Every file's fingerprints as text: name, bit rate, then sequence number and bins per image.
int print(const QString& root)
{
    for (const QString& name : QDir(root).entryList(QDir::Files, QDir::Name)) {
        float bitRate = 0;
        const auto fingerprints =
            TAudioParserClass::GetFingerprints(root + QLatin1Char('/') + name, bitRate);
        std::printf("%s %.0f", qPrintable(name), double(bitRate));
        if (fingerprints) {
            for (const THashedFingerprint& f : *fingerprints) {
                std::printf(" %u:", f.FSequenceNumber);
                for (const qint32 bin : f.FHashBins)
                    std::printf("%08x", quint32(bin));
            }
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--generate"))
        return generate(args[1], args.size() > 2 ? args[2].toInt() : 8);
    if (args.size() == 2 && args[0] == QLatin1String("--print"))
        return print(args[1]);
    if (args.size() >= 1 && !args[0].startsWith(QLatin1String("--")))
        return measure(args[0], args.size() > 1 ? args[1].toInt() : 0);
    std::fprintf(stderr,
                 "usage: korvane-fingerprint-bench --generate DIR [SONGS] | DIR [THREADS] | --print DIR\n");
    return 2;
}
