#pragma once

// Finding line ends in received bytes, kept apart from the socket so that it can be tested and fuzzed
// on its own.

#include <cstddef>

inline constexpr std::size_t kNoLineEnd = static_cast<std::size_t>(-1);

// The index of the first LF (byte 10) in data[from, size), or kNoLineEnd when there is none there (also
// when from is at or past size). Every other byte, CR and NUL included, is plain data.
std::size_t findLineEnd(const char* data, std::size_t size, std::size_t from);
