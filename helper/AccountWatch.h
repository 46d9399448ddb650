#pragma once

// The work of a watch (brevkig-check ordered with a WatchOrder): the order's account kept in view
// (check/ImapWatch), its states told to the program as Lines and Listed, its failures as Failed; a
// server without IDLE is told as NoIdle, and the watch ends.

#include "check/CheckProtocol.h"

class HelperChannel;

namespace accountwatch
{
// The program's Hello and the order have been read; says Hello and watches until the process is ended.
// Returns the helper's exit code (0 after NoIdle).
int watch(HelperChannel& channel, const checkprotocol::WatchOrder& order);
} // namespace accountwatch
