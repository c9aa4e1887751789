#pragma once

#include "platform/FolderHandles.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The freedesktop trash: the home trash ($XDG_DATA_HOME/Trash) for files on the home file system,
// elsewhere a trash at the top of the file system that holds the file. Nothing here ever deletes
// a user's file: a file that cannot be trashed stays where it was and the call reports why.
namespace kvn::trash {

// Where one trashed file went; enough to bring exactly that file back.
struct TrashedItem
{
    QString originalPath; // absolute, its folder's symbolic links resolved
    QString trashedPath;  // <trash>/files/<name>
    QString infoPath;     // <trash>/info/<name>.trashinfo
    // The folders of a trash on another file system that this move made (the trash itself, its
    // files/ and info/), outermost first: they go again when they are empty after the undo.
    QStringList madeFolders;
};

struct TrashInfo
{
    QString path; // as written: absolute, or relative to the top of the file system
    QDateTime deletionDate;
    qint64 writer = 0; // the process of ours that wrote it (X-Korvane-Process), 0 for others'
};

// `homeTrash` is the user's home trash folder ($XDG_DATA_HOME/Trash), given by the caller.

// The trash folder (holding files/ and info/) for an absolute path, made when missing:
// the home trash when the path lies on the home trash's mount; else "$topdir/.Trash/$uid" when
// "$topdir/.Trash" is a real folder (not a symbolic link) with the sticky bit, else
// "$topdir/.Trash-$uid". The mount table (MountTable::current) says which mount holds a path.
Result<QString> trashFolderFor(const QString& absolutePath, const QString& homeTrash);

// Moves a file, link or folder to its trash. The ".trashinfo" is written first under a name
// reserved with O_EXCL; the move never replaces anything; a failed move removes that info file
// again and leaves the file in place.
// The file's folders are opened without following links (FolderHandles.h): a path through a
// symbolic link is refused.
Result<TrashedItem> moveToTrash(const QString& absolutePath, const QString& homeTrash);
// The same for an entry already opened; with `expected` it must still be that file, and `check`
// runs last before the move. Trash folders made for it are removed again when it fails.
Result<TrashedItem> moveEntryToTrash(const fs::PlacedEntry& entry, const QString& homeTrash,
                                     const fs::FileIdentity* expected = nullptr,
                                     const fs::LastCheck& check = {});

// Moves a trashed file back, through folder handles. Never replaces: a taken original place fails and the
// file stays in the trash with its info file. Missing parent folders are made. The info file goes only after
// a successful move, and with it the trash folders the move into the trash made, when they are empty.
Status restore(const TrashedItem& item);
// The same, when the trashed file must still be the file `expected` describes.
Status restoreChecked(const TrashedItem& item, const fs::FileIdentity* expected);

// Removes the item's made trash folders that are empty, innermost first; others stay. For a batch
// whose items share folders that the first of them made: called again once all are back.
void removeEmptyMadeFolders(const TrashedItem& item);

// Brings back a trashed folder: an empty one is made anew at its place (an existing empty folder
// there is fine) and its trashed copy removed; a folder with contents is moved back like a file.
Status restoreFolder(const TrashedItem& item);

// The text of an info file, and back. The path is percent-encoded bytes (RFC 2396), "/" kept.
// With a `writer`, an extension key names the process that wrote it: other programs ignore it,
// and it tells an info file of ours that a killed run left without its file.
QByteArray formatTrashInfo(const QString& pathInInfo, const QDateTime& deletionDate, qint64 writer = 0);

// Removes from a trash the info files that a run of ours left behind when it was killed between
// writing the info file and moving the file: an info file of ours (its writer named) whose file is
// missing from files/ and whose writer is another process that is gone; and the part files of ours
// (".korvane-<pid>-<n>.part", empty or holding our info text) whose writer is gone. Another
// program's entry, and one of a process still running, stay. Returns how many went.
int removeAbandonedInfos(const QString& trash);
Result<TrashInfo> parseTrashInfo(const QByteArray& text);

// Where the trash folders on other file systems are noted before they are made (a folder of the
// program's own state); none: not noted. A run killed between making such a folder and moving a
// file into it leaves the note, and a later run removes the noted folders that are still empty.
void setMadeFolderJournal(const QString& folder);
// The noted folders of processes that are gone and still empty go, innermost first, with their
// notes; a folder that holds anything stays. Returns how many folders went.
int removeAbandonedTrashFolders();

} // namespace kvn::trash
