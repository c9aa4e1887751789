/*
 * Edits a song list and its static playlists, held as two XML files, and writes them back over a
 * version another program may have changed meanwhile. load() parses both and indexes the songs by
 * local path; the index holds positions in the record list, so removed records are marked and stay
 * in place. The public edits change the documents at once and append a closure to m_edits that
 * calls an inner method. save() replaces a file only while its stamp holds; otherwise it reloads
 * both, runs the closures again and retries. Songs can be edited or saved only after they were
 * loaded.
 */
#include "platform/stores/RhythmboxLibrary.h"

#include "platform/FileUrl.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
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

// The one filter behind both staticPlaylists and staticRecords, so an index into the names fits
// the records too.
bool isStaticPlaylist(const XmlRecordFile::Record& record)
{
    return !record.removed && record.name == QLatin1String("playlist") &&
           record.attribute("type") == QLatin1String("static");
}

} // namespace

RhythmboxLibrary::RhythmboxLibrary(QString folder) : m_folder(std::move(folder))
{
    // Built from m_folder because the parameter has been moved from by now. Nothing is read until
    // load().
    m_songs.path = m_folder + QStringLiteral("/rhythmdb.xml");
    m_playlists.path = m_folder + QStringLiteral("/playlists.xml");
}

QString RhythmboxLibrary::defaultFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value counts as unset, as the XDG base directory rules ask. With home /home/me
    // the result is then /home/me/.local/share/rhythmbox.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/rhythmbox");
}

Status RhythmboxLibrary::loadPart(Part& part, const QString& root, bool optional)
{
    // Emptied before reading, so a failed load leaves no document that savePart could write over
    // the file.
    part.doc.reset();
    part.loaded.clear();
    part.stamp = {};
    auto read = fs::readStampedFile(part.path, kMaxBytes);
    if (!read) {
        // A missing optional file is a success with no document: the playlist methods then find no
        // lists, and savePart has nothing to write.
        if (optional && read.error().code == ENOENT)
            return {};
        return read.error();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(read->bytes);
    // Bad bytes decode to replacement characters, which a later save would write into the file, so
    // such a text is refused as a whole.
    if (decoder.hasError())
        return Error{EILSEQ, part.path + QStringLiteral(": the text is not UTF-8")};
    auto doc = XmlRecordFile::parse(text, root);
    if (!doc)
        return Error{doc.error().code, part.path + QStringLiteral(": ") + doc.error().message};
    part.doc = std::move(*doc);
    // The bytes and the stamp come from the same read: savePart compares with the first to see
    // whether anything changed, and with the second whether the file is still the one read.
    part.loaded = std::move(read->bytes);
    part.stamp = read->stamp;
    return {};
}

Status RhythmboxLibrary::loadParts()
{
    if (auto status = loadPart(m_songs, kSongsRoot, false); !status)
        return status;
    // Needs the parsed songs document, so it runs only once that part has loaded.
    indexSongs();
    return loadPart(m_playlists, kPlaylistsRoot, true);
}

Status RhythmboxLibrary::load()
{
    // Edits not yet saved are dropped here. The reload inside save() calls loadParts directly and
    // handles the list itself.
    m_edits.clear();
    return loadParts();
}

void RhythmboxLibrary::indexSongs()
{
    m_songsByPath.clear();
    const auto& records = m_songs.doc->records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (isSong(records[i])) {
            const QString path = localPathFromFileUrl(records[i].field(QStringLiteral("location")));
            // One path may have several entries, each with its own position. An entry whose
            // location gives no local path is left out, so it cannot be found by path.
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

// The pointers lead into the document's own records, so they hold only until records are added
// there or the document is reloaded.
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

namespace {

const QString kLocation = QStringLiteral("location");
const QString kHidden = QStringLiteral("hidden");

// The stored location of an item next to position `at`, live or taken out in this session: the
// neighbours an item had when it was taken out, as the file held them.
template <typename Items, typename Key>
QString neighbour(const Items& items, qsizetype at, int step, Key key)
{
    // Past either end the key is empty: for the first item, step -1 gives n = -1 and an empty
    // string.
    const qsizetype n = at + step;
    return n >= 0 && n < qsizetype(items.size()) ? key(items[n]) : QString();
}

bool isRow(const XmlRecordFile::Field& field)
{
    return !field.removed && field.name == kLocation;
}

} // namespace

void RhythmboxLibrary::showEntry(XmlRecordFile::Record& entry)
{
    // The player marks an entry whose file it cannot find with <hidden>1</hidden> and leaves it
    // out of every view until the file is seen again.
    for (auto& field : entry.fields) {
        // Marked, not erased, like everything taken out here, so positions in the field list do
        // not shift.
        if (!field.removed && field.name == kHidden)
            field.removed = true;
    }
}

void RhythmboxLibrary::showEntriesAt(const QString& path)
{
    auto& records = m_songs.doc->records();
    for (std::size_t i : m_songsByPath.values(path)) {
        if (i < records.size() && !records[i].removed)
            showEntry(records[i]);
    }
}

QStringList RhythmboxLibrary::takeSong(const QString& path, QList<RhythmboxRemovedSong>* removed)
{
    QStringList names;
    if (!m_songs.doc || path.isEmpty())
        return names;
    // Rows are taken also where the entry is gone already: made again on a file that another
    // program wrote meanwhile, the entry may be gone from one file and the rows not from the other.
    QList<std::size_t> at = m_songsByPath.values(path);
    // The index gives no file order for equal keys; sorted, the entries are taken from first to
    // last.
    std::sort(at.begin(), at.end());
    auto& records = m_songs.doc->records();
    const auto recordKey = [](const XmlRecordFile::Record& r) { return r.field(kLocation); };
    const auto rowKey = [](const XmlRecordFile::Field& f) {
        return f.name == kLocation ? f.value : QString();
    };
    QList<RhythmboxRemovedSong> taken;
    for (std::size_t i : at) {
        RhythmboxRemovedSong song;
        song.path = path;
        song.entry = records[i];
        song.entryBefore = neighbour(records, qsizetype(i), -1, recordKey);
        song.entryAfter = neighbour(records, qsizetype(i), 1, recordKey);
        song.entryIndex = qsizetype(i);
        // The record keeps its slot. Erasing it would shift later records and make the positions
        // left in `at` and in m_songsByPath wrong.
        records[i].removed = true;
        taken.append(std::move(song));
    }
    m_songsByPath.remove(path);
    for (XmlRecordFile::Record* list : staticRecords()) {
        // Walked from the end and prepended below, so the rows of one list come out in file order:
        // rows at 5 and 2 are met as 5, 2 and kept as 2, 5. A list holding the song twice gives
        // its name twice.
        for (auto i = list->fields.size(); i-- > 0;) {
            auto& row = list->fields[i];
            if (!isRow(row) || localPathFromFileUrl(row.value) != path)
                continue;
            RhythmboxRemovedSong::Row kept{list->attribute("name"), row,
                                           neighbour(list->fields, i, -1, rowKey),
                                           neighbour(list->fields, i, 1, rowKey), i};
            row.removed = true;
            names.append(kept.playlist);
            // With no entry left, the rows still need a carrier: a song with an empty entry, which
            // putBack knows by its empty name.
            if (taken.isEmpty())
                taken.append(RhythmboxRemovedSong{path, {}, {}, {}, 0, {}});
            taken.front().rows.prepend(std::move(kept));
        }
    }
    if (removed)
        *removed += taken;
    return names;
}

QStringList RhythmboxLibrary::removeSong(const QString& path, QList<RhythmboxRemovedSong>* removed)
{
    QList<RhythmboxRemovedSong> taken;
    const QStringList names = takeSong(path, &taken);
    if (taken.isEmpty())
        return names;
    // The replay passes no list, since the caller already has what was taken the first time.
    // Nothing is recorded when nothing was found.
    m_edits.push_back([path](RhythmboxLibrary& lib) { lib.takeSong(path, nullptr); });
    if (removed)
        *removed += taken;
    return names;
}

void RhythmboxLibrary::putBack(const RhythmboxRemovedSong& song, const QString& path)
{
    const QString url = fileUrlFromLocalPath(path);
    const bool moved = path != song.path;
    auto& records = m_songs.doc->records();
    // The file is back: an entry the player had marked as missing while it was away is shown again.
    showEntriesAt(path);
    // An entry goes back only where the path has none, so a replay on a text that already holds it
    // adds no duplicate.
    if (!song.entry.name.isEmpty() && entriesAt(path) == 0) {
        XmlRecordFile::Record entry = song.entry;
        entry.removed = false;
        showEntry(entry);
        // After a move the stored location must name the new file; otherwise the copied value goes
        // back as it was.
        if (moved) {
            for (auto& field : entry.fields) {
                if (!field.removed && field.name == kLocation)
                    XmlRecordFile::setFieldValue(field, url);
            }
        }
        // The old place among the live entries, then its position in the file.
        QStringList keys;
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!records[i].removed) {
                keys.append(records[i].field(kLocation));
                positions.push_back(i);
            }
        }
        const qsizetype place =
            XmlRecordFile::placeFor(keys, song.entryBefore, song.entryAfter, song.entryIndex);
        // Turns a place among live entries into a record position. With record 1 of 0 to 3
        // removed, positions is 0, 2, 3: place 1 gives position 2, and place 3 is past the end, so
        // the entry goes last, at 4.
        const std::size_t at =
            std::size_t(place) < positions.size() ? positions[std::size_t(place)] : records.size();
        records.insert(records.begin() + qsizetype(at), std::move(entry));
        // Entries from the insertion point on have moved up by one. This comes before the new path
        // is indexed, or its own position would be raised too.
        for (auto it = m_songsByPath.begin(); it != m_songsByPath.end(); ++it) {
            if (*it >= at)
                ++*it;
        }
        m_songsByPath.insert(path, at);
    }
    const auto lists = staticRecords();
    for (const auto& kept : song.rows) {
        auto list = std::find_if(lists.begin(), lists.end(), [&](const XmlRecordFile::Record* r) {
            return r->attribute("name") == kept.playlist;
        });
        if (list == lists.end())
            continue; // the playlist is gone
        auto& fields = (*list)->fields;
        QStringList keys;
        std::vector<qsizetype> positions;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (isRow(fields[i])) {
                keys.append(fields[i].value);
                positions.push_back(i);
            }
        }
        // Same scheme as for entries, counted over live location rows only. The keys are gathered
        // anew for each row, so a row put back just before counts as a neighbour for the next.
        const qsizetype place = XmlRecordFile::placeFor(keys, kept.before, kept.after, kept.index);
        const qsizetype at =
            std::size_t(place) < positions.size() ? positions[std::size_t(place)] : fields.size();
        XmlRecordFile::Field row = kept.row;
        row.removed = false;
        if (moved)
            XmlRecordFile::setFieldValue(row, url);
        fields.insert(at, std::move(row));
    }
}

bool RhythmboxLibrary::restoreSong(const RhythmboxRemovedSong& song, const QString& path)
{
    if (!m_songs.doc || path.isEmpty())
        return false;
    putBack(song, path);
    // The closure holds copies of the song and path, as it may run long after the caller's objects
    // are gone.
    m_edits.push_back([song, path](RhythmboxLibrary& lib) { lib.putBack(song, path); });
    return true;
}

bool RhythmboxLibrary::addEntry(const RhythmboxEntryFields& f)
{
    // On a replay the other writer may have added the same file; its entry is then shown and kept
    // instead of adding a second.
    if (entriesAt(f.path) > 0) {
        showEntriesAt(f.path);
        return true;
    }
    auto record =
        m_songs.doc->makeRecord(QStringLiteral("<entry type=\"song\">"), QStringLiteral("</entry>"));
    record.name = QStringLiteral("entry");
    // isSong tests this name and type, so songPaths lists the new entry only with both set.
    record.attributes.append(QStringLiteral("type"), QStringLiteral("song"));
    auto text = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            record.fields.append(XmlRecordFile::makeField(record, QLatin1String(name), value));
    };
    // Zero or less means unknown, and the element is left out.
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
    // Taken before the append, the size is the position the record is about to get: with 2
    // records, position 2.
    m_songsByPath.insert(f.path, m_songs.doc->records().size());
    m_songs.doc->records().push_back(std::move(record));
    return true;
}

bool RhythmboxLibrary::addSong(const RhythmboxEntryFields& f)
{
    if (!m_songs.doc || f.path.isEmpty())
        return false;
    if (entriesAt(f.path) > 0)
        return true;
    addEntry(f);
    m_edits.push_back([f](RhythmboxLibrary& lib) { lib.addEntry(f); });
    return true;
}

bool RhythmboxLibrary::appendRow(int index, const QString& path)
{
    const auto lists = staticRecords();
    // The index counts static playlists only, in the order staticPlaylists lists them.
    if (index < 0 || std::size_t(index) >= lists.size() || path.isEmpty())
        return false;
    XmlRecordFile::Record& list = *lists[std::size_t(index)];
    list.fields.append(XmlRecordFile::makeField(list, kLocation, fileUrlFromLocalPath(path)));
    return true;
}

bool RhythmboxLibrary::appendToPlaylist(int index, const QString& path)
{
    if (!appendRow(index, path))
        return false;
    // Made again by the playlist's name: another writer may have added or removed playlists.
    const QString name = staticPlaylists().value(index);
    m_edits.push_back([name, path](RhythmboxLibrary& lib) {
        // The first list of that name gets the row; if none is left, the edit is dropped.
        const int at = int(lib.staticPlaylists().indexOf(name));
        if (at >= 0)
            lib.appendRow(at, path);
    });
    return true;
}

Status RhythmboxLibrary::savePart(Part& part, bool& changedBehind)
{
    changedBehind = false;
    if (!part.doc)
        return {};
    const QByteArray bytes = part.doc->serialize().toUtf8();
    // With no change in the text the file is not touched.
    if (bytes == part.loaded)
        return {};
    auto written = fs::replaceFileIfUnchanged(part.path, bytes, part.stamp);
    if (!written) {
        // These two codes mean the file changed or vanished since it was read, so save() may
        // reload and try again; other errors end the save.
        changedBehind = written.error().code == EAGAIN || written.error().code == ENOENT;
        return written.error();
    }
    part.loaded = bytes;
    part.stamp = *written;
    return {};
}

Status RhythmboxLibrary::save()
{
    if (!m_songs.doc)
        return Error{EINVAL, m_songs.path + QStringLiteral(": the library was not loaded")};
    // Another writer that keeps writing wins in the end; each round makes our edits again on its
    // latest text.
    constexpr int kRounds = 20;
    Status last;
    for (int round = 0; round < kRounds; ++round) {
        bool changedBehind = false;
        // Songs go first, and playlists are tried only once the songs are written or unchanged.
        last = savePart(m_songs, changedBehind);
        if (last)
            last = savePart(m_playlists, changedBehind);
        if (last) {
            m_edits.clear();
            return {};
        }
        if (!changedBehind)
            return last;
        const auto edits = std::move(m_edits);
        m_edits.clear();
        if (auto reloaded = loadParts(); !reloaded)
            return reloaded;
        // The songs file may already hold these edits when only the playlists were refused.
        // addEntry and putBack then add no second entry, and takeSong still goes through the
        // playlists.
        for (const auto& edit : edits)
            edit(*this);
        // The inner methods record nothing, so the list is put back whole for the next round, or
        // for a later save() once the rounds run out.
        m_edits = edits;
    }
    return last;
}

} // namespace kvn::platform
