#include "music/kvnITunesLibraryReader.h"

#include "platform/FileUrl.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "platform/stores/PlistXmlReader.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <QHash>

namespace kvn::itunes {

namespace {

// The name the library file gives its master list.
const QString kMasterListName = QStringLiteral("####!####");

// The value of a key, when it is a plain value and not a dictionary or array.
struct TScalar
{
    QByteArrayView kind; // the element's name: string, integer, real, date, true, false, data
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

std::optional<qint64> integerOfText(const QString* text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

qint32 int32OfText(const QString* text, qint32 fallback)
{
    const auto v = integerOfText(text);
    if (!v || *v > std::numeric_limits<qint32>::max() || *v < std::numeric_limits<qint32>::min())
        return fallback;
    return qint32(*v);
}

qint32 decimalOfText(const QString* text)
{
    if (!text)
        return 0;
    bool ok = false;
    const double v = text->trimmed().toDouble(&ok);
    return ok ? clampToInt32(v) : 0;
}

QDateTime dateOfText(const QString* text)
{
    if (!text)
        return QDateTime();
    // The library writes UTC times as 2015-03-02T10:20:30Z. That form is read here directly: the
    // general parse asks the system for the local time zone each time, which costs more than all
    // the rest of a track's values.
    const QString& t = *text;
    const auto digits = [&t](int from, int count) {
        int value = 0;
        for (int k = from; k < from + count; ++k) {
            const char16_t c = t[k].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    if (t.size() == 20 && t[4] == u'-' && t[7] == u'-' && t[10] == u'T' && t[13] == u':' && t[16] == u':' &&
        t[19] == u'Z') {
        const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
        const QTime time(digits(11, 2), digits(14, 2), digits(17, 2));
        if (digits(0, 4) >= 0 && date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    QDateTime d = QDateTime::fromString(text->trimmed(), Qt::ISODate);
    return d.isValid() ? d.toUTC() : QDateTime();
}

// An item's track ID as QString::toInt() reads it, without making a text of the common ASCII form.
bool itemIdOf(QByteArrayView text, qint32* id)
{
    bool ok = false;
    if (std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; }))
        *id = QByteArray::fromRawData(text.data(), text.size()).trimmed().toInt(&ok);
    else
        *id = QString::fromUtf8(text).trimmed().toInt(&ok);
    return ok;
}

bool isTrueElement(QByteArrayView kind)
{
    return kind.compare(QByteArrayView("true"), Qt::CaseInsensitive) == 0;
}

// The keys of a track that the scan keeps; every other key is skipped unread.
enum TTrackKey : int
{
    tkTrackType,
    tkLocation,
    tkTrackId,
    tkName,
    tkArtist,
    tkAlbum,
    tkGenre,
    tkTrackNumber,
    tkYear,
    tkSize,
    tkTotalTime,
    tkBitRate,
    tkSampleRate,
    tkDateModified,
    tkDateAdded,
    tkCount
};

int trackKeyOf(QByteArrayView key)
{
    static const QByteArrayView kNames[tkCount] = {
        "Track Type", "Location", "Track ID",     "Name",          "Artist",
        "Album",      "Genre",    "Track Number", "Year",          "Size",
        "Total Time", "Bit Rate", "Sample Rate",  "Date Modified", "Date Added"};
    for (int k = 0; k < tkCount; ++k) {
        if (key == kNames[k])
            return k;
    }
    return -1;
}

// Walks the library's property list with the pull reader, in the manner of a general XML stream
// reader: text between elements is passed over, a value's text is the concatenation of its text
// and CDATA pieces (comments and nested elements left out).
class TPlistReader
{
public:
    TPlistReader(QByteArrayView AText, const TCancelled& ACancel)
        : text(AText), x(AText.data(), AText.size()), cancel(ACancel)
    {}

    kvn::Result<TITunesLibraryContent> Read();

private:
    bool Cancelled() const { return cancel && cancel(); }
    // Moves to the next start tag inside the current element; false at its end, the document's
    // end or an error.
    bool NextStart();
    // The text of the element the reader stands on, up to its end tag; a span of the file when
    // it is one plain run, else collected in `buffer`.
    QByteArrayView ElementText(QByteArray& buffer);
    // The value element the reader stands on, as a scalar; a dictionary or array is skipped.
    TScalar ReadScalar();
    bool IsStart(QByteArrayView name) const { return x.name() == name; }
    void ReadTracks();
    void ReadTrack();
    void ReadPlaylists();
    void ReadPlaylist();
    void ReadPlaylistItems(QVector<qint32>& AIds);
    kvn::Error Failure() const;

    QByteArrayView text;
    kvn::platform::PlistXmlReader x;
    const TCancelled& cancel;
    TITunesLibraryContent content;
    bool cancelled = false;
    bool entities = false;
    QByteArray keyBuffer;
    QByteArray valueBuffer;
};

bool TPlistReader::NextStart()
{
    using Token = kvn::platform::PlistXmlReader::Token;
    for (;;) {
        switch (x.next()) {
        case Token::StartElement:
            return true;
        case Token::EndElement:
        case Token::EndDocument:
        case Token::Invalid:
            return false;
        case Token::Doctype:
            entities = entities || x.declaresEntities();
            break;
        default:
            break;
        }
    }
}

QByteArrayView TPlistReader::ElementText(QByteArray& buffer)
{
    using Token = kvn::platform::PlistXmlReader::Token;
    QByteArrayView result;
    bool collected = false;
    for (;;) {
        switch (x.next()) {
        case Token::Text: {
            const QByteArrayView part = x.text();
            const bool inFile = part.data() >= text.data() && part.data() < text.data() + text.size();
            if (result.isNull() && !collected && inFile) {
                result = part;
                break;
            }
            if (!collected) {
                buffer.resize(0);
                buffer.append(result);
                collected = true;
            }
            buffer.append(part);
            break;
        }
        case Token::StartElement:
            x.skipElement();
            break;
        case Token::EndElement:
            return collected ? QByteArrayView(buffer) : (result.isNull() ? QByteArrayView("") : result);
        case Token::EndDocument:
        case Token::Invalid:
            return {};
        default:
            break;
        }
    }
}

TScalar TPlistReader::ReadScalar()
{
    TScalar s;
    s.kind = x.name();
    if (s.kind == "dict" || s.kind == "array")
        x.skipElement();
    else
        s.text = kvn::platform::plistText(ElementText(valueBuffer));
    return s;
}

kvn::Error TPlistReader::Failure() const
{
    return kvn::Error{0, QStringLiteral("line %1: %2").arg(x.lineNumber()).arg(x.errorString())};
}

kvn::Result<TITunesLibraryContent> TPlistReader::Read()
{
    bool notUtf8 = false;
    if (const qsizetype bad = kvn::platform::plistFirstBadCharacter(text.data(), text.size(), &notUtf8);
        bad >= 0) {
        const qsizetype line = 1 + std::count(text.data(), text.data() + bad, '\n');
        return kvn::Error{0, (notUtf8 ? QStringLiteral("line %1: the text is not UTF-8")
                                      : QStringLiteral("line %1: a character that XML does not allow"))
                                 .arg(line)};
    }
    const auto refused = [this]() -> std::optional<kvn::Error> {
        if (x.hasError())
            return Failure();
        if (entities)
            return kvn::Error{0, QStringLiteral("the document type declares entities")};
        return std::nullopt;
    };
    if (!NextStart() || !IsStart("plist"))
        return refused().value_or(kvn::Error{0, QStringLiteral("not a property list")});
    if (!NextStart() || !IsStart("dict"))
        return refused().value_or(kvn::Error{0, QStringLiteral("the property list holds no dictionary")});
    if (auto error = refused())
        return *error;
    bool haveKey = false;
    QByteArrayView key;
    while (!cancelled && NextStart()) {
        if (IsStart("key")) {
            key = ElementText(keyBuffer);
            haveKey = true;
            continue;
        }
        if (haveKey && key == "Tracks" && IsStart("dict"))
            ReadTracks();
        else if (haveKey && key == "Playlists" && IsStart("array"))
            ReadPlaylists();
        else
            x.skipElement();
        haveKey = false;
    }
    if (cancelled)
        return kvn::Error{0, QStringLiteral("cancelled")};
    // The rest of the document must be well formed too: a file cut short is not a library.
    while (!x.atEnd())
        x.next();
    if (x.hasError())
        return Failure();
    return std::move(content);
}

void TPlistReader::ReadTracks()
{
    while (NextStart()) {
        if (Cancelled()) {
            cancelled = true;
            return;
        }
        if (IsStart("dict"))
            ReadTrack();
        else
            x.skipElement(); // the track ID keys repeat what the track says
    }
}

void TPlistReader::ReadTrack()
{
    TScalar values[tkCount];
    bool seen[tkCount] = {};
    int key = -1;       // the wanted key the next value belongs to
    bool named = false; // a non-empty key stands before the next value
    while (NextStart()) {
        if (IsStart("key")) {
            const QByteArrayView name = ElementText(keyBuffer);
            key = trackKeyOf(name);
            named = !name.isEmpty();
            continue;
        }
        if (named && key >= 0 && !seen[key]) {
            values[key] = ReadScalar();
            seen[key] = true;
        } else {
            x.skipElement();
        }
        key = -1;
        named = false;
    }
    if (x.hasError())
        return;
    const auto textOf = [&](int k) -> const QString* { return seen[k] ? &values[k].text : nullptr; };
    // Only tracks of files: streams and other kinds have no file to compare.
    if (!seen[tkTrackType] || values[tkTrackType].kind != "string" ||
        values[tkTrackType].text != QLatin1String("File"))
        return;
    if (!seen[tkLocation] || values[tkLocation].kind != "string")
        return;
    TInfoTracks t;
    t.FullPath = LocalPathOfLocation(values[tkLocation].text);
    const auto id = integerOfText(textOf(tkTrackId));
    if (t.FullPath.isEmpty() || !id || *id < 0 || *id > std::numeric_limits<qint32>::max())
        return;
    t.TrackID = qint32(*id);
    const qsizetype slash = t.FullPath.lastIndexOf(QLatin1Char('/'));
    t.FileName = t.FullPath.mid(slash + 1);
    t.PathToFile = t.FullPath.left(slash + 1);
    t.TrackName = std::move(values[tkName].text);
    t.Artist = std::move(values[tkArtist].text);
    t.Album = std::move(values[tkAlbum].text);
    t.Genre = std::move(values[tkGenre].text);
    t.TrackNumber = int32OfText(textOf(tkTrackNumber), 0);
    // A year that is not a number counts as this year; a missing one as none.
    if (seen[tkYear])
        t.Year = int32OfText(textOf(tkYear), QDate::currentDate().year());
    t.Size = std::max<qint64>(0, integerOfText(textOf(tkSize)).value_or(0));
    t.TotalTime = decimalOfText(textOf(tkTotalTime));
    t.BitRate = decimalOfText(textOf(tkBitRate));
    t.SampleRate = decimalOfText(textOf(tkSampleRate));
    t.DateModified = dateOfText(textOf(tkDateModified));
    t.DateAdded = dateOfText(textOf(tkDateAdded));
    content.Tracks.append(std::move(t));
}

void TPlistReader::ReadPlaylists()
{
    while (NextStart()) {
        if (Cancelled()) {
            cancelled = true;
            return;
        }
        if (IsStart("dict"))
            ReadPlaylist();
        else
            x.skipElement();
    }
}

void TPlistReader::ReadPlaylistItems(QVector<qint32>& AIds)
{
    QByteArray last;
    while (NextStart()) {
        if (!IsStart("dict")) {
            x.skipElement();
            continue;
        }
        // An item's value is the last element of its dictionary (its "Track ID").
        bool lastIsInteger = false;
        last.resize(0);
        while (NextStart()) {
            lastIsInteger = IsStart("integer");
            if (IsStart("dict") || IsStart("array")) {
                x.skipElement();
                continue;
            }
            const QByteArrayView value = ElementText(valueBuffer);
            if (lastIsInteger) {
                last.resize(0);
                last.append(value);
            }
        }
        qint32 id = -1;
        AIds.append(lastIsInteger && itemIdOf(last, &id) ? id : -1);
    }
}

void TPlistReader::ReadPlaylist()
{
    TScalars values;
    TInfoPlaylists p;
    QString key;
    while (NextStart()) {
        if (IsStart("key")) {
            key = kvn::platform::plistText(ElementText(keyBuffer));
            continue;
        }
        if (key == QLatin1String("Playlist Items") && IsStart("array"))
            ReadPlaylistItems(p.arrTrackId);
        else if (!key.isEmpty() && !values.contains(key))
            values.insert(key, ReadScalar());
        else
            x.skipElement();
        key.clear();
    }
    if (x.hasError())
        return;
    p.Name = values.value(QStringLiteral("Name")).text;
    if (p.Name == kMasterListName)
        p.Name = QStringLiteral("Library");
    p.Path = p.Name;
    p.isMaster = isTrueElement(values.value(QStringLiteral("Master")).kind);
    p.isFolder = isTrueElement(values.value(QStringLiteral("Folder")).kind);
    const auto id = values.constFind(QStringLiteral("Playlist ID"));
    p.PlaylistsID = int32OfText(id == values.constEnd() ? nullptr : &id->text, -1);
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
    QByteArrayView text(AText);
    // A byte order mark may stand before the declaration.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    return TPlistReader(text, ACancel).Read();
}

kvn::Result<TITunesLibraryContent> ReadLibraryFile(const QString& APath, const TCancelled& ACancel)
{
    // The file is read whole (the reader works on its bytes, never decoding them into one text),
    // up to the size the library's editor accepts too.
    auto bytes = kvn::fs::readRegularFile(APath, kvn::platform::ITunesLibraryFile::kMaxBytes);
    if (!bytes)
        return bytes.error();
    auto result = ParseLibrary(*bytes, ACancel);
    if (!result)
        return kvn::Error{0, APath + QStringLiteral(": ") + result.error().message};
    return result;
}

} // namespace kvn::itunes
