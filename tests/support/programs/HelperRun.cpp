/*
 * Runs one account's order through HelperCheck and gathers what the helper did: each line's text,
 * whether it asked a question, and its outcome when it finished within the bound.
 */
#include "tests/support/programs/HelperRun.h"

#include <chrono>

#include "pop3/NMpop3.h"
#include "tests/support/common/Eventually.h"

std::string HelperRun::failure() const
{
    // Only a finished run with a Failed outcome has a message; a Listed outcome, or no outcome at
    // all, gives an empty string.
    const auto* failed = outcome ? std::get_if<checkprotocol::Failed>(&*outcome) : nullptr;
    return failed ? failed->message : std::string();
}

HelperRun runHelper(const std::string& program, const checkprotocol::AccountOrder& order, int boundMs)
{
    HelperRun run;
    HelperCheck::Events events;
    events.line = [&run](const checkprotocol::Line& line) { run.lines.push_back(line.text); };
    events.question = [&run] { run.asked = true; };
    HelperCheck check(program, order, TNMPOP3::ServerNameOf(order.server, TNMPOP3().Port),
                      std::chrono::minutes(10), std::move(events));
    // A question taken is as far as a run goes: nobody answers it.
    eventually([&] { return check.done() || run.asked; }, boundMs);
    // When the wait ended because of a question, or timed out, the outcome stays empty.
    if (check.done())
        run.outcome = check.outcome();
    return run;
}
