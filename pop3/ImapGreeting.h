#pragma once

// A POP3 row aimed at an IMAP server (a user types host:993 for the port of the mail program): the
// greeting "* OK" is IMAP's (RFC 9051 section 7.1), and the failure says which Server cell to write.

#include <cstdint>
#include <string>

#include "net/ServerCell.h"

// Before the cell to write.
inline constexpr char kImapGreetingText[] = "Serveren svarer som en IMAP-server; skriv ";
inline constexpr char kImapGreetingCell[] = " i feltet Server";

// Whether a greeting is an IMAP server's: "* OK", "* PREAUTH" or "* BYE", in any case.
bool isImapGreeting(const std::string& greeting);

// The failure for a POP3 cell whose server greeted as IMAP, on the port the client used: imaps:// for
// 993, imap:// for 143, both (with that port) for any other.
std::string imapGreetingFailure(const ServerCell& cell, std::int32_t port);
