#pragma once

#include <string>

#include "app/CommandLine.h"
#include "platform/core/UserFolder.h"

// Makes the folder and each missing parent, a new one with mode 0700 (the files hold account data).
// A folder that exists keeps its mode. Whether the path is a folder afterwards.
bool makeFolders(const std::string& path);

// Makes the folder that the command line chose for post.ini and postdata.pdb the current folder, so
// that the files are found by their bare names. The user's folder is made when missing; a folder
// given with --folder must exist. Returns an error text, empty when it worked.
std::string enterDataFolder(const CommandLine& line);
