/*
 * Walks an XML property list once, forward only, and gathers its file tracks and playlists into
 * one content object. Each reading method is called with the stream on the start tag of its
 * element and, unless cancelled or stopped by an XML error, leaves it at the matching end tag, so
 * the caller's loop goes on with the next sibling. A dictionary is a flat run of key and value
 * elements, so the loops carry the last key over to the value after it. Tracks and playlists first
 * collect their values in a hash and convert them once the dictionary has ended. An XML error ends
 * the loops, and Read turns it into the result.
 */
#include "support/ITunesStreamLibraryReader.h"

#include <cmath>
#include <limits>
#include <QHash>
#include <QXmlStreamReader>

namespace kvntest {

namespace {

// The name the library file gives its master list.
const QString kStreamRefMasterListName = QStringLiteral("####!####");

// The value of a key, when it is a plain value and not a dictionary or array.
struct StreamRefScalar
{
    QString kind; // the element's name: string, integer, real, date, true, false, data
    QString text;
};
using StreamRefScalars = QHash<QString, StreamRefScalar>;

qint32 streamRefClampToInt32(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Truncating before the range test keeps 2147483647.5, which becomes the largest qint32
    // instead of 0.
    value = std::trunc(value);
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return 0;
    return qint32(value);
}

// Nothing comes back for a missing key, for text such as "3.5" and for a number beyond 64 bits.
// The element's kind is not looked at, so a string element holding "12" counts as 12.
std::optional<qint64> streamRefIntegerOf(const StreamRefScalars& values, const QString& key)
{
    auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    bool ok = false;
    const qint64 v = it->text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The fallback stands in for a missing or unreadable value and equally for one that does not fit
// 32 bits, so 3000000000 is not wrapped to a negative number.
qint32 streamRefInt32Or(const StreamRefScalars& values, const QString& key, qint32 fallback)
{
    const auto v = streamRefIntegerOf(values, key);
    if (!v || *v > std::numeric_limits<qint32>::max() || *v < std::numeric_limits<qint32>::min())
        return fallback;
    return qint32(*v);
}

// Parsing as a double accepts fractions that the integer route refuses: "320.7" gives 320. A
// missing key yields an empty text, which fails to parse and so gives 0.
qint32 streamRefDecimalOf(const StreamRefScalars& values, const QString& key)
{
    bool ok = false;
    const double v = values.value(key).text.trimmed().toDouble(&ok);
    return ok ? streamRefClampToInt32(v) : 0;
}

QDateTime streamRefDateOf(const StreamRefScalars& values, const QString& key)
{
    // The library writes UTC times as 2015-03-02T10:20:30Z.
    QDateTime d = QDateTime::fromString(values.value(key).text.trimmed(), Qt::ISODate);
    // Text without a zone is taken as local time by Qt and shifted to UTC here; missing or
    // unreadable text ends as an invalid date.
    return d.isValid() ? d.toUTC() : QDateTime();
}

class StreamRefPlistReader
{
public:
    StreamRefPlistReader(QXmlStreamReader& AXml, const kvn::itunes::TCancelled& ACancel)
        : x(AXml), cancel(ACancel)
    {}

    kvn::Result<TITunesLibraryContent> Read();

private:
    // An empty callback means that the reading cannot be cancelled.
    bool Cancelled() const { return cancel && cancel(); }
    // The value element the reader stands on, as a scalar; a dictionary or array is skipped.
    StreamRefScalar ReadScalar();
    void ReadTracks();
    void ReadTrack();
    void ReadPlaylists();
    void ReadPlaylist();
    void ReadPlaylistItems(QVector<qint32>& AIds);

    // Both references are borrowed, so the stream and the callback must outlive this object.
    QXmlStreamReader& x;
    const kvn::itunes::TCancelled& cancel;
    TITunesLibraryContent content;
    // Set by the two list readers when they return in the middle of their element. The stream is
    // then at no sibling boundary, so Read must not go on reading from it.
    bool cancelled = false;
};

// Either branch consumes the element up to its end tag, which the callers' loops depend on. For an
// empty element such as true, the kind alone carries the value and the text stays empty.
StreamRefScalar StreamRefPlistReader::ReadScalar()
{
    StreamRefScalar s;
    s.kind = x.name().toString();
    if (s.kind == QLatin1String("dict") || s.kind == QLatin1String("array"))
        x.skipCurrentElement();
    else
        s.text = x.readElementText(QXmlStreamReader::SkipChildElements);
    return s;
}

kvn::Result<TITunesLibraryContent> StreamRefPlistReader::Read()
{
    // Empty input ends here too, so it is reported as not being a property list rather than with
    // the parser's own message.
    if (!x.readNextStartElement() || x.name() != QLatin1String("plist"))
        return kvn::Error{0, QStringLiteral("not a property list")};
    if (!x.readNextStartElement() || x.name() != QLatin1String("dict"))
        return kvn::Error{0, QStringLiteral("the property list holds no dictionary")};
    QString key;
    while (!cancelled && x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::SkipChildElements);
            continue;
        }
        // Key and element type must both fit; a Tracks key followed by an array, for instance, is
        // skipped as a whole.
        if (key == QLatin1String("Tracks") && x.name() == QLatin1String("dict"))
            ReadTracks();
        else if (key == QLatin1String("Playlists") && x.name() == QLatin1String("array"))
            ReadPlaylists();
        else
            x.skipCurrentElement();
        // Without this, a value that has no key of its own would be taken under the key of the
        // value before it.
        key.clear();
    }
    if (cancelled)
        return kvn::Error{0, QStringLiteral("cancelled")};
    // The loops end in the same way at an end tag and at an XML error, so only this test tells a
    // complete dictionary from one cut short. Whatever was gathered before the error is dropped.
    if (x.hasError())
        return kvn::Error{0, QStringLiteral("line %1: %2").arg(x.lineNumber()).arg(x.errorString())};
    // The content is a member, so it is moved only because of the explicit move. The object is
    // spent afterwards, and Read is meant for one call.
    return std::move(content);
}

void StreamRefPlistReader::ReadTracks()
{
    while (x.readNextStartElement()) {
        if (Cancelled()) {
            cancelled = true;
            return;
        }
        if (x.name() == QLatin1String("dict"))
            ReadTrack();
        else
            x.skipCurrentElement(); // the track ID keys repeat what the track says
    }
}

void StreamRefPlistReader::ReadTrack()
{
    StreamRefScalars values;
    QString key;
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::SkipChildElements);
            continue;
        }
        // The value is read before the key is judged, because its element has to be consumed even
        // when it is dropped. Of a repeated key, the first value wins.
        StreamRefScalar value = ReadScalar();
        if (!key.isEmpty() && !values.contains(key))
            values.insert(key, std::move(value));
        key.clear();
    }
    // The dictionary may have been cut off, so no half-read track is added; Read reports the
    // error.
    if (x.hasError())
        return;
    // Only tracks of files: streams and other kinds have no file to compare.
    const StreamRefScalar type = values.value(QStringLiteral("Track Type"));
    if (type.kind != QLatin1String("string") || type.text != QLatin1String("File"))
        return;
    const StreamRefScalar location = values.value(QStringLiteral("Location"));
    if (location.kind != QLatin1String("string"))
        return;
    TInfoTracks t;
    t.FullPath = kvn::itunes::LocalPathOfLocation(location.text);
    const auto id = streamRefIntegerOf(values, QStringLiteral("Track ID"));
    // The ID must lie in 0 to 2147483647. Without a usable ID or path the whole track is left out,
    // whereas the fields below fall back to defaults.
    if (t.FullPath.isEmpty() || !id || *id < 0 || *id > std::numeric_limits<qint32>::max())
        return;
    t.TrackID = qint32(*id);
    // The folder keeps its trailing slash: "/music/a.mp3" splits at index 6 into "/music/" and
    // "a.mp3". With no slash the index is -1, so the whole text becomes the file name and the
    // folder is empty.
    const qsizetype slash = t.FullPath.lastIndexOf(QLatin1Char('/'));
    t.FileName = t.FullPath.mid(slash + 1);
    t.PathToFile = t.FullPath.left(slash + 1);
    t.TrackName = values.value(QStringLiteral("Name")).text;
    t.Artist = values.value(QStringLiteral("Artist")).text;
    t.Album = values.value(QStringLiteral("Album")).text;
    t.Genre = values.value(QStringLiteral("Genre")).text;
    t.TrackNumber = streamRefInt32Or(values, QStringLiteral("Track Number"), 0);
    // A year that is not a number counts as this year; a missing one as none.
    if (values.contains(QStringLiteral("Year")))
        t.Year = streamRefInt32Or(values, QStringLiteral("Year"), QDate::currentDate().year());
    // A missing, unreadable or negative size becomes 0. The value stays 64 bits wide here, so
    // sizes above 2 GiB pass unchanged.
    t.Size = std::max<qint64>(0, streamRefIntegerOf(values, QStringLiteral("Size")).value_or(0));
    t.TotalTime = streamRefDecimalOf(values, QStringLiteral("Total Time"));
    t.BitRate = streamRefDecimalOf(values, QStringLiteral("Bit Rate"));
    t.SampleRate = streamRefDecimalOf(values, QStringLiteral("Sample Rate"));
    t.DateModified = streamRefDateOf(values, QStringLiteral("Date Modified"));
    t.DateAdded = streamRefDateOf(values, QStringLiteral("Date Added"));
    content.Tracks.append(std::move(t));
}

void StreamRefPlistReader::ReadPlaylists()
{
    while (x.readNextStartElement()) {
        if (Cancelled()) {
            cancelled = true;
            return;
        }
        if (x.name() == QLatin1String("dict"))
            ReadPlaylist();
        else
            x.skipCurrentElement();
    }
}

// Each dictionary adds exactly one entry, -1 when its ID cannot be read, so the entries keep the
// order and number of the playlist's items.
void StreamRefPlistReader::ReadPlaylistItems(QVector<qint32>& AIds)
{
    while (x.readNextStartElement()) {
        if (x.name() != QLatin1String("dict")) {
            x.skipCurrentElement();
            continue;
        }
        // An item's value is the last element of its dictionary (its "Track ID").
        StreamRefScalar last;
        // Every child overwrites the one before, the key element included. After a "Track ID" key
        // and an integer 123, what remains is the integer; an empty dictionary leaves an empty
        // kind and gives -1.
        while (x.readNextStartElement())
            last = ReadScalar();
        bool ok = false;
        // A number too large for 32 bits leaves ok false, as does a kind other than integer, and
        // both end as -1.
        const qint32 id = last.kind == QLatin1String("integer") ? last.text.trimmed().toInt(&ok) : -1;
        AIds.append(ok ? id : -1);
    }
}

void StreamRefPlistReader::ReadPlaylist()
{
    StreamRefScalars values;
    TInfoPlaylists p;
    QString key;
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::SkipChildElements);
            continue;
        }
        // The item list goes straight into the playlist and never into the hash. In the next
        // branch the duplicate test comes before ReadScalar, so a repeated key leaves its element
        // unread and the last branch has to skip it.
        if (key == QLatin1String("Playlist Items") && x.name() == QLatin1String("array"))
            ReadPlaylistItems(p.arrTrackId);
        else if (!key.isEmpty() && !values.contains(key))
            values.insert(key, ReadScalar());
        else
            x.skipCurrentElement();
        key.clear();
    }
    if (x.hasError())
        return;
    p.Name = values.value(QStringLiteral("Name")).text;
    if (p.Name == kStreamRefMasterListName)
        p.Name = QStringLiteral("Library");
    p.Path = p.Name;
    // A property list writes a boolean as the element's name, so the kind is compared and not the
    // text. A missing key has an empty kind and counts as false.
    p.isMaster = values.value(QStringLiteral("Master")).kind.toUpper() == QLatin1String("TRUE");
    p.isFolder = values.value(QStringLiteral("Folder")).kind.toUpper() == QLatin1String("TRUE");
    p.PlaylistsID = streamRefInt32Or(values, QStringLiteral("Playlist ID"), -1);
    p.PersistentId = values.value(QStringLiteral("Playlist Persistent ID")).text;
    p.ParentPersistentId = values.value(QStringLiteral("Parent Persistent ID")).text;
    // The order decides when several keys are there: with both "Music" and "Movies" the playlist
    // counts as music. Only the presence of the key matters, not its value; with none of them the
    // type keeps its default.
    static const std::pair<const char*, ITunesMediaTypeList> kKinds[] = {
        {"Music", itlMusic},       {"Movies", itlMovies},   {"TV Shows", itlTVShows},
        {"Podcasts", itlPodcasts}, {"iTunesU", itlITunesU}, {"Books", itlBooks}};
    for (const auto& [name, type] : kKinds) {
        if (values.contains(QLatin1String(name))) {
            p.iTunesTypeList = type;
            break;
        }
    }
    content.Playlists.append(std::move(p));
}

} // namespace

kvn::Result<TITunesLibraryContent> ParseLibraryWithStreamReader(const QByteArray& text)
{
    QXmlStreamReader xml(text);
    // The reader keeps a reference to this callback, so it needs a name and a life beyond the call
    // to Read. Being empty, it never cancels.
    const kvn::itunes::TCancelled never;
    return StreamRefPlistReader(xml, never).Read();
}

} // namespace kvntest
