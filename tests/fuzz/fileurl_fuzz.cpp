// File URLs and paths: a URL read as a path, and a path written as a URL that reads back as itself.

#include "FuzzInput.h"
#include "music/kvnITunesLibraryReader.h"
#include "platform/FileUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(kvn::fuzz::bytes(data, size));
    const QString path = kvn::platform::localPathFromFileUrl(text);
    KVN_FUZZ_REQUIRE(path.isEmpty() || path.startsWith(QLatin1Char('/')));
    KVN_FUZZ_REQUIRE(!path.contains(QChar(0)));
    kvn::itunes::LocalPathOfLocation(text);
    if (text.startsWith(QLatin1Char('/')) && !text.contains(QChar(0))) {
        for (const bool localhost : {false, true}) {
            kvn::platform::FileUrlStyle style;
            style.localhost = localhost;
            const QString url = kvn::platform::fileUrlFromLocalPath(text, style);
            KVN_FUZZ_REQUIRE(kvn::platform::localPathFromFileUrl(url) == text);
        }
    }
    return 0;
}
