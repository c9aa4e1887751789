// Reading and saving large iTunes library files: the time and the peak memory of one run.
//
//   korvane-itunes-bench generate FILE TRACKS PLAYLISTS ROWS
//       writes a library of TRACKS file tracks, the master list (every track) and PLAYLISTS more
//       playlists of ROWS items each, laid out as the player writes it
//   korvane-itunes-bench load FILE   the editor's load, as the file actions and the cleaner do it
//   korvane-itunes-bench save FILE   load, remove the first track of the list, save (the rewrite)
//   korvane-itunes-bench scan FILE   the library source's read, as a scan of the library does it
//
// One case per process, so that the peak resident memory belongs to that case alone.
#include "music/kvnITunesLibraryReader.h"
#include "platform/stores/ITunesLibraryFile.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <sys/resource.h>

namespace {

// Writes the library straight to the file as text, so its size is not bounded by memory. The same
// arguments give the same file. Tracks must be above 0 whenever a playlist has rows, since the row
// ids are taken modulo the track count.
bool itunesBenchGenerate(const char* path, long tracks, long playlists, long rows)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>Major Version</key><integer>1</integer>\n"
               "\t<key>Minor Version</key><integer>1</integer>\n"
               "\t<key>Application Version</key><string>12.9.5.5</string>\n"
               "\t<key>Show Content Ratings</key><true/>\n"
               "\t<key>Music Folder</key><string>file:///srv/music/</string>\n"
               "\t<key>Tracks</key>\n\t<dict>\n",
               out);
    // Track ids are consecutive from here, so a playlist can work out a valid id without a table.
    const long first = 1000;
    for (long i = 0; i < tracks; ++i) {
        const long id = first + i;
        // All values derive from i. Track 1234 gets id 2234, artist 12, album 123, track number 5,
        // year 2004 and play count 34. The day is i % 9 + 1, a single digit after the written 0,
        // here 02. "%%20" comes out as the URL escape %20, and "&amp;" gives the readers an entity
        // to decode in every name.
        std::fprintf(out,
                     "\t\t<key>%ld</key>\n\t\t<dict>\n"
                     "\t\t\t<key>Track ID</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Name</key><string>Song %ld &amp; Friends</string>\n"
                     "\t\t\t<key>Artist</key><string>Artist %ld</string>\n"
                     "\t\t\t<key>Album</key><string>Album %ld</string>\n"
                     "\t\t\t<key>Genre</key><string>Rock</string>\n"
                     "\t\t\t<key>Kind</key><string>MPEG audio file</string>\n"
                     "\t\t\t<key>Size</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Total Time</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Track Number</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Year</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Date Modified</key><date>2019-05-0%ldT10:20:30Z</date>\n"
                     "\t\t\t<key>Date Added</key><date>2019-06-0%ldT11:22:33Z</date>\n"
                     "\t\t\t<key>Bit Rate</key><integer>320</integer>\n"
                     "\t\t\t<key>Sample Rate</key><integer>44100</integer>\n"
                     "\t\t\t<key>Play Count</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Persistent ID</key><string>%016lX</string>\n"
                     "\t\t\t<key>Track Type</key><string>File</string>\n"
                     "\t\t\t<key>Location</key><string>file:///srv/music/Artist%%20%ld/Album%%20%ld/"
                     "%02ld%%20Song%%20%ld.mp3</string>\n"
                     "\t\t\t<key>File Folder Count</key><integer>5</integer>\n"
                     "\t\t\t<key>Library Folder Count</key><integer>1</integer>\n"
                     "\t\t</dict>\n",
                     id, id, i, i / 100, i / 10, 3'000'000 + i, 180'000 + i % 1000, i % 10 + 1,
                     1970 + i % 50, i % 9 + 1, i % 9 + 1, i % 40, 0x5A17000000000000L + i, i / 100, i / 10,
                     i % 10 + 1, i);
    }
    std::fputs("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n", out);
    // Writes one playlist of count rows, beginning at track index start. Playlist ids begin at
    // 90,000 and persistent ids have a base of their own, apart from that of the tracks.
    auto playlist = [&](long number, const char* name, bool master, long count, long start) {
        std::fprintf(out,
                     "\t\t<dict>\n\t\t\t<key>Name</key><string>%s %ld</string>\n%s"
                     "\t\t\t<key>Playlist ID</key><integer>%ld</integer>\n"
                     "\t\t\t<key>Playlist Persistent ID</key><string>%016lX</string>\n"
                     "\t\t\t<key>All Items</key><true/>\n",
                     name, number,
                     master ? "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n" : "",
                     90'000 + number, 0x7C00000000000000L + number);
        // An empty playlist gets no items key at all, only the end of its dict.
        if (count == 0) {
            std::fputs("\t\t</dict>\n", out);
            return;
        }
        std::fputs("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n", out);
        // Rows step through the tracks by 7 and wrap round, so neighbouring rows do not name
        // neighbouring tracks. With 1,000 tracks and start 26 the ids are 1026, 1033 and so on;
        // row 140 reaches index 1006, which wraps to 6 and gives id 1006.
        for (long r = 0; r < count; ++r)
            std::fprintf(
                out,
                "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>%ld</integer>\n\t\t\t\t</dict>\n",
                first + (start + r * 7) % tracks);
        std::fputs("\t\t\t</array>\n\t\t</dict>\n", out);
    };
    playlist(0, "Library", true, tracks, 0);
    // Each list starts 13 tracks after the one before it, so the lists do not all begin with the
    // same track.
    for (long p = 1; p <= playlists; ++p)
        playlist(p, "Playlist", false, rows, p * 13);
    std::fputs("\t</array>\n</dict>\n</plist>\n", out);
    // fclose writes out what is still buffered, so a disk that fills up at the very end counts as
    // a failure too.
    return std::fclose(out) == 0;
}

// Linux gives ru_maxrss in KiB, so 204,800 becomes 200 MiB. It is the highest value since the
// process began and does not fall when memory is freed.
double itunesBenchPeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without arguments the kind is empty, matches no case and ends in the usage text.
    const QByteArray kind(argc > 1 ? argv[1] : "");
    // A generate call with a wrong number of arguments falls through to the usage text and exit
    // code 2.
    if (kind == "generate" && argc == 6) {
        if (!itunesBenchGenerate(argv[2], std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]))) {
            std::fprintf(stderr, "could not write %s\n", argv[2]);
            return 1;
        }
        std::printf("%s: %lld bytes\n", argv[2],
                    static_cast<long long>(QFile(QString::fromLocal8Bit(argv[2])).size()));
        return 0;
    }
    if (argc != 3 || (kind != "load" && kind != "save" && kind != "scan")) {
        std::fprintf(stderr, "usage: %s generate FILE TRACKS PLAYLISTS ROWS | load|save|scan FILE\n",
                     argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    QElapsedTimer timer;
    // Started before the file is opened, so reading from disk is part of the measured time.
    timer.start();
    QString outcome;
    if (kind == "scan") {
        // A failed read puts its error message in the outcome in place of the counts.
        const auto read = kvn::itunes::ReadLibraryFile(path);
        outcome = read ? QStringLiteral("%1 tracks, %2 playlists")
                             .arg(read->Tracks.size())
                             .arg(read->Playlists.size())
                       : read.error().message;
    } else {
        kvn::platform::ITunesLibraryFile library(path);
        const kvn::Status loaded = library.load();
        if (!loaded) {
            outcome = loaded.error().message;
        } else if (kind == "load") {
            // Sums the rows of all lists, the master list included, so it can far exceed the
            // number of tracks.
            qsizetype rows = 0;
            for (const auto& list : library.playlists())
                rows += list.trackIds.size();
            outcome = QStringLiteral("%1 tracks, %2 playlist rows").arg(library.tracks().size()).arg(rows);
        } else {
            // Taken apart because the final time covers the whole case: 3 s in all with 2 s here
            // leaves 1 s for removing and saving.
            const double loadSeconds = double(timer.nsecsElapsed()) / 1e9;
            // value(0) yields a default track when the library has none, where indexing would go
            // out of range. Several ids may share one path; just the first is removed. With no id
            // nothing is removed, and the save still runs.
            const QList<qint64> first = library.trackIdsAt(library.tracks().value(0).path);
            const QStringList names = first.isEmpty() ? QStringList() : library.removeTrack(first.front());
            const kvn::Status saved = library.save();
            outcome = saved ? QStringLiteral("load %1 s, removed a track and %2 rows, saved")
                                  .arg(loadSeconds, 0, 'f', 2)
                                  .arg(names.size())
                            : saved.error().message;
        }
    }
    // The library object is already gone here, but the peak printed below still includes it, being
    // a high-water mark.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%s: %.2f s, peak %.0f MiB: %s\n", argv[1], seconds, itunesBenchPeakMiB(),
                qPrintable(outcome));
    return 0;
}
