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
//     paces               u32, then per account whose server asked for a pause (LoginPace.h):
//       host              text (the Server cell)
//       port              u32
//       user              text
//       at                i64, the last log-in (or [LOGIN-DELAY] refusal) in ms since 1970 (UTC)
//       delay             u32, seconds (1 to 999,999,999)
//       after log-in      u32, 0 or 1: the delay came from a CAPA after the log-in
//
// Numbers are little-endian; a text is its length (u32) and its bytes. No password is written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/Listings.h"
#include "check/LoginPace.h"

inline constexpr std::uint32_t kListingsVersion = 2;
// A larger file is not read: no listing the program keeps comes near it, and reading it would take
// the memory it claims.
inline constexpr std::size_t kMostListingsBytes = std::size_t{256} << 20;
// The most memory that the listings of a file may take once decoded. A record holds a few times the
// bytes of its file (the messages' fixed parts), and far more for a file made to cost: 4 million empty
// accounts in 87 MB took 1.39 GB. Ten accounts at their listing's byte budget fit (ListingBudget.h: 56
// MiB each by the budget's own count, which weighs the shown texts four times, and so takes less here).
inline constexpr std::size_t kMostListingsHeldBytes = std::size_t{512} << 20;

// What the file keeps of the checks: the listings, and the pace of each account's server.
struct StoredChecks
{
    ListingRecord listings;
    LoginPace pace;
};

// The record's listings, each cut to its newest kMostListedMessages messages, and the pace's accounts
// that have a delay. Raises nothing.
std::string encodeListings(const ListingRecord& record, const LoginPace& pace = {});

// The listings of a whole, undamaged file of this version, each restored in the record
// (ListingRecord::restore) with the host and user of its account in every message's identity, and the
// pace; nothing for anything else: another version, a checksum that does not match, a length that runs
// past the end or leaves bytes over, more messages than are kept, an account twice, a delay of none or
// of more than nine digits, a file larger than kMostListingsBytes, listings that would take more than
// kMostListingsHeldBytes. Raises nothing.
std::optional<StoredChecks> decodeListings(std::string_view bytes);
