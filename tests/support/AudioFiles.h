#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace kvntest {

using SongTags = QList<QPair<QString, QString>>;

// Real audio made by Debian's ffmpeg: a stereo 44.1 kHz tone of `seconds`, encoded by the format's
// usual encoder ("mp3", "flac", "ogg", "m4a", "wma"; MP3, M4A and WMA at 128 kbit/s), with the tags
// given as ffmpeg's -metadata. Each song is encoded once per test process and copied to `path`
// after that. False (and a test failure) when ffmpeg fails.
bool MakeSong(const QString& path, const QString& format, const SongTags& tags, double seconds = 1);

// The usual tags of the test songs.
SongTags TitleArtist(const QString& title, const QString& artist);

} // namespace kvntest
