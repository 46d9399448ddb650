#pragma once

// An account's result as a check makes it, for the tests of what the check makes of the results.
#include <string>

#include "check/AccountResult.h"

namespace testresults
{
using Outcome = AccountResult::Outcome;

inline AccountResult result(int row, const std::string& name, Outcome outcome,
                            const std::string& message = {}, FailureUrgency urgency = FailureUrgency::AtOnce)
{
    AccountResult r;
    r.row = row;
    r.name = name;
    r.key = AccountKey{"pop.example.dk", 110, name};
    r.outcome = outcome;
    if (!message.empty())
        r.failure = AccountFailure{message, urgency};
    return r;
}
} // namespace testresults
