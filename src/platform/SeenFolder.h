#pragma once

#include "platform/FolderHandles.h"
#include "platform/Result.h"

#include <functional>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// Removing a folder that was judged empty, without taking anything that arrived since. The judge
// lists the folder once and records what it let pass (leftover files); the removal takes exactly
// those files, each only while it is still the very file that was listed, and then the folder
// with unlinkat(AT_REMOVEDIR), which the kernel refuses while anything else is inside.
namespace kvn::fs {

// A folder as its judge saw it.
struct SeenFolder
{
    struct Leftover
    {
        QByteArray name;
        FileIdentity identity;
    };

    QString path; // absolute, without a trailing "/"
    quint64 device = 0;
    quint64 inode = 0;
    QVector<Leftover> leftovers;
    bool hasSubFolders = false; // sub-folders are not removed here; the caller removes them first

    bool known() const { return inode != 0; }
};

// Lists a folder (links not followed) and asks `letPass` of every entry that is not a sub-folder;
// one it does not let pass makes the folder not empty, and `reason` names it. Sub-folders are
// content unless `subFoldersPass`.
using LeftoverRule = std::function<bool(const QString& name, const FileStat& st)>;
Result<SeenFolder> judgeFolder(const QString& folder, const LeftoverRule& letPass, bool subFoldersPass);

// Removes the folder `seen` describes: through a handle of the folder, each leftover by name while
// it is still the listed file (device, inode, size and times), then the folder itself. A folder
// that is gone already is success. When anything stays, the error names it ("<folder>: not
// removed, it holds ...") and `left` receives the names that stayed.
Status removeSeenFolder(const SeenFolder& seen, QStringList* left = nullptr);

} // namespace kvn::fs
