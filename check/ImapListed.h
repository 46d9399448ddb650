#pragma once

// An IMAP message as the list shows it, from its fetched header fields, made as a POP3 message's line is
// (listedFromHeader): the check lists it so, and a deletion confirms its message by the same digests.

#include <cstdint>
#include <string>

#include "check/Listings.h"
#include "imap/ImapData.h"

// The message, its identity given the fetched size and the digests of its From, Subject and Message-ID;
// the field names are taken in any case.
ListedMessage listedFromImap(const imap::FetchedMessage& fetched, MessageIdentity identity);

// The UIDVALIDITY and UID of an IMAP message's unique id ("3857529045/17"); false for any other id.
bool imapId(const std::string& uid, std::uint32_t& validity, std::uint32_t& number);
