#pragma once

#include "platform/Result.h"

#include <QString>
#include <sys/types.h>

// The program's thin layers over the system: distribution tag and vendor addresses, the file
// manager's folder command, user rights, symbolic links, processes and the program version.

// The tag of this build (the build setting, overridden by "tag" in the install file); trimmed, lower case.
QString GetDistributionTag();
QString GetDistributionTag(const QString& installFile);
// The system file of install-time choices: Korvane/install.conf in the first folder of
// $XDG_CONFIG_DIRS that holds one (default /etc/xdg).
QString GetInstallConfigFile();
// A value of that file, trimmed; empty when the file or the key is missing.
QString ReadInstallValue(const QString& key);
bool IsPartnerEdition();
// A tag of the build's partner list or of "PartnerTags" in the install file.
bool IsPartnerTag(const QString& tag);
// Lower-case letters, digits, "_" and "-", at most 64: what may stand in an address's path.
bool IsSafeTagText(const QString& tag);
// "localhost" or a loopback address.
bool IsLoopbackHost(const QString& host);

// HTTPS; plain HTTP only for a vendor host on the loopback (a local test server).
QString GetUpdateListURL();
QString GetEulaURL();
QString GetHelpURL();
QString GetHomePageURL();
QString GetQuickStartGuideURL();
// The build's vendor host, or "VendorHost" of the install file when that is a plain host[:port].
QString GetWebSiteHost();
// The same addresses for a given tag (tests, and callers that already hold the tag).
QString GetUpdateListURL(const QString& tag);
QString GetEulaURL(const QString& tag);
QString GetHelpURL(const QString& tag);
QString GetHomePageURL(const QString& tag);

// The folder command of the file manager: a per-user desktop entry for folders.
QString GetContextMenuTitle();
QString GetFolderCommandFile(); // $XDG_DATA_HOME/applications/korvane-folder.desktop
// Writes the entry (the program path defaults to this executable); answers whether it exists then.
bool RegisterFolderContextMenu(const QString& programPath = {});
// Removes the entry; answers whether it is gone.
bool UnregisterFolderContextMenu();
bool IsFolderContextMenuRegistered();

bool IsUserAdmin(); // effective user id 0
bool HasPrivilege(const QString& name);
bool IsProcessElevated(pid_t pid = 0); // the process runs with effective user id 0
// Linux needs no elevation for symbolic links, and the program never restarts itself elevated.
bool SymlinkNeedsElevation();
// A symbolic link at `link` pointing to `target`; the failure carries the system's reason.
kvn::Status CreateSymLink(const QString& target, const QString& link);
bool CreateSymLink(const QString& target, const QString& link, int& errorCode);

// The first process whose executable's file name matches, without regard to letter case; -1 if none.
pid_t FindProcessByName(const QString& imageName);
// The user identifier (the uid in decimal).
QString GetCurrentUserSid();
QString GetAppFileVersion();
