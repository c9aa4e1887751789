#include "platform/stores/MboxFile.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FolderHandles.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <QThread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail {

namespace {

// Blocks of this size keep the memory of a scan flat whatever the folder's size.
constexpr qint64 kBlock = 1024 * 1024;
// The "From " line is short ("From - <asctime>" or "From <address> <asctime>"); a longer one is
// no separator a mail program wrote.
constexpr qint64 kMaxFromLine = 4096;
// Where X-Mozilla-Status and Content-Length are looked for: among the first headers.
constexpr qint64 kStatusWindow = 64 * 1024;
// How often a rewrite starts again when the folder changes under it, before it gives up.
constexpr int kRewriteAttempts = 4;
// Another program's lock is waited for this many times this long.
constexpr int kLockTries = 20;
constexpr unsigned long kLockPauseMs = 100;
// A lock file of a process that has ended counts as abandoned after this long.
constexpr std::time_t kAbandonedLockSeconds = 300;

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

// One line of the file: where it starts, its length with its line end, and its first bytes.
struct Line
{
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray head; // at most kMaxFromLine bytes
};

// Reads a file line by line from an offset, a block at a time, up to the size it had when
// reading began.
class LineReader
{
public:
    LineReader(kvn::fs::FileHandle& file, qint64 size, qint64 from = 0)
        : m_file(file), m_size(size), m_base(from)
    {}
    void seek(qint64 offset)
    {
        m_base = offset;
        m_buffer.resize(0);
        m_pos = 0;
    }
    // False at the end of the file.
    Result<bool> next(Line& line)
    {
        line.offset = m_base + m_pos;
        line.length = 0;
        line.head.resize(0);
        for (;;) {
            if (m_pos >= m_buffer.size()) {
                m_base += m_buffer.size();
                m_pos = 0;
                const qint64 want = std::min(kBlock, m_size - m_base);
                m_buffer.resize(std::max<qint64>(want, 0));
                if (want <= 0)
                    return line.length > 0;
                auto got = m_file.readFullyAt(m_buffer.data(), want, m_base);
                if (!got)
                    return got.error();
                m_buffer.resize(*got);
                if (*got == 0)
                    return line.length > 0;
            }
            const char* start = m_buffer.constData() + m_pos;
            const qsizetype left = m_buffer.size() - m_pos;
            const auto* nl = static_cast<const char*>(std::memchr(start, '\n', size_t(left)));
            const qsizetype n = nl ? nl - start + 1 : left;
            const qsizetype keep = std::min<qsizetype>(n, kMaxFromLine - line.head.size());
            if (keep > 0)
                line.head.append(start, keep);
            line.length += n;
            m_pos += n;
            if (nl)
                return true;
        }
    }

private:
    kvn::fs::FileHandle& m_file;
    qint64 m_size;
    qint64 m_base;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
};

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
        auto more = reader.next(line);
        if (!more)
            return more.error();
        if (!*more)
            break;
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

// Fills the "From " line and the text of a message whose bounds are set.
Result<TMboxMessage> fillMessage(kvn::fs::FileHandle& file, const Bounds& b, qint64 maxBytes)
{
    TMboxMessage m;
    m.Offset = b.offset;
    m.TextStart = b.textStart;
    m.End = b.end;
    m.Next = b.next;
    m.Measured = b.measured;
    QByteArray head(std::min(kMaxFromLine, b.textStart - b.offset), Qt::Uninitialized);
    auto got = file.readFullyAt(head.data(), head.size(), b.offset);
    if (!got)
        return got.error();
    head.truncate(*got);
    if (b.textStart - b.offset > kMaxFromLine || !head.endsWith('\n')) {
        m.TooLarge = true; // no line end within a "From " line's length: no message to read
        m.FromLine = head.left(80);
        return m;
    }
    m.FromLine = withoutLineEnd(head);
    const qint64 length = b.end - b.textStart;
    if (length > maxBytes) {
        m.TooLarge = true;
        return m;
    }
    QByteArray text(length, Qt::Uninitialized);
    auto read = file.readFullyAt(text.data(), length, b.textStart);
    if (!read)
        return read.error();
    text.truncate(*read);
    // A measured body was written without quoting: its ">From " lines are the author's.
    m.Text = b.measured ? text : TMboxFile::Unquote(text);
    return m;
}

bool isQuotedFrom(const char* p, qsizetype n)
{
    qsizetype i = 0;
    while (i < n && p[i] == '>')
        ++i;
    return n - i >= 5 && qstrncmp(p + i, "From ", 5) == 0;
}

enum class Quoting
{
    Add,        // every ^>*From line gains a ">" (mboxrd)
    Remove,     // every ^>+From line loses one
    Separators, // only lines that would read as separators gain a ">"
};

QByteArray mapFromLines(const QByteArray& text, Quoting quoting)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype nl = text.indexOf('\n', at);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        const char* line = text.constData() + at;
        const qsizetype length = end - at;
        switch (quoting) {
        case Quoting::Add:
            if (isQuotedFrom(line, length))
                out += '>';
            out.append(line, length);
            break;
        case Quoting::Remove:
            if (length > 0 && line[0] == '>' && isQuotedFrom(line, length))
                out.append(line + 1, length - 1);
            else
                out.append(line, length);
            break;
        case Quoting::Separators:
            if (TMboxFile::IsEnvelopeLine(QByteArray::fromRawData(line, length)))
                out += '>';
            out.append(line, length);
            break;
        }
        at = end;
    }
    return out;
}

// Where the header section of a message ends: the offset of its empty line, or -1 without one.
qsizetype headerEnd(const QByteArray& text)
{
    if (text.startsWith('\n') || text.startsWith("\r\n"))
        return 0;
    const qsizetype lf = text.indexOf("\n\n");
    const qsizetype crlf = text.indexOf("\n\r\n");
    if (lf < 0)
        return crlf < 0 ? -1 : crlf + 1;
    return (crlf < 0 || lf < crlf) ? lf + 1 : crlf + 1;
}

// Sets the message's Content-Length header to the length of its body, adding the header where
// it has none. False for a text without a header section.
bool setContentLength(QByteArray& text)
{
    const qsizetype end = headerEnd(text);
    if (end < 0)
        return false;
    const QByteArray lineEnd = text.mid(end, 2) == "\r\n" ? QByteArray("\r\n") : QByteArray("\n");
    const qint64 body = text.size() - end - lineEnd.size();
    // The header's own length moves the body, it does not change the body's length.
    for (qsizetype at = 0; at < end;) {
        qsizetype nl = text.indexOf('\n', at);
        if (nl < 0)
            nl = text.size();
        if (startsWithNoCase(text.mid(at, 15), "Content-Length:")) {
            qsizetype valueEnd = nl;
            if (valueEnd > at && text.at(valueEnd - 1) == '\r')
                --valueEnd;
            text.replace(at + 15, valueEnd - (at + 15), ' ' + QByteArray::number(body));
            return true;
        }
        at = nl + 1;
    }
    text.insert(end, "Content-Length: " + QByteArray::number(body) + lineEnd);
    return true;
}

// The asctime form of the present moment in UTC, as separator lines carry it.
QByteArray nowAsctime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts);
    return QByteArray(text, qsizetype(n));
}

// Opens a folder's file for a change, with its stat record; only a regular file.
Result<kvn::fs::FileHandle> openToChange(const QString& path, int flags, struct ::stat& st)
{
    const QByteArray name = kvn::platform::encodeFileName(path);
    const int fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kvn::fs::systemError(errno, path);
    kvn::fs::FileHandle handle(fd);
    if (::fstat(fd, &st) != 0)
        return kvn::fs::systemError(errno, path);
    if (!S_ISREG(st.st_mode))
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    return handle;
}

Status writeAll(int fd, const char* data, qint64 size, const QString& path)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kvn::fs::systemError(n < 0 ? errno : EIO, path);
        written += n;
    }
    return {};
}

// Copies the bytes [from, to) of one open file to the current end of another.
Status copyRange(int in, int out, qint64 from, qint64 to, const QString& source, const QString& target)
{
    QByteArray block(std::min(kBlock, std::max<qint64>(to - from, 1)), Qt::Uninitialized);
    for (qint64 at = from; at < to;) {
        const ssize_t n = ::pread(in, block.data(), size_t(std::min<qint64>(block.size(), to - at)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? kvn::fs::systemError(errno, source)
                         : Error{EIO, QStringLiteral("%1: shorter than before").arg(source)};
        if (Status st = writeAll(out, block.constData(), n, target); !st)
            return st;
        at += n;
    }
    return {};
}

// The message that starts at `offset` in a parsed folder.
Result<TMboxMessage> messageAt(kvn::fs::FileHandle& file, const std::vector<Bounds>& all, qint64 offset,
                               qint64 maxBytes, const QString& path)
{
    const auto it = std::lower_bound(all.begin(), all.end(), offset,
                                     [](const Bounds& b, qint64 value) { return b.offset < value; });
    if (it == all.end() || it->offset != offset)
        return Error{ENOENT, QStringLiteral("%1: no mail begins at byte %2 any more").arg(path).arg(offset)};
    return fillMessage(file, *it, maxBytes);
}

// A lock file that names a process that no longer runs, left for longer than any delivery takes
// (a program that crashed while it held the folder), is removed, as lock-file libraries do.
bool removeAbandonedDotLock(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    kvn::fs::FileHandle handle(fd);
    struct ::stat st = {};
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    if (::fstat(fd, &st) != 0 || got <= 0 || std::time(nullptr) - st.st_mtime < kAbandonedLockSeconds)
        return false;
    bool ok = false;
    const qint64 pid = QByteArray(text, got).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || ::kill(pid_t(pid), 0) == 0 ||
        errno != ESRCH)
        return false;
    struct ::stat now = {};
    // Only the file that was read: another program may have replaced it meanwhile.
    return ::lstat(name.constData(), &now) == 0 && now.st_ino == st.st_ino &&
           ::unlink(name.constData()) == 0;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

bool TMboxFile::IsEnvelopeLine(const QByteArray& line)
{
    if (!line.startsWith("From ") || line.size() > kMaxFromLine)
        return false;
    const QList<QByteArray> words = withoutLineEnd(line).mid(5).simplified().split(' ');
    if (words.size() < 3 || words.first().isEmpty())
        return false;
    bool time = false, year = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QByteArray& w = words[i];
        const auto digits = [&](qsizetype from, qsizetype to) {
            for (qsizetype k = from; k < to; ++k)
                if (w[k] < '0' || w[k] > '9')
                    return false;
            return to > from;
        };
        const qsizetype colon = w.indexOf(':');
        if (colon > 0 && colon <= 2 && digits(0, colon) && w.size() >= colon + 3 &&
            digits(colon + 1, colon + 3))
            time = true;
        if (w.size() == 4 && digits(0, 4))
            year = true;
    }
    return time && year;
}

bool TMboxFile::LooksLikeMbox() const
{
    auto file = kvn::fs::FileHandle::openRead(m_path);
    if (!file)
        return false;
    auto st = file->stat();
    if (!st || !st->isRegular())
        return false;
    char head[5];
    auto got = file->readFully(head, 5);
    return got && (*got == 0 || (*got == 5 && qstrncmp(head, "From ", 5) == 0));
}

QByteArray TMboxFile::Quote(const QByteArray& text)
{
    return mapFromLines(text, Quoting::Add);
}

QByteArray TMboxFile::Unquote(const QByteArray& text)
{
    return mapFromLines(text, Quoting::Remove);
}

Result<TMboxMessage> TMboxFile::ReadAt(qint64 offset, qint64 maxBytes) const
{
    auto file = kvn::fs::FileHandle::openRead(m_path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(m_path)};
    auto all = parseBounds(*file, st->size, m_path, nullptr);
    if (!all)
        return all.error();
    return messageAt(*file, *all, offset, maxBytes, m_path);
}

Status TMboxFile::ForEach(qint64 maxBytes, const std::function<bool(TMboxMessage&&)>& each,
                          const std::atomic<bool>* stop) const
{
    auto file = kvn::fs::FileHandle::openRead(m_path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(m_path)};
    file->adviseSequential();
    auto all = parseBounds(*file, st->size, m_path, stop);
    if (!all)
        return all.error();
    for (const Bounds& b : *all) {
        if (stop && stop->load())
            return Error{ECANCELED, QStringLiteral("%1: reading stopped").arg(m_path)};
        auto m = fillMessage(*file, b, maxBytes);
        if (!m)
            return m.error();
        if (!each(std::move(*m)))
            break;
    }
    return {};
}

TMboxFormat TMboxFile::Format() const
{
    TMboxFormat format;
    auto file = kvn::fs::FileHandle::openRead(m_path);
    if (!file)
        return format;
    auto st = file->stat();
    if (!st || !st->isRegular() || st->size == 0)
        return format;
    // Only the first message is read: its separator line and its header section.
    LineReader reader(*file, std::min(st->size, kStatusWindow));
    Line line;
    auto first = reader.next(line);
    if (!first || !*first || !line.head.startsWith("From "))
        return format;
    format.Known = true;
    format.LineEnd = line.head.endsWith("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    format.AnonymousSender = line.head.startsWith("From - ");
    qint64 contentLength = -1;
    for (;;) {
        auto more = reader.next(line);
        if (!more || !*more)
            break;
        if (isEmptyLine(line.head, line.length)) {
            format.Measured = contentLength >= 0 &&
                              measuredEnd(*file, st->size, line.offset + line.length, contentLength) >= 0;
            break;
        }
        if (startsWithNoCase(line.head, "Content-Length:"))
            contentLength = headerNumber(line.head);
    }
    return format;
}

QByteArray TMboxFile::EntryBytes(const QByteArray& fromLine, const QByteArray& text,
                                 const TMboxFormat& format)
{
    // The separator: the sender and the date of the original, in the folder's own form.
    const QByteArray rest = withoutLineEnd(fromLine).mid(5).trimmed();
    const qsizetype space = rest.indexOf(' ');
    QByteArray sender = space < 0 ? rest : rest.left(space);
    QByteArray date = space < 0 ? QByteArray() : rest.mid(space + 1).trimmed();
    if (!IsEnvelopeLine(fromLine) || date.isEmpty())
        date = nowAsctime();
    if (sender.isEmpty() || sender == "-")
        sender = "MAILER-DAEMON";
    const QByteArray separator = format.AnonymousSender ? "From - " + date : "From " + sender + ' ' + date;

    // A folder that measures its bodies keeps them as they are, but for lines that read as
    // separators; the others quote every "From " line, and a Content-Length the mail brings along
    // is left as it was, so that no reader takes it for the quoted body's length.
    QByteArray body = mapFromLines(text, format.Measured ? Quoting::Separators : Quoting::Add);
    if (!body.isEmpty() && !body.endsWith('\n'))
        body += format.LineEnd;
    if (format.Measured && !setContentLength(body)) {
        body = Quote(text);
        if (!body.isEmpty() && !body.endsWith('\n'))
            body += format.LineEnd;
    }
    return separator + format.LineEnd + body + format.LineEnd;
}

qint64 TMboxFile::MozillaStatus(const QByteArray& text)
{
    const qsizetype end = headerEnd(text);
    const QByteArray head = end < 0 ? text : text.left(end);
    for (qsizetype at = 0; at < head.size();) {
        qsizetype nl = head.indexOf('\n', at);
        if (nl < 0)
            nl = head.size();
        const QByteArray line = head.mid(at, nl - at);
        if (startsWithNoCase(line, "X-Mozilla-Status:")) {
            const QByteArray value = withoutLineEnd(line.mid(17)).trimmed();
            if (value.size() != 4)
                return -1;
            bool ok = false;
            const qint64 status = value.toLongLong(&ok, 16);
            const bool hex =
                std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(uchar(c)); });
            return ok && hex ? status : -1;
        }
        at = nl + 1;
    }
    return -1;
}

Result<TMboxAppended> TMboxFile::Append(const QByteArray& fromLine, const QByteArray& text,
                                        const TMboxFormat& fallback) const
{
    TMboxFormat format = Format();
    if (!format.Known)
        format = fallback;
    struct ::stat st = {};
    auto handle = openToChange(m_path, O_RDWR | O_CREAT | O_APPEND, st);
    if (!handle)
        return handle.error();
    const int fd = handle->fd();
    const qint64 oldSize = st.st_size;
    // The folder's last message ends with an empty line before the next separator.
    QByteArray lead;
    if (oldSize > 0) {
        char tail[3] = {0, 0, 0};
        const qint64 want = std::min<qint64>(3, oldSize);
        if (::pread(fd, tail + 3 - want, size_t(want), oldSize - want) != want)
            return kvn::fs::systemError(errno ? errno : EIO, m_path);
        const QByteArray end(tail, 3);
        if (!end.endsWith('\n'))
            lead = format.LineEnd + format.LineEnd;
        else if (!end.endsWith("\n\n") && !end.endsWith("\n\r\n"))
            lead = format.LineEnd;
    }
    const QByteArray all = lead + EntryBytes(fromLine, text, format);
    if (Status written = writeAll(fd, all.constData(), all.size(), m_path); !written) {
        // Half a message would be read as a damaged one: the file goes back to its old length.
        if (::ftruncate(fd, oldSize) != 0)
            return kvn::fs::systemError(errno, m_path);
        return written.error();
    }
    if (::fsync(fd) != 0)
        return kvn::fs::systemError(errno, m_path);
    return TMboxAppended{oldSize, oldSize + all.size()};
}

Status TMboxFile::TakeBack(const TMboxAppended& appended) const
{
    struct ::stat st = {};
    auto handle = openToChange(m_path, O_RDWR, st);
    if (!handle)
        return handle.error();
    const int fd = handle->fd();
    if (st.st_size != appended.NewSize)
        return Error{
            EAGAIN,
            QStringLiteral("%1: the folder changed after the copy was added; the copy stays").arg(m_path)};
    if (::ftruncate(fd, appended.OldSize) != 0 || ::fsync(fd) != 0)
        return kvn::fs::systemError(errno, m_path);
    return {};
}

Status TMboxFile::SetStatusFlagInPlace(const TMboxMessage& message, quint32 flags) const
{
    struct ::stat st = {};
    auto handle = openToChange(m_path, O_RDWR, st);
    if (!handle)
        return handle.error();
    const int fd = handle->fd();
    QByteArray head(std::min(kStatusWindow, message.End - message.TextStart), Qt::Uninitialized);
    auto got = handle->readFullyAt(head.data(), head.size(), message.TextStart);
    if (!got)
        return got.error();
    head.truncate(*got);
    const qsizetype end = headerEnd(head);
    if (end >= 0)
        head.truncate(end);
    const qint64 value = MozillaStatus(head);
    const Error unreadable{
        EINVAL,
        QStringLiteral("%1: the message at byte %2 has no readable status").arg(m_path).arg(message.Offset)};
    if (value < 0)
        return unreadable;
    qsizetype at = -1;
    for (qsizetype i = 0; i < head.size();) {
        if (startsWithNoCase(head.mid(i, 17), "X-Mozilla-Status:")) {
            at = i + 17;
            break;
        }
        const qsizetype nl = head.indexOf('\n', i);
        if (nl < 0)
            break;
        i = nl + 1;
    }
    if (at < 0)
        return unreadable;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t'))
        ++at;
    const QByteArray digits = QByteArray::number(quint32(value) | flags, 16).rightJustified(4, '0');
    if (digits.size() != 4)
        return Error{EINVAL, QStringLiteral("%1: status out of range").arg(m_path)};
    if (::pwrite(fd, digits.constData(), 4, message.TextStart + at) != 4)
        return kvn::fs::systemError(errno ? errno : EIO, m_path);
    if (::fsync(fd) != 0)
        return kvn::fs::systemError(errno, m_path);
    return {};
}

Status TMboxFile::RemoveByRewrite(const TMboxMessage& message) const
{
    const QByteArray name = kvn::platform::encodeFileName(m_path);
    const QString folder = folderOf(m_path);
    const QString base = m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
    for (int attempt = 0; attempt < kRewriteAttempts; ++attempt) {
        auto linkState = kvn::fs::statPath(m_path, kvn::fs::Follow::No);
        if (!linkState)
            return linkState.error();
        if (!linkState->isRegular())
            return Error{EINVAL, QStringLiteral("%1: not a regular file; not written anew").arg(m_path)};
        auto source = kvn::fs::FileHandle::openRead(m_path);
        if (!source)
            return source.error();
        struct ::stat before = {};
        if (::fstat(source->fd(), &before) != 0)
            return kvn::fs::systemError(errno, m_path);
        const kvn::fs::FileStat opened = kvn::fs::fileStatFrom(before);
        const kvn::fs::FileIdentity stamp{opened.device, opened.inode, opened.size, opened.modifiedNs,
                                          opened.changedNs};

        // The mail must still be where it was read, with the same bytes, in a fresh reading.
        auto all = parseBounds(*source, stamp.size, m_path, nullptr);
        if (!all)
            return all.error();
        auto found = messageAt(*source, *all, message.Offset, message.End - message.TextStart, m_path);
        if (!found)
            return found.error();
        if (found->TooLarge || found->End != message.End || found->Text != message.Text)
            return Error{ESTALE,
                         QStringLiteral("%1: the mail at byte %2 is not the one read before; the folder "
                                        "was left as it is")
                             .arg(m_path)
                             .arg(message.Offset)};

        const QString temp = kvn::fs::joinPath(folder, QLatin1Char('.') + base + QStringLiteral(".XXXXXX"));
        QByteArray tempName = kvn::platform::encodeFileName(temp);
        const int out = ::mkostemp(tempName.data(), O_CLOEXEC);
        if (out < 0)
            return kvn::fs::systemError(errno, temp);
        kvn::fs::FileHandle outHandle(out);
        const QString tempPath = kvn::platform::decodeFileName(tempName);
        const auto discard = [&](Error error) {
            ::unlink(tempName.constData());
            return error;
        };
        if (Status copied = copyRange(source->fd(), out, 0, found->Offset, m_path, tempPath); !copied)
            return discard(copied.error());
        if (Status copied = copyRange(source->fd(), out, found->Next, stamp.size, m_path, tempPath); !copied)
            return discard(copied.error());
        if (::fchmod(out, before.st_mode & 07777) != 0 ||
            (::geteuid() == 0 && ::fchown(out, before.st_uid, before.st_gid) != 0) || ::fsync(out) != 0)
            return discard(kvn::fs::systemError(errno, tempPath));

        // Another program may have written to the folder meanwhile, with or without its lock.
        if (const int fault = kvn::fs::faultBeforeCall("replace", m_path))
            return discard(kvn::fs::systemError(fault, m_path));
        auto now = kvn::fs::statPath(m_path, kvn::fs::Follow::No);
        if (!now)
            return discard(now.error());
        if (!stamp.matches(*now)) {
            ::unlink(tempName.constData());
            continue; // written meanwhile: again, from what the folder holds now
        }
        if (Status replaced = kvn::fs::renameReplacing(tempPath, m_path); !replaced)
            return discard(replaced.error());
        if (auto dir = kvn::fs::FileHandle::openRead(folder))
            ::fsync(dir->fd());
        // A writer that appended between the check and the replacement wrote into the old file,
        // which only this reader still holds: what it added follows into the new folder.
        struct ::stat after = {};
        if (::fstat(source->fd(), &after) == 0 && after.st_size > stamp.size) {
            const int append = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
            if (append < 0)
                return kvn::fs::systemError(errno, m_path);
            kvn::fs::FileHandle appendHandle(append);
            if (Status carried = copyRange(source->fd(), append, stamp.size, after.st_size, m_path, m_path);
                !carried)
                return carried;
            if (::fsync(append) != 0)
                return kvn::fs::systemError(errno, m_path);
        }
        return {};
    }
    return Error{EAGAIN,
                 QStringLiteral("%1: the folder kept changing while it was written; the mail was left in it")
                     .arg(m_path)};
}

TMboxLock::TMboxLock(TMboxLock&& other) noexcept
    : m_file(std::move(other.m_file)), m_dotLock(std::move(other.m_dotLock)), m_dotInode(other.m_dotInode)
{
    other.m_dotLock.clear();
}

TMboxLock::~TMboxLock()
{
    if (m_file.isOpen())
        ::flock(m_file.fd(), LOCK_UN);
    m_file = kvn::fs::FileHandle(); // closing ends the fcntl lock of this open file
    if (!m_dotLock.isEmpty()) {
        const QByteArray name = kvn::platform::encodeFileName(m_dotLock);
        struct ::stat st = {};
        if (::lstat(name.constData(), &st) == 0 && quint64(st.st_ino) == m_dotInode)
            ::unlink(name.constData());
    }
}

Result<TMboxLock> TMboxLock::Acquire(const QString& folder)
{
    const auto busy = [&](const QString& how) {
        return Error{EBUSY,
                     QStringLiteral("%1 is locked by another program (%2); try again when it has finished")
                         .arg(folder, how)};
    };
    TMboxLock lock;
    const QString dotLock = folder + QStringLiteral(".lock");
    const QByteArray dotName = kvn::platform::encodeFileName(dotLock);
    for (int attempt = 0;; ++attempt) {
        const int fd =
            ::open(dotName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            kvn::fs::FileHandle handle(fd);
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            struct ::stat st = {};
            if (!writeAll(fd, pid.constData(), pid.size(), dotLock) || ::fstat(fd, &st) != 0) {
                ::unlink(dotName.constData());
                return kvn::fs::systemError(errno ? errno : EIO, dotLock);
            }
            lock.m_dotLock = dotLock;
            lock.m_dotInode = quint64(st.st_ino);
            break;
        }
        // A folder where no lock file can be made is locked by the kernel's locks alone.
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            break;
        if (errno != EEXIST)
            return kvn::fs::systemError(errno, dotLock);
        if (removeAbandonedDotLock(dotName))
            continue;
        if (attempt + 1 >= kLockTries)
            return busy(QStringLiteral("%1 exists").arg(dotLock));
        QThread::msleep(kLockPauseMs);
    }
    const QByteArray name = kvn::platform::encodeFileName(folder);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kvn::fs::systemError(errno, folder);
    lock.m_file = kvn::fs::FileHandle(fd);
    // An open-file lock: unlike a process's fcntl lock it stays while other descriptors of the
    // folder are opened and closed, and it meets the fcntl locks of other programs all the same.
    for (int attempt = 0;; ++attempt) {
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            break;
        if (errno != EAGAIN && errno != EACCES)
            return kvn::fs::systemError(errno, folder);
        if (attempt + 1 >= kLockTries)
            return busy(QStringLiteral("fcntl"));
        QThread::msleep(kLockPauseMs);
    }
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return kvn::fs::systemError(errno, folder);
        if (attempt + 1 >= kLockTries)
            return busy(QStringLiteral("flock"));
        QThread::msleep(kLockPauseMs);
    }
    return lock;
}

} // namespace kvn::mail
