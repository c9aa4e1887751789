// The FLAC, Ogg Vorbis, MP3 and M4A header readers the music scan uses before the audio library is loaded,
// over one file's bytes named once as each kind of song.

#include "FuzzInput.h"
#include "music/kvnAudioHeaderTags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"song.flac", "song.ogg", "song.mp3", "song.m4a"})
        TagsFromHeaders(kvn::fuzz::inputFile(data, size, name));
    return 0;
}
