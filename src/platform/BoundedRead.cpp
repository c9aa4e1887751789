#include "platform/BoundedRead.h"

#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <fcntl.h>

namespace kvn::fs {

Result<QByteArray> readBoundedFile(const QString& path, qint64 maxBytes)
{
    auto handle = FileHandle::openRegularAt(AT_FDCWD, platform::encodeFileName(path), path);
    if (!handle)
        return handle.error();
    auto st = handle->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    if (st->size > maxBytes)
        return Error{EFBIG, QStringLiteral("%1: larger than %2 bytes").arg(path).arg(maxBytes)};
    QByteArray bytes(st->size, Qt::Uninitialized);
    auto got = handle->readFully(bytes.data(), st->size);
    if (!got)
        return got.error();
    bytes.truncate(*got);
    return bytes;
}

} // namespace kvn::fs
