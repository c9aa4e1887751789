#include "music/kvnVorbisComment.h"

#include "music/kvnTagBytes.h"

using namespace kvn::tags;

bool TVorbisComment::Parse(const QByteArray& data)
{
    if (data.size() < 8)
        return false;
    const quint32 vendorLength = le32(data, 0);
    if (vendorLength > quint64(data.size()) - 8)
        return false;
    Vendor = textUtf8(data.mid(4, vendorLength));
    qint64 pos = 4 + qint64(vendorLength);
    Count = le32(data, pos);
    pos += 4;
    // Each field takes at least its four length bytes, so the count cannot outrun the data.
    for (quint32 i = 0; i < Count && pos + 4 <= data.size(); ++i) {
        const quint32 length = le32(data, pos);
        pos += 4;
        if (length > quint64(data.size() - pos))
            break;
        const QByteArray field = data.mid(pos, length);
        pos += length;
        const qsizetype eq = field.indexOf('=');
        if (eq < 0)
            Fields.append({QByteArray(), textUtf8(field)});
        else
            Fields.append({field.left(eq).toUpper(), QString::fromUtf8(field.mid(eq + 1)).trimmed()});
    }
    return true;
}
