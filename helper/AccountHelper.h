#pragma once

// The work of a check helper (brevkig-check): one account's check, ordered and answered over its
// socket pair (check/CheckProtocol.h). It runs the same AccountCheck as the window's process would,
// with a POP3 client of its own, and keeps nothing: what the user trusts and which servers have offered
// STLS it is told, and what it learns it tells; the program writes the files.

#include "check/AccountCheck.h"
#include "check/CheckProtocol.h"

class HelperChannel;

namespace accounthelper
{
// Reads the program's Hello and the order from fd, then as serveOrder (a WatchOrder: as
// accountwatch::watch). Returns the helper's exit code:
// 0 when the result went out.
int serve(int fd);
// The order has been read (a stand-in that looks at it first): says Hello, checks the account, sends
// the lines as they come and the result.
int serveOrder(int fd, const checkprotocol::AccountOrder& order);
// The word the program holds on the order's server (certificates, STLS), kept in this process only;
// what the helper learns of STLS goes to the program.
void takeWordOnServer(const checkprotocol::AccountOrder& order, HelperChannel& channel);
// The order's account: its cells, its password, or the program's access token (a refused one goes back
// to the program as such, as only the program can renew it).
AccountToCheck accountOf(const checkprotocol::AccountOrder& order);
} // namespace accounthelper
