#pragma once

#include <string>

// A short name for a folder that holds no user text and is the same whichever way the folder is
// written: the first 32 hexadecimal digits of the SHA-256 of its canonical path (of its absolute path
// while it does not exist). Files that belong to one data folder but lie elsewhere are named with it.
std::string folderHash(const std::string& folder);
