/*
 * Removes dead and repeated file entries from an iTunes library and reports as it goes. The run
 * loads the library file, walks a snapshot of its tracks, takes the entries that fail the test out
 * of the loaded library and writes it back once, at the end. Reports leave through the caller's
 * Post callback; the locked queue lets one thread post them and another take them, and taking from
 * an empty queue returns at once instead of waiting.
 */
#include "music/kvnITunesCleaner.h"

#include "core/kvnLanguages.h"
#include "music/kvnMediaLibPlugin.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "platform/PosixFs.h"

#include <QSet>

void TCleanerMessages::PostCleanerMessage(int AProgress, const QString& AText, bool ANewLine)
{
    QMutexLocker lock(&fLock);
    fQueue.push_back({AProgress, AText, ANewLine});
}

bool TCleanerMessages::TakeCleanerMessage(TMessageRec& AMessage)
{
    QMutexLocker lock(&fLock);
    if (fQueue.empty())
        return false;
    AMessage = std::move(fQueue.front());
    fQueue.pop_front();
    return true;
}

namespace {

const char* const kSuccess = KVN_TEXT("The cleanup was successful.");
const QString kLogText = QStringLiteral(KVN_TEXT("Delete invalid tracks"));

// A run without a Stop flag cannot be stopped.
bool stopped(const TITunesCleanerRun& ARun)
{
    return ARun.Stop && ARun.Stop->load();
}

// A track is kept when its file is there (links followed) and no earlier track named it.
bool keep(const kvn::platform::ITunesTrack& ATrack, QSet<QString>& ASeen)
{
    if (ATrack.path.isEmpty() || !kvn::fs::exists(ATrack.path, kvn::fs::Follow::Yes) || ASeen.contains(ATrack.path))
        return false;
    // Only kept paths are noted, so of three entries for one existing file the first stays and the
    // other two go.
    ASeen.insert(ATrack.path);
    return true;
}

} // namespace

int RunITunesCleaner(const TITunesCleanerRun& ARun)
{
    if (stopped(ARun))
        return 0;
    auto post = [&](int progress, const char* text, bool newLine) {
        ARun.Post(progress, text ? Translate(QString::fromLatin1(text)) : QString(), newLine);
    };
    post(0, KVN_TEXT("Connecting to iTunes..."), true);
    kvn::platform::ITunesLibraryFile library(ARun.LibraryFile);
    if (ARun.LibraryFile.isEmpty() || !library.load()) {
        post(-1, KVN_TEXT("Connecting to iTunes FAILED!"), false);
        return -1;
    }
    post(-1, KVN_TEXT("Finished connecting to iTunes."), false);
    if (stopped(ARun)) {
        post(-1, kSuccess, true);
        return 0;
    }
    post(-1, KVN_TEXT("Processing tracks ..."), true);
    const QList<kvn::platform::ITunesTrack> tracks = library.tracks();
    const qsizetype total = tracks.size();
    QSet<QString> seen;
    seen.reserve(total);
    int deleted = 0;
    int lastPercent = 0;
    for (qsizetype i = 0; i < total; ++i) {
        // A stop ends only the walk: what was removed so far is still counted, reported and saved
        // below.
        if (stopped(ARun))
            break;
        // Each track is counted once, so the figure ends at 100 % and never passes it.
        const int percent = int((i + 1) * 100 / total);
        // A report goes out only when the whole percentage changes: 1000 tracks give 100 reports,
        // not 1000.
        if (percent != lastPercent) {
            ARun.Post(percent, QString(), false);
            lastPercent = percent;
        }
        const kvn::platform::ITunesTrack& track = tracks[i];
        if (!track.isFile() || keep(track, seen))
            continue;
        // Looked up before the removal, because the answer decides whether the entry counts as
        // deleted and how it is logged.
        const bool removed = library.track(track.id).has_value();
        library.removeTrack(track.id);
        if (removed)
            ++deleted;
        LogMediaLibSync(removed, kLogText, track.path.isEmpty() ? track.location : track.path,
                        removed ? QString() : QStringLiteral("no such track"));
    }
    ARun.Post(-1, QString::number(deleted) + QLatin1Char(' ') + Translate(QStringLiteral("Invalid Tracks Deleted.")),
              false);
    // What iTunes does when it quits: the library is written back, here at once and atomically.
    if (library.isModified()) {
        // A failed save ends in -1 although entries were removed in memory, and the closing 100
        // and success messages are not sent.
        if (auto saved = library.save(); !saved) {
            ARun.Post(-1, Translate(QStringLiteral("The iTunes library could not be saved: ")) + saved.error().message,
                      true);
            return -1;
        }
    }
    post(100, nullptr, false);
    post(-1, kSuccess, true);
    return deleted;
}
