#include "platform/MboxFile.h"

#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <fcntl.h>
#include <QRegularExpression>
#include <QSaveFile>
#include <unistd.h>
#include <vector>

namespace kvn::mail {

namespace {

// Blocks of this size keep the memory of a scan flat whatever the folder's size.
constexpr qint64 kBlock = 1024 * 1024;
// The "From " line is short ("From - <asctime>" or "From <address> <asctime>"); a longer one is
// no separator a mail program wrote.
constexpr qint64 kMaxFromLine = 4096;
// Where X-Mozilla-Status is looked for: the program writes it among the first headers.
constexpr qint64 kStatusWindow = 64 * 1024;

Result<std::vector<qint64>> separators(const QString& path, const std::atomic<bool>* stop, qint64& size)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    size = st->size;
    std::vector<qint64> out;
    if (size == 0)
        return out;
    out.push_back(0);
    file->adviseSequential();
    QByteArray buffer;
    qint64 base = 0; // file offset of buffer[0]
    QByteArray block(kBlock, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load())
            return Error{ECANCELED, QStringLiteral("%1: reading stopped").arg(path)};
        auto got = file->read(block.data(), kBlock);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        buffer.append(block.constData(), *got);
        for (qsizetype i = buffer.indexOf("\n\nFrom "); i >= 0; i = buffer.indexOf("\n\nFrom ", i + 1)) {
            const qint64 sep = base + i + 2;
            if (sep > out.back())
                out.push_back(sep);
        }
        // The last six bytes may begin a separator that the next block completes.
        const qsizetype keep = std::min<qsizetype>(6, buffer.size());
        base += buffer.size() - keep;
        buffer = buffer.right(keep);
    }
    return out;
}

bool isQuotedFrom(const char* p, qsizetype n)
{
    qsizetype i = 0;
    while (i < n && p[i] == '>')
        ++i;
    return n - i >= 5 && qstrncmp(p + i, "From ", 5) == 0;
}

// Applies `change` to every line that matches ^>*From (mboxrd quoting).
QByteArray mapFromLines(const QByteArray& text, bool quote)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype nl = text.indexOf('\n', at);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        const char* line = text.constData() + at;
        const qsizetype length = end - at;
        if (quote && isQuotedFrom(line, length))
            out += '>';
        if (!quote && length > 0 && line[0] == '>' && isQuotedFrom(line, length)) {
            out.append(line + 1, length - 1);
        } else {
            out.append(line, length);
        }
        at = end;
    }
    return out;
}

} // namespace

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
    return mapFromLines(text, true);
}

QByteArray TMboxFile::Unquote(const QByteArray& text)
{
    return mapFromLines(text, false);
}

namespace {

// The offset of the first separator after `from`, or -1 when the file ends first.
Result<qint64> nextSeparator(kvn::fs::FileHandle& file, qint64 from, qint64 size)
{
    QByteArray buffer;
    qint64 base = from;
    for (qint64 at = from; at < size;) {
        QByteArray block(std::min(kBlock, size - at), Qt::Uninitialized);
        auto got = file.readFullyAt(block.data(), block.size(), at);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        at += *got;
        buffer.append(block.constData(), *got);
        for (qsizetype i = buffer.indexOf("\n\nFrom "); i >= 0; i = buffer.indexOf("\n\nFrom ", i + 1))
            if (base + i + 2 > from)
                return base + i + 2;
        const qsizetype keep = std::min<qsizetype>(6, buffer.size());
        base += buffer.size() - keep;
        buffer = buffer.right(keep);
    }
    return qint64(-1);
}

// Fills the "From " line and the text of a message whose bounds are set.
Status fillMessage(kvn::fs::FileHandle& file, TMboxMessage& m, bool last, qint64 maxBytes)
{
    // The empty line at the end of the file is the mbox's own, as the one before each separator.
    if (last && m.End - m.Offset >= 2) {
        char tail[2];
        auto got = file.readFullyAt(tail, 2, m.End - 2);
        if (got && *got == 2 && tail[0] == '\n' && tail[1] == '\n')
            --m.End;
    }
    QByteArray head(std::min(kMaxFromLine, m.End - m.Offset), Qt::Uninitialized);
    auto got = file.readFullyAt(head.data(), head.size(), m.Offset);
    if (!got)
        return got.error();
    head.truncate(*got);
    const qsizetype nl = head.indexOf('\n');
    if (nl < 0) {
        m.TooLarge = true; // no line end within a "From " line's length: no message to read
        m.FromLine = head.left(80);
        return {};
    }
    m.FromLine = head.left(nl);
    const qint64 textStart = m.Offset + nl + 1;
    const qint64 length = m.End - textStart;
    if (length > maxBytes) {
        m.TooLarge = true;
        return {};
    }
    QByteArray text(length, Qt::Uninitialized);
    auto read = file.readFullyAt(text.data(), length, textStart);
    if (!read)
        return read.error();
    text.truncate(*read);
    m.Text = TMboxFile::Unquote(text);
    return {};
}

} // namespace

Result<TMboxMessage> TMboxFile::ReadAt(qint64 offset, qint64 maxBytes) const
{
    auto file = kvn::fs::FileHandle::openRead(m_path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    const Error none{ENOENT, QStringLiteral("%1: no message begins at byte %2").arg(m_path).arg(offset)};
    // Only the bytes around the message are read: a separator here, and the next one after it.
    char mark[7] = {};
    const bool first = offset == 0;
    if (offset < 0 || offset >= st->size || (!first && offset < 2))
        return none;
    auto got = file->readFullyAt(mark, 7, first ? 0 : offset - 2);
    if (!got || *got < (first ? 5 : 7))
        return none;
    if (first ? qstrncmp(mark, "From ", 5) != 0 : qstrncmp(mark, "\n\nFrom ", 7) != 0)
        return none;
    auto next = nextSeparator(*file, offset, st->size);
    if (!next)
        return next.error();
    TMboxMessage m;
    m.Offset = offset;
    m.End = *next >= 0 ? *next - 1 : st->size;
    if (Status filled = fillMessage(*file, m, *next < 0, maxBytes); !filled)
        return filled.error();
    return m;
}

Status TMboxFile::ForEach(qint64 maxBytes, const std::function<bool(TMboxMessage&&)>& each,
                          const std::atomic<bool>* stop) const
{
    qint64 size = 0;
    auto seps = separators(m_path, stop, size);
    if (!seps)
        return seps.error();
    auto file = kvn::fs::FileHandle::openRead(m_path);
    if (!file)
        return file.error();
    for (size_t n = 0; n < seps->size(); ++n) {
        if (stop && stop->load())
            return Error{ECANCELED, QStringLiteral("%1: reading stopped").arg(m_path)};
        TMboxMessage m;
        m.Offset = (*seps)[n];
        const bool last = n + 1 == seps->size();
        m.End = last ? size : (*seps)[n + 1] - 1;
        if (Status filled = fillMessage(*file, m, last, maxBytes); !filled)
            return filled.error();
        if (!each(std::move(m)))
            break;
    }
    return {};
}

qint64 TMboxFile::MozillaStatus(const QByteArray& text)
{
    static const QRegularExpression header(QStringLiteral("^X-Mozilla-Status:[ \\t]*([^\\r\\n]*)"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::MultilineOption);
    qsizetype headerEnd = text.indexOf("\n\n");
    const QString head = QString::fromLatin1(headerEnd < 0 ? text : text.left(headerEnd + 1));
    const auto match = header.match(head);
    if (!match.hasMatch())
        return -1;
    const QString value = match.captured(1).trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{4}$"));
    if (!hex.match(value).hasMatch())
        return -1;
    return value.toLongLong(nullptr, 16);
}

Status TMboxFile::Append(const QByteArray& fromLine, const QByteArray& text) const
{
    const QByteArray name = kvn::platform::encodeFileName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return kvn::fs::systemError(errno, m_path);
    kvn::fs::FileHandle handle(fd);
    const off_t oldSize = ::lseek(fd, 0, SEEK_END);
    QByteArray lead;
    if (oldSize > 0) {
        char tail[2] = {0, 0};
        const qint64 want = std::min<qint64>(2, oldSize);
        const int rfd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (rfd < 0)
            return kvn::fs::systemError(errno, m_path);
        kvn::fs::FileHandle reader(rfd);
        if (::pread(rfd, tail + 2 - want, size_t(want), oldSize - want) != want)
            return kvn::fs::systemError(errno ? errno : EIO, m_path);
        lead = tail[1] != '\n' ? "\n\n" : (tail[0] != '\n' ? "\n" : "");
    }
    QByteArray body = Quote(text);
    if (!body.endsWith('\n'))
        body += '\n';
    const QByteArray all = lead + fromLine + '\n' + body + '\n';
    qint64 written = 0;
    while (written < all.size()) {
        const ssize_t n = ::write(fd, all.constData() + written, size_t(all.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // Half a message would be read as a damaged one: the file goes back to its old length.
            if (::ftruncate(fd, oldSize) != 0)
                return kvn::fs::systemError(errno, m_path);
            return kvn::fs::systemError(error, m_path);
        }
        written += n;
    }
    if (::fsync(fd) != 0)
        return kvn::fs::systemError(errno, m_path);
    return {};
}

Status TMboxFile::SetStatusFlagInPlace(const TMboxMessage& message, quint32 flags) const
{
    const QByteArray name = kvn::platform::encodeFileName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return kvn::fs::systemError(errno, m_path);
    kvn::fs::FileHandle handle(fd);
    QByteArray head(std::min(kStatusWindow, message.End - message.Offset), Qt::Uninitialized);
    auto got = handle.readFullyAt(head.data(), head.size(), message.Offset);
    if (!got)
        return got.error();
    head.truncate(*got);
    const qsizetype headerEnd = head.indexOf("\n\n");
    if (headerEnd >= 0)
        head.truncate(headerEnd + 1);
    const qint64 value = MozillaStatus(head.mid(head.indexOf('\n') + 1));
    if (value < 0)
        return Error{EINVAL, QStringLiteral("%1: the message at byte %2 has no readable status")
                                 .arg(m_path)
                                 .arg(message.Offset)};
    qsizetype at = -1;
    for (qsizetype i = head.indexOf('\n'); i >= 0; i = head.indexOf('\n', i + 1)) {
        if (head.mid(i + 1, 17).compare("X-Mozilla-Status:", Qt::CaseInsensitive) == 0) {
            at = i + 18;
            break;
        }
    }
    if (at < 0)
        return Error{EINVAL, QStringLiteral("%1: no status header").arg(m_path)};
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t'))
        ++at;
    const QByteArray digits = QByteArray::number(quint32(value) | flags, 16).rightJustified(4, '0');
    if (digits.size() != 4)
        return Error{EINVAL, QStringLiteral("%1: status out of range").arg(m_path)};
    if (::pwrite(fd, digits.constData(), 4, message.Offset + at) != 4)
        return kvn::fs::systemError(errno ? errno : EIO, m_path);
    if (::fsync(fd) != 0)
        return kvn::fs::systemError(errno, m_path);
    return {};
}

Status TMboxFile::RemoveByRewrite(const TMboxMessage& message) const
{
    auto source = kvn::fs::FileHandle::openRead(m_path);
    if (!source)
        return source.error();
    auto st = source->stat();
    if (!st)
        return st.error();
    qint64 resume = message.End;
    char next = 0;
    if (resume < st->size) {
        auto got = source->readFullyAt(&next, 1, resume);
        if (got && *got == 1 && next == '\n')
            ++resume;
    }
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return Error{EIO, QStringLiteral("%1: %2").arg(m_path, out.errorString())};
    QByteArray block(kBlock, Qt::Uninitialized);
    for (const auto& [from, to] : {std::pair<qint64, qint64>{0, message.Offset}, {resume, st->size}}) {
        for (qint64 at = from; at < to;) {
            auto got = source->readFullyAt(block.data(), std::min(kBlock, to - at), at);
            if (!got || *got == 0)
                return got ? Error{EIO, QStringLiteral("%1: shorter than before").arg(m_path)} : got.error();
            if (out.write(block.constData(), *got) != *got)
                return Error{EIO, QStringLiteral("%1: %2").arg(m_path, out.errorString())};
            at += *got;
        }
    }
    if (!out.commit())
        return Error{EIO, QStringLiteral("%1: %2").arg(m_path, out.errorString())};
    return {};
}

} // namespace kvn::mail
