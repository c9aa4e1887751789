// Tags read per second by the program's own tag readers and by the music scan's tag pass, beside
// FFmpeg's tag path and (when the bench was built with it) TagLib, over the same folder of songs.
//
//   bench/make-tag-songs DIR [COUNT]            makes COUNT songs of each of MP3, FLAC, Ogg, M4A
//   korvane-owntags-bench DIR [ROUNDS] [WAYS]   reads every file's title, artist, album and length
//                                               ROUNDS times (default 5) each way, on one thread,
//                                               the ways taken in turn round by round; prints the
//                                               median and the best round of each way, per file
//                                               extension and over all files; WAYS (own, pass,
//                                               headers, ffmpeg, taglib, comma-separated) keeps
//                                               only those,
//                                               for a profiler's run of one way
//   korvane-owntags-bench DIR ROUNDS WAYS all   the same over all files only (no figures per
//                                               extension), e.g. a TagLib loop as a whole process
//   korvane-owntags-bench --print DIR           every file's figures and tags as the tag pass and
//                                               the own readers read them, one line each: cmp the
//                                               output of two builds to see they read the same;
//                                               and what the tag pass reads from FLAC and Ogg
//                                               headers ("decoder" where it leaves a song to FFmpeg)
//   korvane-owntags-bench --values DIR          every file's eight values as the music scan reads
//                                               them (title, artist, album, track, year, genre,
//                                               seconds, kbit/s; "unread" where it reads none):
//                                               the corpus check, cmp two builds' output
#include "core/kvnSettings.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnAudioHeaderTags.h"
#include "music/kvnAudioParser.h"
#include "music/kvnAudioTags.h"
#include "music/kvnMusicTags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <sys/resource.h>

#ifdef KORVANE_WITH_TAGLIB
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#endif

namespace {

// True when the reader found a title and a length.
using TReader = std::function<bool(const QString&)>;

bool complete(const QString& title, const QString& artist, const QString& album, const QString& duration)
{
    return !title.isEmpty() && !artist.isEmpty() && !album.isEmpty() && !duration.isEmpty() &&
           duration != QLatin1String("0");
}

bool ownTags(const QString& path)
{
    try {
        auto parser = TAudioParserClass::Recognize(path);
        if (!parser)
            return false;
        const TTagsInfo t = parser->Tags();
        return complete(t.Title, t.Artist, t.Album, t.Duration);
    } catch (...) {
        return false;
    }
}

// The music scan's reading of one song, as its tag pass runs it.
bool passTags(const QString& path)
{
    TMusicTagsInfo t;
    return ReadMusicTags(path, t, nullptr, false) && complete(t.Title, t.Artist, t.Album, t.Duration);
}

// What the tag pass takes from a FLAC or Ogg Vorbis song's headers; false for the songs it leaves
// to FFmpeg.
bool headerTags(const QString& path)
{
    const auto t = TagsFromHeaders(path);
    return t && complete(t->Title, t->Artist, t->Album, t->Duration);
}

bool ffmpegTags(const QString& path)
{
    std::unique_ptr<TWaveFormat> format;
    if (!TFormat::FromFile(path, format))
        return false;
    const TTagsInfo t = format->Tags();
    return complete(t.Title, t.Artist, t.Album, t.Duration);
}

#ifdef KORVANE_WITH_TAGLIB
bool taglibTags(const QString& path)
{
    TagLib::FileRef file(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.tag() || !file.audioProperties())
        return false;
    const TagLib::Tag& tag = *file.tag();
    const auto text = [](const TagLib::String& s) { return QString::fromStdString(s.to8Bit(true)); };
    return complete(text(tag.title()), text(tag.artist()), text(tag.album()),
                    QString::number(file.audioProperties()->lengthInMilliseconds()));
}
#endif

// The CPU time of the whole process so far.
double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct TWay
{
    const char* name;
    TReader read;
    std::vector<double> seconds;
    std::vector<double> cpu; // the process's CPU time over each round
    qsizetype complete = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void measure(const QString& label, const QStringList& files, std::vector<TWay>& ways, int rounds)
{
    for (TWay& way : ways) {
        way.seconds.clear();
        way.cpu.clear();
    }
    for (int r = 0; r < rounds; ++r)
        for (TWay& way : ways) {
            qsizetype done = 0;
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = processCpuSeconds();
            for (const QString& f : files)
                done += way.read(f);
            way.seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
            way.cpu.push_back(processCpuSeconds() - cpuBefore);
            way.complete = done;
        }
    const double peer = median(ways.back().seconds);
    std::printf("%s: %lld files\n", qPrintable(label), (long long)files.size());
    for (const TWay& way : ways) {
        const double m = median(way.seconds);
        std::printf(
            "  %-7s %5lld complete  median %.4f s  best %.4f s  %7.0f files/s  x%.2f of %s  CPU %.4f s\n",
            way.name, (long long)way.complete, m, *std::min_element(way.seconds.begin(), way.seconds.end()),
            m > 0 ? double(files.size()) / m : 0.0, peer > 0 ? m / peer : 0.0, ways.back().name,
            median(way.cpu));
    }
}

QString line(const TTagsInfo& t)
{
    return QStringList{t.Title, t.Artist, t.Album, t.Track, t.Year, t.Genre, t.Duration, t.BitRate}.join(
        QLatin1Char('|'));
}

int print(const QStringList& files)
{
    for (const QString& f : files) {
        std::unique_ptr<TWaveFormat> format;
        QString ffmpeg = QStringLiteral("refused");
        if (TFormat::FromFile(f, format))
            ffmpeg = QStringLiteral("%1 Hz %2 ch %3 s ")
                         .arg(format->FSampleRate)
                         .arg(format->FChannels)
                         .arg(format->LengthInSeconds(), 0, 'f', 6) +
                     line(format->Tags());
        QString own = QStringLiteral("refused");
        try {
            if (auto parser = TAudioParserClass::Recognize(f))
                own = line(parser->Tags());
        } catch (...) {
        }
        // What the tag pass takes from a FLAC or Ogg Vorbis song's headers, without the decoder:
        // the same as the decoder's tags wherever it is not "decoder".
        const auto fromHeaders = TagsFromHeaders(f);
        const QString headers = fromHeaders ? line(*fromHeaders) : QStringLiteral("decoder");
        std::printf("%s\n  ffmpeg %s\n  own    %s\n  headers %s\n", qPrintable(f), qPrintable(ffmpeg),
                    qPrintable(own), qPrintable(headers));
    }
    return 0;
}

// The eight values the tag stage gets for each song, before they are formatted for display.
int printValues(const QStringList& files)
{
    for (const QString& f : files) {
        QStringList lines;
        const auto key = ReadAudioTagLines(f, lines, 0xFF);
        std::printf("%s\t%s\n", qPrintable(f), key ? qPrintable(lines.join(QLatin1Char('|'))) : "unread");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [ROUNDS] [WAYS]\n", argv[0]);
        return 2;
    }
    const bool printing = argc > 2 && std::strcmp(argv[1], "--print") == 0;
    const bool values = argc > 2 && std::strcmp(argv[1], "--values") == 0;
    const QString root = QFile::decodeName(argv[printing || values ? 2 : 1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // All eight fields, as a scan comparing every tag reads them.
    Settings.MusicTagsOptions = TMusicTagsOptions::fromBits(0xFF);
    std::map<QString, QStringList> byExtension;
    QStringList files;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        files << it.next();
        byExtension[QFileInfo(files.back()).suffix().toLower()] << files.back();
    }
    files.sort();
    if (printing)
        return print(files);
    if (values)
        return printValues(files);
    std::vector<TWay> ways = {{"own", ownTags, {}},
                              {"pass", passTags, {}},
                              {"headers", headerTags, {}},
                              {"ffmpeg", ffmpegTags, {}}};
#ifdef KORVANE_WITH_TAGLIB
    ways.push_back({"taglib", taglibTags, {}});
#else
    std::printf("taglib not built in (libtag1-dev missing): ratios are to FFmpeg's tag path\n");
#endif
    if (argc > 3) {
        const QStringList wanted = QString::fromUtf8(argv[3]).split(QLatin1Char(','));
        std::erase_if(ways, [&](const TWay& w) { return !wanted.contains(QLatin1String(w.name)); });
        if (ways.empty()) {
            std::fprintf(stderr, "no such way: %s\n", argv[3]);
            return 2;
        }
    }
    // "all" as a fourth argument leaves out the figures per extension: a run of one way over all
    // files, to time as a whole process beside another program.
    const bool allOnly = argc > 4 && std::strcmp(argv[4], "all") == 0;
    for (auto& [extension, list] : byExtension) {
        if (allOnly)
            break;
        list.sort();
        measure(extension, list, ways, rounds);
    }
    measure(QStringLiteral("all"), files, ways, rounds);
    return 0;
}
