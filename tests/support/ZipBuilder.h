/*
 * Assembles a ZIP file from three parts joined at the end: local headers each followed by name and
 * data, the central directory, and the end record. One pass over the entries fills the first two
 * side by side, because a directory record needs the offset of its local header. Sizes and offsets
 * are written in 32 bits, entry counts in 16.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <zlib.h>

namespace kvntest {

// A ZIP archive of stored (uncompressed) entries, made in memory. `declaredSize` other than -1
// writes that inflated size into the directory instead of the real one (a lying archive).
inline QByteArray MakeZip(const QList<QPair<QByteArray, QByteArray>>& entries, qint64 declaredSize = -1)
{
    // Low byte first, as ZIP requires: 0x0102 goes out as 02 01.
    auto u16 = [](QByteArray& out, quint32 v) { out += char(v & 0xff), out += char((v >> 8) & 0xff); };
    auto u32 = [&](QByteArray& out, quint32 v) { u16(out, v & 0xffff), u16(out, v >> 16); };
    QByteArray body, directory;
    for (const auto& [name, data] : entries) {
        const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
        // Taken before the header is added. A local header has 30 bytes, so after a first entry
        // "a.txt" with 3 bytes of data the second starts at 30 + 5 + 3 = 38.
        const quint32 offset = quint32(body.size());
        const quint32 size = declaredSize < 0 ? quint32(data.size()) : quint32(declaredSize);
        u32(body, 0x04034b50), u16(body, 20), u16(body, 0), u16(body, 0), u32(body, 0), u32(body, crc);
        u32(body, quint32(data.size())), u32(body, size), u16(body, quint32(name.size())), u16(body, 0);
        body += name + data;
        u32(directory, 0x02014b50), u16(directory, 20), u16(directory, 20), u16(directory, 0);
        u16(directory, 0), u32(directory, 0), u32(directory, crc), u32(directory, quint32(data.size()));
        u32(directory, size), u16(directory, quint32(name.size())), u16(directory, 0), u16(directory, 0);
        u16(directory, 0), u16(directory, 0), u32(directory, 0), u32(directory, offset);
        directory += name;
    }
    QByteArray end;
    u32(end, 0x06054b50), u16(end, 0), u16(end, 0), u16(end, quint32(entries.size()));
    u16(end, quint32(entries.size())), u32(end, quint32(directory.size())), u32(end, quint32(body.size()));
    u16(end, 0);
    return body + directory + end;
}

} // namespace kvntest
