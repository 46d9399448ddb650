#pragma once

// One account's check in a helper (the real one or the stand-in), seen as the program sees it through
// HelperCheck: the lines it sent, whether it asked a question, and its outcome.

#include <optional>
#include <string>
#include <vector>

#include "check/CheckProtocol.h"
#include "check/HelperCheck.h"

struct HelperRun
{
    std::vector<std::string> lines;
    bool asked = false;
    // None when the helper was not done within the bound, or asked (it is killed then).
    std::optional<HelperCheck::Outcome> outcome;
    // The failure's message; empty when it listed, or was not done.
    std::string failure() const;
};

// Runs the order in the program's helper (the server it asks and tells of: the order's, by the default
// port) until it is done or has asked a question, at most boundMs.
HelperRun runHelper(const std::string& program, const checkprotocol::AccountOrder& order,
                    int boundMs = 30000);
