// The line reader of the socket: received bytes arrive in chunks of any size, the line bound is
// checked on each chunk, and whole lines are taken out with the line-end search, resuming where the
// last search stopped. Whatever the bytes and chunks: a chunk is refused exactly when a line would
// reach the bound without its LF; every line taken ends with its one LF; and the lines taken plus the
// bytes still waiting are exactly the bytes received.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/LineLimit.h"
#include "net/LineSearch.h"

namespace
{
[[noreturn]] void fail()
{
    std::abort();
}

// The longest run of bytes other than LF.
std::size_t longestRun(const std::string& bytes)
{
    std::size_t longest = 0, run = 0;
    for (char c : bytes) {
        run = c == '\n' ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t limit = 1 + data[0] % 64;
    const unsigned chunkSeed = data[1];
    const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string held;         // received and not taken, always beginning at a line start
    std::string taken;        // every line taken, in order
    std::size_t searched = 0; // leading held bytes known to hold no LF
    std::size_t at = 0;
    unsigned step = chunkSeed;
    while (at < stream.size()) {
        step = step * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(1 + (step >> 16) % 97, stream.size() - at);
        const std::string chunk = stream.substr(at, length);
        at += length;
        const bool fits = staysWithinLineLimit(held.data(), held.size(), chunk.data(), chunk.size(), limit);
        if (fits != (longestRun(held + chunk) < limit))
            fail();
        if (!fits)
            return 0; // the connection ends here
        held += chunk;
        for (;;) {
            const std::size_t end = findLineEnd(held.data(), held.size(), searched);
            if (end == kNoLineEnd) {
                searched = held.size();
                break;
            }
            if (end < searched || held[end] != '\n' || held.find('\n') != end)
                fail();
            taken += held.substr(0, end + 1);
            held.erase(0, end + 1);
            searched = 0;
        }
        if (taken + held != stream.substr(0, at) || held.find('\n') != std::string::npos)
            fail();
    }
    return 0;
}
