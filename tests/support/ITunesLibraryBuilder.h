#pragma once

#include <QList>
#include <QString>

namespace kvntest {

// Text of an iTunes library property list laid out as the files that users carry over hold it
// (tab indentation, one key/value pair per line). Locations are given as stored (URLs).
struct LibraryTrackSpec
{
    qint64 id = 0;
    QString location; // empty: no "Location" key
    QString name;
    QString trackType = QStringLiteral("File");
};

struct LibraryPlaylistSpec
{
    enum class Items
    {
        Array,
        None,
        SelfClosing
    };
    QString name;
    QList<qint64> trackIds;
    bool master = false;
    Items items = Items::Array; // how an empty list is written
};

QString ITunesLibraryText(const QList<LibraryTrackSpec>& tracks,
                          const QList<LibraryPlaylistSpec>& playlists);

// "file://" + percent-escaped path, independent of the program's own converter.
QString FileUrlOf(const QString& path);

} // namespace kvntest
