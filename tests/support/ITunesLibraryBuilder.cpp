/*
 * Writes a whole library as one string in a single pass: a fixed head, a dict for each track, a
 * dict for each playlist, then the closing tags. Play counts and persistent IDs are derived from
 * the track's ID or the playlist's place in the list, so equal specs give equal text. An entry's
 * pieces start with their line break instead of ending with it, so the fixed text after each loop
 * has to start with one too. The specs are not checked: a repeated track ID, or a playlist row
 * naming an unknown track, is written as given.
 */
#include "support/ITunesLibraryBuilder.h"

#include <QUrl>

namespace kvntest {

namespace {

// Escapes markup but leaves double quotes plain: a "b" & c becomes a "b" &amp; c. A literal &quot;
// in the text survives, since its ampersand is escaped first and the replacement no longer matches
// it.
QString plistEscaped(const QString& text)
{
    return text.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\""));
}

} // namespace

QString FileUrlOf(const QString& path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

QString ITunesLibraryText(const QList<LibraryTrackSpec>& tracks, const QList<LibraryPlaylistSpec>& playlists)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n<dict>\n"
                                 "\t<key>Major Version</key><integer>1</integer>\n"
                                 "\t<key>Minor Version</key><integer>1</integer>\n"
                                 "\t<key>Date</key><date>2024-03-01T10:00:00Z</date>\n"
                                 "\t<key>Show Content Ratings</key><true/>\n"
                                 "\t<key>Library Persistent ID</key><string>5A1C0FFEE0DDF00D</string>\n"
                                 "\t<key>Tracks</key>\n\t<dict>");
    for (const auto& t : tracks) {
        out += QStringLiteral("\n\t\t<key>%1</key>\n\t\t<dict>").arg(t.id);
        out += QStringLiteral("\n\t\t\t<key>Track ID</key><integer>%1</integer>").arg(t.id);
        out += QStringLiteral("\n\t\t\t<key>Name</key><string>%1</string>").arg(plistEscaped(t.name));
        out += QStringLiteral("\n\t\t\t<key>Kind</key><string>MPEG audio file</string>");
        out += QStringLiteral("\n\t\t\t<key>Play Count</key><integer>%1</integer>").arg(t.id * 3);
        // The ID is padded to two decimal digits, so 7 ends in 07; the text keeps its 16
        // characters only for IDs from 0 to 99.
        out += QStringLiteral("\n\t\t\t<key>Persistent ID</key><string>00000000000000%1</string>")
                   .arg(t.id, 2, 10, QLatin1Char('0'));
        out += QStringLiteral("\n\t\t\t<key>Track Type</key><string>%1</string>").arg(t.trackType);
        if (!t.location.isEmpty())
            out += QStringLiteral("\n\t\t\t<key>Location</key><string>%1</string>").arg(plistEscaped(t.location));
        out += QStringLiteral("\n\t\t\t<key>File Folder Count</key><integer>-1</integer>");
        out += QStringLiteral("\n\t\t</dict>");
    }
    out += QStringLiteral("\n\t</dict>\n\t<key>Playlists</key>\n\t<array>");
    // Counts from 1, so the first playlist gets ID 1001 and a persistent ID ending in 01.
    int number = 0;
    for (const auto& p : playlists) {
        ++number;
        out += QStringLiteral("\n\t\t<dict>");
        out += QStringLiteral("\n\t\t\t<key>Name</key><string>%1</string>").arg(plistEscaped(p.name));
        if (p.master)
            out += QStringLiteral("\n\t\t\t<key>Master</key><true/>");
        out += QStringLiteral("\n\t\t\t<key>Playlist ID</key><integer>%1</integer>").arg(1000 + number);
        out += QStringLiteral("\n\t\t\t<key>Playlist Persistent ID</key><string>ABCDEF00000000%1</string>")
                   .arg(number, 2, 10, QLatin1Char('0'));
        out += QStringLiteral("\n\t\t\t<key>All Items</key><true/>");
        // Rows win over `items`: with at least one track ID the full array is written, even under
        // None or SelfClosing. An empty list under None matches neither branch and gets no key.
        if (!p.trackIds.isEmpty() || p.items == LibraryPlaylistSpec::Items::Array) {
            out += QStringLiteral("\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>");
            for (qint64 id : p.trackIds) {
                out += QStringLiteral("\n\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>%1</integer>"
                                      "\n\t\t\t\t</dict>")
                           .arg(id);
            }
            out += QStringLiteral("\n\t\t\t</array>");
        } else if (p.items == LibraryPlaylistSpec::Items::SelfClosing) {
            out += QStringLiteral("\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array/>");
        }
        out += QStringLiteral("\n\t\t</dict>");
    }
    out += QStringLiteral("\n\t</array>\n</dict>\n</plist>\n");
    return out;
}

} // namespace kvntest
