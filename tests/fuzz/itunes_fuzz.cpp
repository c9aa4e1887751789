// An iTunes library file, through both readers: the scan's and the editor's. The editor writes back
// what it read, byte for byte, when nothing was edited.

#include "FuzzInput.h"
#include "music/kvnITunesLibraryReader.h"
#include "platform/stores/ITunesLibraryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    if (auto content = kvn::itunes::ParseLibrary(bytes)) {
        for (const auto& track : content->Tracks)
            (void)track;
    }
    const QString text = QString::fromUtf8(bytes);
    auto document = kvn::platform::ITunesLibraryDocument::parse(text);
    if (!document)
        return 0;
    KVN_FUZZ_REQUIRE(document->serialize() == text);
    for (const auto& track : document->tracks()) {
        if (track.locationFrom >= 0)
            KVN_FUZZ_REQUIRE(track.locationFrom <= track.locationTo &&
                             track.locationTo <= track.text.toString().size());
    }
    return 0;
}
