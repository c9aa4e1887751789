#pragma once

#include <functional>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kvntest {

using SongTags = QList<QPair<QString, QString>>;

// Real audio made by Debian's ffmpeg: a stereo 44.1 kHz tone of `seconds`, encoded by the format's
// usual encoder ("mp3", "flac", "ogg", "m4a", "wma"; MP3, M4A and WMA at 128 kbit/s), with the tags
// given as ffmpeg's -metadata. Each song is encoded once per test process and copied to `path`
// after that, the same files for later test processes. False (and a test failure) when ffmpeg fails.
bool MakeSong(const QString& path, const QString& format, const SongTags& tags, double seconds = 1);

// A made-up piece of music for fingerprint tests: two voices whose notes change four and two times
// a second in a melody of its own for each `song` number (1, 2, 3, …), so different numbers are
// different songs. It is `seconds` long after `silence` seconds of digital silence, and encoded with
// ffmpeg's `codec` arguments (for example {"-c:a", "libmp3lame", "-b:a", "192k"}) at `rate` Hz with
// `channels` channels; the format follows from the path's extension. Made once per build folder.
bool MakeMusic(const QString& path, int song, const QStringList& codec, int rate = 44100, int channels = 2,
               double seconds = 25, double silence = 0);

// Pink noise of `seconds`, encoded with ffmpeg's `codec` arguments (the format follows from the
// path's extension): sound with no melody at all. Made once per build folder.
bool MakeNoise(const QString& path, const QStringList& codec, double seconds = 25);

// Makes the file for `key` once with `make` (given the path to write) and copies it to `path`. The
// files are kept in the build folder between test processes and runs, keyed by `key` and the
// ffmpeg installed; `suffix` is their extension. False (and a test failure) when `make` fails.
bool MakeCachedFile(const QString& path, const QString& key, const QString& suffix,
                    const std::function<bool(const QString&)>& make);

// The usual tags of the test songs.
SongTags TitleArtist(const QString& title, const QString& artist);

} // namespace kvntest
