#pragma once

#include <string>

// The N-th piece (from 1) of text split at single separator characters; empty beyond the last.
std::string NthWord(const std::string& text, char separator, int n);
