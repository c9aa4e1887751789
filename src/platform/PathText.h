#pragma once

#include <QString>

// Path tests on the text of absolute paths. Linux paths are compared byte for byte, with letter
// case, and always by whole components: "/usr" is not inside "/usrdata".
namespace kvn::fs {

// Collapses repeated "/" and drops a trailing "/" (the root stays "/"). "." and ".." are kept:
// resolving them needs the file system.
QString normalizeSeparators(const QString& path);

// True when `path` is `folder` or lies below it.
bool isSameOrBelow(const QString& path, const QString& folder);
// The same test for two paths that are normal already (as normalizeSeparators leaves them), for
// loops that test one path against many folders.
bool isSameOrBelowNormal(QStringView path, QStringView folder);

// True when `fragment` occurs in `path` as whole components. An absolute fragment ("/var/lib")
// must start the path; a relative one ("cache/thumbnails") may stand at any component boundary.
bool containsComponents(const QString& path, const QString& fragment);

// The last component of a path ("" for the root).
QString baseName(const QString& path);
// Everything before the last component ("/" for "/a", "" for a bare name).
QString parentPath(const QString& path);

} // namespace kvn::fs
