// The "Server" cell: whatever the bytes, a cell that parses names a host without blanks, control
// bytes or a user, path or port part, and a port that is 0 (none) or 1 to 65535; written back in its
// plain form it parses to the same result; a cell refused stays refused with a prefix of blanks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ServerCell.h"

namespace
{
[[noreturn]] void fail()
{
    std::abort();
}

std::string written(const ServerCell& cell)
{
    std::string text = cell.scheme == ServerScheme::Pop3s   ? "pop3s://"
                       : cell.scheme == ServerScheme::Pop3  ? "pop3://"
                       : cell.scheme == ServerScheme::Imaps ? "imaps://"
                       : cell.scheme == ServerScheme::Imap  ? "imap://"
                                                            : "";
    text += cell.host;
    if (cell.port != 0)
        text += ":" + std::to_string(cell.port);
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ServerCell cell;
    if (!parseServerCell(text, cell)) {
        ServerCell again;
        if (parseServerCell(" " + text, again))
            fail();
        return 0;
    }
    if (cell.host.empty() || cell.host.size() > text.size())
        fail();
    for (char c : cell.host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '@' || c == ':' || c == '?' || c == '#')
            fail();
    }
    ServerCell again;
    if (!parseServerCell(written(cell), again))
        fail();
    if (again.scheme != cell.scheme || again.host != cell.host || again.port != cell.port)
        fail();
    return 0;
}
