#pragma once

#include "platform/Result.h"

#include <QString>

// Whether a folder that the settings name can be used: it exists or can be made (with its missing
// parents), and a file can be written in it. A folder is made here when it is missing. The error
// names the path and the system's reason. Relative paths are refused: they would land wherever the
// program happened to be started.
kvn::Status KvnCheckFolderUsable(const QString& folder);
