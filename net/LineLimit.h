#pragma once

// The bound on one received line, apart from the socket so that it can be tested and fuzzed on its own.

#include <cstddef>

// Whether appending `data` to the bytes already `held` keeps every line short of `limit` bytes before
// its LF: false when the line in progress (the held bytes after their last LF, then the new ones)
// reaches `limit` bytes without one. Only the last `limit` held bytes are looked at.
bool staysWithinLineLimit(const char* held, std::size_t heldSize, const char* data, std::size_t count,
                          std::size_t limit);
