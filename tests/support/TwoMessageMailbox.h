#pragma once

#include <string>
#include <vector>

#include "tests/support/ScriptedPeer.h"

// The POP3 dialogue of a good mailbox of two messages ("a@x", "Et" and "b@x", "To", with unique ids),
// started after `start` (a script's opening steps). `changes` replaces the reply of the same command,
// or adds one before the others.
PeerScript mailbox(std::vector<PeerReply> changes = {}, std::string greeting = "+OK POP3 ready\r\n",
                   PeerScript start = PeerScript());
