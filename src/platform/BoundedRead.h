#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace kvn::fs {

// Reads a whole regular file that must not exceed maxBytes; a larger one is refused before any of
// it is read, and anything but a regular file (a FIFO, a device) is refused without blocking.
Result<QByteArray> readBoundedFile(const QString& path, qint64 maxBytes);

} // namespace kvn::fs
