#pragma once

#include <string>
#include <vector>

// The check across a network: the account points at a delaying relay (bench/DelayRelay) in front of
// a private plain-text Dovecot, so that every exchange costs a round trip. For each mailbox size and
// each server (Dovecot as it is, listing PIPELINING, and the same without it), every run times three
// checks of one fresh main window: the first (nothing remembered yet), a second one at once with
// nothing new, and a third after 5 messages arrived (removed again afterwards, so that runs are
// alike); then the windows are closed and made anew in the same folder, and a fourth check times the
// first check after a restart with nothing new (the listing kept on disk holds every message). The
// reference client (poplib, which remembers nothing) is timed beside them through the same relay.
struct LinkDelayOptions
{
    int roundTripMs = 20;
    std::vector<int> sizes{200, 1000};
    int runs = 3;
    int referenceRuns = 1;
    std::string address = "127.0.0.50";
    std::vector<std::string> project{"hidden"}; // hidden and/or shown
    std::vector<std::string> servers{"pipelining", "no-pipelining"};
    std::string reference;
    // Dovecot's processes kept ready (as a busy server runs it) or started for every connection and
    // log-in (its default, which adds its start-up to every check of any client).
    bool keepServerProcesses = true;
};

// Prints the table of medians to stdout and each run's figures to stderr; raises std::runtime_error
// when a check fails or lists other than the mailbox.
void runLinkDelayBench(const LinkDelayOptions& o);
