#pragma once

#include "music/kvnAudioFormat.h"

#include <memory>
#include <QString>

// The program's own tag readers, for the files the audio library refuses. Recognize hands back a
// parser holding the first reader that accepts the file. None of the readers is part of this build
// yet, so no file is recognised and the caller goes on without tags.
class TAudioParserClass
{
public:
    static std::unique_ptr<TAudioParserClass> Recognize(const QString& fileName);
    // The eight values of the reader held, each trimmed of blanks and control characters.
    TTagsInfo Tags() const;
};
