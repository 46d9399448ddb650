#pragma once

// One response of an IMAP server, read from its bytes: a continuation request, a status response
// (tagged or not) or an untagged data response, with every literal inside it. RFC 9051 section 9's
// formal syntax is what is accepted, and RFC 3501's for IMAP4rev1 servers, with two kindnesses that
// real servers need: a line may end in a bare LF, and names are read in any case. Pure functions over
// bytes, so that they can be tested and fuzzed without a connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imap
{
// The bounds of one response: its bytes with every literal, one literal, and the nesting of lists.
inline constexpr std::size_t kMaxResponse = 1 << 20;
inline constexpr std::size_t kMaxLiteral = 256 << 10;
inline constexpr std::size_t kMaxDepth = 16;

struct Value
{
    enum class Kind
    {
        Atom,   // as sent: a flag keeps its backslash, a fetch item its [section] and <origin>
        Number, // text holds the digits, number their value (at most 2^63 - 1, RFC 9051's number64)
        String, // a quoted string (unescaped) or a literal: its bytes
        Nil,
        List,
    };
    Kind kind = Kind::Atom;
    std::string text;
    std::uint64_t number = 0;
    std::vector<Value> items; // a list's values
};

enum class Condition
{
    None, // a data response or a continuation request
    Ok,
    No,
    Bad,
    Bye,
    Preauth,
};

struct Response
{
    std::string tag; // "+" a continuation request, "*" untagged, else the command's tag
    Condition condition = Condition::None;
    std::string code;         // a status response's [code], upper case; empty when none
    std::string codeData;     // what follows the code's name inside the brackets
    std::string text;         // a status response's or a continuation's text
    std::uint32_t number = 0; // "* n EXISTS", "* n FETCH", ...
    std::string name;         // a data response's name, upper case: CAPABILITY, LIST, FETCH, ...
    std::vector<Value> data;  // the values after the name

    bool continuation() const { return tag == "+"; }
    bool untagged() const { return tag == "*"; }
};

// The line (with its line end) announces a literal: it ends in "{n}" before CR LF or LF. Then size is
// n, or UINT64_MAX for a count too long to be one. The literal's bytes are read by that count, never by
// looking for a line end.
bool announcesLiteral(std::string_view line, std::uint64_t& size);

// Reads one whole response: its lines and literals, as they came, with nothing after the last line
// end. False for anything the grammar does not allow, a literal above kMaxLiteral, more than
// kMaxResponse bytes, or lists nested deeper than kMaxDepth; `out` is then left alone.
bool parseResponse(std::string_view bytes, Response& out);
} // namespace imap
