#pragma once

#include <QString>

// The per-user base folders of the XDG base-directory rules, without a trailing "/".
namespace kvn::xdg {

QString configHome(); // $XDG_CONFIG_HOME, else ~/.config
QString dataHome();   // $XDG_DATA_HOME, else ~/.local/share
QString stateHome();  // $XDG_STATE_HOME, else ~/.local/state
QString cacheHome();  // $XDG_CACHE_HOME, else ~/.cache
QString runtimeDir(); // $XDG_RUNTIME_DIR when it is a usable folder, else a private folder under /tmp

} // namespace kvn::xdg
