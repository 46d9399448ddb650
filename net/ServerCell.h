#pragma once

// The "Server" cell of an account: [pop3s://|pop3://|imaps://|imap://]host[:port]. Apart from the
// clients so that it can be tested and fuzzed on its own; the scheme says which protocol the account
// speaks (a bare host is POP3, as account files always had it).

#include <cstdint>
#include <string>
#include <string_view>

enum class ServerScheme
{
    None,  // a bare host: TLS on port 995, else STLS when the server offers it
    Pop3,  // pop3://: plain connect, then STLS is required
    Pop3s, // pop3s://: TLS from the first byte (RFC 8314)
    Imap,  // imap://: IMAP on port 143, then STARTTLS is required
    Imaps, // imaps://: IMAP with TLS from the first byte, port 993 (RFC 8314)
};

// The scheme names an IMAP account.
inline bool isImapScheme(ServerScheme scheme)
{
    return scheme == ServerScheme::Imap || scheme == ServerScheme::Imaps;
}

struct ServerCell
{
    ServerScheme scheme = ServerScheme::None;
    std::string host;       // a host name or a dotted IPv4 address, never empty
    std::uint16_t port = 0; // 1 to 65535; 0 when the cell names none
};

// Reads a cell. False for an unknown scheme, an empty host, a port that is not a decimal number from
// 1 to 65535, a path, query or user part, blanks and control bytes anywhere, or an IPv4 address in
// any form but four decimal parts without leading zeros (no octal or hex parts, no short forms).
bool parseServerCell(std::string_view cell, ServerCell& out);
