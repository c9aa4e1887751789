#include "platform/stores/MboxReader.h"

#include "platform/stores/MboxFile.h"

#include <algorithm>
#include <cstring>

namespace kvn::mail::reader {

bool isEmptyLine(const QByteArray& head, qint64 length)
{
    return (length == 1 && head == "\n") || (length == 2 && head == "\r\n");
}

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool startsWithNoCase(const QByteArray& line, const char* prefix)
{
    const qsizetype n = qsizetype(std::strlen(prefix));
    return line.size() >= n && qstrnicmp(line.constData(), prefix, n) == 0;
}

// The digits of a header value ("Content-Length: 123"); -1 when it holds anything else.
qint64 headerNumber(const QByteArray& line)
{
    const QByteArray value = withoutLineEnd(line.mid(line.indexOf(':') + 1)).trimmed();
    if (value.isEmpty() || value.size() > 15)
        return -1;
    for (char c : value)
        if (c < '0' || c > '9')
            return -1;
    return value.toLongLong();
}

// Where a body measured by Content-Length ends, when the length is one a writer gave it: the body
// ends with a line end and is followed by the end of the file or by an empty line and a
// separator. -1 otherwise (the header is then ignored, as mail programs do).
qint64 measuredEnd(kvn::fs::FileHandle& file, qint64 size, qint64 bodyStart, qint64 length)
{
    const qint64 at = bodyStart + length;
    if (length < 0 || at > size)
        return -1;
    if (length > 0) {
        char last = 0;
        auto got = file.readFullyAt(&last, 1, at - 1);
        if (!got || *got != 1 || last != '\n')
            return -1;
    }
    if (at == size)
        return at;
    QByteArray probe(std::min(kMaxFromLine + 2, size - at), Qt::Uninitialized);
    auto got = file.readFullyAt(probe.data(), probe.size(), at);
    if (!got)
        return -1;
    probe.truncate(*got);
    const qsizetype skip = probe.startsWith("\r\n") ? 2 : probe.startsWith('\n') ? 1 : 0;
    if (skip == 0)
        return -1;
    if (at + skip == size)
        return at;
    const QByteArray rest = probe.mid(skip);
    const qsizetype nl = rest.indexOf('\n');
    return TMboxFile::IsEnvelopeLine(nl < 0 ? rest : rest.left(nl + 1)) ? at : -1;
}

// Finds every message of the file: a "From " line that starts the file, or one that follows an
// empty line and reads as a separator, outside any body measured by Content-Length.
Result<std::vector<Bounds>> parseBounds(kvn::fs::FileHandle& file, qint64 size, const QString& path,
                                        const std::atomic<bool>* stop)
{
    std::vector<Bounds> out;
    LineReader reader(file, size);
    Line line;
    bool previousEmpty = false;
    qint64 emptyAt = -1; // the last empty line
    bool inHeader = false;
    qint64 contentLength = -1;
    for (quint32 count = 0;; ++count) {
        if ((count & 0xFFF) == 0 && stop && stop->load())
            return Error{ECANCELED, QStringLiteral("%1: reading stopped").arg(path)};
        // In a body only a "From " line after an empty line can begin the next message.
        const bool inBody = !inHeader && !out.empty();
        qint64 emptyBefore = -1;
        auto more = inBody ? reader.nextFromLine(line, emptyBefore) : reader.next(line);
        if (!more)
            return more.error();
        if (!*more) {
            if (inBody) {
                auto last = reader.emptyLineBefore(size);
                if (!last)
                    return last.error();
                previousEmpty = *last >= 0;
                emptyAt = *last;
            }
            break;
        }
        if (inBody) {
            previousEmpty = emptyBefore >= 0;
            emptyAt = previousEmpty ? emptyBefore : emptyAt;
        }
        if (line.head.startsWith("From ") &&
            (line.offset == 0 || (previousEmpty && TMboxFile::IsEnvelopeLine(line.head)))) {
            if (!out.empty()) {
                out.back().end = emptyAt;
                out.back().next = line.offset;
            }
            out.push_back({line.offset, line.offset + line.length, size, size, false});
            inHeader = true;
            contentLength = -1;
            previousEmpty = false;
            continue;
        }
        if (out.empty())
            return Error{EINVAL,
                         QStringLiteral("%1: not a mail folder (no \"From \" line at its start)").arg(path)};
        const bool empty = isEmptyLine(line.head, line.length);
        if (inHeader && empty) {
            inHeader = false;
            const qint64 after =
                contentLength >= 0 ? measuredEnd(file, size, line.offset + line.length, contentLength) : -1;
            if (after >= 0) {
                out.back().measured = true;
                reader.seek(after);
                previousEmpty = false;
                continue;
            }
        } else if (inHeader && line.offset - out.back().textStart < kStatusWindow &&
                   startsWithNoCase(line.head, "Content-Length:")) {
            contentLength = headerNumber(line.head);
        }
        previousEmpty = empty;
        if (empty)
            emptyAt = line.offset;
    }
    if (!out.empty()) {
        Bounds& last = out.back();
        last.next = size;
        // The empty line at the end of the file is the folder's own, as the one before each separator.
        last.end = previousEmpty && emptyAt >= last.textStart ? emptyAt : size;
    }
    return out;
}

} // namespace kvn::mail::reader
