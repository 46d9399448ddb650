#include "net/ServerCell.h"

#include <cctype>
#include <vector>

namespace
{
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

struct SchemeName
{
    std::string_view prefix;
    ServerScheme scheme;
};
// Longer names first: "pop3s://" must not be read as "pop3" and a stray "s".
constexpr SchemeName kSchemes[] = {{"pop3s://", ServerScheme::Pop3s},
                                   {"pop3://", ServerScheme::Pop3},
                                   {"imaps://", ServerScheme::Imaps},
                                   {"imap://", ServerScheme::Imap}};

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

// A part that the system's address reading takes for a number: decimal, octal with a leading 0, hex
// after 0x. An empty part counts too, so that "127.0.0.1." is no name either.
bool numberLike(std::string_view part)
{
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        for (char c : part.substr(2))
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        return true;
    }
    for (char c : part)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool decimalOctet(std::string_view part)
{
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
        return false;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

// A host made of number-like parts is an address, and then only the four-part decimal form is one:
// the resolver reads "127.0.0.012" as 127.0.0.10 and "127.1" as 127.0.0.1, where a reader (and the
// certificate check) would see another server.
bool plainAddressOrName(std::string_view host)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (std::string_view part : parts)
        if (!numberLike(part))
            return true; // a name
    if (parts.size() != 4)
        return false;
    for (std::string_view part : parts)
        if (!decimalOctet(part))
            return false;
    return true;
}
} // namespace

bool parseServerCell(std::string_view cell, ServerCell& out)
{
    ServerCell parsed;
    std::string_view rest = cell;
    bool named = false;
    for (const SchemeName& name : kSchemes) {
        if (startsWithNoCase(rest, name.prefix)) {
            parsed.scheme = name.scheme;
            rest.remove_prefix(name.prefix.size());
            named = true;
            break;
        }
    }
    if (!named && rest.find("://") != std::string_view::npos)
        return false; // a scheme we do not speak

    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.empty())
        return false;
    for (char c : host)
        if (!hostByte(static_cast<unsigned char>(c)))
            return false;
    if (!plainAddressOrName(host))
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
