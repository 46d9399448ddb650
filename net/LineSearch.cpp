/*
 * Finds the next LF with memchr and returns its index counted from the start of data, not from
 * `from`.
 */
#include "net/LineSearch.h"

#include <cstring>

std::size_t findLineEnd(const char* data, std::size_t size, std::size_t from)
{
    if (!data || from >= size)
        return kNoLineEnd;
    const auto* end = static_cast<const char*>(std::memchr(data + from, '\n', size - from));
    return end ? static_cast<std::size_t>(end - data) : kNoLineEnd;
}
