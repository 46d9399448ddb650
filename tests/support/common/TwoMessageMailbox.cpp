/*
 * Builds the scripted POP3 reply table for a two-message mailbox, applies the test's changes to
 * it, and chains it after the start script and greeting.
 */
#include "tests/support/common/TwoMessageMailbox.h"

PeerScript mailbox(std::vector<PeerReply> changes, std::string greeting, PeerScript start, MailboxMode mode)
{
    std::vector<PeerReply> table = {
        {"USER", "+OK\r\n"},
        {"PASS", "+OK\r\n"},
        {"STAT", "+OK 2 600\r\n"},
        {"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n.\r\n"},
        {"TOP 1 0", "+OK\r\nFrom: a@x\r\nSubject: Et\r\nMessage-ID: <1@x>\r\n\r\n.\r\n"},
        {"TOP 2 0", "+OK\r\nFrom: b@x\r\nSubject: To\r\nMessage-ID: <2@x>\r\n\r\n.\r\n"},
        {"LIST 1", "+OK 1 300\r\n"},
        {"LIST 2", "+OK 2 300\r\n"},
        {"DELE", "+OK marked\r\n"},
        {"QUIT", "+OK bye\r\n", PeerReply::Close},
    };
    // Only pipelined mode has entries for CAPA and a bare LIST; otherwise the table has none for
    // them.
    if (mode == MailboxMode::Pipelined) {
        table.push_back({"CAPA", "+OK\r\nUIDL\r\nPIPELINING\r\nTOP\r\n.\r\n"});
        table.push_back({"LIST", "+OK\r\n1 300\r\n2 300\r\n.\r\n"});
    }
    for (PeerReply& change : changes) {
        bool replaced = false;
        for (PeerReply& entry : table) {
            if (entry.command == change.command) {
                entry = change;
                replaced = true;
            }
        }
        // A change overwrites every entry of the same command; a change matching no command is
        // inserted at the front of the table.
        if (!replaced)
            table.insert(table.begin(), change);
    }
    return start.send(std::move(greeting)).replies(std::move(table));
}
