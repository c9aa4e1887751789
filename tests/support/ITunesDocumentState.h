#pragma once

// Every piece and value of an iTunes library document in one text, so that two readings can be
// compared and a difference shows where it is. Header only: the fuzz targets use it too.

#include "platform/stores/ITunesLibraryDocument.h"

#include <QString>
#include <string>

namespace kvntest {

inline std::string ITunesDocumentState(const kvn::platform::ITunesLibraryDocument& doc)
{
    QString out;
    for (const auto& t : doc.tracks())
        out += QStringLiteral("track %1|%2|%3|%4|%5|%6-%7\n%8\n")
                   .arg(t.id)
                   .arg(t.trackType, t.name, t.location)
                   .arg(t.removed)
                   .arg(t.locationFrom)
                   .arg(t.locationTo)
                   .arg(t.text.toString());
    for (const auto& p : doc.playlists()) {
        out += QStringLiteral("playlist %1|%2|%3|%4|%5|indent[%6]|empty[%7]\nhead[%8]\ntail[%9]\n")
                   .arg(p.name)
                   .arg(p.playlistId)
                   .arg(p.persistentId)
                   .arg(p.master)
                   .arg(int(p.items))
                   .arg(p.indent, p.emptyItems.join(u'|'), p.head.toString(), p.tail.toString());
        for (const auto& between : p.between)
            out += QStringLiteral("between[%1]\n").arg(between.toString());
        for (const auto& r : p.rows)
            out += QStringLiteral("row %1 in %2: %3\n").arg(r.trackId).arg(r.block).arg(r.text.toString());
    }
    return out.toStdString();
}

} // namespace kvntest
