#include "core/kvnSpecialFolders.h"

QStringList TKvnSpecialFolders::GetDefaultExclusions()
{
    // /run is protected by the walk except /run/media, where removable drives mount, so it
    // cannot be a prefix exclusion here.
    return {QStringLiteral("/proc"), QStringLiteral("/sys"),   QStringLiteral("/dev"),
            QStringLiteral("/usr"),  QStringLiteral("/etc"),   QStringLiteral("/boot"),
            QStringLiteral("/bin"),  QStringLiteral("/sbin"),  QStringLiteral("/lib"),
            QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32"),
            QStringLiteral("/opt"),  QStringLiteral("/var/lib"), QStringLiteral("/snap")};
}
