// The segments of a JPEG file, as the picture comparison that leaves out the EXIF block walks them.

#include "engine/scan/kvnExif.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    ScanJpegSegments(QByteArrayView(bytes), [&](quint8, quint32 length, qint64 offset) {
        KVN_FUZZ_REQUIRE(offset >= 0 && offset <= bytes.size());
        (void)length;
    });
    TEXIFLocation location;
    GetExifLocation(location, kvn::fuzz::inputFile(data, size, "picture.jpg"));
    // A truncated file may claim a segment longer than what is left: the hashing clamps it.
    for (const TEXIFOffset& part : location)
        KVN_FUZZ_REQUIRE(part.Offset >= 0 && part.Offset < bytes.size());
    return 0;
}
