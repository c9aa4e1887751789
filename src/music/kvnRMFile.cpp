#include "music/kvnRMFile.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

using namespace kvn::tags;

bool TRealMediaFile::ReadFromFile(kvn::fs::BoundedFile& file)
{
    *this = TRealMediaFile();
    QByteArray head;
    if (!file.readExact(0, 10, head) || !head.startsWith(".RMF"))
        return false;
    // Chunks follow one another: identifier, whole size, version. A size below the 10 header bytes
    // would not move on.
    qint64 pos = 0;
    while (file.readExact(pos, 10, head)) {
        const qint64 size = be32(head, 4);
        if (size < 10)
            return false;
        if (head.startsWith("CONT")) {
            const QByteArray chunk = file.readAt(pos + 10, std::min<qint64>(size - 10, 4 * 65537));
            QString* texts[4] = {&Title, &Author, &Copyright, &Comment};
            qint64 at = 0;
            for (QString* text : texts) {
                if (at + 2 > chunk.size())
                    break;
                const qint64 length = be16(chunk, at);
                *text = text8(chunk.mid(at + 2, length));
                at += 2 + length;
            }
            IsValid = true;
            return true;
        }
        pos += size;
    }
    return false;
}
