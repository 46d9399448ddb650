#pragma once

// The work of a watch (brevkig-check ordered with a WatchOrder): one IMAP account kept in view on a
// connection of its own. It logs in and lists as a check does (AccountCheck's IMAP steps, so the same
// log-in, the summary cache and the budget hold), then waits in IDLE (RFC 2177); when the server tells
// of a change, or the order's longest IDLE has passed, it leaves IDLE, lists the unread again (fetching
// only the headers it does not hold) and tells the program the account's new state where it changed.
// A connection that fails is told as the account's failure and made again after a back-off
// (WatchRetry). A server without IDLE is told as NoIdle, and the watch ends.

#include "check/CheckProtocol.h"

class HelperChannel;

namespace accountwatch
{
// The program's Hello and the order have been read; says Hello and watches until the process is ended.
// Returns the helper's exit code (0 after NoIdle).
int watch(HelperChannel& channel, const checkprotocol::WatchOrder& order);
} // namespace accountwatch
