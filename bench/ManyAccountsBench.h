#pragma once

#include <string>

// Many accounts checked by one main window across a network: every account is a user of its own on a
// private plain-text Dovecot, with `messages` messages, reached through a delaying relay
// (bench/DelayRelay). Every run takes fresh windows for three set-ups, in turns:
//   - one account;
//   - `accounts` accounts (at most 10, the Setup window's rows);
//   - the same less one, with a silent server in row 1 (a listener that takes the connection and never
//     greets), timed until the other accounts' lines are all in the list; the line deadline is
//     shortened to `lineDeadlineMs`, so that the check ends within the run;
// and in each the first check and then, at once, a check with nothing new. Then the memory of this
// process and its check helpers at their peak during one more first check of all the accounts, and the
// start of a helper (`helper`, spawned `startRuns` times) until its Hello.
struct ManyAccountsOptions
{
    int roundTripMs = 20;
    int accounts = 10;
    int messages = 200;
    int runs = 3;
    std::string address = "127.0.0.50";
    std::string silentAddress = "127.0.0.51";
    int lineDeadlineMs = 3000;
    bool keepServerProcesses = true;
    std::string helper; // the check helper program; empty: the accounts are checked in this process
    int startRuns = 100;
};

// Prints the table of medians to stdout and each run's figures to stderr; raises std::runtime_error
// when a check fails or lists other than the mailboxes.
void runManyAccountsBench(const ManyAccountsOptions& o);
