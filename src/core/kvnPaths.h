#pragma once

#include <QString>
#include <QStringList>

// The path rules that the whole program shares. Every "folder or below" and every "occurs in the
// path" test compares whole path components, with letter case, as Linux names are.

// Strips the Windows extended-length prefix from paths that came from lists made on Windows:
// "\\?\UNC\srv\x" becomes "\\srv\x", "\\?\C:\a" becomes "C:\a"; anything else is returned as it is.
QString RemoveLongPathPrefix(const QString& path);

// True for a path on a local file system (not a network mount, no Windows prefix or share form).
bool IsLocalDrivePath(const QString& path);

// The mount point that holds the path (symbolic links of the existing part resolved); "/" when
// nothing better is known. The Linux counterpart of a path's drive.
QString GetVolumeRootPath(const QString& path);

bool IsHiddenPath(const QString& path);   // the name starts with "."; the root never is hidden
bool IsJunction(const QString& path);     // a symbolic link that points to a folder
bool IsHardLink(const QString& path);     // a regular file with more than one link
bool IsSymbolicLink(const QString& path); // the path itself is a symbolic link

// The mount points of local, stored file systems with a non-zero size, "/" first.
QStringList GetDriveList();

// ch 0 stands for "/". An empty text stays empty.
QString ExcludeTrailingChar(const QString& text, QChar ch = QChar(0));
QString IncludeTrailingChar(const QString& text, QChar ch = QChar(0));

// Merges a folder list: without exactOnly, a folder inside another listed one drops out (the
// covering folder takes the first place of the folders it covers); with it only repeats merge.
// Every entry of the result ends with "/".
QStringList MinimizeFolderList(const QStringList& folders, bool exactOnly);

// "Folder or below": the path is the folder or lies inside it, by whole components.
bool IsFolderOrBelow(const QString& path, const QString& folder);
// "Occurs in the path": the fragment's components occur in the path as whole components; an
// absolute fragment must start the path.
bool PathOccursIn(const QString& path, const QString& fragment);

// The temporary folder ($TMPDIR when it is an absolute folder, else /tmp), ending in "/".
QString GetTempFolder();
