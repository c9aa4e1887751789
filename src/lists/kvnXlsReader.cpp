// The .xls side of the workbook reader (FreeXL), and the choice between the two kinds.
#include "core/kvnLanguages.h"
#include "lists/kvnWorkbookReader.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace KvnWorkbookLimits;

namespace {

// Every refusal of the file itself goes out through here as EINVAL. The codes that collectChild
// sets (ETIMEDOUT, EFBIG) are dropped on the way; only their message text reaches the caller, as
// the reason after the path.
kvn::Error notReadable(const QString& path, const QString& why)
{
    return kvn::Error{EINVAL,
                      Translate(QStringLiteral("%1: not a workbook that can be read: %2")).arg(path, why)};
}

} // namespace

// Judges by the leading bytes and never by the file's extension. A file that cannot be opened or
// read also comes out as Unknown, so ReadWorkbookFirstSheet reports it as neither kind of
// workbook.
TWorkbookKind DetectWorkbookKind(const QString& path)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return TWorkbookKind::Unknown;
    char head[8] = {};
    auto n = file->readFully(head, sizeof head);
    if (!n)
        return TWorkbookKind::Unknown;
    // The array is cut to the bytes actually read: a five-byte file can still match the four-byte
    // zip mark but never the eight-byte signature below.
    const QByteArray bytes(head, qsizetype(*n));
    // This mark proves a zip and no more. Whether the zip holds a workbook shows later, when
    // ReadXlsxSheet looks for its parts.
    if (bytes.startsWith("PK\x03\x04"))
        return TWorkbookKind::Xlsx;
    // The compound-file signature that every BIFF8 workbook starts with.
    if (bytes == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return TWorkbookKind::Xls;
    return TWorkbookKind::Unknown;
}

namespace {

// FreeXL is not safe on hostile input (a damaged string table makes it read outside its
// buffers), so it runs in a child process of its own: a broken file can at worst end that
// child. The child sends the sheet down a pipe as records, in host byte order:
//   'R' row:u32 count:u32, then per cell column:u16 kind:u8 (1 = text) [length:u32 bytes]
//   'E' outcome:i32 stage:u8   -- the last record; stage 0 = read, 'N' = no worksheet,
//                                 'O' open, 'S' sheet, 'D' dimensions, 'C' cell
class TPipeWriter
{
public:
    explicit TPipeWriter(int fd) : m_fd(fd) {}
    // Writes the bare bytes of the value, with no tag or padding. The type at the call decides the
    // width, so the casts in freeXlChild are part of the record format and must match the types
    // that ReadXlsFirstSheet passes to Get.
    template <typename T> void Put(T value) { Append(&value, sizeof value); }
    void Append(const void* data, size_t size)
    {
        m_buffer.append(static_cast<const char*>(data), size);
        if (m_buffer.size() >= (1u << 16))
            Flush();
    }
    void Flush()
    {
        const char* p = m_buffer.data();
        size_t left = m_buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            // With the pipe gone, the exit status is the one thing left that can tell the parent;
            // any status but 0 makes it refuse the file.
            if (n <= 0)
                _exit(3);
            p += n;
            left -= size_t(n);
        }
        m_buffer.clear();
    }

private:
    int m_fd;
    std::string m_buffer;
};

// Runs in the forked child and leaves through _exit, so none of the parent's exit handlers or
// buffered output run a second time. A row's cells are all fetched before the row is written,
// because its record starts with their count.
[[noreturn]] void freeXlChild(const char* path, int fd)
{
    TPipeWriter out(fd);
    // Failures that FreeXL reports also exit with 0, since the 'E' record carries them. A non-zero
    // status or a signal thus means that the child ended without a report.
    auto end = [&](int outcome, char stage) {
        out.Put('E');
        out.Put(qint32(outcome));
        out.Put(stage);
        out.Flush();
        _exit(0);
    };
    const void* handle = nullptr;
    int rc = freexl_open(path, &handle);
    if (rc != FREEXL_OK)
        end(rc, 'O');
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        end(0, 'N');
    rc = freexl_select_active_worksheet(handle, 0);
    if (rc != FREEXL_OK)
        end(rc, 'S');
    unsigned int rows = 0;
    unsigned short columns = 0;
    rc = freexl_worksheet_dimensions(handle, &rows, &columns);
    // Checked before the row buffer is sized and before any row is sent.
    if (rc != FREEXL_OK || rows > unsigned(kMaxRows) || columns > kMaxColumns)
        end(rc, 'D');
    std::vector<FreeXL_CellValue> cells(columns);
    for (unsigned int r = 0; r < rows; ++r) {
        quint32 count = 0;
        for (unsigned short c = 0; c < columns; ++c) {
            // The outcome of stage 'C' is the zero-based row, not a FreeXL code: a failure at r =
            // 4 is shown as row 5. Rows 0 to 3 are already in the stream, so the sink still gets
            // them before the error comes back.
            if (freexl_get_cell_value(handle, r, c, &cells[c]) != FREEXL_OK)
                end(int(r), 'C');
            count += cells[c].type != FREEXL_CELL_NULL;
        }
        // Every row within the sheet's used range is a used row, even when all its cells are empty.
        out.Put('R');
        out.Put(quint32(r));
        out.Put(count);
        for (unsigned short c = 0; c < columns; ++c) {
            const FreeXL_CellValue& v = cells[c];
            if (v.type == FREEXL_CELL_NULL)
                continue;
            // FreeXL has two text types, for strings held in the cell and for those from the
            // shared table. For any other type only the column and kind 0 are sent, never the
            // value.
            const bool text = v.type == FREEXL_CELL_TEXT || v.type == FREEXL_CELL_SST_TEXT;
            out.Put(quint16(c));
            out.Put(quint8(text));
            if (text) {
                const quint32 length = quint32(strlen(v.value.text_value));
                out.Put(length);
                out.Append(v.value.text_value, length);
            }
        }
    }
    freexl_close(handle);
    end(0, 0);
    _exit(0);
}

// Reads what the child sends, at most the part cap, waiting at most the idle limit for more.
// A child that sends too much or stalls is ended.
constexpr int kChildIdleMs = 60'000; // a whole BIFF8 sheet takes FreeXL well under a second
// Neither closes fd nor reaps the child; the caller does both, whatever the result. The kill
// before each error return matters, because the caller's waitpid would otherwise wait for a child
// that may never end.
kvn::Result<QByteArray> collectChild(pid_t child, int fd)
{
    QByteArray all;
    char buffer[1 << 16];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit starts anew with each chunk, so it bounds the silence between chunks and not
        // the whole read.
        const int ready = ::poll(&p, 1, kChildIdleMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ::kill(child, SIGKILL);
            return kvn::Error{ETIMEDOUT, Translate(QStringLiteral("the .xls reader stopped answering"))};
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the last write end is closed. A stream cut short is noticed later, by
        // its missing 'E' record.
        if (n <= 0)
            return all;
        all.append(buffer, n);
        if (all.size() > kMaxPartBytes) {
            ::kill(child, SIGKILL);
            return kvn::Error{
                EFBIG,
                Translate(QStringLiteral("the sheet holds more than %1 bytes of cells")).arg(kMaxPartBytes)};
        }
    }
}

// A bounded reader of the child's records.
class TRecordReader
{
public:
    // Keeps a reference, so the byte array must outlive the reader.
    explicit TRecordReader(const QByteArray& data) : m_data(data) {}
    template <typename T> bool Get(T& value)
    {
        if (m_at + qsizetype(sizeof value) > m_data.size())
            return false;
        // Copied rather than cast, because the records are packed and a value may start at any
        // address.
        memcpy(&value, m_data.constData() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool Text(quint32 length, QString& text)
    {
        if (m_at + qsizetype(length) > m_data.size())
            return false;
        text = QString::fromUtf8(m_data.constData() + m_at, length);
        m_at += length;
        return true;
    }

private:
    const QByteArray& m_data;
    qsizetype m_at = 0;
};

} // namespace

kvn::Status ReadXlsFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet)
{
    isWorksheet = false;
    const QByteArray pathBytes = kvn::platform::encodeFileName(path);
    int fds[2];
    // Close-on-exec keeps the pipe out of programs started meanwhile; a write end inherited there
    // would hold the pipe open after the child is gone. A plain fork still passes both ends on.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return kvn::Error{errno, path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno))};
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved at once, since the two close calls may change errno.
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return kvn::Error{error, path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error))};
    }
    if (child == 0) {
        ::close(fds[0]);
        // Never returns, so the child cannot run on into the parent's code below.
        freeXlChild(pathBytes.constData(), fds[1]);
    }
    ::close(fds[1]);
    // The parent's own write end had to be closed first, or read would never report the end of the
    // stream.
    auto data = collectChild(child, fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Looked at before the exit status: a child killed for stalling or for sending too much also
    // has a bad status, and the general message below would hide the real reason.
    if (!data)
        return notReadable(path, data.error().message);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return notReadable(
            path, Translate(QStringLiteral("the .xls structure is broken (its reader failed on it)")));

    // Decoding starts after the child has ended well, so a crash in FreeXL never leaves the sink
    // with part of a sheet.
    TRecordReader in(*data);
    for (;;) {
        char kind = 0;
        if (!in.Get(kind))
            return notReadable(path, Translate(QStringLiteral("the .xls reader ended early")));
        if (kind == 'E') {
            qint32 outcome = 0;
            char stage = 0;
            if (!in.Get(outcome) || !in.Get(stage))
                return notReadable(path, Translate(QStringLiteral("the .xls reader ended early")));
            switch (stage) {
            case 0:
            // No worksheet is a success too; the caller tells it by isWorksheet, which is still
            // false.
            case 'N':
                return {};
            case 'O':
                return notReadable(
                    path, Translate(QStringLiteral("the .xls structure is broken (FreeXL error %1)"))
                              .arg(outcome));
            case 'C':
                return notReadable(path,
                                   Translate(QStringLiteral("row %1 cannot be read")).arg(outcome + 1));
            default:
                return notReadable(
                    path, Translate(QStringLiteral("the first sheet cannot be read (FreeXL error %1)"))
                              .arg(outcome));
            }
        }
        quint32 row = 0, count = 0;
        // The count is checked before it is used to reserve memory.
        if (kind != 'R' || !in.Get(row) || !in.Get(count) || count > quint32(kMaxColumns))
            return notReadable(path, Translate(QStringLiteral("the .xls reader sent a broken row")));
        isWorksheet = true;
        QVector<TSheetCell> cells;
        cells.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            TSheetCell cell;
            quint16 column = 0;
            quint8 text = 0;
            quint32 length = 0;
            // Mirrors the writer: a length and its bytes follow text cells only. Other cells keep
            // an empty text and isText false.
            if (!in.Get(column) || !in.Get(text) ||
                (text && (!in.Get(length) || !in.Text(length, cell.text))))
                return notReadable(path, Translate(QStringLiteral("the .xls reader sent a broken row")));
            cell.column = column;
            cell.isText = text != 0;
            cells.append(std::move(cell));
        }
        // An error from the sink ends the read and is passed on unchanged; the child is already
        // reaped by then.
        if (auto status = sink(int(row), cells); !status)
            return status;
    }
}

// The common entry for both kinds. Type and size are checked on the file behind any symbolic link
// before it is opened, so a pipe or a folder is refused without a read being tried on it.
kvn::Status ReadWorkbookFirstSheet(const QString& path, const TSheetRowSink& sink, bool& isWorksheet)
{
    isWorksheet = false;
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    if (!st)
        return kvn::Error{st.error().code, path + QStringLiteral(": ") + st.error().message};
    if (!st->isRegular())
        return notReadable(path, Translate(QStringLiteral("not a file")));
    if (st->size > kMaxFileBytes)
        return notReadable(path, Translate(QStringLiteral("larger than %1 bytes")).arg(kMaxFileBytes));
    switch (DetectWorkbookKind(path)) {
    case TWorkbookKind::Xlsx:
        return ReadXlsxFirstSheet(path, sink, isWorksheet);
    case TWorkbookKind::Xls:
        return ReadXlsFirstSheet(path, sink, isWorksheet);
    case TWorkbookKind::Unknown:
        break;
    }
    return notReadable(path, Translate(QStringLiteral("neither an .xlsx nor an .xls workbook")));
}
