#pragma once

// Reading an mbox folder's messages: its lines a block at a time, and the bounds of every message
// (MboxFile.h says what counts as one). Used by TMboxFile; no part of its public face.
#include "platform/PosixFs.h"
#include "platform/Result.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <QByteArray>
#include <QString>
#include <vector>

namespace kvn::mail::reader {

// Blocks of this size keep the memory of a scan flat whatever the folder's size.
inline constexpr qint64 kBlock = 1024 * 1024;
// The "From " line is short ("From - <asctime>" or "From <address> <asctime>"); a longer one is
// no separator a mail program wrote.
inline constexpr qint64 kMaxFromLine = 4096;
// Where X-Mozilla-Status and Content-Length are looked for: among the first headers.
inline constexpr qint64 kStatusWindow = 64 * 1024;

// Whether a line of `length` bytes, whose first bytes are `head`, is empty ("\n" or "\r\n").
bool isEmptyLine(const QByteArray& head, qint64 length);
// The line without its "\n" or "\r\n".
QByteArray withoutLineEnd(QByteArray line);
// Whether the line starts with `prefix`, ignoring ASCII letter case.
bool startsWithNoCase(const QByteArray& line, const char* prefix);

// The digits of a header value ("Content-Length: 123"); -1 when it holds anything else.
qint64 headerNumber(const QByteArray& line);

// One line of the file: where it starts, its length with its line end, and its first bytes.
struct Line
{
    qint64 offset = 0;
    qint64 length = 0;
    // At most kMaxFromLine bytes: a view into the reader's block, valid until the next line is
    // read, or a copy for a line that spans two blocks. No line's bytes are copied otherwise: a
    // folder of hundreds of megabytes is read line by line to find its messages.
    QByteArray head;
};

// Reads a file line by line from an offset, a block at a time, up to the size it had when
// reading began.
class LineReader
{
public:
    LineReader(kvn::fs::FileHandle& file, qint64 size, qint64 from = 0)
        : m_file(file), m_size(size), m_base(from)
    {}
    // Goes on from `offset`, where a line starts.
    void seek(qint64 offset)
    {
        m_base = offset;
        m_buffer.resize(0);
        m_pos = 0;
        m_atLineStart = true;
    }
    // Goes on to the next line that starts with "From " and reads it, as next() does: a body is
    // searched for such lines a block at a time, not read line by line. `emptyBefore` is the offset
    // of the line before it when that one is empty, else -1. False at the end of the file.
    Result<bool> nextFromLine(Line& line, qint64& emptyBefore)
    {
        static constexpr char kLineFrom[] = "\nFrom ";
        constexpr qsizetype kLineFromSize = sizeof kLineFrom - 1;
        for (;;) {
            if (m_pos >= m_buffer.size()) {
                auto more = refill();
                if (!more || !*more)
                    return more;
            }
            const char* rest = m_buffer.constData() + m_pos;
            const qsizetype left = m_buffer.size() - m_pos;
            qsizetype found = -1;
            if (m_atLineStart && left >= 5 && std::memcmp(rest, "From ", 5) == 0)
                found = m_pos;
            else if (const void* at = ::memmem(rest, size_t(left), kLineFrom, kLineFromSize))
                found = static_cast<const char*>(at) - m_buffer.constData() + 1;
            if (found < 0) {
                if (m_base + m_buffer.size() >= m_size) {
                    m_pos = m_buffer.size();
                    return false;
                }
                // A "From " line may begin in this block's last bytes and go on in the next: the
                // next block starts with them.
                const qint64 from = m_base + std::max<qint64>(m_pos, m_buffer.size() - kLineFromSize);
                const bool lineStart = m_atLineStart && from == m_base + m_pos;
                seek(from);
                m_atLineStart = lineStart;
                continue;
            }
            m_pos = found;
            m_atLineStart = true;
            auto before = emptyLineBefore(m_base + found);
            if (!before)
                return before.error();
            emptyBefore = *before;
            return next(line);
        }
    }
    // The offset of the line that ends right before `at` (a line start) when that line is empty,
    // else -1.
    Result<qint64> emptyLineBefore(qint64 at)
    {
        char bytes[3] = {0, 0, 0};
        const qint64 n = std::min<qint64>(3, at);
        if (n == 0)
            return qint64(-1);
        auto got = m_file.readFullyAt(bytes + 3 - n, n, at - n);
        if (!got)
            return got.error();
        if (*got != n || bytes[2] != '\n')
            return qint64(-1);
        if (at == 1 || bytes[1] == '\n')
            return at - 1;
        if (bytes[1] == '\r' && (at == 2 || bytes[0] == '\n'))
            return at - 2;
        return qint64(-1);
    }
    // False at the end of the file.
    Result<bool> next(Line& line)
    {
        line.offset = m_base + m_pos;
        line.length = 0;
        line.head = QByteArray();
        m_spill.resize(0);
        for (;;) {
            if (m_pos >= m_buffer.size()) {
                auto more = refill();
                if (!more)
                    return more.error();
                if (!*more)
                    return line.length > 0;
            }
            const char* start = m_buffer.constData() + m_pos;
            const qsizetype left = m_buffer.size() - m_pos;
            const auto* nl = static_cast<const char*>(std::memchr(start, '\n', size_t(left)));
            const qsizetype n = nl ? nl - start + 1 : left;
            if (nl && line.length == 0) {
                line.head = QByteArray::fromRawData(start, std::min<qsizetype>(n, kMaxFromLine));
                line.length = n;
                m_pos += n;
                return true;
            }
            const qsizetype keep = std::min<qsizetype>(n, kMaxFromLine - m_spill.size());
            if (keep > 0)
                m_spill.append(start, keep);
            line.length += n;
            m_pos += n;
            line.head = m_spill;
            if (nl)
                return true;
        }
    }

private:
    // Reads the block after the one read last; false at the end of the file.
    Result<bool> refill()
    {
        m_base += m_buffer.size();
        m_pos = 0;
        const qint64 want = std::min(kBlock, m_size - m_base);
        m_buffer.resize(std::max<qint64>(want, 0));
        if (want <= 0)
            return false;
        auto got = m_file.readFullyAt(m_buffer.data(), want, m_base);
        if (!got)
            return got.error();
        m_buffer.resize(*got);
        return *got > 0;
    }

    kvn::fs::FileHandle& m_file;
    qint64 m_size;
    qint64 m_base;
    QByteArray m_buffer;
    QByteArray m_spill; // the head of a line that spans two blocks
    qsizetype m_pos = 0;
    bool m_atLineStart = true; // whether a line starts at m_pos
};

// Where a body measured by Content-Length ends, when the length is one a writer gave it: the body
// ends with a line end and is followed by the end of the file or by an empty line and a
// separator. -1 otherwise (the header is then ignored, as mail programs do).
qint64 measuredEnd(kvn::fs::FileHandle& file, qint64 size, qint64 bodyStart, qint64 length);

struct Bounds
{
    qint64 offset = 0;
    qint64 textStart = 0;
    qint64 end = 0;
    qint64 next = 0;
    bool measured = false;
};

// Finds every message of the file: a "From " line that starts the file, or one that follows an
// empty line and reads as a separator, outside any body measured by Content-Length.
Result<std::vector<Bounds>> parseBounds(kvn::fs::FileHandle& file, qint64 size, const QString& path,
                                        const std::atomic<bool>* stop);

} // namespace kvn::mail::reader
