/*
 * Edits an iTunes library in memory and writes the result back to disk. Loading parses the file
 * into a document and builds an index from local path to track IDs. A successful edit changes the
 * document, keeps that index in step and records a closure that can make the same change on
 * another document. Saving compares the document with what the file holds, replaces the file only
 * if its stamp is unchanged, and otherwise reads it again and replays the closures. Until a load
 * succeeds, queries come back empty and edits are refused.
 */
#include "platform/stores/ITunesLibraryFile.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FileUrl.h"
#include "platform/PosixFs.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <QMutex>
#include <QMutexLocker>

namespace kvn::platform {

namespace {

// Every writer of the library in this process (synchronisation after file actions, the dead-track
// cleaner) saves under this lock, so that one re-reads what the other wrote before writing.
QMutex& saveLock()
{
    // One lock serves every library object, whatever its path. A function-local static is built on
    // first use, and C++ makes that initialisation thread-safe.
    static QMutex lock;
    return lock;
}

// Turns an ID recorded in memory into the one it got during a replay. With ids holding 501 -> 502,
// 501 gives 502, while 40, which has no entry, stays 40.
qint64 mapped(const QHash<qint64, qint64>& ids, qint64 id)
{
    return ids.value(id, id);
}

} // namespace

ITunesLibraryFile::ITunesLibraryFile(QString path) : m_path(std::move(path)) {}

Status ITunesLibraryFile::parseBytes(const QByteArray& bytes)
{
    // The reader checks the text is UTF-8 as it goes: the library is never held decoded whole.
    const QByteArray bom("\xEF\xBB\xBF");
    auto doc = ITunesLibraryDocument::parseUtf8(bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes);
    if (!doc)
        return Error{doc.error().code, m_path + QStringLiteral(": ") + doc.error().message};
    // Reached only after a successful parse, so when a re-read during a save fails, the edited
    // document and its index stay as they were.
    m_doc = std::move(*doc);
    indexPaths();
    return {};
}

Status ITunesLibraryFile::readFile()
{
    auto read = fs::readStampedFile(m_path, kMaxBytes);
    if (!read)
        return read.error();
    if (auto parsed = parseBytes(read->bytes); !parsed)
        return parsed;
    // Bytes and stamp are taken over together and only once the parse succeeded, so they describe
    // the same content as the document.
    m_loadedBytes = std::move(read->bytes);
    m_loadedStamp = read->stamp;
    return {};
}

Status ITunesLibraryFile::load()
{
    // Dropped before reading, so that a failed load leaves the object not loaded instead of
    // showing old content.
    m_doc.reset();
    m_edits.clear();
    if (auto read = readFile(); !read)
        return read;
    QStringList locations;
    for (const auto& track : m_doc->tracks()) {
        if (!track.location.isEmpty())
            locations.append(track.location);
    }
    // Worked out on load only. Recorded edits carry their finished URLs, so a replay does not
    // depend on the style of the newly read text.
    m_style = FileUrlStyle::of(locations);
    return {};
}

void ITunesLibraryFile::indexPaths()
{
    m_byPath.clear();
    for (const auto& track : m_doc->tracks()) {
        if (track.removed || track.location.isEmpty())
            continue;
        const QString path = localPathFromFileUrl(track.location);
        // Several tracks may name one path; the multi-hash keeps an ID for each of them.
        if (!path.isEmpty())
            m_byPath.insert(path, track.id);
    }
}

ITunesTrack ITunesLibraryFile::toTrack(const ITunesLibraryDocument::Track& track) const
{
    return ITunesTrack{track.id, track.trackType, track.name, track.location,
                       localPathFromFileUrl(track.location)};
}

QList<ITunesTrack> ITunesLibraryFile::tracks() const
{
    QList<ITunesTrack> out;
    if (!m_doc)
        return out;
    for (const auto& track : m_doc->tracks()) {
        if (!track.removed)
            out.append(toTrack(track));
    }
    return out;
}

std::optional<ITunesTrack> ITunesLibraryFile::track(qint64 id) const
{
    const auto* found = m_doc ? m_doc->track(id) : nullptr;
    if (!found)
        return std::nullopt;
    return toTrack(*found);
}

QList<ITunesPlaylist> ITunesLibraryFile::playlists() const
{
    QList<ITunesPlaylist> out;
    if (!m_doc)
        return out;
    for (const auto& list : m_doc->playlists()) {
        ITunesPlaylist item{list.name, list.playlistId, list.persistentId, list.master, {}};
        for (const auto& row : list.rows) {
            if (!row.removed)
                item.trackIds.append(row.trackId);
        }
        out.append(std::move(item));
    }
    return out;
}

QList<qint64> ITunesLibraryFile::trackIdsAt(const QString& path) const
{
    if (!m_doc || path.isEmpty())
        return {};
    QList<qint64> ids = m_byPath.values(path);
    // The hash gives its values in no useful order, so they are sorted by their place in the file.
    std::sort(ids.begin(), ids.end(),
              [&](qint64 a, qint64 b) { return m_doc->indexOf(a) < m_doc->indexOf(b); });
    return ids;
}

QStringList ITunesLibraryFile::playlistNamesOf(qint64 trackId) const
{
    QStringList names;
    if (!m_doc)
        return names;
    for (const auto& list : m_doc->playlists()) {
        for (const auto& row : list.rows) {
            if (!row.removed && row.trackId == trackId)
                names.append(list.name);
        }
    }
    return names;
}

void ITunesLibraryFile::record(Edit edit)
{
    m_edits.push_back(std::move(edit));
}

QStringList ITunesLibraryFile::removeTrack(qint64 id, ITunesLibraryDocument::RemovedTrack* removed)
{
    if (!m_doc || !m_doc->track(id))
        return {};
    // The index entry is found through the track's location, so it goes before the document's
    // entry is taken out.
    if (const QString path = localPathFromFileUrl(m_doc->track(id)->location); !path.isEmpty())
        m_byPath.remove(path, id);
    m_doc->removeTrack(id, removed);
    QStringList names = m_doc->removeRows(id, removed);
    record([id](ITunesLibraryDocument& doc, QHash<qint64, qint64>& ids) {
        doc.removeRows(mapped(ids, id));
        doc.removeTrack(mapped(ids, id));
    });
    return names;
}

qint64 ITunesLibraryFile::restoreTrack(const ITunesLibraryDocument::RemovedTrack& removed,
                                       const QString& path)
{
    if (!m_doc || path.isEmpty())
        return -1;
    // An empty URL tells the document to keep the stored location as it was. A new one is made
    // only when the decoded old path differs from the requested one.
    const bool moved = localPathFromFileUrl(removed.track.location) != path;
    const QString url = moved ? fileUrlFromLocalPath(path, m_style) : QString();
    const qint64 id = m_doc->restoreTrack(removed, url);
    if (id < 0)
        return -1;
    m_byPath.insert(path, id);
    record([removed, url, id](ITunesLibraryDocument& doc, QHash<qint64, qint64>& ids) {
        // The replay may give the track another ID; noting it here lets later recorded edits,
        // which still name the old ID, reach the right track.
        ids.insert(id, doc.restoreTrack(removed, url));
    });
    return id;
}

QStringList ITunesLibraryFile::removeTracksAt(const QString& path)
{
    QStringList names;
    // The IDs come as a list of their own, so removeTrack() can change the index while the loop
    // runs.
    for (qint64 id : trackIdsAt(path))
        names += removeTrack(id);
    return names;
}

QStringList ITunesLibraryFile::removePlaylistRows(qint64 trackId)
{
    if (!m_doc)
        return {};
    QStringList names = m_doc->removeRows(trackId);
    // Without a removed row nothing is recorded, so the library does not count as modified.
    if (!names.isEmpty()) {
        record([trackId](ITunesLibraryDocument& doc, QHash<qint64, qint64>& ids) {
            doc.removeRows(mapped(ids, trackId));
        });
    }
    return names;
}

bool ITunesLibraryFile::restorePlaylistRow(const QString& playlistName, qint64 trackId)
{
    if (!m_doc || !m_doc->appendRow(playlistName, trackId))
        return false;
    record([playlistName, trackId](ITunesLibraryDocument& doc, QHash<qint64, qint64>& ids) {
        doc.appendRow(playlistName, mapped(ids, trackId));
    });
    return true;
}

bool ITunesLibraryFile::relocateTrack(qint64 id, const QString& newPath)
{
    const QString url = fileUrlFromLocalPath(newPath, m_style);
    const auto* track = m_doc ? m_doc->track(id) : nullptr;
    // Copied out before setLocation() replaces the location it is decoded from.
    const QString oldPath = track ? localPathFromFileUrl(track->location) : QString();
    if (!m_doc || !m_doc->setLocation(id, url))
        return false;
    if (!oldPath.isEmpty())
        m_byPath.remove(oldPath, id);
    // Inserted after the old entry is removed: when both paths are equal, the other order would
    // take the new entry out as well.
    m_byPath.insert(newPath, id);
    record([id, url](ITunesLibraryDocument& doc, QHash<qint64, qint64>& ids) {
        doc.setLocation(mapped(ids, id), url);
    });
    return true;
}

int ITunesLibraryFile::relocateTracksAt(const QString& oldPath, const QString& newPath)
{
    int changed = 0;
    for (qint64 id : trackIdsAt(oldPath))
        changed += relocateTrack(id, newPath) ? 1 : 0;
    return changed;
}

qint64 ITunesLibraryFile::addTrack(const ITunesTrackFields& fields)
{
    if (!m_doc)
        return -1;
    const QString url = fileUrlFromLocalPath(fields.path, m_style);
    const qint64 id = m_doc->addTrack(fields, url);
    if (id < 0)
        return -1;
    m_byPath.insert(fields.path, id);
    record([fields, url, id](ITunesLibraryDocument& doc, QHash<qint64, qint64>& ids) {
        ids.insert(id, doc.addTrack(fields, url));
    });
    return id;
}

bool ITunesLibraryFile::writtenAsItIs() const
{
    // Compared piece by piece with the bytes read, or after a save of ours with the file itself,
    // as long as it is still the file we wrote.
    std::optional<fs::FileHandle> file;
    // Null bytes mean that a save has already succeeded, so the comparison must read from disk.
    // The stamp is taken from the opened handle, which ties it to the very file being read.
    if (m_loadedBytes.isNull()) {
        auto opened = fs::FileHandle::openRegularAt(AT_FDCWD, platform::encodeFileName(m_path), m_path);
        if (!opened)
            return false;
        auto st = opened->stat();
        if (!st ||
            fs::FileStamp{st->device, st->inode, st->size, st->modifiedNs, st->changedNs} != m_loadedStamp)
            return false;
        file.emplace(std::move(*opened));
    }
    qint64 at = 0;
    QByteArray chunk;
    const Status same = m_doc->serializeUtf8To([&](QByteArrayView piece) -> Status {
        bool equal = false;
        if (file) {
            chunk.resize(piece.size());
            auto n = file->readFully(chunk.data(), chunk.size());
            equal = n && *n == piece.size() && piece == QByteArrayView(chunk);
        } else {
            // The length is checked first because sliced() must stay within the bytes. With 100
            // bytes loaded, at = 90 and a piece of 20, 110 exceeds 100 and the piece counts as
            // different.
            equal = at + piece.size() <= m_loadedBytes.size() &&
                    QByteArrayView(m_loadedBytes).sliced(at, piece.size()) == piece;
        }
        at += piece.size();
        // The error only stops the serialising at the first difference; it is turned into false
        // below and never reaches the caller.
        return equal ? Status{} : Status{Error{ECANCELED, QString()}};
    });
    if (!same)
        return false;
    // Matching pieces prove only that the text is a prefix of the file. One more read must find
    // the end; for loaded bytes, the total must equal their size.
    if (file) {
        char more = 0;
        auto n = file->read(&more, 1);
        return n && *n == 0;
    }
    return at == m_loadedBytes.size();
}

Status ITunesLibraryFile::save()
{
    if (!m_doc)
        return Error{EINVAL, m_path + QStringLiteral(": the library was not loaded")};
    // Cleared even when there is nothing to save, so lastSaveIds() never shows the mapping of an
    // earlier save.
    m_savedIds.clear();
    if (m_edits.empty())
        return {};
    QMutexLocker locker(&saveLock());
    // Another writer that keeps writing wins in the end; each round makes our edits again on its
    // latest text.
    constexpr int kRounds = 20;
    for (int round = 0;; ++round) {
        if (writtenAsItIs())
            break; // the edits cancel out: nothing to write
        // The text goes to the file as it is made, a piece at a time: it is never held whole.
        auto written = fs::replaceFileIfUnchanged(
            m_path, [&](const fs::ByteSink& sink) { return m_doc->serializeUtf8To(sink); }, m_loadedStamp);
        if (written) {
            // What the file holds now is known by its stamp; it is read back only to see whether a
            // later save changes anything.
            m_loadedBytes = QByteArray();
            m_loadedStamp = *written;
            break;
        }
        // Only a changed or missing file is worth another round. Other errors, and a failure in
        // the twentieth round, return with the edits still recorded, so a later save() can try
        // again.
        if ((written.error().code != EAGAIN && written.error().code != ENOENT) || round + 1 == kRounds)
            return written.error();
        // Someone else wrote the file since we read it: make our edits on what is there now.
        if (auto read = readFile(); !read)
            return read;
        // Each replay starts from a freshly read document, so IDs from the previous round no
        // longer apply. The edits run in recorded order because later ones may need a mapping that
        // an earlier one adds.
        m_savedIds.clear();
        for (const auto& edit : m_edits)
            edit(*m_doc, m_savedIds);
        // readFile() indexed the text before the edits were replayed, so the index is built again
        // to include them.
        indexPaths();
    }
    m_edits.clear();
    return {};
}

} // namespace kvn::platform
