#pragma once

// An IMAP message as the list shows it, from its fetched header fields, made as a POP3 message's line is
// (listedFromHeader): the check lists it so, and a deletion confirms its message by the same digests.

#include "check/Listings.h"
#include "imap/ImapData.h"

// The message, its identity given the fetched size and the digests of its From, Subject and Message-ID;
// the field names are taken in any case.
ListedMessage listedFromImap(const imap::FetchedMessage& fetched, MessageIdentity identity);
