#pragma once

// What an IMAP account's failure says to the user. A refusal with a response code (RFC 5530) that the
// user must act on gets a Danish text of its own, one that passes by itself (the server busy, the
// mailbox in use) is passing trouble; every other failure is told as POP3's are.

#include <exception>

#include "check/AccountResult.h"

namespace ImapFailureText
{
inline constexpr char AuthenticationFailed[] = "Serveren afviste brugernavn eller adgangskode: ";
inline constexpr char Expired[] = "Adgangskoden er udl\xF8"
                                  "bet og skal skiftes hos udbyderen: ";
inline constexpr char PrivacyRequired[] = "Serveren kr\xE6ver en sikker forbindelse: ";
inline constexpr char ContactAdmin[] = "Kontakt udbyderen af postkassen: ";
inline constexpr char Unavailable[] = "Serveren er midlertidigt utilg\xE6ngelig: ";
inline constexpr char InUse[] = "Postkassen er i brug: ";
} // namespace ImapFailureText

// The failure of an IMAP check that raised `e`; connectionReset as for failureUrgency. Each text above
// is followed by the server's own text.
AccountFailure imapFailure(const std::exception& e, bool connectionReset);
