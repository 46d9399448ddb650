#pragma once

// Mailbox names as IMAP4rev1 servers write them: modified UTF-7 (RFC 3501 section 5.1.3).

#include <string>
#include <string_view>

namespace imap
{
// The UTF-8 name in modified UTF-7: printable ASCII as it is, "&" as "&-", every other run of
// characters as "&" + its UTF-16 in modified BASE64 + "-". Empty for bytes that are not UTF-8.
std::string toModifiedUtf7(std::string_view utf8);
} // namespace imap
