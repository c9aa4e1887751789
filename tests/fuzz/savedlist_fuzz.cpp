// A saved result list: its compressed text read line by line, and the fields and dates of each line.
// The first byte chooses whether the rest is the file as it stands or the text to compress first,
// so that the line and field handling sees more than what a random stream inflates to.

#include "engine/lists/kvnSavedList.h"
#include "engine/lists/kvnSavedListReader.h"
#include "FuzzInput.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    QByteArray file = kvn::fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        auto packed = KvnSavedList::Compress(file);
        if (!packed)
            return 0;
        file = *packed;
    }
    // Reads of a few bytes split the text and its characters at every place, but each costs the
    // reader a fresh output buffer: only every other input is read so.
    const qint64 step = (data[0] & 2) ? 1 + (data[0] >> 2) : qint64(1) << 16;
    TSavedListReader reader(
        [&file, step, offset = qint64(0)](char* buffer, qint64 want) mutable -> kvn::Result<qint64> {
            const qint64 n = std::min({want, step, file.size() - offset});
            std::memcpy(buffer, file.constData() + offset, size_t(n));
            offset += n;
            return n;
        },
        qint64(1) << 24, qsizetype(1) << 16);
    KvnSavedList::TModifiedDates dates;
    QString line;
    for (int lines = 0; lines < 500; ++lines) {
        auto more = reader.NextLine(line);
        if (!more || !*more)
            break;
        for (const QString& field : line.split(QStringLiteral("[,]"))) {
            const QString plain = KvnSavedList::UnescapeField(field);
            KVN_FUZZ_REQUIRE(KvnSavedList::UnescapeField(KvnSavedList::EscapeField(plain)) == plain);
            // The local-time conversion behind a date is slow: only for what reads as one.
            if (KvnSavedList::ParseDate(field))
                dates.FromText(field);
        }
    }
    return 0;
}
