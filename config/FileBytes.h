#pragma once

#include <string>

// Reads a whole file the way the settings and account loads do: open without sharing, seek to the
// end for the size, back to the start, read. A file that cannot be opened, sized or read gives no
// bytes and raises nothing; a buffer that cannot be had raises std::bad_alloc.
std::string readWholeFile(const std::string& name);
