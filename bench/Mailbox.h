#pragma once

#include <string>

class DovecotFixture;

// A waiting message as a mail server holds it: realistic header lines of about 300 bytes, a blank
// line and a short body. Messages differ in sender, subject and identity.
std::string benchMessage(int n);

// Gives the server the benchmark's user and a mailbox of `messages` messages, and starts it. Raises
// std::runtime_error when it does not start.
void startBenchMailbox(DovecotFixture& dovecot, int messages);
inline constexpr char kBenchUser[] = "bench";
inline constexpr char kBenchPassword[] = "bench-secret";
