#pragma once

#include "engine/scan/kvnScanEngineTypes.h"

#include <atomic>
#include <QString>
#include <QStringList>

// The music mode's reading of one song, as the engine keeps it. The tags are read strictly (every
// selected field present); when that fails, the song is read again leniently when the combined
// option is on, or fingerprints may stand in for the tags, or `lenient` is given (a plug-in's
// songs), and otherwise it is not usable: false. Duration becomes a time text ("Unknown" when the
// file gives none) and BitRate gets " kbps". cancel: none means the engine's stop request.
bool ReadMusicTags(const QString& fullPath, TMusicTagsInfo& tags, const std::atomic<bool>* cancel = nullptr,
                   bool lenient = false);

// The engine's tag record from the eight "Name=value" lines of GetAudioTagsKey.
TMusicTagsInfo MusicTagsFromList(const QStringList& lines);
