/*
 * Builds a library from separately made entries: TrackXml and PlaylistXml each return one as text,
 * LibraryXml joins them between a fixed head and tail and encodes the result as UTF-8, and
 * WriteLibrary stores the bytes. Each entry ends with a line break, so entries are joined with
 * nothing between them. Names, locations, track types and extra keys are escaped here, while
 * persistent IDs and extra values go in unchanged and must already be valid XML.
 */
#include "support/ITunesLibraryXml.h"

#include "platform/FileName.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kvntest {

namespace {

QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Key and value are filled in by one arg call, so a %2 inside a key stays as text and is not taken
// for a placeholder.
QString valuesXml(const PlistValues& values)
{
    QString xml;
    for (const auto& [key, value] : values)
        xml += QStringLiteral("\t\t\t<key>%1</key>%2\n").arg(xmlEscaped(key), value);
    return xml;
}

} // namespace

QString FileLocation(const QString& path)
{
    return QStringLiteral("file://localhost")
           + QString::fromLatin1(kvn::platform::encodeFileName(path).toPercentEncoding("/"));
}

QString TrackXml(int id, const QString& location, const PlistValues& more, const QString& type)
{
    // One arg call fills both places of %1, so the entry's key and its Track ID always agree.
    QString xml = QStringLiteral("\t\t<key>%1</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>%1</integer>\n")
                      .arg(id);
    if (!type.isEmpty())
        xml += QStringLiteral("\t\t\t<key>Track Type</key><string>%1</string>\n").arg(xmlEscaped(type));
    if (!location.isEmpty())
        xml += QStringLiteral("\t\t\t<key>Location</key><string>%1</string>\n").arg(xmlEscaped(location));
    return xml + valuesXml(more) + QStringLiteral("\t\t</dict>\n");
}

QString PlaylistXml(const QString& name, const QString& persistentId, const QString& parentId,
                    const QList<int>& items, const PlistValues& more, int playlistId)
{
    QString xml = QStringLiteral("\t\t<dict>\n\t\t\t<key>Name</key><string>%1</string>\n").arg(xmlEscaped(name));
    // Zero is written as an ID; only a negative number leaves the key out.
    if (playlistId >= 0)
        xml += QStringLiteral("\t\t\t<key>Playlist ID</key><integer>%1</integer>\n").arg(playlistId);
    if (!persistentId.isEmpty())
        xml += QStringLiteral("\t\t\t<key>Playlist Persistent ID</key><string>%1</string>\n").arg(persistentId);
    if (!parentId.isEmpty())
        xml += QStringLiteral("\t\t\t<key>Parent Persistent ID</key><string>%1</string>\n").arg(parentId);
    xml += valuesXml(more);
    if (!items.isEmpty()) {
        xml += QStringLiteral("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n");
        for (int id : items)
            xml += QStringLiteral("\t\t\t\t<dict><key>Track ID</key><integer>%1</integer></dict>\n").arg(id);
        xml += QStringLiteral("\t\t\t</array>\n");
    }
    return xml + QStringLiteral("\t\t</dict>\n");
}

QByteArray LibraryXml(const QStringList& tracks, const QStringList& playlists)
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Tracks</key>\n\t<dict>\n");
    xml += tracks.join(QString());
    xml += QStringLiteral("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n");
    xml += playlists.join(QString());
    xml += QStringLiteral("\t</array>\n</dict>\n</plist>\n");
    return xml.toUtf8();
}

bool WriteLibrary(const QString& path, const QByteArray& xml)
{
    // If the folder can't be made, the file is not opened. The failed expectation does not end the
    // test, so the caller has to look at the result.
    const bool made = QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    const bool ok = made && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(xml) == xml.size();
    EXPECT_TRUE(ok) << path.toStdString();
    return ok;
}

} // namespace kvntest
