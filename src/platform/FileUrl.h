#pragma once

#include <QString>

// The file URLs that media libraries store for their entries ("file:///home/u/a%20b.mp3",
// "file://localhost/home/u/a%20b.mp3"). Paths are the program's text form of file names (bytes that
// are not UTF-8 travel as escaped code units, see FileName.h), so a URL and a path convert without loss.
namespace kvn::platform {

// The local path a file URL names, or an empty text when the URL is not a local file: another
// scheme (http, a stream), another host, a relative path, a bad percent escape, a NUL (escaped
// or not).
// Percent escapes are decoded to bytes first, so invalid UTF-8 in them arrives as escaped bytes.
QString localPathFromFileUrl(const QString& url);

// "file://" + the path's bytes, percent-escaped except for the unreserved characters and "/".
QString fileUrlFromLocalPath(const QString& path);

} // namespace kvn::platform
