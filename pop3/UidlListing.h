#pragma once

// The unique ids of the messages in the mailbox (UIDL, RFC 1939), which tell a message apart from
// the others however the mailbox is renumbered between two connections.

#include <cstdint>
#include <map>
#include <string>

#include "pop3/NMpop3.h"

namespace UidlText
{
inline constexpr char InvalidUidl[] = "Invalid UIDL reply"; // Exception
} // namespace UidlText

// Sends UIDL on the client's open connection and reads the listing: message number -> unique id, for
// the numbers from first up to MailCount; lines that are no "n uid" are passed over. Empty when the
// server refuses UIDL. Raises Exception "Invalid UIDL reply" when the listing has more lines than the
// mailbox has messages, and the client's failures.
std::map<int, std::string> ListUniqueIds(TNMPOP3& client, std::int32_t first = 1);
// The same, once UIDL has been sent and its status line read into `reply`.
std::map<int, std::string> ReadUniqueIds(TNMPOP3& client, const std::string& reply, std::int32_t first = 1);
