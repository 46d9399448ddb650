#pragma once

#include <string>
#include <vector>

#include "tests/support/common/ScriptedPeer.h"

// How the mailbox lets the client fetch: one command at a time (CAPA and a bare LIST refused, so sizes
// come from LIST n), or pipelined (CAPA lists PIPELINING and LIST answers with every size).
enum class MailboxMode
{
    OneAtATime,
    Pipelined,
};

// The POP3 dialogue of a good mailbox of two messages ("a@x", "Et" and "b@x", "To", with unique ids),
// started after `start` (a script's opening steps). `changes` replaces the reply of the same command,
// or adds one before the others.
PeerScript mailbox(std::vector<PeerReply> changes = {}, std::string greeting = "+OK POP3 ready\r\n",
                   PeerScript start = PeerScript(), MailboxMode mode = MailboxMode::OneAtATime);
