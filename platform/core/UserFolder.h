#pragma once

#include <string>

// The one rule for the user's configuration folder, which holds the data folder of --user-folder, the
// password key, the trusted certificates and the STLS servers. By the XDG Base Directory rules:
// $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored), else $HOME/.config when HOME
// is absolute. Empty when neither can be found.
std::string userConfigHome();

// The program's folder in it: <configuration folder>/brevkig. Empty when there is none.
std::string userDataFolder();

// Why userDataFolder() is empty, for the user.
inline constexpr char kNoUserFolder[] =
    "cannot find the user's folder: neither XDG_CONFIG_HOME nor HOME is set";
