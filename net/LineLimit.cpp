#include "net/LineLimit.h"

#include <algorithm>
#include <cstring>

bool staysWithinLineLimit(const char* held, std::size_t heldSize, const char* data, std::size_t count,
                          std::size_t limit)
{
    // The line in progress: the held bytes after the last line end (looked for only as far back as
    // the limit reaches).
    const std::size_t reach = std::min(heldSize, limit);
    std::size_t line = 0;
    if (reach > 0) {
        const char* tail = held + heldSize - reach;
        const auto* lastEnd = static_cast<const char*>(memrchr(tail, '\n', reach));
        line = lastEnd ? static_cast<std::size_t>(tail + reach - lastEnd - 1) : reach;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] == '\n')
            line = 0;
        else if (++line >= limit)
            return false;
    }
    return true;
}
