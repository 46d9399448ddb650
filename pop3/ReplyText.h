#pragma once

// Pieces of what a POP3 server writes: line ends and the letter case of its words.

#include <string>
#include <string_view>

// The text without its final LF and then without a final CR.
std::string withoutLineEnd(std::string text);
// The text with a to z as A to Z; every other byte as it is.
std::string asciiUpper(std::string_view text);