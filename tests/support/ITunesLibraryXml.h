#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kvntest {

// Pieces of an iTunes library file (an XML property list) for tests: tracks and playlists as the
// file writes them, put together by LibraryXml. Extra values are given as a key and the whole value
// element ("<integer>5</integer>", "<true/>").
using PlistValues = QList<QPair<QString, QString>>;

// The location text of a local path as the library writes it: file://localhost/ and percent-escapes.
QString FileLocation(const QString& path);
QString TrackXml(int id, const QString& location, const PlistValues& more = {},
                 const QString& type = QStringLiteral("File"));
// A playlist; an empty persistent or parent ID is left out, and so is an empty item list.
QString PlaylistXml(const QString& name, const QString& persistentId, const QString& parentId,
                    const QList<int>& items, const PlistValues& more = {}, int playlistId = -1);
QByteArray LibraryXml(const QStringList& tracks, const QStringList& playlists);
// Writes the file, making its folder; false (and a test failure) when that fails.
bool WriteLibrary(const QString& path, const QByteArray& xml);

} // namespace kvntest
