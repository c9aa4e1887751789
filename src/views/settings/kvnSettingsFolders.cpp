/*
 * Tests a folder by using it: after refusing a blank or relative path it makes the folder, writes
 * an empty file there and removes it again. The first step that fails supplies the error.
 */
#include "views/settings/kvnSettingsFolders.h"

#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <QAtomicInteger>
#include <unistd.h>

kvn::Status KvnCheckFolderUsable(const QString& folder)
{
    // Blanks alone count as no folder; any other path keeps its spaces, because a folder name may
    // end with one.
    const QString path = folder.trimmed().isEmpty() ? QString() : folder;
    if (path.isEmpty())
        return kvn::Error{ENOENT, QStringLiteral("no folder given")};
    if (!path.startsWith(QLatin1Char('/')))
        return kvn::Error{EINVAL, path + QStringLiteral(": not an absolute path")};
    if (kvn::Status made = kvn::fs::makePath(path); !made.ok())
        return made;
    // Permission bits do not tell what root may do or what a read-only mount refuses: writing does.
    static QAtomicInteger<int> probeNumber;
    // The process id and the counter give simultaneous checks different file names.
    const QString probe = kvn::fs::joinPath(
        path,
        QStringLiteral(".korvane-write-test-%1-%2").arg(::getpid()).arg(probeNumber.fetchAndAddRelaxed(1)));
    if (kvn::Status written = kvn::fs::writeNewFile(probe, QByteArray()); !written.ok())
        return written;
    kvn::fs::removeFile(probe);
    return {};
}
