#pragma once

// Pieces of the commands the client writes: a string argument as a quoted string or a literal, and
// sets of UIDs within a command-line length (RFC 7162 section 4: about 8 KB).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imap
{
// A command in the pieces that go out one after another: every piece but the last ends in a literal's
// announcement "{n}" CR LF, after which the client waits for the server's "+" (unless the
// announcement is the non-synchronising "{n+}" of LITERAL+ / LITERAL-).
struct CommandText
{
    std::vector<std::string> pieces{std::string()};
    bool synchronising = false; // some piece waits for a "+"

    CommandText& word(std::string_view text);
    // A string argument: quoted where every byte is printable ASCII, else a literal (non-synchronising
    // where nonSync). False, and nothing added, for a NUL, which no IMAP string holds.
    bool string(std::string_view text, bool nonSync);
};

// The UIDs as sequence sets ("4:7,9") of at most maxBytes bytes each, in rising order, runs joined.
std::vector<std::string> uidSets(std::vector<std::uint32_t> uids, std::size_t maxBytes);
} // namespace imap
