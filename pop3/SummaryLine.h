#pragma once

// The header loop of a TOP reply, one line at a time, apart from the socket so that it can be tested
// and fuzzed on its own.

#include <cstddef>
#include <string>

#include "pop3/Summary.h"

// A server can stream header lines without ever sending the closing ".": past these bounds the block
// is no message header we keep.
inline constexpr std::size_t kMaxHeaderLines = 50000;
inline constexpr std::size_t kMaxHeaderBytes = 4u << 20;
// A Message-ID is kept up to this many bytes (its line end included where it fits).
inline constexpr std::size_t kMaxMessageIdBytes = 256;

enum class SummaryLine
{
    More,    // the block goes on
    End,     // the line was the closing "."
    TooLarge // the line would take the block past kMaxHeaderLines or kMaxHeaderBytes; nothing applied
};

// Applies one line of the header block as ReadLn returned it (line end included): a line beginning
// with "Subject:", "From:" or "Message-ID:" (case-sensitive) sets that field, overwriting an earlier
// one; every line goes to Header without its line end. blockBytes counts the block's bytes so far and
// is updated.
SummaryLine applySummaryLine(TSummary& summary, std::string line, std::size_t& blockBytes);
