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
} // namespace demomailbox
