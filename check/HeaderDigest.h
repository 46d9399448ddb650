#pragma once

// What a message's headers are, as sent, without keeping their bytes: a server may send a megabyte of
// a sender or a subject, and a listing holds up to kMostListedMessages messages, in several copies.

#include <array>
#include <cstdint>
#include <string_view>

using HeaderDigest = std::array<std::uint8_t, 32>;

// The SHA-256 of the raw From and Subject values (each after its length, so that no two pairs give the
// same bytes). Two messages with the same digest have the same sender and subject bytes.
HeaderDigest headerDigest(std::string_view from, std::string_view subject);
// The SHA-256 of the raw Message-ID value (after its length), on its own: a message may be known by it
// alone.
HeaderDigest messageIdDigest(std::string_view messageId);
