#pragma once

#include "bench/Account.h"

// One check of the account by the project's POP3 client alone, with the exchanges of the main
// window's check: log-in and STAT, one UIDL, TOP n 0 and LIST n per message, QUIT. Raises what the
// client raises.
CheckRun runClientCheck(const BenchAccount& account);
