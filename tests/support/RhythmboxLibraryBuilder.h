#pragma once

#include <QList>
#include <QString>

namespace kvntest {

// The two files of the desktop player's library laid out as the player writes them (two-space
// indentation, empty elements self-closing). Locations are given as stored (URLs).
struct RhythmboxSongSpec
{
    QString location;
    QString title;
    QString type = QStringLiteral("song");
};

struct RhythmboxPlaylistSpec
{
    QString name;
    QList<QString> locations;
    QString type = QStringLiteral("static");
};

QString RhythmdbText(const QList<RhythmboxSongSpec>& songs);
QString RhythmboxPlaylistsText(const QList<RhythmboxPlaylistSpec>& playlists);

} // namespace kvntest
