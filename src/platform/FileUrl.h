#pragma once

#include <QString>
#include <QStringList>

// The file URLs that media libraries store for their entries ("file:///home/u/a%20b.mp3",
// "file://localhost/home/u/a%20b.mp3"). Paths are the program's text form of file names (bytes that
// are not UTF-8 travel as escaped code units, see FileName.h), so a URL and a path convert without loss.
namespace kvn::platform {

// The local path a file URL names, or an empty text when the URL is not a local file: another
// scheme (http, a stream), another host, a relative path, a bad or NUL percent escape.
// Percent escapes are decoded to bytes first, so invalid UTF-8 in them arrives as escaped bytes.
QString localPathFromFileUrl(const QString& url);

// How a library writes the locations of its entries: with or without "localhost", and which of
// the characters that may stand unescaped in a path it leaves so. The default is the desktop's own
// form (GLib's file-name-to-URI): besides letters, digits and "-._~/" it keeps "!$&'()*+,:=@".
struct FileUrlStyle
{
    bool localhost = false;
    QString kept = QStringLiteral("!$&'()*+,:=@");

    // The style of stored locations: "localhost" when most of them carry it, and a character of
    // `kept` escaped when any of them holds it escaped.
    static FileUrlStyle of(const QStringList& locations);
};

// "file://" + the path's bytes, percent-escaped (upper-case hex) except for the unreserved
// characters, "/" and the style's kept characters.
QString fileUrlFromLocalPath(const QString& path, const FileUrlStyle& style = {});

} // namespace kvn::platform
