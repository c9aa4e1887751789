#pragma once

#include "music/kvnAudioFormat.h"
#include "music/kvnHashedFingerprint.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <QString>
#include <vector>

// The program's own tag readers, for the files the audio library refuses. Recognize hands back a
// parser holding the first reader that accepts the file. None of the readers is part of this build
// yet, so no file is recognised and the caller goes on without tags.
class TAudioParserClass
{
public:
    static std::unique_ptr<TAudioParserClass> Recognize(const QString& fileName);
    // The eight values of the reader held, each trimmed of blanks and control characters.
    TTagsInfo Tags() const;

    // The fingerprints of the first 20 s of a song, by image number; BitRate gets the decoder's
    // figure, or -1 (and an error) when the file cannot be decoded.
    static kvn::Result<std::vector<THashedFingerprint>>
    GetFingerprints(const QString& AFileName, float& BitRate, const std::atomic<bool>* cancel = nullptr);
};
