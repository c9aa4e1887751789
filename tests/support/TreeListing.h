#pragma once

#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <QCryptographicHash>
#include <QStringList>

namespace kvntest {

namespace fs = kvn::fs;

// Every entry below the root with what makes it that entry: kind, size, content digest,
// permission bits, modification time to the nanosecond, link target. Walked through platform/, so
// names that are not valid UTF-8 are listed by their own bytes.
inline void listInto(const QString& root, const QString& rel, QStringList& lines)
{
    auto entries = fs::listDirectory(root + rel);
    if (!entries) {
        lines << rel + QStringLiteral(" unlistable");
        return;
    }
    for (const fs::DirEntry& entry : *entries) {
        const QString childRel = rel + QLatin1Char('/') + entry.name;
        const QString path = root + childRel;
        auto st = fs::statPath(path, fs::Follow::No);
        if (!st) {
            lines << childRel + QStringLiteral(" ?");
            continue;
        }
        QString line = childRel + QStringLiteral(" mode=%1").arg(st->mode, 0, 8);
        if (st->isSymLink()) {
            line += QStringLiteral(" -> ") + *fs::readSymLink(path);
        } else if (st->isRegular()) {
            auto data = fs::readSmallFile(path, 1 << 20);
            line += QStringLiteral(" size=%1 mtime=%2 sha=%3")
                        .arg(st->size)
                        .arg(st->modifiedNs)
                        .arg(data ? QString::fromLatin1(
                                        QCryptographicHash::hash(*data, QCryptographicHash::Sha256).toHex())
                                  : QStringLiteral("unreadable"));
        } else {
            line += QStringLiteral(" dir");
            listInto(root, childRel, lines);
        }
        lines << line;
    }
}

inline QStringList digestListing(const QString& root)
{
    QStringList lines;
    listInto(root, QString(), lines);
    lines.sort();
    return lines;
}

} // namespace kvntest
