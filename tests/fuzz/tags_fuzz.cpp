// The program's own tag readers over one file's bytes, each reader on its own copy.

#include "FuzzInput.h"
#include "music/kvnAPETag.h"
#include "music/kvnFLACfile.h"
#include "music/kvnID3v1.h"
#include "music/kvnID3v2.h"
#include "music/kvnMP4Tags.h"
#include "music/kvnMPEGaudio.h"
#include "music/kvnOggVorbis.h"
#include "music/kvnRMFile.h"
#include "music/kvnWMAfile.h"
#include "platform/BoundedFile.h"

namespace {

// Builds a new BoundedFile and a new Reader on each call, so no read position or parsed state
// passes from one format to the next. Reader needs a default constructor and a ReadFromFile that
// takes the file as an lvalue; any result is dropped, as no tag value is checked.
template <typename Reader> void readTags(const QByteArray& bytes)
{
    auto file = kvn::fs::BoundedFile::fromBytes(bytes);
    Reader reader;
    reader.ReadFromFile(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    readTags<TID3v1>(bytes);
    readTags<TID3v2>(bytes);
    readTags<TAPETag>(bytes);
    readTags<TMPEGaudio>(bytes);
    readTags<TFLACfile>(bytes);
    readTags<TOggVorbis>(bytes);
    readTags<TMP4Tags>(bytes);
    readTags<TWMAfile>(bytes);
    readTags<TRealMediaFile>(bytes);
    return 0;
}
