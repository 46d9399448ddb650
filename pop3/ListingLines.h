#pragma once

// The lines of a multi-line POP3 reply (RFC 1939: up to a line holding "." alone), for the listings
// that the list fill reads.

#include <cstdint>
#include <functional>
#include <string>

#include "pop3/NMpop3.h"

// Reads the lines after an accepted status line up to the closing ".", and hands each to `each`
// without its line end. A listing that has more lines than `most` is no listing of the mailbox, and
// might never end: the connection is dropped (no QUIT) and Exception `invalid` raised then. Raises the
// client's failures too.
void ReadListingLines(TNMPOP3& client, std::int64_t most, const char* invalid,
                      const std::function<void(const std::string&)>& each);
