#pragma once

#include "bench/Account.h"

// One check of the account by the project's POP3 client alone, with the exchanges of the main
// window's first check: log-in and STAT, one UIDL and one LIST, TOP n 0 for every message (pipelined
// where the server lists PIPELINING), QUIT. Raises what the client raises.
TimedCheck runClientCheck(const BenchAccount& account);
