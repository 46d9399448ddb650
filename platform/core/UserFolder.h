#pragma once

#include <string>

// The one rule for the user's configuration folder, which holds the data folder of --user-folder, the
// password key, the trusted certificates and the STLS servers. By the XDG Base Directory rules:
// $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored), else $HOME/.config when HOME
// is absolute. Empty when neither can be found.
std::string userConfigHome();

// The user's cache folder by the same rule: $XDG_CACHE_HOME when absolute, else $HOME/.cache when HOME
// is absolute; empty when neither. It holds what the program can make again (the listings file).
std::string userCacheHome();

// The program's folder in it: <configuration folder>/brevkig. Empty when there is none.
std::string userDataFolder();

// Why userDataFolder() is empty, for the user.
inline constexpr char kNoUserFolder[] =
    "cannot find the user's folder: neither XDG_CONFIG_HOME nor HOME is set";
