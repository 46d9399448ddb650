/*
 * Searches the readable mappings listed in a process's /proc maps file for a byte string, reading
 * them through its /proc mem file with pread. Regions are read in 16 MiB pieces, and the vsyscall
 * page and any region over 1 GiB are skipped. The result is nullopt when either file cannot be
 * opened or no read succeeds at all.
 */
#include "tests/support/common/ProcessMemory.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr unsigned long long kMostRegion = 1ULL << 30;
constexpr unsigned long long kPiece = 16ULL << 20;
} // namespace

std::optional<bool> memoryHolds(pid_t pid, std::string_view bytes)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        if (mem >= 0)
            ::close(mem);
        return std::nullopt;
    }
    bool readAny = false;
    bool found = false;
    std::string line;
    std::vector<char> region;
    while (!found && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        const auto dash = range.find('-');
        // Skips malformed lines and mappings whose permissions do not begin with r.
        if (dash == std::string::npos || permissions.empty() || permissions[0] != 'r')
            continue;
        // The kernel's vsyscall page cannot be read through mem.
        if (line.find("[vsyscall]") != std::string::npos)
            continue;
        const unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // A sanitizer's shadow is terabytes of nothing, reserved; a process's own data lies elsewhere.
        if (end - start > kMostRegion)
            continue;
        // In pieces that overlap by the bytes' length, so that none is missed at a seam.
        for (unsigned long long at = start; !found && at < end; at += kPiece) {
            // Each read takes kPiece plus the pattern length, capped at the region's end. For a 40
            // MiB region and an 8-byte pattern, reads start at 0, 16 and 32 MiB: the first two
            // take 16 MiB + 8 bytes and the last takes 8 MiB.
            const std::size_t want = static_cast<std::size_t>(std::min(end - at, kPiece + bytes.size()));
            region.resize(want);
            const ssize_t n = ::pread(mem, region.data(), want, static_cast<off_t>(at));
            // A failed or empty read abandons the rest of this region, but the search goes on with
            // the next mapping.
            if (n <= 0)
                break;
            readAny = true;
            const auto last = region.begin() + n;
            found = std::search(region.begin(), last,
                                std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end())) != last;
        }
    }
    ::close(mem);
    // Unreadable memory is reported as unknown rather than as absent.
    if (!readAny)
        return std::nullopt;
    return found;
}
