#include "music/kvnITunesLibraryReader.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/PosixFs.h"

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace kvn::itunes {

namespace {

// The name the library file gives its master list.
const QString kMasterListName = QStringLiteral("####!####");

// The value of a key, when it is a plain value and not a dictionary or array.
struct TScalar
{
    QString kind; // the element's name: string, integer, real, date, true, false, data
    QString text;
};
using TScalars = QHash<QString, TScalar>;

qint32 clampToInt32(double value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::trunc(value);
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return 0;
    return qint32(value);
}

std::optional<qint64> integerOf(const TScalars& values, const QString& key)
{
    auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    bool ok = false;
    const qint64 v = it->text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

qint32 int32Or(const TScalars& values, const QString& key, qint32 fallback)
{
    const auto v = integerOf(values, key);
    if (!v || *v > std::numeric_limits<qint32>::max() || *v < std::numeric_limits<qint32>::min())
        return fallback;
    return qint32(*v);
}

qint32 decimalOf(const TScalars& values, const QString& key)
{
    bool ok = false;
    const double v = values.value(key).text.trimmed().toDouble(&ok);
    return ok ? clampToInt32(v) : 0;
}

QDateTime dateOf(const TScalars& values, const QString& key)
{
    // The library writes UTC times as 2015-03-02T10:20:30Z.
    QDateTime d = QDateTime::fromString(values.value(key).text.trimmed(), Qt::ISODate);
    return d.isValid() ? d.toUTC() : QDateTime();
}

class TPlistReader
{
public:
    TPlistReader(QXmlStreamReader& AXml, const TCancelled& ACancel) : x(AXml), cancel(ACancel) {}

    kvn::Result<TITunesLibraryContent> Read();

private:
    bool Cancelled() const { return cancel && cancel(); }
    // The value element the reader stands on, as a scalar; a dictionary or array is skipped.
    TScalar ReadScalar();
    void ReadTracks();
    void ReadTrack();
    void ReadPlaylists();
    void ReadPlaylist();
    void ReadPlaylistItems(QVector<qint32>& AIds);

    QXmlStreamReader& x;
    const TCancelled& cancel;
    TITunesLibraryContent content;
    bool cancelled = false;
};

TScalar TPlistReader::ReadScalar()
{
    TScalar s;
    s.kind = x.name().toString();
    if (s.kind == QLatin1String("dict") || s.kind == QLatin1String("array"))
        x.skipCurrentElement();
    else
        s.text = x.readElementText(QXmlStreamReader::SkipChildElements);
    return s;
}

kvn::Result<TITunesLibraryContent> TPlistReader::Read()
{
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
        if (key == QLatin1String("Tracks") && x.name() == QLatin1String("dict"))
            ReadTracks();
        else if (key == QLatin1String("Playlists") && x.name() == QLatin1String("array"))
            ReadPlaylists();
        else
            x.skipCurrentElement();
        key.clear();
    }
    if (cancelled)
        return kvn::Error{0, QStringLiteral("cancelled")};
    if (x.hasError())
        return kvn::Error{0, QStringLiteral("line %1: %2").arg(x.lineNumber()).arg(x.errorString())};
    return std::move(content);
}

void TPlistReader::ReadTracks()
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

void TPlistReader::ReadTrack()
{
    TScalars values;
    QString key;
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::SkipChildElements);
            continue;
        }
        TScalar value = ReadScalar();
        if (!key.isEmpty() && !values.contains(key))
            values.insert(key, std::move(value));
        key.clear();
    }
    if (x.hasError())
        return;
    // Only tracks of files: streams and other kinds have no file to compare.
    const TScalar type = values.value(QStringLiteral("Track Type"));
    if (type.kind != QLatin1String("string") || type.text != QLatin1String("File"))
        return;
    const TScalar location = values.value(QStringLiteral("Location"));
    if (location.kind != QLatin1String("string"))
        return;
    TInfoTracks t;
    t.FullPath = LocalPathOfLocation(location.text);
    const auto id = integerOf(values, QStringLiteral("Track ID"));
    if (t.FullPath.isEmpty() || !id || *id < 0 || *id > std::numeric_limits<qint32>::max())
        return;
    t.TrackID = qint32(*id);
    const qsizetype slash = t.FullPath.lastIndexOf(QLatin1Char('/'));
    t.FileName = t.FullPath.mid(slash + 1);
    t.PathToFile = t.FullPath.left(slash + 1);
    t.TrackName = values.value(QStringLiteral("Name")).text;
    t.Artist = values.value(QStringLiteral("Artist")).text;
    t.Album = values.value(QStringLiteral("Album")).text;
    t.Genre = values.value(QStringLiteral("Genre")).text;
    t.TrackNumber = int32Or(values, QStringLiteral("Track Number"), 0);
    // A year that is not a number counts as this year; a missing one as none.
    if (values.contains(QStringLiteral("Year")))
        t.Year = int32Or(values, QStringLiteral("Year"), QDate::currentDate().year());
    t.Size = std::max<qint64>(0, integerOf(values, QStringLiteral("Size")).value_or(0));
    t.TotalTime = decimalOf(values, QStringLiteral("Total Time"));
    t.BitRate = decimalOf(values, QStringLiteral("Bit Rate"));
    t.SampleRate = decimalOf(values, QStringLiteral("Sample Rate"));
    t.DateModified = dateOf(values, QStringLiteral("Date Modified"));
    t.DateAdded = dateOf(values, QStringLiteral("Date Added"));
    content.Tracks.append(std::move(t));
}

void TPlistReader::ReadPlaylists()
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

void TPlistReader::ReadPlaylistItems(QVector<qint32>& AIds)
{
    while (x.readNextStartElement()) {
        if (x.name() != QLatin1String("dict")) {
            x.skipCurrentElement();
            continue;
        }
        // An item's value is the last element of its dictionary (its "Track ID").
        TScalar last;
        while (x.readNextStartElement())
            last = ReadScalar();
        bool ok = false;
        const qint32 id = last.kind == QLatin1String("integer") ? last.text.trimmed().toInt(&ok) : -1;
        AIds.append(ok ? id : -1);
    }
}

void TPlistReader::ReadPlaylist()
{
    TScalars values;
    TInfoPlaylists p;
    QString key;
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::SkipChildElements);
            continue;
        }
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
    if (p.Name == kMasterListName)
        p.Name = QStringLiteral("Library");
    p.Path = p.Name;
    p.isMaster = values.value(QStringLiteral("Master")).kind.toUpper() == QLatin1String("TRUE");
    p.isFolder = values.value(QStringLiteral("Folder")).kind.toUpper() == QLatin1String("TRUE");
    p.PlaylistsID = int32Or(values, QStringLiteral("Playlist ID"), -1);
    p.PersistentId = values.value(QStringLiteral("Playlist Persistent ID")).text;
    p.ParentPersistentId = values.value(QStringLiteral("Parent Persistent ID")).text;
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

QString LocalPathOfLocation(const QString& ALocation)
{
    // A track names a file: a location that ends in a folder names none.
    const QString path = kvn::platform::localPathFromFileUrl(ALocation);
    return path.endsWith(QLatin1Char('/')) ? QString() : path;
}

kvn::Result<TITunesLibraryContent> ParseLibrary(const QByteArray& AText, const TCancelled& ACancel)
{
    QXmlStreamReader xml(AText);
    return TPlistReader(xml, ACancel).Read();
}

kvn::Result<TITunesLibraryContent> ReadLibraryFile(const QString& APath, const TCancelled& ACancel)
{
    auto handle =
        kvn::fs::FileHandle::openRegularAt(AT_FDCWD, kvn::platform::encodeFileName(APath), APath);
    if (!handle)
        return handle.error();
    auto st = handle->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return kvn::Error{0, APath + QStringLiteral(": not a regular file")};
    QFile file;
    if (!file.open(handle->fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return kvn::Error{0, APath + QStringLiteral(": ") + file.errorString()};
    handle->adviseSequential();
    // The reader pulls the file in pieces: a library of any size is never held as one text.
    QXmlStreamReader xml(&file);
    auto result = TPlistReader(xml, ACancel).Read();
    if (!result)
        return kvn::Error{0, APath + QStringLiteral(": ") + result.error().message};
    return result;
}

} // namespace kvn::itunes
