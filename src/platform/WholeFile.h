#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace kvn::fs {

// The whole content of a small file that the program reads as one piece (settings, saved scans,
// language files). Only a regular file of at most `maxBytes` is read: the open never waits, so a
// FIFO put in the file's place cannot hang the caller, and a device such as /dev/zero or a folder
// is refused instead of being read without end. A missing file fails with ENOENT.
Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

} // namespace kvn::fs
