#pragma once

#include <QString>
#include <QStringList>

// The per-user base folders of the XDG base-directory rules, without a trailing "/".
namespace kvn::xdg {

QString configHome(); // $XDG_CONFIG_HOME, else ~/.config
QString dataHome();   // $XDG_DATA_HOME, else ~/.local/share
QString stateHome();  // $XDG_STATE_HOME, else ~/.local/state
QString cacheHome();  // $XDG_CACHE_HOME, else ~/.cache
QString runtimeDir(); // $XDG_RUNTIME_DIR when it is a usable folder, else a private folder under /tmp
// The user's well-known folders (Desktop, Documents, Downloads, Music, Pictures, Public, Templates,
// Videos) as user-dirs.dirs in the config folder names them, without a trailing "/"; without that
// file, the usual English names in the home folder. The home folder itself is never one of them.
QStringList userDirs();

} // namespace kvn::xdg
