#include "platform/WholeFile.h"

#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <fcntl.h>

namespace kvn::fs {

Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    auto file = FileHandle::openRegularAt(AT_FDCWD, platform::encodeFileName(path), path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (st->isDirectory())
        return Error{EISDIR, path + QStringLiteral(": is a folder, not a file")};
    if (!st->isRegular())
        return Error{EINVAL, path + QStringLiteral(": not a regular file")};
    auto tooLarge = [&] {
        return Error{EFBIG, path + QStringLiteral(": larger than %1 bytes").arg(maxBytes)};
    };
    if (st->size > maxBytes)
        return tooLarge();
    // One byte more than the cap is asked for, so that a file that grew since the stat is caught.
    QByteArray data(st->size + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        auto n = file->read(data.data() + filled, data.size() - filled);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        filled += *n;
        if (filled > maxBytes)
            return tooLarge();
        if (filled == data.size())
            data.resize(std::min(data.size() * 2, maxBytes + 1));
    }
    data.truncate(filled);
    return data;
}

} // namespace kvn::fs
