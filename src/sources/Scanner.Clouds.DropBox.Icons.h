#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace Scanner::Clouds::DropBox {

// The provider's icon archive, a ZIP from the network, read in memory within fixed bounds: no
// name inside it is ever used as a file path, only as the icon's key ("icons/page_white48.gif" gives
// "page_white48"). Entries that are not pictures (PNG, GIF, JPEG) are skipped.
class TIconArchive
{
public:
    static constexpr qint64 kMaxArchiveBytes = 20LL << 20; // the real archive is well below 1 MiB
    static constexpr int kMaxEntries = 5000;
    static constexpr qint64 kMaxEntryBytes = 1LL << 20; // an icon, inflated
    static constexpr qint64 kMaxTotalBytes = 64LL << 20;

    // The icons by key; empty, with AError set, for an archive that breaks a bound or is no ZIP.
    static QMap<QString, QByteArray> Read(const QByteArray& AArchive, QString& AError);
    static QString KeyOf(const QString& AEntryName);
};

} // namespace Scanner::Clouds::DropBox
