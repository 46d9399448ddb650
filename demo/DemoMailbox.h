#pragma once

#include "tests/support/common/DovecotFixture.h"

// The demo's mailbox: user "ole", password "demo", four Danish messages. The demo and the screenshot
// fill their Dovecot with it, so that the picture shows what the demo lists.
namespace demomailbox
{
inline constexpr char kUser[] = "ole";
inline constexpr char kPassword[] = "demo";
inline constexpr int kMessages = 4;

void fill(DovecotFixture& dovecot);
// Fills the server with the mailbox and starts it; where Dovecot is missing or does not start, says
// why on stderr (for what: "The demo", "The screenshot") and returns false.
bool start(DovecotFixture& dovecot, const char* forWhat);
} // namespace demomailbox
