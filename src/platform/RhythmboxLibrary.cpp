#include "platform/RhythmboxLibrary.h"

#include "platform/FileUrl.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace kvn::platform {

namespace {

const QString kSongsRoot = QStringLiteral("rhythmdb");
const QString kPlaylistsRoot = QStringLiteral("rhythmdb-playlists");

bool isSong(const XmlRecordFile::Record& record)
{
    return !record.removed && record.name == QLatin1String("entry") &&
           record.attribute("type") == QLatin1String("song");
}

bool isStaticPlaylist(const XmlRecordFile::Record& record)
{
    return !record.removed && record.name == QLatin1String("playlist") &&
           record.attribute("type") == QLatin1String("static");
}

} // namespace

RhythmboxLibrary::RhythmboxLibrary(QString folder) : m_folder(std::move(folder))
{
    m_songs.path = m_folder + QStringLiteral("/rhythmdb.xml");
    m_playlists.path = m_folder + QStringLiteral("/playlists.xml");
}

QString RhythmboxLibrary::defaultFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/rhythmbox");
}

Status RhythmboxLibrary::loadPart(Part& part, const QString& root, bool optional)
{
    part.doc.reset();
    part.loaded.clear();
    auto bytes = fs::readRegularFile(part.path, kMaxBytes);
    if (!bytes) {
        if (optional && bytes.error().code == ENOENT)
            return {};
        return bytes.error();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return Error{EILSEQ, part.path + QStringLiteral(": the text is not UTF-8")};
    auto doc = XmlRecordFile::parse(text, root);
    if (!doc)
        return Error{doc.error().code, part.path + QStringLiteral(": ") + doc.error().message};
    part.doc = std::move(*doc);
    part.loaded = std::move(*bytes);
    return {};
}

Status RhythmboxLibrary::load()
{
    m_songsChanged = m_playlistsChanged = false;
    if (auto status = loadPart(m_songs, kSongsRoot, false); !status)
        return status;
    indexSongs();
    return loadPart(m_playlists, kPlaylistsRoot, true);
}

void RhythmboxLibrary::indexSongs()
{
    m_songsByPath.clear();
    const auto& records = m_songs.doc->records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (isSong(records[i])) {
            const QString path = localPathFromFileUrl(records[i].field(QStringLiteral("location")));
            if (!path.isEmpty())
                m_songsByPath.insert(path, i);
        }
    }
}

QStringList RhythmboxLibrary::songPaths() const
{
    QStringList paths;
    if (!m_songs.doc)
        return paths;
    for (const auto& record : m_songs.doc->records()) {
        if (isSong(record)) {
            const QString path = localPathFromFileUrl(record.field(QStringLiteral("location")));
            if (!path.isEmpty())
                paths.append(path);
        }
    }
    return paths;
}

int RhythmboxLibrary::entriesAt(const QString& path) const
{
    return int(m_songsByPath.count(path));
}

QStringList RhythmboxLibrary::staticPlaylists() const
{
    QStringList names;
    if (m_playlists.doc) {
        for (const auto& record : m_playlists.doc->records()) {
            if (isStaticPlaylist(record))
                names.append(record.attribute("name"));
        }
    }
    return names;
}

std::vector<XmlRecordFile::Record*> RhythmboxLibrary::staticRecords()
{
    std::vector<XmlRecordFile::Record*> out;
    if (m_playlists.doc) {
        for (auto& record : m_playlists.doc->records()) {
            if (isStaticPlaylist(record))
                out.push_back(&record);
        }
    }
    return out;
}

QStringList RhythmboxLibrary::removeSong(const QString& path)
{
    QStringList names;
    if (!m_songs.doc || path.isEmpty())
        return names;
    const QList<std::size_t> at = m_songsByPath.values(path);
    if (at.isEmpty())
        return names;
    for (std::size_t i : at)
        m_songs.doc->records()[i].removed = true;
    m_songsByPath.remove(path);
    m_songsChanged = true;
    for (XmlRecordFile::Record* list : staticRecords()) {
        for (auto i = list->fields.size(); i-- > 0;) {
            const auto& row = list->fields[i];
            if (row.name == QLatin1String("location") && localPathFromFileUrl(row.value) == path) {
                list->fields.removeAt(i);
                names.append(list->attribute("name"));
                m_playlistsChanged = true;
            }
        }
    }
    return names;
}

bool RhythmboxLibrary::addSong(const RhythmboxEntryFields& f)
{
    if (!m_songs.doc || f.path.isEmpty())
        return false;
    if (entriesAt(f.path) > 0)
        return true;
    auto record =
        m_songs.doc->makeRecord(QStringLiteral("<entry type=\"song\">"), QStringLiteral("</entry>"));
    record.name = QStringLiteral("entry");
    record.attributes.append(QStringLiteral("type"), QStringLiteral("song"));
    auto text = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            record.fields.append(XmlRecordFile::makeField(record, QLatin1String(name), value));
    };
    auto number = [&](const char* name, qint64 value) {
        if (value > 0)
            text(name, QString::number(value));
    };
    text("title", f.title.isEmpty() ? QFileInfo(f.path).fileName() : f.title);
    text("genre", f.genre);
    text("artist", f.artist);
    text("album", f.album);
    number("track-number", f.trackNumber);
    number("duration", f.durationSeconds);
    number("file-size", f.fileSize);
    text("location", fileUrlFromLocalPath(f.path));
    number("mtime", f.mtime);
    const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
    text("first-seen", now);
    text("last-seen", now);
    number("bitrate", f.bitRate);
    text("media-type", f.mediaType);
    m_songsByPath.insert(f.path, m_songs.doc->records().size());
    m_songs.doc->records().push_back(std::move(record));
    m_songsChanged = true;
    return true;
}

bool RhythmboxLibrary::appendToPlaylist(int index, const QString& path)
{
    const auto lists = staticRecords();
    if (index < 0 || std::size_t(index) >= lists.size() || path.isEmpty())
        return false;
    XmlRecordFile::Record& list = *lists[std::size_t(index)];
    list.fields.append(
        XmlRecordFile::makeField(list, QStringLiteral("location"), fileUrlFromLocalPath(path)));
    m_playlistsChanged = true;
    return true;
}

Status RhythmboxLibrary::savePart(Part& part)
{
    // The player or another program may have written the file since we read it; ours would then
    // overwrite its changes.
    auto current = fs::readRegularFile(part.path, kMaxBytes);
    const bool missing = !current && current.error().code == ENOENT;
    if ((!current && !missing) || (current && *current != part.loaded) ||
        (missing && !part.loaded.isEmpty()))
        return Error{EAGAIN, part.path + QStringLiteral(": changed by another program since it was read")};
    const QByteArray bytes = part.doc->serialize().toUtf8();
    QSaveFile out(part.path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return Error{EIO, QStringLiteral("%1: %2").arg(part.path, out.errorString())};
    part.loaded = bytes;
    return {};
}

Status RhythmboxLibrary::save()
{
    if (!m_songs.doc)
        return Error{EINVAL, m_songs.path + QStringLiteral(": the library was not loaded")};
    if (m_songsChanged) {
        if (auto status = savePart(m_songs); !status)
            return status;
        m_songsChanged = false;
    }
    if (m_playlistsChanged && m_playlists.doc) {
        if (auto status = savePart(m_playlists); !status)
            return status;
        m_playlistsChanged = false;
    }
    return {};
}

} // namespace kvn::platform
