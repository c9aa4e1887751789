#pragma once

#include <QString>
#include <QStringList>

namespace kvntest {

// A one-second mono tone encoded by Debian's ffmpeg into `path` with the given output options
// (codec, muxer and -metadata options): for files whose options the usual test songs do not
// cover. Encoded once per build folder. False (and a test failure) when ffmpeg fails.
bool EncodeTone(const QString& path, const QStringList& outputOptions, int sampleRate = 44100);

} // namespace kvntest
