// An iTunes library file, through the readers: the scan's, the editor's own and, as the reference
// the editor's is checked against, Qt's general XML reader making the same cuts. The editor writes
// back what it read, byte for byte, when nothing was edited; where both of its readers accept a
// text, they agree on every piece and value.

#include "../support/ITunesDocumentState.h"
#include "../support/ITunesStreamDocumentReader.h"
#include "FuzzInput.h"
#include "music/kvnITunesLibraryReader.h"
#include "platform/stores/ITunesLibraryDocument.h"

#include <QStringDecoder>

namespace {

using kvn::platform::ITunesLibraryDocument;

bool itunesFuzzIsUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    if (auto content = kvn::itunes::ParseLibrary(bytes)) {
        for (const auto& track : content->Tracks)
            (void)track;
    }
    auto document = ITunesLibraryDocument::parseUtf8(bytes);
    if (!document) {
        KVN_FUZZ_REQUIRE(!document.error().message.isEmpty());
        return 0;
    }
    KVN_FUZZ_REQUIRE(document->serializeUtf8() == bytes);
    for (const auto& track : document->tracks()) {
        if (track.locationFrom >= 0)
            KVN_FUZZ_REQUIRE(track.locationFrom <= track.locationTo &&
                             track.locationTo <= track.text.toString().size());
    }
    if (itunesFuzzIsUtf8(bytes)) {
        if (auto reference = kvntest::ParseDocumentUtf8WithStreamReader(bytes))
            KVN_FUZZ_REQUIRE(kvntest::ITunesDocumentState(*document) ==
                             kvntest::ITunesDocumentState(*reference));
    }
    return 0;
}
