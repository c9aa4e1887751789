// The pass that moves the folder's bytes down over the removed ranges, from a progress mark on.
#include "platform/stores/MboxJournalRecord.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail::journal {

namespace {

// How far past the last mark the pass may write before it marks again: what lies beyond is the
// folder as it was, which tells a folder copied by another program from one changed by it. A
// quarter of what the pass has written, within these bounds: few marks in a large folder.
constexpr qint64 kReachAheadLeast = 4 * 1024 * 1024;
constexpr qint64 kReachAheadMost = 64 * 1024 * 1024;

Status writeProgress(int journal, const JournalHead& h, ShiftProgress& p, const QString& journalPath)
{
    ++p.seq;
    if (Status hook = seam("write", journalPath); !hook)
        return hook;
    const QByteArray slot = slotBytes(p);
    if (Status put = putAll(journal, slot.constData(), slot.size(), h.slotsAt() + qint64(p.seq % 2) * kProgressSlot,
                            journalPath);
        !put)
        return put;
    return syncFd(journal, journalPath);
}

} // namespace

std::vector<ShiftPiece> shiftPlan(const JournalHead& h, qint64 end)
{
    std::vector<ShiftPiece> out;
    for (size_t i = 0; i < h.edits.size(); ++i) {
        const EditRecord& e = h.edits[i];
        if (i > 0) {
            const qint64 from = h.edits[i - 1].offset + h.edits[i - 1].cut;
            if (e.offset > from)
                out.push_back({false, from, e.offset - from});
        }
        if (e.replacement > 0)
            out.push_back({true, qint64(i), e.replacement});
    }
    const qint64 from = h.edits.back().offset + h.edits.back().cut;
    if (end > from)
        out.push_back({false, from, end - from});
    return out;
}

qint64 shiftTotal(const std::vector<ShiftPiece>& plan)
{
    qint64 total = 0;
    for (const ShiftPiece& p : plan)
        total += p.length;
    return total;
}

// The digest of the folder's bytes right at the reach of a mark, which no step has moved yet.
Result<QByteArray> reachDigest(int fd, const ShiftProgress& p, const QString& path)
{
    const qint64 window = std::clamp<qint64>(p.end - p.reach, 0, kFrontWindow);
    return digestOfRange(fd, p.reach, window, path);
}

Status ShiftPass::run()
{
    const qint64 base = m_h.base();
    if (m_p.scratch > 0)
        if (Status redone = writeScratch(); !redone)
            return redone;
    for (;;) {
        const std::vector<ShiftPiece> plan = shiftPlan(m_h, m_p.end);
        const qint64 total = shiftTotal(plan);
        if (m_p.written >= total) {
            // The mark before the cut remembers the bytes right behind the changed folder:
            // found again, the folder was not cut yet, whatever was appended since.
            m_p.reach = base + total;
            if (Status marked = mark(); !marked)
                return marked;
            // A program that ignores the locks may have appended meanwhile: its mail follows.
            if (Status hook = seam("replace", m_folder); !hook)
                return hook;
            struct ::stat st = {};
            if (::fstat(m_fd, &st) != 0)
                return ioError(errno, m_folder);
            if (st.st_size > m_p.end) {
                m_p.end = st.st_size;
                continue;
            }
            if (st.st_size == m_p.end && base + total != st.st_size &&
                ::ftruncate(m_fd, base + total) != 0)
                return ioError(errno, m_folder);
            return syncFd(m_fd, m_folder);
        }
        qint64 at = 0;
        size_t index = 0;
        while (at + plan[index].length <= m_p.written)
            at += plan[index++].length;
        const ShiftPiece& piece = plan[index];
        const qint64 within = m_p.written - at;
        const qint64 dest = base + m_p.written;
        if (piece.literal) {
            // A replacement of the same length where nothing moved yet is written over its
            // own range, which holds its old bytes or its new ones at any moment.
            const EditRecord& edit = m_h.edits[size_t(piece.source)];
            if (dest == edit.offset && edit.replacement == edit.cut) {
                QByteArray bytes(piece.length - within, Qt::Uninitialized);
                if (Status got = readReplacement(size_t(piece.source), within, bytes.data(), bytes.size()); !got)
                    return got;
                if (Status put = writeFolder(dest, bytes, std::numeric_limits<qint64>::max(), true); !put)
                    return put;
                continue;
            }
        } else if (piece.source + within == dest) {
            m_p.written += piece.length - within; // already where it belongs
            continue;
        }
        // From here on every byte moves down, the later ones at least as far as the first:
        // a step reads only bytes at or past its destination's end when it moves no more than
        // that distance; a longer one goes through the journal first.
        qint64 delta = std::numeric_limits<qint64>::max();
        qint64 startOf = at; // where piece i starts in the changed folder
        for (size_t i = index; i < plan.size(); startOf += plan[i].length, ++i)
            if (!plan[i].literal) {
                delta = plan[i].source - (base + startOf);
                break;
            }
        const bool direct = delta >= kShiftDirect;
        const qint64 n = std::min({total - m_p.written, direct ? std::min(kShiftStep, delta) : kShiftDirect});
        // One buffer for every step: a fresh one would be faulted in page by page each time.
        QByteArray& bytes = m_buffer;
        bytes.resize(n);
        qint64 lowest = std::numeric_limits<qint64>::max();
        if (Status got = gather(plan, index, within, bytes, lowest); !got)
            return got;
        if (Status put = direct ? writeFolder(dest, bytes, lowest) : scratchStep(bytes); !put)
            return put;
    }
}

Status ShiftPass::readReplacement(size_t edit, qint64 at, char* out, qint64 n) const
{
    if (m_inMemory) {
        std::copy_n((*m_inMemory)[edit].Replacement.constData() + at, n, out);
        return {};
    }
    return getAll(m_journal, out, n, m_h.edits[edit].dataAt + at, m_journalPath);
}

// Writes target bytes at `dest`, whose source (when they come from the folder) starts at
// `source`. Bytes read since the last mark must not be written over before a mark: a pass
// taken up again from it reads them again.
Status ShiftPass::writeFolder(qint64 dest, const QByteArray& bytes, qint64 source, bool inPlace)
{
    const qint64 n = bytes.size();
    if (dest + n > m_lowestRead || (!inPlace && dest + n > m_p.reach)) {
        m_p.reach = std::max(m_p.reach, dest + n + reachAhead());
        if (Status marked = mark(); !marked)
            return marked;
    }
    m_lowestRead = std::min(m_lowestRead, source);
    if (Status hook = seam("write", m_folder); !hook)
        return hook;
    if (Status put = putAll(m_fd, bytes.constData(), n, dest, m_folder); !put)
        return put;
    m_dirty = true;
    m_p.written += n;
    return {};
}

// Reads the changed folder's next bytes from piece `index` on, `within` bytes into it; `lowest`
// is where the first of them that come from the folder lie.
Status ShiftPass::gather(const std::vector<ShiftPiece>& plan, size_t index, qint64 within, QByteArray& out,
                         qint64& lowest) const
{
    for (qint64 done = 0; done < out.size(); ++index, within = 0) {
        const ShiftPiece& piece = plan[index];
        const qint64 n = std::min(piece.length - within, out.size() - done);
        if (piece.literal) {
            if (Status got = readReplacement(size_t(piece.source), within, out.data() + done, n); !got)
                return got;
        } else {
            lowest = std::min(lowest, piece.source + within);
            if (Status got = getAll(m_fd, out.data() + done, n, piece.source + within, m_folder); !got)
                return got;
        }
        done += n;
    }
    return {};
}

// A step whose destination overlaps its source: the bytes go to the journal first.
Status ShiftPass::scratchStep(const QByteArray& bytes)
{
    const qint64 dest = m_h.base() + m_p.written;
    const qint64 n = bytes.size();
    m_p.reach = std::max(m_p.reach, dest + n + reachAhead());
    if (Status marked = mark(); !marked)
        return marked;
    if (Status hook = seam("write", m_journalPath); !hook)
        return hook;
    if (Status put = putAll(m_journal, bytes.constData(), n, m_h.scratchAt(), m_journalPath); !put)
        return put;
    if (Status synced = syncFd(m_journal, m_journalPath); !synced)
        return synced;
    m_p.scratch = n;
    m_p.scratchDigest = journalDigest(bytes.constData(), n);
    if (Status saved = writeProgress(m_journal, m_h, m_p, m_journalPath); !saved)
        return saved;
    return writeScratch(&bytes);
}

// Writes the saved step into the folder and marks it done.
Status ShiftPass::writeScratch(const QByteArray* bytes)
{
    QByteArray saved;
    if (!bytes) {
        saved.resize(m_p.scratch);
        if (Status got = getAll(m_journal, saved.data(), m_p.scratch, m_h.scratchAt(), m_journalPath); !got)
            return got;
        if (journalDigest(saved.constData(), saved.size()) != m_p.scratchDigest)
            return Error{kJournalUnusable, QStringLiteral("holds saved bytes that do not match their checksum")};
        bytes = &saved;
    }
    if (Status hook = seam("write", m_folder); !hook)
        return hook;
    if (Status put = putAll(m_fd, bytes->constData(), bytes->size(), m_h.base() + m_p.written, m_folder);
        !put)
        return put;
    m_p.written += bytes->size();
    m_p.scratch = 0;
    m_dirty = true;
    return mark();
}

qint64 ShiftPass::reachAhead() const
{
    return std::clamp(m_p.written / 4, kReachAheadLeast, kReachAheadMost);
}

// Syncs what was written and records how far the pass got.
Status ShiftPass::mark()
{
    if (m_dirty) {
        if (Status synced = syncFd(m_fd, m_folder); !synced)
            return synced;
        m_dirty = false;
    }
    const qint64 window = std::min(kFrontWindow, m_p.written);
    auto front = digestOfRange(m_fd, m_h.base() + m_p.written - window, window, m_folder);
    if (!front)
        return front.error();
    m_p.frontDigest = *front;
    auto reach = reachDigest(m_fd, m_p, m_folder);
    if (!reach)
        return reach.error();
    m_p.reachDigest = *reach;
    if (Status saved = writeProgress(m_journal, m_h, m_p, m_journalPath); !saved)
        return saved;
    m_lowestRead = std::numeric_limits<qint64>::max();
    return {};
}

} // namespace kvn::mail::journal
