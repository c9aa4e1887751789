/*
 * Finds the tag from the end of the file backwards: the footer gives the size and item count, the
 * size gives the start of the items, and these are split in memory into the Fields that SeekField
 * searches.
 */
#include "music/kvnAPETag.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

using namespace kvn::tags;

namespace {

constexpr qint64 kFooter = 32;
constexpr qint64 kMaxKey = 255;
constexpr qint64 kMaxValue = 250;

} // namespace

bool TAPETag::ReadFromFile(kvn::fs::BoundedFile& file)
{
    ResetData();
    qint64 end = file.size();
    QByteArray id3;
    // An ID3v1 tag fills the last 128 bytes: in a file of 1000 bytes the APE tag then ends at 872.
    if (end > 128 && file.readExact(end - 128, 3, id3) && id3 == "TAG")
        end -= 128;
    QByteArray footer;
    if (end < kFooter || !file.readExact(end - kFooter, kFooter, footer))
        return false;
    // No tag is not an error: the result is true with Exists still false, unless the file itself
    // failed.
    if (!footer.startsWith("APETAGEX"))
        return !file.failed();
    Exists = true;
    Version = le32(footer, 8);
    Size = le32(footer, 12);
    const quint32 count = le32(footer, 16);
    // Items lie between the tag's start and its footer; a size that reaches before the start of
    // the file leaves none to read.
    const qint64 itemsEnd = end - kFooter;
    // Size counts the footer too: with end 872 and Size 132 the items run from 740 to 840.
    qint64 pos = end - qint64(Size);
    if (pos < 0 || pos > itemsEnd)
        return !file.failed();
    // The items are read in one piece and taken apart in memory.
    const QByteArray items = file.readAt(pos, itemsEnd - pos);
    qsizetype at = 0;
    // An item takes at least 9 bytes: value size, flags and the zero that ends its key.
    for (quint32 i = 0; i < count && at + 9 <= items.size(); ++i) {
        const quint32 valueSize = le32(items, at);
        const qsizetype keyStart = at + 8;
        const qsizetype zero = items.indexOf('\0', keyStart);
        if (zero < 0 || zero - keyStart > kMaxKey)
            break;
        const qsizetype valueStart = zero + 1;
        if (qint64(valueSize) > items.size() - valueStart)
            break;
        const QByteArray value = items.mid(valueStart, std::min<qint64>(valueSize, kMaxValue));
        Fields.append({trimmedBytes(items.mid(keyStart, zero - keyStart)), text8(value)});
        // Steps over the whole value, even where the stored one was cut to kMaxValue.
        at = valueStart + valueSize;
    }
    return !file.failed();
}

QString TAPETag::SeekField(const QByteArray& name) const
{
    const QByteArray wanted = name.toUpper();
    for (const TField& field : Fields)
        if (field.Name.toUpper() == wanted)
            return field.Value;
    return {};
}
