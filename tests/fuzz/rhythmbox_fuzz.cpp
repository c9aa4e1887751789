// A Rhythmbox library or playlist file: read as records and written back byte for byte.

#include "FuzzInput.h"
#include "platform/stores/XmlRecordFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(kvn::fuzz::bytes(data, size));
    for (const char* root : {"rhythmdb", "rhythmdb-playlists"}) {
        auto file = kvn::platform::XmlRecordFile::parse(text, QString::fromLatin1(root));
        if (!file)
            continue;
        KVN_FUZZ_REQUIRE(file->serialize() == text);
        for (const auto& record : file->records()) {
            record.attribute("type");
            record.field(QStringLiteral("location"));
        }
    }
    return 0;
}
