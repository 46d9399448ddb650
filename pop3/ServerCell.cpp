#include "pop3/ServerCell.h"

#include "pop3/ReplyText.h"

namespace
{
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && asciiUpper(text.substr(0, prefix.size())) == asciiUpper(prefix);
}

// Bytes that would make the host something else: a user part, a path, a query, a bracketed address,
// a second port, or text the resolver would never take.
bool hostByte(unsigned char c)
{
    if (c <= 0x20 || c == 0x7F)
        return false;
    switch (c) {
    case '/':
    case '\\':
    case '@':
    case '?':
    case '#':
    case '[':
    case ']':
    case ':':
    case ';':
        return false;
    default:
        return true;
    }
}
} // namespace

bool parseServerCell(std::string_view cell, ServerCell& out)
{
    ServerCell parsed;
    std::string_view rest = cell;
    if (startsWithNoCase(rest, "pop3s://")) {
        parsed.scheme = ServerScheme::Pop3s;
        rest.remove_prefix(8);
    } else if (startsWithNoCase(rest, "pop3://")) {
        parsed.scheme = ServerScheme::Pop3;
        rest.remove_prefix(7);
    } else if (rest.find("://") != std::string_view::npos) {
        return false; // a scheme we do not speak
    }

    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.empty())
        return false;
    for (char c : host)
        if (!hostByte(static_cast<unsigned char>(c)))
            return false;

    if (colon != std::string_view::npos) {
        const std::string_view digits = rest.substr(colon + 1);
        // Five digits at most before converting: a longer run would overflow on the way.
        if (digits.empty() || digits.size() > 5)
            return false;
        std::uint32_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (value < 1 || value > 65535)
            return false;
        parsed.port = static_cast<std::uint16_t>(value);
    }
    parsed.host.assign(host);
    out = std::move(parsed);
    return true;
}
