#include "platform/stores/MboxFile.h"

#include "platform/BoundedFile.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FolderHandles.h"
#include "platform/Sha256.h"
#include "platform/stores/MboxJournal.h"
#include "platform/stores/MboxReader.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail {

namespace {

using reader::Bounds;
using reader::headerNumber;
using reader::isEmptyLine;
using reader::kBlock;
using reader::kMaxFromLine;
using reader::kStatusWindow;
using reader::Line;
using reader::LineReader;
using reader::measuredEnd;
using reader::parseBounds;
using reader::startsWithNoCase;
using reader::withoutLineEnd;

// How often an append starts again when a program that ignores the lock appends meanwhile.
constexpr int kAppendAttempts = 4;

qsizetype headerEnd(const QByteArray& text);

// Fills the "From " line and the text of a message whose bounds are set. Read `through` a buffer
// (kept from one message to the next: no fresh memory for each), the message keeps only its header
// section and its text's identity (HeaderOnly).
Result<TMboxMessage> fillMessage(kvn::fs::FileHandle& file, const Bounds& b, qint64 maxBytes,
                                 QByteArray* through = nullptr)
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
    QByteArray fresh;
    QByteArray& buffer = through ? *through : fresh;
    buffer.resize(length);
    auto read = file.readFullyAt(buffer.data(), length, b.textStart);
    if (!read)
        return read.error();
    buffer.truncate(*read);
    const QByteArray text = through ? QByteArray::fromRawData(buffer.constData(), buffer.size()) : buffer;
    // A measured body was written without quoting: its ">From " lines are the author's.
    m.Text = b.measured ? text : TMboxFile::Unquote(text);
    if (through) {
        m.Identity = TMboxFile::Identity(m.Text);
        const qsizetype end = headerEnd(m.Text);
        m.Text = QByteArray(m.Text.constData(), end >= 0 ? end : std::min<qsizetype>(m.Text.size(), kStatusWindow));
        m.HeaderOnly = true;
    }
    return m;
}

// The whole text of a message read with its header section only.
Result<QByteArray> wholeText(kvn::fs::FileHandle& file, const TMboxMessage& m)
{
    QByteArray text(m.End - m.TextStart, Qt::Uninitialized);
    auto read = file.readFullyAt(text.data(), text.size(), m.TextStart);
    if (!read)
        return read.error();
    if (*read != text.size())
        return Error{EIO, QStringLiteral("the mail at byte %1 was cut short meanwhile").arg(m.Offset)};
    return m.Measured ? text : TMboxFile::Unquote(text);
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

// Whether a line (with its line end) is changed by the quoting.
bool lineChanges(const char* line, qsizetype length, Quoting quoting)
{
    switch (quoting) {
    case Quoting::Add:
        return isQuotedFrom(line, length);
    case Quoting::Remove:
        return length > 0 && line[0] == '>' && isQuotedFrom(line, length);
    case Quoting::Separators:
        return length >= 5 && qstrncmp(line, "From ", 5) == 0 &&
               TMboxFile::IsEnvelopeLine(QByteArray::fromRawData(line, length));
    }
    return false;
}

QByteArray mapFromLines(const QByteArray& text, Quoting quoting)
{
    // Most mails have no line the quoting changes: they are given back as they are, not copied.
    const char* data = text.constData();
    qsizetype at = 0;
    while (at < text.size()) {
        const auto* nl = static_cast<const char*>(std::memchr(data + at, '\n', size_t(text.size() - at)));
        const qsizetype end = nl ? nl - data + 1 : text.size();
        if ((data[at] == '>' || data[at] == 'F') && lineChanges(data + at, end - at, quoting))
            break;
        at = end;
    }
    if (at >= text.size())
        return text;
    QByteArray out;
    out.reserve(text.size() + 16);
    out.append(data, at);
    while (at < text.size()) {
        const qsizetype nl = text.indexOf('\n', at);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        const char* line = data + at;
        const qsizetype length = end - at;
        if (lineChanges(line, length, quoting)) {
            if (quoting == Quoting::Remove)
                out.append(line + 1, length - 1);
            else
                out.append('>').append(line, length);
        } else {
            out.append(line, length);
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
    auto file = kvn::fs::openRegularFile(m_path);
    if (!file)
        return false;
    char head[5];
    auto got = file->handle.readFully(head, 5);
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

namespace {

// The open folder with the bounds of every message in it.
struct ParsedFolder
{
    kvn::fs::RegularFile file;
    std::vector<Bounds> all;
};

Result<ParsedFolder> parseFolder(const QString& path)
{
    auto file = kvn::fs::openRegularFile(path);
    if (!file)
        return file.error();
    auto all = parseBounds(file->handle, file->stat.size, path, nullptr);
    if (!all)
        return all.error();
    return ParsedFolder{std::move(*file), std::move(*all)};
}

} // namespace

Result<TMboxMessage> TMboxFile::ReadAt(qint64 offset, qint64 maxBytes) const
{
    auto parsed = parseFolder(m_path);
    if (!parsed)
        return parsed.error();
    return messageAt(parsed->file.handle, parsed->all, offset, maxBytes, m_path);
}

Status TMboxFile::ForEach(qint64 maxBytes, const std::function<bool(TMboxMessage&&)>& each,
                          const std::atomic<bool>* stop) const
{
    // A change of ours cut short is finished (or refused) before anything of the folder is read,
    // and the lock file of a run that was killed goes.
    if (TMboxJournal::Pending(m_path) || TMboxLock::Abandoned(m_path)) {
        auto lock = TMboxLock::Acquire(m_path);
        if (!lock)
            return lock.error();
    }
    auto file = kvn::fs::openRegularFile(m_path);
    if (!file)
        return file.error();
    file->handle.adviseSequential();
    auto all = parseBounds(file->handle, file->stat.size, m_path, stop);
    if (!all)
        return all.error();
    for (const Bounds& b : *all) {
        if (stop && stop->load())
            return Error{ECANCELED, QStringLiteral("%1: reading stopped").arg(m_path)};
        auto m = fillMessage(file->handle, b, maxBytes);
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
    auto file = kvn::fs::openRegularFile(m_path);
    if (!file || file->stat.size == 0)
        return format;
    // Only the first message is read: its separator line and its header section.
    LineReader reader(file->handle, std::min(file->stat.size, kStatusWindow));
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
            format.Measured =
                contentLength >= 0 &&
                measuredEnd(file->handle, file->stat.size, line.offset + line.length, contentLength) >= 0;
            break;
        }
        if (startsWithNoCase(line.head, "Content-Length:"))
            contentLength = headerNumber(line.head);
    }
    return format;
}

namespace {

// One entry of a folder in three pieces: its separator line, its body (the message's own text,
// shared and not copied, when the quoting changes none of its lines) and what ends it.
struct EntryPieces
{
    QByteArray head;
    QByteArray body;
    QByteArray tail;
};

EntryPieces entryPieces(const QByteArray& fromLine, const QByteArray& text, const TMboxFormat& format)
{
    // The separator: the sender and the date of the original, in the folder's own form.
    const QByteArray rest = withoutLineEnd(fromLine).mid(5).trimmed();
    const qsizetype space = rest.indexOf(' ');
    QByteArray sender = space < 0 ? rest : rest.left(space);
    QByteArray date = space < 0 ? QByteArray() : rest.mid(space + 1).trimmed();
    if (!TMboxFile::IsEnvelopeLine(fromLine) || date.isEmpty())
        date = nowAsctime();
    if (sender.isEmpty() || sender == "-")
        sender = "MAILER-DAEMON";
    const QByteArray separator = format.AnonymousSender ? "From - " + date : "From " + sender + ' ' + date;

    // A folder that measures its bodies keeps them as they are, but for lines that read as
    // separators; the others quote every "From " line, and a Content-Length the mail brings along
    // is left as it was, so that no reader takes it for the quoted body's length.
    QByteArray body = mapFromLines(text, format.Measured ? Quoting::Separators : Quoting::Add);
    const bool unended = !body.isEmpty() && !body.endsWith('\n');
    QByteArray tail = format.LineEnd;
    if (format.Measured) {
        if (unended)
            body += format.LineEnd;
        if (!setContentLength(body)) {
            body = TMboxFile::Quote(text);
            if (!body.isEmpty() && !body.endsWith('\n'))
                body += format.LineEnd;
        }
    } else if (unended) {
        tail.prepend(format.LineEnd);
    }
    return {separator + format.LineEnd, std::move(body), std::move(tail)};
}

} // namespace

QByteArray TMboxFile::EntryBytes(const QByteArray& fromLine, const QByteArray& text,
                                 const TMboxFormat& format)
{
    const EntryPieces pieces = entryPieces(fromLine, text, format);
    QByteArray entry;
    entry.reserve(pieces.head.size() + pieces.body.size() + pieces.tail.size());
    return entry.append(pieces.head).append(pieces.body).append(pieces.tail);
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

Result<QByteArray> TMboxFile::appendLead(int fd, qint64 oldSize, const TMboxFormat& format) const
{
    // The folder's last message ends with an empty line before the next separator.
    QByteArray bytes;
    if (oldSize > 0) {
        char tail[3] = {0, 0, 0};
        const qint64 want = std::min<qint64>(3, oldSize);
        if (::pread(fd, tail + 3 - want, size_t(want), oldSize - want) != want)
            return kvn::fs::systemError(errno ? errno : EIO, m_path);
        const QByteArray end(tail, 3);
        if (!end.endsWith('\n'))
            bytes = format.LineEnd + format.LineEnd;
        else if (!end.endsWith("\n\n") && !end.endsWith("\n\r\n"))
            bytes = format.LineEnd;
    }
    return bytes;
}

Result<TMboxAppended> TMboxFile::Append(const QByteArray& fromLine, const QByteArray& text,
                                        const TMboxFormat& fallback) const
{
    TMboxMessage message;
    message.FromLine = fromLine;
    message.Text = text;
    auto pending = appendJournalled({&message}, fallback, QString());
    if (!pending)
        return pending.error();
    return TMboxAppended{pending->OldSize, pending->NewSize};
}

Result<TMboxPendingAppend> TMboxFile::appendJournalled(const std::vector<const TMboxMessage*>& messages,
                                                       const TMboxFormat& fallback, const QString& decidedBy,
                                                       const QString& source) const
{
    struct ::stat st = {};
    auto handle = openToChange(m_path, O_RDWR | O_CREAT, st);
    if (!handle)
        return handle.error();
    // The text of a mail read with its header only is read again from its folder, one mail at a time.
    std::optional<kvn::fs::FileHandle> from;
    for (const TMboxMessage* m : messages)
        if (m->HeaderOnly && !from) {
            auto opened = kvn::fs::FileHandle::openRead(source);
            if (!opened)
                return opened.error();
            from.emplace(std::move(*opened));
        }
    TMboxFormat format = Format();
    if (!format.Known)
        format = fallback;
    for (int attempt = 1;; ++attempt) {
        auto lead = appendLead(handle->fd(), st.st_size, format);
        if (!lead)
            return lead.error();
        // Piece 0 sets the entries apart from the folder's end; then three of each entry (its
        // separator, its body, its end), made once for the three and asked for in order.
        std::optional<EntryPieces> current;
        size_t currentOf = 0;
        const TMboxPieces piece = [&](size_t index) -> Result<QByteArray> {
            if (index == 0)
                return *lead;
            const size_t of = (index - 1) / 3;
            if (!current || currentOf != of) {
                const TMboxMessage& m = *messages[of];
                QByteArray text = m.Text;
                if (m.HeaderOnly) {
                    auto whole = wholeText(*from, m);
                    if (!whole)
                        return whole.error();
                    text = std::move(*whole);
                }
                current = entryPieces(m.FromLine, text, format);
                currentOf = of;
            }
            const size_t part = (index - 1) % 3;
            return part == 0 ? current->head : part == 1 ? current->body : current->tail;
        };
        auto appended =
            TMboxJournal::Append(m_path, handle->fd(), st.st_size, 1 + 3 * messages.size(), piece, decidedBy);
        // Another program appended without the lock: the mail goes behind its mail.
        if (appended || appended.error().code != EAGAIN || attempt >= kAppendAttempts)
            return appended;
        if (::fstat(handle->fd(), &st) != 0)
            return kvn::fs::systemError(errno, m_path);
    }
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

Result<TMboxEdit> TMboxFile::statusEdit(kvn::fs::FileHandle& folder, const TMboxMessage& message,
                                        quint32 flags) const
{
    QByteArray head(std::min(kStatusWindow, message.End - message.TextStart), Qt::Uninitialized);
    auto got = folder.readFullyAt(head.data(), head.size(), message.TextStart);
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
    return TMboxEdit{message.TextStart + at, 4, digits};
}

Status TMboxFile::SetStatusFlagInPlace(const TMboxMessage& message, quint32 flags) const
{
    auto handle = kvn::fs::FileHandle::openRead(m_path);
    if (!handle)
        return handle.error();
    auto edit = statusEdit(*handle, message, flags);
    if (!edit)
        return edit.error();
    return TMboxJournal::Edit(m_path, {*edit}, TMboxJournal::NewChangeName(m_path), QString());
}

QByteArray TMboxFile::Identity(const QByteArray& text)
{
    return kvn::platform::Sha256::of(text);
}

namespace {

// A folder changed this lately may change again within the same tick of the file system's clock
// without its times showing it. Folders whose times have whole seconds only (older file systems)
// wait longer.
constexpr qint64 kSettledNs = 100'000'000;
constexpr qint64 kSettledCoarseNs = 3'000'000'000;

// Finds each wanted mail among the messages of an open folder (TMboxFile::Locate).
Result<std::vector<std::optional<TMboxMessage>>> locateIn(kvn::fs::RegularFile& file,
                                                          const std::vector<Bounds>& all,
                                                          const std::vector<TMboxWanted>& wanted,
                                                          qint64 maxBytes)
{
    std::vector<std::optional<TMboxMessage>> out(wanted.size());
    std::vector<bool> taken(all.size(), false);
    std::vector<size_t> missing;
    QByteArray buffer;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto it = std::lower_bound(all.begin(), all.end(), wanted[i].Offset,
                                         [](const Bounds& b, qint64 value) { return b.offset < value; });
        const size_t index = size_t(it - all.begin());
        if (it != all.end() && it->offset == wanted[i].Offset && !taken[index]) {
            auto m = fillMessage(file.handle, *it, maxBytes, &buffer);
            if (!m)
                return m.error();
            if (!m->TooLarge && m->Identity == wanted[i].Identity) {
                taken[index] = true;
                out[i] = std::move(*m);
                continue;
            }
        }
        missing.push_back(i);
    }
    // The rest are looked for by content, in one more reading of the messages not given yet.
    for (size_t index = 0; index < all.size() && !missing.empty(); ++index) {
        if (taken[index])
            continue;
        auto m = fillMessage(file.handle, all[index], maxBytes, &buffer);
        if (!m)
            return m.error();
        if (m->TooLarge)
            continue;
        const QByteArray& identity = m->Identity;
        const auto match = std::find_if(missing.begin(), missing.end(),
                                        [&](size_t w) { return wanted[w].Identity == identity; });
        if (match == missing.end())
            continue;
        taken[index] = true;
        out[*match] = std::move(*m);
        missing.erase(match);
    }
    return out;
}

qint64 nowNs()
{
    struct ::timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether a change after `since` shows in the folder's times, which `state` has from then on.
bool settled(const kvn::fs::FileIdentity& state, qint64 since)
{
    const bool coarse = state.modifiedNs % 1'000'000'000 == 0 && state.changedNs % 1'000'000'000 == 0;
    const qint64 last = std::max(state.modifiedNs, state.changedNs);
    return since - last >= (coarse ? kSettledCoarseNs : kSettledNs);
}

} // namespace

Result<std::vector<std::optional<TMboxMessage>>> TMboxFile::Locate(const std::vector<TMboxWanted>& wanted,
                                                                   qint64 maxBytes) const
{
    auto parsed = parseFolder(m_path);
    if (!parsed)
        return parsed.error();
    return locateIn(parsed->file, parsed->all, wanted, maxBytes);
}

Result<TMboxFound> TMboxFile::LocateAhead(const std::vector<TMboxWanted>& wanted, qint64 maxBytes) const
{
    const auto unsettled = [this] {
        return Error{EAGAIN, QStringLiteral("%1: the folder changed while it was searched").arg(m_path)};
    };
    if (TMboxJournal::Pending(m_path))
        return unsettled();
    const qint64 opened = nowNs();
    auto parsed = parseFolder(m_path);
    if (!parsed)
        return parsed.error();
    const kvn::fs::FileIdentity before = kvn::fs::FileIdentity::of(parsed->file.stat);
    if (!settled(before, opened))
        return unsettled();
    auto found = locateIn(parsed->file, parsed->all, wanted, maxBytes);
    if (!found)
        return found.error();
    struct ::stat st = {};
    if (::fstat(parsed->file.handle.fd(), &st) != 0)
        return kvn::fs::systemError(errno, m_path);
    if (!before.matches(kvn::fs::fileStatFrom(st)))
        return unsettled();
    return TMboxFound{std::move(*found), before};
}

bool TMboxFile::Unchanged(const kvn::fs::FileIdentity& state) const
{
    if (TMboxJournal::Pending(m_path))
        return false;
    auto st = kvn::fs::statPath(m_path, kvn::fs::Follow::Yes);
    return st && state.matches(*st);
}

Result<std::vector<TMboxEdit>> TMboxFile::editsFor(const std::vector<TMboxMove>& moves) const
{
    auto source = kvn::fs::openRegularFile(m_path);
    if (!source)
        return source.error();
    // Every removed mail must still be where it was read, with the same bytes, in one fresh reading.
    std::optional<std::vector<Bounds>> all;
    std::vector<TMboxEdit> edits;
    for (const TMboxMove& move : moves) {
        const TMboxMessage& message = move.Message;
        if (move.StatusFlags) {
            // Read through the folder opened for all of them: not opened again for each marked mail.
            auto edit = statusEdit(source->handle, message, move.StatusFlags);
            if (!edit)
                return edit.error();
            edits.push_back(std::move(*edit));
            continue;
        }
        if (!all) {
            auto parsed = parseBounds(source->handle, source->stat.size, m_path, nullptr);
            if (!parsed)
                return parsed.error();
            all = std::move(*parsed);
        }
        auto found = messageAt(source->handle, *all, message.Offset, message.End - message.TextStart, m_path);
        if (!found)
            return found.error();
        const bool sameText =
            message.HeaderOnly ? Identity(found->Text) == message.Identity : found->Text == message.Text;
        if (found->TooLarge || found->End != message.End || !sameText)
            return Error{ESTALE, QStringLiteral("%1: the mail at byte %2 is not the one read before; the folder "
                                                "was left as it is")
                                     .arg(m_path)
                                     .arg(message.Offset)};
        edits.push_back(TMboxEdit{found->Offset, found->Next - found->Offset, {}});
    }
    std::sort(edits.begin(), edits.end(), [](const TMboxEdit& a, const TMboxEdit& b) { return a.Offset < b.Offset; });
    for (size_t i = 1; i < edits.size(); ++i)
        if (edits[i].Offset < edits[i - 1].Offset + edits[i - 1].Cut)
            return Error{EINVAL, QStringLiteral("%1: the mail at byte %2 is named twice").arg(m_path).arg(edits[i].Offset)};
    return edits;
}

Status TMboxFile::RemoveAll(const std::vector<TMboxMessage>& messages) const
{
    std::vector<TMboxMove> moves;
    for (const TMboxMessage& m : messages)
        moves.push_back({m, 0});
    auto edits = editsFor(moves);
    if (!edits)
        return edits.error();
    return TMboxJournal::Edit(m_path, *edits, TMboxJournal::NewChangeName(m_path), QString());
}

Status TMboxFile::MoveAllTo(const std::vector<TMboxMove>& moves, const TMboxFile& target,
                            const TMboxFormat& fallback) const
{
    if (moves.empty())
        return {};
    // Everything that can refuse the move is asked before either folder is touched.
    auto edits = editsFor(moves);
    if (!edits)
        return edits.error();
    std::vector<const TMboxMessage*> copies;
    for (const TMboxMove& move : moves)
        copies.push_back(&move.Message);
    const QString journal = TMboxJournal::NewChangeName(m_path);
    auto copy = target.appendJournalled(copies, fallback, journal, m_path);
    if (!copy)
        return copy.error();
    bool decided = false;
    Status removed = TMboxJournal::Edit(m_path, *edits, journal, copy->Journal, &decided);
    if (removed)
        return {};
    if (!decided) {
        // The copies go again, so that no mail is in two folders.
        if (Status back = TMboxJournal::TakeBack(*copy); !back)
            return Error{removed.error().code,
                         removed.error().message + QStringLiteral("; the copies in %1 stay too: %2")
                                                       .arg(target.Path(), back.error().message)};
        return removed;
    }
    // The move was decided when the failure came: its journal completes it, now or at the next lock.
    if (Status completed = TMboxJournal::Recover(m_path); !completed)
        return Error{removed.error().code,
                     removed.error().message +
                         QStringLiteral("; the move is completed when the folder is next opened")};
    return {};
}

} // namespace kvn::mail
