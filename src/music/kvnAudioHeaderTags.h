#pragma once

#include "music/kvnAudioFormat.h"

#include <optional>
#include <QString>

// Whether a file is named as a song TagsFromHeaders reads (.flac, .ogg, .oga, .mp3, .m4a).
bool NamedAsHeaderTagged(const QString& fileName);

// The tags and figures of a FLAC, Ogg Vorbis, MP3 or M4A song (named so) read from its headers alone,
// exactly as the decoder gives them (TFormat::FromFile, then Tags()), without the audio library: a scan of
// such songs need not load it at all. None (and the decoder reads the song) for any other file and for every
// shape where the decoder's reading could differ: a picture, a cue sheet, a tag given twice, several
// streams, a damaged or unusual header, a stream that does not start at its first sample.
std::optional<TTagsInfo> TagsFromHeaders(const QString& fileName);
