#include "support/RhythmboxLibraryBuilder.h"

namespace kvntest {

QString RhythmdbText(const QList<RhythmboxSongSpec>& songs)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n");
    for (const auto& s : songs) {
        // Numbers that differ per song but do not depend on the song's place in the list.
        const auto n = s.title.size();
        out += QStringLiteral("  <entry type=\"%1\">\n").arg(s.type);
        out += QStringLiteral("    <title>%1</title>\n").arg(s.title.toHtmlEscaped());
        out += QStringLiteral("    <genre>Unknown</genre>\n    <artist>Band</artist>\n");
        out += QStringLiteral("    <duration>%1</duration>\n").arg(30 + n);
        out += QStringLiteral("    <location>%1</location>\n").arg(s.location.toHtmlEscaped());
        out += QStringLiteral("    <mtime>1700000000</mtime>\n    <play-count>%1</play-count>\n").arg(n);
        out += QStringLiteral("    <media-type>audio/mpeg</media-type>\n    <comment/>\n  </entry>\n");
    }
    return out + QStringLiteral("</rhythmdb>\n");
}

QString RhythmboxPlaylistsText(const QList<RhythmboxPlaylistSpec>& playlists)
{
    QString out = QStringLiteral("<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n");
    for (const auto& p : playlists) {
        const QString open =
            QStringLiteral("  <playlist name=\"%1\" show-browser=\"false\" browser-position=\"180\" "
                           "search-type=\"search-match\" type=\"%2\"")
                .arg(p.name.toHtmlEscaped(), p.type);
        if (p.type == QLatin1String("automatic")) {
            out += open + QStringLiteral(" sort-key=\"Title\" sort-direction=\"0\">\n    <conjunction>\n"
                                         "      <equals prop=\"type\">song</equals>\n    </conjunction>\n"
                                         "  </playlist>\n");
        } else if (p.locations.isEmpty()) {
            out += open + QStringLiteral("/>\n");
        } else {
            out += open + QStringLiteral(">\n");
            for (const QString& l : p.locations)
                out += QStringLiteral("    <location>%1</location>\n").arg(l.toHtmlEscaped());
            out += QStringLiteral("  </playlist>\n");
        }
    }
    return out + QStringLiteral("</rhythmdb-playlists>\n");
}

} // namespace kvntest
