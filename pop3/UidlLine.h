#pragma once

// A line of a UIDL listing, apart from the socket so that it can be tested on its own.

#include <string>

// A line of a UIDL listing: "n uid" (the line end removed). Returns false for anything else.
bool parseUidlLine(const std::string& line, int& number, std::string& uid);
