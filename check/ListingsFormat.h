#pragma once

// The bytes of the listings file (ListingsFile.h), apart from the file so that they can be tested and
// fuzzed on their own.
//
//   "BRVKLIST"            8 bytes
//   version               u32 (kListingsVersion)
//   checksum              u32, the CRC-32 of the body
//   body length           u64, the bytes that follow
//   body:
//     accounts            u32, then per account:
//       host              text (the Server cell)
//       port              u32
//       user              text
//       messages          u32 (at most kMostListedMessages), then per message, oldest first:
//         number          i32 (in the connection that listed it)
//         size            i32 (as listed)
//         uid             text
//         Message-ID      32 bytes, the digest of the raw Message-ID (HeaderDigest.h)
//         headers         32 bytes, the digest of the raw From and Subject
//         from, subject   texts (decoded, UTF-8, as shown)
//
// Numbers are little-endian; a text is its length (u32) and its bytes. No password is written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/Listings.h"

inline constexpr std::uint32_t kListingsVersion = 2;
// A larger file is not read: no listing the program keeps comes near it, and reading it would take
// the memory it claims.
inline constexpr std::size_t kMostListingsBytes = std::size_t{256} << 20;

// The record's listings, each cut to its newest kMostListedMessages messages. Raises nothing.
std::string encodeListings(const ListingRecord& record);

// The listings of a whole, undamaged file of this version, each restored in the record
// (ListingRecord::restore) with the host and user of its account in every message's identity;
// nothing for anything else: another version, a checksum that does not match, a length that runs past
// the end or leaves bytes over, more messages than are kept, a file larger than kMostListingsBytes.
// Raises nothing.
std::optional<ListingRecord> decodeListings(std::string_view bytes);
