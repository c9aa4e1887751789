#pragma once

#include <QStringList>

// Special folders of the system and the user.
class TKvnSpecialFolders
{
public:
    // The folders that are never scanned nor selectable by default: the pseudo file systems
    // and the protected system and application folders.
    static QStringList GetDefaultExclusions();
};
