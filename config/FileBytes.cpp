/*
 * Reads a whole file into a string with a single FileRead call, sized by seeking to the end first;
 * the ScopeExit closes the handle on every return, including when bad_alloc is thrown.
 */
#include "config/FileBytes.h"

#include <limits>

#include "platform/core/Files.h"
#include "platform/core/ScopeExit.h"

std::string readWholeFile(const std::string& name)
{
    const int handle = FileOpen(name, fmOpenRead | fmShareExclusive);
    const ScopeExit close([handle] { FileClose(handle); });

    const std::int64_t size = FileSeek(handle, 0, SEEK_FROM_END);
    FileSeek(handle, 0, SEEK_FROM_BEGINNING);
    if (size <= 0)
        return {};
    if (size >= std::numeric_limits<int>::max())
        throw std::bad_alloc(); // more than one read can take: as a buffer that cannot be had
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    const int count = FileRead(handle, buffer.data(), static_cast<int>(size));
    // A negative count from a failed read gives an empty string, and a short read drops the spare
    // byte and the unread tail.
    buffer.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return buffer;
}
