#pragma once

#include <string>

// A base folder of the user's by the XDG Base Directory rules: the variable's value when it is an
// absolute path (a relative one is invalid and ignored), else $HOME followed by "/" and underHome
// (".config", ".cache"). Empty when neither can be found.
std::string baseFolder(const char* variable, const char* underHome);
