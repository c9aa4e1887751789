// Tags read per second by the program's own tag readers, beside FFmpeg's tag path and (when the
// bench was built with it) TagLib, over the same folder of songs.
//
//   korvane-tags-bench --generate DIR [SONGS]   makes the songs (MP3, FLAC, Ogg, M4A, WMA)
//   korvane-owntags-bench DIR [ROUNDS]          reads every file's title ROUNDS times (default 3) each
//                                               way, on one thread, and prints the best round
#include "music/kvnAudioFormat.h"
#include "music/kvnAudioParser.h"

#include <cstdio>
#include <functional>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#ifdef KORVANE_WITH_TAGLIB
#include <taglib/fileref.h>
#include <taglib/tag.h>
#endif

namespace {

using TReader = std::function<QString(const QString&)>;

QString ownTitle(const QString& path)
{
    try {
        auto parser = TAudioParserClass::Recognize(path);
        return parser ? parser->Tags().Title : QString();
    } catch (...) {
        return {};
    }
}

QString ffmpegTitle(const QString& path)
{
    std::unique_ptr<TWaveFormat> format;
    return TFormat::FromFile(path, format) ? format->Tags().Title : QString();
}

#ifdef KORVANE_WITH_TAGLIB
QString taglibTitle(const QString& path)
{
    TagLib::FileRef file(QFile::encodeName(path).constData(), false);
    return file.isNull() || !file.tag() ? QString()
                                        : QString::fromStdString(file.tag()->title().to8Bit(true));
}
#endif

void run(const char* name, const TReader& read, const QStringList& files, int rounds)
{
    double best = 0;
    qsizetype titled = 0;
    for (int r = 0; r < rounds; ++r) {
        titled = 0;
        QElapsedTimer timer;
        timer.start();
        for (const QString& f : files)
            titled += !read(f).isEmpty();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (r == 0 || seconds < best)
            best = seconds;
    }
    std::printf("%-8s %lld files, %lld with a title: %.3f s, %.0f files/s\n", name, (long long)files.size(),
                (long long)titled, best, best > 0 ? double(files.size()) / best : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const QString root = QFile::decodeName(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QStringList files;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    files.sort();
    run("own", ownTitle, files, rounds);
    run("ffmpeg", ffmpegTitle, files, rounds);
#ifdef KORVANE_WITH_TAGLIB
    run("taglib", taglibTitle, files, rounds);
#else
    std::printf("taglib   not built in (libtag1-dev missing)\n");
#endif
    return 0;
}
