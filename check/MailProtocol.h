#pragma once

// Which protocol an account speaks, chosen here alone from its Server cell: imaps:// and imap:// are
// IMAP, a bare host and the pop3 schemes POP3. Above check/ nothing asks but to show it.

#include <cstdint>
#include <string>

// The cell names an IMAP account.
bool speaksImap(const std::string& cell);

// The "host:port" that the trust store and the STLS servers know the cell's server by: for IMAP with
// port 993 (imaps://) or 143 (imap://) where the cell names none, for POP3 as TNMPOP3::ServerNameOf
// with pop3Port. Empty for a cell that does not parse.
std::string accountServerName(const std::string& cell, std::int32_t pop3Port);

class ImapClient;
class TNMPOP3;
// An IMAP client of the account's own takes the program's POP3 client's deadlines, its word on
// certificates that nobody may be asked about, and its certificate question.
void takeSettings(ImapClient& client, const TNMPOP3& settings);
