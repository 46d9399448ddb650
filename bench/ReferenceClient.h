#pragma once

#include <string>
#include <vector>

#include "bench/Account.h"

// The reference client (bench/poplib_reference.py, Python's poplib) run in a child process for
// `runs` checks of the account; one result per run, timed (wall and processor) by the client itself. Raises
// std::runtime_error when the client cannot be run or fails.
std::vector<TimedCheck> runReferenceChecks(const std::string& script, const BenchAccount& account, int runs);
