#pragma once

// What a POP3 server says beyond "+OK" and "-ERR": the extended response code of a refusal (RFC 2449,
// RFC 3206) and the pace of log-ins it asks for in CAPA (RFC 2449 LOGIN-DELAY).

#include <cstdint>
#include <string>

namespace ResponseCodeText
{
inline constexpr char LoginDelay[] = "Server asks for a pause between log-ins: ";
inline constexpr char InUse[] = "Mailbox in use: ";
inline constexpr char SysTemp[] = "Server temporarily unavailable: ";
inline constexpr char SysPerm[] = "Server refused the log-in: ";
} // namespace ResponseCodeText

// The response code of a negative reply: the bracketed word right after "-ERR ", without its brackets
// and upper-cased ("LOGIN-DELAY", "SYS/TEMP"). Empty when the reply has none.
std::string responseCode(const std::string& reply);

// Why the server refused a USER or PASS, named by the reply's response code: one of the texts above and
// the reply's text after the code. Empty for [AUTH], for a reply without a code and for a code that
// says nothing about the log-in: the credentials were refused then.
std::string loginRefusal(const std::string& reply);

// The seconds of a CAPA line "LOGIN-DELAY n" (the name in any case); -1 when the line is none, or its
// number is missing or not a plain decimal of at most nine digits.
std::int32_t capaLoginDelay(const std::string& line);
